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

// The engine's request head is one line and a few headers.
constexpr int kMaxRequestHead = 8 << 10;
// The most either end's bytes may run ahead of the other end's writing.
constexpr qint64 kTunnelWindowBytes = 256 << 10;

qint64 unwritten(QAbstractSocket* socket) {
    qint64 bytes = socket->bytesToWrite();
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) bytes += tls->encryptedBytesToWrite();
    return bytes;
}

QByteArray headerName(const QByteArray& line) {
    const int colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon).trimmed().toLower();
}

QByteArray headerValue(const QByteArray& line) {
    const int colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
}

// The value of the header `name` (lower case); null when there is none.
QByteArray findHeader(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines)
        if (headerName(line) == name) return headerValue(line);
    return {};
}

// Compares in a time that does not depend on where the texts differ.
bool sameSecret(const QByteArray& given, const QByteArray& expected) {
    if (expected.isEmpty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (int i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// The "Cookie" header's pairs without those the app holds; empty when none is left.
QByteArray withoutAppCookies(const QByteArray& header, const QList<QNetworkCookie>& held) {
    QList<QByteArray> kept;
    for (const QByteArray& pair : header.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.isEmpty()) continue;
        const int eq = trimmed.indexOf('=');
        const QByteArray name = eq < 0 ? trimmed : trimmed.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : trimmed.mid(eq + 1);
        const bool app = std::any_of(held.begin(), held.end(), [&](const QNetworkCookie& c) {
            return c.name() == name && c.value() == value;
        });
        if (!app) kept.append(trimmed);
    }
    return kept.join("; ");
}

// Headers that belong to one hop: the relay's connection to the engine, not the server's.
bool hopByHop(const QByteArray& name) {
    return name.startsWith("proxy-") || name == "connection" || name == "keep-alive" ||
           name == "te" || name == "trailer" || name == "upgrade";
}

}  // namespace

RelayTunnel::RelayTunnel(qintptr descriptor, QSslCertificate certificate, QSslKey key,
                         std::shared_ptr<const RelayRules> rules, QObject* parent)
    : QObject(parent),
      engine_(new QSslSocket(this)),
      certificate_(std::move(certificate)),
      key_(std::move(key)),
      rules_(std::move(rules)) {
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
    QList<QByteArray> lines = request_.left(end).split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    const QList<QByteArray> words = lines.takeFirst().split(' ');
    const QByteArray early = request_.mid(end + 4);
    request_.clear();
    // Only the engine knows the relay's credentials: nothing else is looked at before them.
    if (!sameSecret(findHeader(lines, "proxy-authorization"), rules_->credentials))
        return refuse("407 Proxy Authentication Required",
                      "Proxy-Authenticate: Basic realm=\"kx web relay\"\r\n");
    if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) return refuse("400 Bad Request");
    if (words[0] != "CONNECT") return forward(words[0], words[1], lines, early);
    // The engine sends nothing more before it has the answer.
    if (!early.isEmpty()) return abortAll();
    const QUrl target(QStringLiteral("https://") + QString::fromLatin1(words[1]));
    if (!target.isValid() || target.host().isEmpty() || target.port() <= 0 ||
        !target.path().isEmpty() || !target.userInfo().isEmpty())
        return refuse("400 Bad Request");
    host_ = target.host();
    openUpstream(host_, quint16(target.port()), rules_->isServiceHost(host_));
}

