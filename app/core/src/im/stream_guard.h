#pragma once
// Stands between a QXmpp client's socket and its parser: every byte the server sends is read by
// the stream scanner (im/stream_scanner.h) first, and QXmpp is handed the received bytes only
// once they end between two top-level elements, so its parse of them succeeds in one go (QXmpp
// parses its whole buffer again at each read otherwise). Bytes that break a limit never reach
// QXmpp: the connection is ended, the reason logged and reported.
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

    QPointer<QXmppOutgoingClient> stream_;
    QPointer<QSslSocket> socket_;
    StreamLimits limits_;
    StreamScanner scanner_;
    qint64 scanned_ = 0;  // bytes at the head of the socket's buffer read by the scanner
    bool ended_ = false;
};

}  // namespace kx::app::im
