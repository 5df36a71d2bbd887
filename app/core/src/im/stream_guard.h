#pragma once
// Stands between a QXmpp client's socket and its parser: every byte the server sends is read by
// the stream scanner (im/stream_scanner.h) first, and QXmpp is handed the received text only up
// to the end of the last complete top-level element, so each byte is parsed once (QXmpp 1.4
// parses its whole buffer again at every read until it holds complete elements, and decodes each
// read on its own, which can split a character). Bytes that break a limit never reach QXmpp: the
// connection is ended, the reason logged and reported.
#include <QByteArray>
#include <QObject>
#include <QPointer>

#include "im/stream_scanner.h"

class QXmppClient;
class QXmppOutgoingClient;
class QSslSocket;

namespace kx::app::im {

class StreamGuard : public QObject {
    Q_OBJECT
public:
    // Takes the place of the client's own reading, as the client's child. Nothing (and the
    // client left as it was) when the client's stream cannot be found: the caller must then not
    // connect it.
    static StreamGuard* attach(QXmppClient& client, const StreamLimits& limits);
    // Whether the connection was encrypted (TLS) at some point.
    bool wasEncrypted() const { return encrypted_; }

signals:
    // The connection was ended for what the server sent; `reason` names the limit, `head` is the
    // start of the top-level element that broke it.
    void refused(const QString& reason, const QByteArray& head);
    // Each complete top-level element of the stream that is small (see StreamLimits).
    void element(const QByteArray& xml);

private:
    StreamGuard(QXmppOutgoingClient* stream, QSslSocket* socket, const StreamLimits& limits);
    void onReadyRead();
    void refuse(const QString& reason);
    void restart();

    QPointer<QXmppOutgoingClient> stream_;
    QPointer<QSslSocket> socket_;
    StreamScanner scanner_;
    QByteArray pending_;       // read and scanned, not yet handed to QXmpp
    qint64 pendingStart_ = 0;  // the scanner's count of bytes at the start of `pending_`
    bool ended_ = false;
    bool encrypted_ = false;
};

}  // namespace kx::app::im
