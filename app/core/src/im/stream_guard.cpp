#include "im/stream_guard.h"

#include <QXmppClient.h>
#include <QXmppOutgoingClient.h>

#include <QSslSocket>

#include "core/app_log.h"
#include "im/stanza_stand_in.h"

// QXmpp 1.4 takes received text in a private step of its stream, which it opens to its own unit
// test of that name only; its reading slot is that step on everything the socket holds. The guard
// takes the step with text that ends between elements.
class tst_QXmppStream {
public:
    static void hand(QXmppStream& stream, const QString& text) { stream.processData(text); }
    static unsigned handled(const QXmppStream& stream) {
        return stream.lastIncomingSequenceNumber();
    }
};

namespace kx::app::im {

StreamGuard* StreamGuard::attach(QXmppClient& client, const StreamLimits& limits,
                                 const QString& markKey) {
    auto* stream = client.findChild<QXmppOutgoingClient*>(QString(), Qt::FindDirectChildrenOnly);
    QSslSocket* socket = stream ? stream->socket() : nullptr;
    if (!socket) return nullptr;
    // QXmpp's reading slot is the one thing of the stream on the socket's readyRead.
    if (stream->metaObject()->indexOfMethod("_q_socketReadyRead()") < 0 ||
        !QObject::disconnect(socket, &QIODevice::readyRead, stream, nullptr))
        return nullptr;
    auto* guard = new StreamGuard(stream, socket, limits, markKey);
    guard->setParent(&client);
    // Each read is bounded, and while the guard is paused the socket reads no more than this.
    socket->setReadBufferSize(kReadBytes);
    connect(socket, &QSslSocket::readyRead, guard, &StreamGuard::onReadyRead);
    connect(socket, &QSslSocket::connected, guard, &StreamGuard::restart);
    connect(socket, &QSslSocket::encrypted, guard, [guard] { guard->encrypted_ = true; });
    return guard;
}

StreamGuard::StreamGuard(QXmppOutgoingClient* stream, QSslSocket* socket,
                         const StreamLimits& limits, const QString& markKey)
    : stream_(stream),
      socket_(socket),
      scanner_(
          limits,
          [this](const QByteArray& xml) {
              if (withhold_ && withhold_(xml)) withheld_.push_back(xml);
              emit element(xml);
          },
          [this](const QByteArray& name, const QByteArray& head, const QString& reason) {
              return standIn(name, head, reason);
          }),
      markKey_(markKey) {
    scanner_.setAccount(stream->configuration().jidBare());
}

qint64 StreamGuard::handledStanzas() const {
    return stream_ ? qint64(tst_QXmppStream::handled(*stream_)) : -1;
}

void StreamGuard::restart() {
    scanner_.reset();
    // The account is the one the client connects with now.
    if (stream_) scanner_.setAccount(stream_->configuration().jidBare());
    pending_.clear();
    skips_.clear();
    withheld_.clear();
    later_.clear();
    pendingStart_ = 0;
    ended_ = false;
    encrypted_ = false;
}

void StreamGuard::onReadyRead() {
    if (socket_ && !paused_) take(socket_->readAll());
}

void StreamGuard::setPaused(bool paused) {
    if (paused_ == paused) return;
    paused_ = paused;
    // What came meanwhile is read once this call's caller is done (it may be within a read).
    if (!paused)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (socket_ && socket_->bytesAvailable() > 0) onReadyRead();
            },
            Qt::QueuedConnection);
}

void StreamGuard::take(const QByteArray& data) {
    if (ended_ || !stream_ || data.isEmpty()) return;
    if (taking_) {
        later_ += data;
        return;
    }
    taking_ = true;
    QByteArray next = data;
    // Each read in the order it came: what came while one was handled goes after it.
    while (!next.isEmpty() && !ended_ && stream_) {
        takeOne(next);
        next = std::exchange(later_, QByteArray());
    }
    later_.clear();
    taking_ = false;
}

void StreamGuard::takeOne(const QByteArray& data) {
    if (!scanner_.feed(data, &pending_)) return refuse(scanner_.error());
    const qint64 complete = scanner_.boundary() - pendingStart_;
    if (complete > 0) {
        // Everything up to the boundary is whole elements (and whitespace): one parse by QXmpp.
        QString text;
        if (withheld_.empty()) {
            text = QString::fromUtf8(pending_.constData(), int(complete));
        } else {
            // A withheld element is complete, so it lies before the boundary, as it came.
            QByteArray whole = pending_.left(int(complete));
            for (const QByteArray& w : std::exchange(withheld_, {})) {
                const int at = whole.indexOf(w);
                if (at >= 0) whole.remove(at, w.size());
            }
            text = QString::fromUtf8(whole);
        }
        pending_.remove(0, int(complete));
        pendingStart_ += complete;
        if (!text.isEmpty()) tst_QXmppStream::hand(*stream_, text);
    }
    // Reported once QXmpp has read their stand-ins (and once the scanner is done with its
    // read), so that a listener sees the stream as it stands.
    for (const auto& [reason, sender] : std::exchange(skips_, {})) emit skipped(reason, sender);
}

void StreamGuard::handOn(const QString& elements) {
    if (stream_ && !ended_ && !elements.isEmpty()) tst_QXmppStream::hand(*stream_, elements);
}

QByteArray StreamGuard::standIn(const QByteArray& name, const QByteArray& head,
                                const QString& reason) {
    const StandIn in = standInFor(name, head, markKey_);
    qCWarning(kxAppLog).noquote() << "chat" << name << "skipped: the server sent" << reason
                                  << "from"
                                  << (in.sender.isEmpty() ? QStringLiteral("?") : in.sender)
                                  << (in.marked ? "- kept as a message that could not be shown"
                                                : "- nothing kept");
    skips_.emplace_back(reason, in.sender);
    return in.xml;
}

void StreamGuard::refuse(const QString& reason) {
    ended_ = true;
    pending_.clear();
    qCWarning(kxAppLog).noquote() << "chat connection ended: the server sent" << reason;
    emit refused(reason, scanner_.head());
    // What was received and not handed on is dropped with the connection.
    if (socket_) socket_->abort();
}

}  // namespace kx::app::im