void RelayTunnel::forward(const QByteArray& method, const QByteArray& target,
                          const QList<QByteArray>& headerLines, const QByteArray& early) {
    // "http://host[:port]/path?query", the form a proxy is asked in.
    static const QByteArray kScheme = "http://";
    if (!target.toLower().startsWith(kScheme)) return refuse("400 Bad Request");
    const QByteArray rest = target.mid(kScheme.size());
    const auto until = [&rest](char c) {
        const int at = rest.indexOf(c);
        return at < 0 ? rest.size() : at;
    };
    const int authorityEnd = std::min({until('/'), until('?'), until('#')});
    const QUrl server(QStringLiteral("http://") + QString::fromLatin1(rest.left(authorityEnd)));
    QByteArray path = rest.mid(authorityEnd);
    if (const int fragment = path.indexOf('#'); fragment >= 0) path.truncate(fragment);
    if (!path.startsWith('/')) path.prepend('/');
    if (!server.isValid() || server.host().isEmpty() || !server.userInfo().isEmpty() ||
        method.isEmpty())
        return refuse("400 Bad Request");
    host_ = server.host();
    if (rules_->isServiceHost(host_)) {
        // The service over plain http: whatever the port, the request and its cookies stay here.
        const QByteArray page = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        qCWarning(kxPlatformLog) << "web relay: a plain http request to the service refused:"
                                 << server.toString() + QString::fromLatin1(page);
        return abortAll();
    }
    if (!findHeader(headerLines, "transfer-encoding").isNull())
        return refuse("411 Length Required");
    bool lengthRead = true;
    const QByteArray length = findHeader(headerLines, "content-length");
    bodyLeft_ = length.isNull() ? 0 : length.toLongLong(&lengthRead);
    if (!lengthRead || bodyLeft_ < 0) return refuse("400 Bad Request");
    QByteArray head = method + ' ' + path + " HTTP/1.1\r\n";
    const QList<QNetworkCookie> held =
        rules_->appCookies ? rules_->appCookies() : QList<QNetworkCookie>();
    for (const QByteArray& line : headerLines) {
        const QByteArray name = headerName(line);
        if (name.isEmpty() || hopByHop(name)) continue;
        if (name == "cookie") {
            const QByteArray kept = withoutAppCookies(headerValue(line), held);
            if (!kept.isEmpty()) head += "Cookie: " + kept + "\r\n";
            continue;
        }
        head += line + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    forwarding_ = true;
    forwardHead_ = head;
    // What came with the head is the body's start; more than the body is another request.
    if (early.size() > bodyLeft_) return abortAll();
    engine_->setReadBufferSize(kTunnelWindowBytes);
    forwardHead_ += early;
    bodyLeft_ -= early.size();
    openUpstream(host_, quint16(server.port(80)), false);
}

void RelayTunnel::openUpstream(const QString& host, quint16 port, bool pinned) {
    pinned_ = pinned;
    if (pinned) {
        auto* tls = new QSslSocket(this);
        tls->setSslConfiguration(sslConfiguration(TrustPolicy::pinned));
        connect(tls, &QSslSocket::encrypted, this, &RelayTunnel::upstreamOpen);
        connect(tls, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
                [this](const QList<QSslError>& errors) {
                    certificateRefused_ = true;
                    QStringList why;
                    for (const QSslError& e : errors) why << e.errorString();
                    qCWarning(kxPlatformLog) << "web relay: the certificate of" << host_
                                             << "is refused:" << why.join(QStringLiteral("; "));
                });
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
                if (certificateRefused_ && rules_->certificateRefused)
                    rules_->certificateRefused(host_);
                if (forwarding_) return abortAll();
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
    if (forwarding_) {
        upstream_->write(forwardHead_);
        forwardHead_.clear();
        return startFlowing();
    }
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
    // A request sent on carries its body and nothing after it.
    const bool request = forwarding_ && from == engine_;
    while (from->bytesAvailable() > 0) {
        if (request && bodyLeft_ == 0) return abortAll();  // a further request: not carried
        qint64 room = kTunnelWindowBytes - unwritten(to);
        if (request) room = std::min(room, bodyLeft_);
        if (room <= 0) return;
        const QByteArray chunk = from->read(std::min(room, from->bytesAvailable()));
        if (chunk.isEmpty()) return;
        if (request) bodyLeft_ -= chunk.size();
        to->write(chunk);
    }
}

void RelayTunnel::endOf(QAbstractSocket* closed, QAbstractSocket* other) {
    if (other->state() == QAbstractSocket::ConnectedState) {
        // What the closed end sent before it went still goes, then the other end closes too.
        if (closed->bytesAvailable() > 0) {
            if (forwarding_ && closed == engine_) {
                pump(engine_, upstream_);
                if (!flowing_) return;  // it held a further request: all is closed
            } else {
                other->write(closed->readAll());
            }
        }
        other->disconnectFromHost();
        connecting_.start(webViewTiming().loadTimeout);  // closing waits no longer than that
    }
    deleteWhenClosed();
}

void RelayTunnel::refuse(const QByteArray& status, const QByteArray& extraHeaders) {
    flowing_ = false;
    if (upstream_) upstream_->abort();
    if (engine_->state() == QAbstractSocket::ConnectedState) {
        engine_->write("HTTP/1.1 " + status + "\r\n" + extraHeaders +
                       "Content-Length: 0\r\nConnection: close\r\n\r\n");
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
