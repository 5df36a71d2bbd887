#pragma once
// Stands between a QXmpp client's socket and its parser: every byte the server sends is read by
// the stream scanner (im/stream_scanner.h) first, and QXmpp is handed the received text only up
// to the end of the last complete top-level element, so each byte is parsed once (QXmpp 1.4
// parses its whole buffer again at every read until it holds complete elements, and decodes each
// read on its own, which can split a character). Bytes that break a limit never reach QXmpp: a
// stanza that breaks one is skipped alone and QXmpp reads its stand-in (im/stanza_stand_in.h),
// logged and reported; what the stream cannot be followed past ends the connection, the reason
// logged and reported. The connection's owner may keep elements of the stream from QXmpp (those
// it answers itself) and hand QXmpp text of its own.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

#include "im/stream_scanner.h"

class QXmppClient;
class QXmppOutgoingClient;
class QSslSocket;

namespace kx::app::im {

class StreamGuard : public QObject {
    Q_OBJECT
public:
    // Takes the place of the client's own reading, as the client's child; the stand-ins of
    // skipped messages carry `markKey` (im/stanza_stand_in.h). Nothing (and the client left as
    // it was) when the client's stream cannot be found: the caller must then not connect it.
    static StreamGuard* attach(QXmppClient& client, const StreamLimits& limits,
                               const QString& markKey);
    // Reads what the server sent (the socket's bytes, as they come). Bytes that come while
    // QXmpp is still handling an earlier read (a flush of the socket inside a handler of what
    // QXmpp read reads the socket and tells of new bytes at once) are taken once that read is
    // handled: handed on at once, QXmpp would handle them before the rest of the earlier read,
    // and stanzas sent in order would be handled out of it.
    void take(const QByteArray& data);
    // Complete top-level elements (small ones, see StreamLimits) for which `withhold` is true
    // are still told as `element` but not handed to QXmpp.
    void setWithhold(std::function<bool(const QByteArray& element)> withhold) {
        withhold_ = std::move(withhold);
    }
    // Hands QXmpp whole elements as if the server had sent them, at once (also from within a
    // signal QXmpp sends as it reads: its reading takes what it was given first, then goes on).
    void handOn(const QString& elements);
    // While paused nothing more is read: the socket holds at most `kReadBytes` of what the server
    // sent (it reads no more from the network until that is taken), the rest waits in the
    // network. Once the pause ends, what waits is read. The service pauses while what it
    // received waits for its store beyond its budget (im/message_budget.h `StoreBacklog`).
    static constexpr qint64 kReadBytes = 512 * 1024;
    void setPaused(bool paused);
    bool paused() const { return paused_; }
    // Whether the connection was encrypted (TLS) at some point.
    bool wasEncrypted() const { return encrypted_; }
    // Stanzas received on the current stream (each handed to QXmpp, or its stand-in), those of
    // them skipped, and QXmpp's count of the stanzas it handled, which it acknowledges to the
    // server (since stream management was enabled).
    qint64 receivedStanzas() const { return scanner_.stanzas(); }
    qint64 skippedStanzas() const { return scanner_.skipped(); }
    qint64 handledStanzas() const;

signals:
    // The connection was ended for what the server sent; `reason` names the limit, `head` is the
    // start of the top-level element that broke it.
    void refused(const QString& reason, const QByteArray& head);
    // A stanza was skipped; `reason` names the limit it broke, `sender` who sent it (as far as
    // its start tells).
    void skipped(const QString& reason, const QString& sender);
    // Each complete top-level element of the stream that is small (see StreamLimits).
    void element(const QByteArray& xml);

private:
    StreamGuard(QXmppOutgoingClient* stream, QSslSocket* socket, const StreamLimits& limits,
                const QString& markKey);
    void onReadyRead();
    void takeOne(const QByteArray& data);
    QByteArray standIn(const QByteArray& name, const QByteArray& head, const QString& reason);
    void refuse(const QString& reason);
    void restart();

    QPointer<QXmppOutgoingClient> stream_;
    QPointer<QSslSocket> socket_;
    StreamScanner scanner_;
    QString markKey_;
    QByteArray pending_;       // passed on by the scanner, not yet handed to QXmpp
    qint64 pendingStart_ = 0;  // the scanner's count of bytes at the start of `pending_`
    std::vector<std::pair<QString, QString>> skips_;  // reason and sender, not yet reported
    std::function<bool(const QByteArray&)> withhold_;
    std::vector<QByteArray> withheld_;  // read and not yet taken out of what QXmpp gets
    bool taking_ = false;               // a read is being scanned or handled by QXmpp
    QByteArray later_;                  // bytes that came meanwhile, taken after it
    bool ended_ = false;
    bool encrypted_ = false;
    bool paused_ = false;
};

}  // namespace kx::app::im
