#include "relay_tunnel.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>

#include "platform/log.h"
#include "platform/trust_policy.h"
#include "platform/web_view.h"
#include "service_addresses.h"

namespace platform {

namespace {

// The engine's request head is one line and a few headers.
constexpr int kMaxRequestHead = 8 << 10;
// The most either end's bytes may run ahead of the other end's writing.
constexpr qint64 kTunnelWindowBytes = 256 << 10;
// The most a server's answer heads may hold, informational ones included (the engine's own
// bound: the relay refuses nothing the engine would take).
constexpr qint64 kMaxAnswerHead = 256 << 10;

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

// Where the head at the start of `bytes` ends (just past its empty line, which servers end with
// CRLF or a bare LF), searching on from `from`; -1 while it has not ended.
int answerHeadEnd(const QByteArray& bytes, int from) {
    for (int at = bytes.indexOf('\n', from); at >= 0; at = bytes.indexOf('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
    }
    return -1;
}

// The status of an answer's status line "HTTP/1.x NNN reason"; -1 for anything else.
int answerStatus(const QByteArray& line) {
    const auto digit = [&line](int at) { return line[at] >= '0' && line[at] <= '9'; };
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !digit(7) || line[8] != ' ' ||
        !digit(9) || !digit(10) || !digit(11) || (line.size() > 12 && line[12] != ' '))
        return -1;
    return line.mid(9, 3).toInt();
}

// The answer's head as the relay passes it on: its status line, its header lines (lines folded
// onto the next one joined) less those of the server's hop and those its "Connection" names,
// and the relay's own "Connection: close" (the engine's connection carries this one answer).
QByteArray passedAnswerHead(const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    QList<QByteArray> fields;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty()) continue;
        if ((line[0] == ' ' || line[0] == '\t') && !fields.isEmpty())
            fields.last() += ' ' + line.trimmed();
        else if (!headerName(line).isEmpty())
            fields.append(line);
    }
    QList<QByteArray> named;  // what "Connection" says belongs to the hop
    for (const QByteArray& field : fields)
        if (headerName(field) == "connection")
            for (const QByteArray& token : headerValue(field).split(','))
                named.append(token.trimmed().toLower());
    QByteArray passed = lines.first().trimmed() + "\r\n";
    for (const QByteArray& field : fields) {
        const QByteArray name = headerName(field);
        const bool framing = name == "content-length" || name == "transfer-encoding";
        if (hopByHop(name) && name != "trailer" && name != "te") continue;
        if (!framing && named.contains(name)) continue;
        passed += field + "\r\n";
    }
    return passed + "Connection: close\r\n\r\n";
}

