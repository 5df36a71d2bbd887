#pragma once
// Counts the server's stream-management acknowledgements per stanza: QXmpp keeps its own count
// but tells nobody which stanza the server has, so this follows the stream as the client's
// logger sees it. Only the stream-management elements of what comes in and the top elements of
// what goes out are looked at; nothing is kept or written anywhere (the log carries the sign-in
// exchange, which must never be logged). A message counts as confirmed once the server
// acknowledged its sequence number.
#include <QObject>
#include <QString>
#include <map>

class QXmppLogger;

namespace kx::app::im {

class AckTracker : public QObject {
    Q_OBJECT
public:
    explicit AckTracker(QObject* parent = nullptr) : QObject(parent) {}

    // Follows the logger (switched to signal logging of sent and received data).
    void attach(QXmppLogger& logger);
    // What the stream did, one piece of text at a time (the logger's texts).
    void received(const QString& text);
    void sent(const QString& text);

    // Messages written but not yet acknowledged.
    std::size_t outstanding() const { return waiting_.size(); }

signals:
    void confirmed(const QString& messageId);

private:
    void acknowledge(quint32 handled);

    bool enabled_ = false;
    quint32 sent_ = 0;                    // stanzas sent since stream management was enabled
    quint32 replaying_ = 0;               // stanzas the client sends again after a resumption
    std::map<quint32, QString> waiting_;  // sequence number -> message id
};

}  // namespace kx::app::im
