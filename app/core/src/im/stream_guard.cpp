#include "im/stream_guard.h"

#include <QXmppClient.h>
#include <QXmppOutgoingClient.h>

#include <QSslSocket>

#include "core/app_log.h"

namespace kx::app::im {

StreamGuard* StreamGuard::attach(QXmppClient& client, const StreamLimits& limits) {
    auto* stream = client.findChild<QXmppOutgoingClient*>(QString(), Qt::FindDirectChildrenOnly);
    QSslSocket* socket = stream ? stream->socket() : nullptr;
    if (!socket) return nullptr;
    // QXmpp reads in a private slot of its stream (the one thing of the stream on the socket's
    // readyRead); it is called from here instead.
    if (stream->metaObject()->indexOfMethod("_q_socketReadyRead()") < 0 ||
        !QObject::disconnect(socket, &QIODevice::readyRead, stream, nullptr))
        return nullptr;
    auto* guard = new StreamGuard(stream, socket, limits);
    guard->setParent(&client);
    connect(socket, &QSslSocket::readyRead, guard, &StreamGuard::onReadyRead);
    connect(socket, &QSslSocket::connected, guard, [guard] {
        guard->scanner_.reset();
        guard->scanned_ = 0;
        guard->ended_ = false;
    });
    return guard;
}

StreamGuard::StreamGuard(QXmppOutgoingClient* stream, QSslSocket* socket,
                         const StreamLimits& limits)
    : stream_(stream),
      socket_(socket),
      limits_(limits),
      scanner_(limits, [this](const QByteArray& xml) { emit element(xml); }) {}

void StreamGuard::onReadyRead() {
    while (!ended_ && socket_ && stream_) {
        const qint64 available = socket_->bytesAvailable();
        if (available > scanned_) {
            const QByteArray held = socket_->peek(available);
            if (!scanner_.feed(held.constData() + scanned_, held.size() - scanned_))
                return refuse(scanner_.error());
            scanned_ = held.size();
        }
        if (!scanner_.atBoundary()) {
            if (scanned_ > limits_.maxHeldBytes)
                return refuse(QStringLiteral("more than %1 bytes without an end of an element")
                                  .arg(limits_.maxHeldBytes));
            return;
        }
        if (scanned_ == 0) return;
        scanned_ = 0;
        QMetaObject::invokeMethod(stream_, "_q_socketReadyRead", Qt::DirectConnection);
        // QXmpp read everything; whatever came in meanwhile is read on the next round.
    }
}

void StreamGuard::refuse(const QString& reason) {
    ended_ = true;
    qCWarning(kxAppLog).noquote() << "chat connection ended: the server sent" << reason;
    emit refused(reason, scanner_.head());
    // What was received and not handed on is dropped with the connection.
    if (socket_) socket_->abort();
}

}  // namespace kx::app::im
