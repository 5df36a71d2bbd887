#include "relay_tunnel.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>

#include "platform/log.h"
#include "platform/trust_policy.h"
#include "platform/web_view.h"

namespace platform {

namespace {

// The engine's request is one line and a few headers.
constexpr int kMaxRequestHead = 8 << 10;
// The most either end's bytes may run ahead of the other end's writing.
constexpr qint64 kTunnelWindowBytes = 256 << 10;

qint64 unwritten(QAbstractSocket* socket) {
    qint64 bytes = socket->bytesToWrite();
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) bytes += tls->encryptedBytesToWrite();
    return bytes;
}

}  // namespace

RelayTunnel::RelayTunnel(qintptr descriptor, QSslCertificate certificate, QSslKey key,
                         IsServiceHost isServiceHost, QObject* parent)
    : QObject(parent),
      engine_(new QSslSocket(this)),
      certificate_(std::move(certificate)),
      key_(std::move(key)),
      isServiceHost_(std::move(isServiceHost)) {
    connecting_.setSingleShot(true);
    connect(&connecting_, &QTimer::timeout, this, [this] {
        qCWarning(kxPlatformLog) << "web relay: the tunnel to" << host_
                                 << "ran out of time; closed";
        abortAll();
    });
    connecting_.start(webViewTiming().loadTimeout);
    if (!engine_->setSocketDescriptor(descriptor)) {
        deleteLater();
        return;
    }
    engine_->setReadBufferSize(kMaxRequestHead + 1);
    connect(engine_, &QSslSocket::readyRead, this, &RelayTunnel::readRequest);
    connect(engine_, &QAbstractSocket::disconnected, this, [this] {
        if (flowing_)
            endOf(engine_, upstream_);
        else
            abortAll();  // the engine gave up before the tunnel was open
    });
    connect(engine_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) abortAll();
    });
}

void RelayTunnel::readRequest() {
    request_ += engine_->read(kMaxRequestHead + 1 - request_.size());
    const int end = request_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (request_.size() > kMaxRequestHead) refuse("431 Request Header Fields Too Large");
        return;
    }
    disconnect(engine_, &QSslSocket::readyRead, this, &RelayTunnel::readRequest);
    // The engine sends nothing more before it has the answer.
    if (end + 4 != request_.size()) return abortAll();
    const QList<QByteArray> words = request_.left(request_.indexOf("\r\n")).split(' ');
    const QUrl target = words.size() == 3
                            ? QUrl(QStringLiteral("https://") + QString::fromLatin1(words[1]))
                            : QUrl();
    if (words.size() != 3 || words[0] != "CONNECT" || !target.isValid() ||
        target.host().isEmpty() || target.port() <= 0 || !target.path().isEmpty() ||
        !target.userInfo().isEmpty())
        return refuse("400 Bad Request");
    host_ = target.host();
    openUpstream(host_, quint16(target.port()), isServiceHost_(host_));
}

void RelayTunnel::openUpstream(const QString& host, quint16 port, bool pinned) {
    pinned_ = pinned;
    if (pinned) {
        auto* tls = new QSslSocket(this);
        tls->setSslConfiguration(sslConfiguration(TrustPolicy::pinned));
        connect(tls, &QSslSocket::encrypted, this, &RelayTunnel::upstreamOpen);
        upstream_ = tls;
    } else {
        upstream_ = new QTcpSocket(this);
        connect(upstream_, &QAbstractSocket::connected, this, &RelayTunnel::upstreamOpen);
    }
    connect(upstream_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                if (flowing_) {
                    if (error != QAbstractSocket::RemoteHostClosedError) abortAll();
                    return;
                }
                qCWarning(kxPlatformLog)
                    << "web relay: no" << (pinned_ ? "pinned connection" : "connection") << "to"
                    << host_ << "-" << upstream_->errorString();
                refuse("502 Bad Gateway");
            });
    connect(upstream_, &QAbstractSocket::disconnected, this, [this] {
        if (flowing_) endOf(upstream_, engine_);
    });
    if (pinned)
        static_cast<QSslSocket*>(upstream_)->connectToHostEncrypted(host, port);
    else
        upstream_->connectToHost(host, port);
}

void RelayTunnel::upstreamOpen() {
    engine_->write("HTTP/1.1 200 Connection established\r\n\r\n");
    if (!pinned_) return startFlowing();
    // The service's certificate has passed: the engine's TLS ends here, with the relay's.
    if (engine_->bytesAvailable() > 0) return abortAll();
    engine_->setLocalCertificate(certificate_);
    engine_->setPrivateKey(key_);
    engine_->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(engine_, &QSslSocket::encrypted, this, &RelayTunnel::startFlowing);
    engine_->startServerEncryption();
}

void RelayTunnel::startFlowing() {
    connecting_.stop();
    flowing_ = true;
    for (QAbstractSocket* end : {static_cast<QAbstractSocket*>(engine_), upstream_}) {
        end->setReadBufferSize(kTunnelWindowBytes);
        QAbstractSocket* other =
            end == upstream_ ? static_cast<QAbstractSocket*>(engine_) : upstream_;
        connect(end, &QIODevice::readyRead, this, [this, end, other] { pump(end, other); });
        // Room again on `end`'s side: what `other` sent may follow.
        connect(end, &QIODevice::bytesWritten, this, [this, end, other] { pump(other, end); });
        if (auto* tls = qobject_cast<QSslSocket*>(end))
            connect(tls, &QSslSocket::encryptedBytesWritten, this,
                    [this, end, other] { pump(other, end); });
    }
    pump(engine_, upstream_);
    pump(upstream_, engine_);
}

void RelayTunnel::pump(QAbstractSocket* from, QAbstractSocket* to) {
    if (!flowing_ || to->state() != QAbstractSocket::ConnectedState) return;
    while (from->bytesAvailable() > 0) {
        const qint64 room = kTunnelWindowBytes - unwritten(to);
        if (room <= 0) return;
        const QByteArray chunk = from->read(std::min(room, from->bytesAvailable()));
        if (chunk.isEmpty()) return;
        to->write(chunk);
    }
}

void RelayTunnel::endOf(QAbstractSocket* closed, QAbstractSocket* other) {
    if (other->state() == QAbstractSocket::ConnectedState) {
        // What the closed end sent before it went still goes, then the other end closes too.
        if (closed->bytesAvailable() > 0) other->write(closed->readAll());
        other->disconnectFromHost();
        connecting_.start(webViewTiming().loadTimeout);  // closing waits no longer than that
    }
    deleteWhenClosed();
}

void RelayTunnel::refuse(const QByteArray& status) {
    flowing_ = false;
    if (upstream_) upstream_->abort();
    if (engine_->state() == QAbstractSocket::ConnectedState) {
        engine_->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        engine_->disconnectFromHost();
    }
    deleteWhenClosed();
}

void RelayTunnel::abortAll() {
    flowing_ = false;
    connecting_.stop();
    engine_->abort();
    if (upstream_) upstream_->abort();
    deleteLater();
}

void RelayTunnel::deleteWhenClosed() {
    const auto closed = [](QAbstractSocket* s) {
        return !s || s->state() == QAbstractSocket::UnconnectedState;
    };
    if (closed(engine_) && closed(upstream_)) deleteLater();
}

}  // namespace platform