// The page the engine is answered with in place of a 407 from beyond the relay.
QByteArray proxySignInPage() {
    const QByteArray text(kProxySignInAskedText);
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + text +
           "</title></head><body><p>" + text + "</p></body></html>";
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
    const QString page =
        server.toString() +
        QString::fromLatin1(path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?')));
    if (rules_->isServiceHost(host_)) {
        // The service over plain http: whatever the port, the request and its cookies stay here.
        qCWarning(kxPlatformLog) << "web relay: a plain http request to the service refused:"
                                 << page;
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
    port_ = quint16(server.port(80));
    // Another spelling of the service (its address, another name) is the service too: the host
    // is compared by the addresses it resolves to, and the request goes only to those.
    judgeHost(host_, rules_->serviceHosts ? rules_->serviceHosts() : QStringList(), this,
              [this, page](HostVerdict verdict, const QList<QHostAddress>& addresses) {
                  if (verdict == HostVerdict::elsewhere) {
                      addresses_ = addresses;
                      openUpstream(host_, port_, false);
                      return;
                  }
                  qCWarning(kxPlatformLog)
                      << "web relay: a plain http request refused:" << page
                      << (verdict == HostVerdict::service
                              ? "reaches the service"
                              : "its host or the service's could not be resolved");
                  abortAll();
              });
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
    port_ = port;
    connect(upstream_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                if (flowing_) {
                    // Before its answer has begun, the engine is answered: one that sees its
                    // connection cut may send the request again.
                    if (error == QAbstractSocket::RemoteHostClosedError) return;
                    if (answerHeadPending_) return refuse("502 Bad Gateway");
                    return abortAll();
                }
                if (forwarding_ && nextAddress_ < addresses_.size()) {
                    // The host's next address, once the socket has told all of this failure.
                    QMetaObject::invokeMethod(
                        this, [this] { connectNextAddress(); }, Qt::QueuedConnection);
                    return;
                }
                qCWarning(kxPlatformLog)
                    << "web relay: no" << (pinned_ ? "pinned connection" : "connection") << "to"
                    << host_ << "-" << upstream_->errorString();
                // A handshake that fails without the certificate's errors (a server that speaks
                // no TLS, or breaks it off) showed no certificate the pinned check could pass.
                if (pinned_ &&
                    (certificateRefused_ || error == QAbstractSocket::SslHandshakeFailedError) &&
                    rules_->certificateRefused)
                    rules_->certificateRefused(host_);
                if (forwarding_) return abortAll();
                refuse("502 Bad Gateway");
            });
    connect(upstream_, &QAbstractSocket::disconnected, this, [this] {
        if (flowing_) endOf(upstream_, engine_);
    });
    if (pinned)
        static_cast<QSslSocket*>(upstream_)->connectToHostEncrypted(host, port);
    else if (forwarding_)
        connectNextAddress();
    else
        upstream_->connectToHost(host, port);
}

void RelayTunnel::connectNextAddress() {
    if (nextAddress_ >= addresses_.size()) return abortAll();
    upstream_->abort();
    upstream_->connectToHost(addresses_[nextAddress_++], port_);
}

void RelayTunnel::upstreamOpen() {
    if (forwarding_) {
        upstream_->write(forwardHead_);
        forwardHead_.clear();
        answerHeadPending_ = true;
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
    if (from == upstream_ && answerHeadPending_ && !passAnswerHead()) return;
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
        // A server gone before the head of its answer was whole gave no answer to pass on.
        if (closed == upstream_ && answerHeadPending_) {
            pump(upstream_, engine_);
            if (!flowing_) return;
            if (answerHeadPending_) return refuse("502 Bad Gateway");
        }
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

bool RelayTunnel::passAnswerHead() {
    const qint64 room = kMaxAnswerHead + 1 - answerHeadBytes_ - answerHead_.size();
    if (room > 0) answerHead_ += upstream_->read(room);
    for (;;) {
        const int end = answerHeadEnd(answerHead_, answerHeadScanned_);
        if (end < 0) {
            // Searched up to here; the next search goes on from just before its end.
            answerHeadScanned_ = std::max(0, answerHead_.size() - 2);
            if (answerHeadBytes_ + answerHead_.size() > kMaxAnswerHead) {
                qCWarning(kxPlatformLog)
                    << "web relay: the answer of" << host_ << "has a head past the bound";
                refuse("502 Bad Gateway");
            }
            return false;
        }
        answerHeadScanned_ = 0;
        const QByteArray head = answerHead_.left(end);
        const int status = answerStatus(head.left(head.indexOf('\n')).trimmed());
        if (status < 0 || status == 101) {
            // No answer of http, or a switch of protocols the request never asked for.
            qCWarning(kxPlatformLog)
                << "web relay: the answer of" << host_ << "is no http answer to pass on";
            refuse("502 Bad Gateway");
            return false;
        }
        if (status < 200) {
            // An informational answer: the final one follows.
            answerHeadBytes_ += end;
            answerHead_.remove(0, end);
            continue;
        }
        if (status == 407) {
            qCWarning(kxPlatformLog) << "web relay: the server of" << host_
                                     << "(or a proxy on the way) asked for a proxy sign-in;"
                                        " the page is told so";
            refuse("502 Bad Gateway",
                   "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n",
                   proxySignInPage());
            return false;
        }
        engine_->write(passedAnswerHead(head));
        const QByteArray rest = answerHead_.mid(end);
        answerHead_.clear();
        answerHeadPending_ = false;
        if (!rest.isEmpty()) engine_->write(rest);
        return true;
    }
}

void RelayTunnel::refuse(const QByteArray& status, const QByteArray& extraHeaders,
                         const QByteArray& page) {
    flowing_ = false;
    if (upstream_) upstream_->abort();
    if (engine_->state() == QAbstractSocket::ConnectedState) {
        engine_->write("HTTP/1.1 " + status + "\r\n" + extraHeaders + "Content-Length: " +
                       QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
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
