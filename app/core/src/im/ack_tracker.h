#pragma once
// Counts the server's stream-management acknowledgements per stanza: QXmpp keeps its own count
// but tells nobody which stanza the server has, so this follows the stream itself. What comes in
// is read only as the stream's own top-level elements (handed over by the stream guard, never
// found by a pattern in received text, which a peer's message could carry); what goes out is seen
// through the client's logger, one stanza at a time, and only its top element and origin id are
// looked at. Nothing is kept or written anywhere (the log carries the sign-in exchange, which must
// never be logged). A message counts as confirmed once the server acknowledged its sequence
// number; when an acknowledgement is still owed after the time limit, the connection is reported
// as stalled (it is dead, though the socket does not know yet).
//
// A stream the server kept is resumed under the numbers it had: QXmpp numbers what it writes
// from the stream's enabling on, also while the connection is lost (it keeps those stanzas), and
// nothing from a new connection's start until the stream is enabled or resumed; after a
// resumption it writes every stanza the server has not counted again, under its old number. The
// count here follows the same steps.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <map>

class QXmppLogger;

namespace kx::app::im {

class AckTracker : public QObject {
    Q_OBJECT
public:
    explicit AckTracker(std::chrono::milliseconds ackTimeout, QObject* parent = nullptr);

    // Follows the logger (switched to signal logging of sent data) for what goes out.
    void attach(QXmppLogger& logger);
    // One complete top-level element of the received stream.
    void receivedElement(const QByteArray& xml);
    // One stanza written (the logger's text).
    void sent(const QString& text);
    // A connection (or its encryption) starts: a stream is being opened on it, which counts
    // nothing until it is enabled or resumes the earlier one.
    void streamStarting();

    // Messages written but not yet acknowledged.
    std::size_t outstanding() const { return waiting_.size(); }
    QStringList outstandingIds() const;

signals:
    void confirmed(const QString& messageId);
    // An acknowledgement owed for longer than the time limit.
    void stalled();

private:
    void acknowledge(quint32 handled);

    bool enabled_ = false;
    quint32 sent_ = 0;                    // stanzas sent since stream management was enabled
    quint32 replaying_ = 0;               // stanzas the client sends again after a resumption
    std::map<quint32, QString> waiting_;  // sequence number -> message id
    QTimer ackTimer_;
};

}  // namespace kx::app::im
