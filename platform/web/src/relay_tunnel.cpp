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
// The first byte of a TLS connection: a handshake record.
constexpr char kTlsHandshakeRecord = 0x16;

qint64 unwritten(QAbstractSocket* socket) {
    qint64 bytes = socket->bytesToWrite();
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) bytes += tls->encryptedBytesToWrite();
    return bytes;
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

// A page of the relay's own that says `text` (and `detail`, plain words, under it).
QByteArray relayPage(const char* text, const QByteArray& detail) {
    const QByteArray said(text);
    QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + said +
                      "</title></head><body><p>" + said + "</p>";
    if (!detail.isEmpty()) page += "<p>" + detail + "</p>";
    return page + "</body></html>";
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
        if (!proven_) {
            // What came in time is read before the time is held against it.
            if (readWhatCame() || engine_->state() != QAbstractSocket::ConnectedState) return;
            qCWarning(kxPlatformLog) << "web relay: a connection showed no credentials in time;"
                                        " closed";
        } else {
            qCWarning(kxPlatformLog)
                << "web relay: the tunnel to" << host_ << "ran out of time; closed";
        }
        abortAll();
    });
    // Only a connection that has shown the credentials waits as long as a page may.
    connecting_.start(webViewTiming().relayCredentialsTimeout);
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

bool RelayTunnel::readWhatCame() {
    if (!proven_ && engine_->state() == QAbstractSocket::ConnectedState)
        engine_->waitForReadyRead(0);  // what the system holds for it, at once
    return proven_;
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
    if (!inside_) {
        // Only the engine knows the relay's credentials: nothing else is looked at before them.
        if (!sameSecret(findHeader(lines, "proxy-authorization"), rules_->credentials))
            return refuse("407 Proxy Authentication Required",
                          "Proxy-Authenticate: Basic realm=\"kx web relay\"\r\n");
        proven_ = true;
        connecting_.start(webViewTiming().loadTimeout);
    }
    if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) return refuse("400 Bad Request");
    if (inside_) return forwardInside(words[0], words[1], lines, early);
    if (words[0] != "CONNECT") return forward(words[0], words[1], lines, early);
    // The engine sends nothing more before it has the answer.
    if (!early.isEmpty()) return abortAll();
    openTunnel(words[1]);
}

void RelayTunnel::openTunnel(const QByteArray& authority) {
    const QUrl target(QStringLiteral("https://") + QString::fromLatin1(authority));
    if (!target.isValid() || target.host().isEmpty() || target.port() <= 0 ||
        !target.path().isEmpty() || !target.userInfo().isEmpty())
        return refuse("400 Bad Request");
    host_ = target.host();
    port_ = quint16(target.port());
    if (rules_->isServiceHost(host_)) {
        resolveHost(host_, this, [this](const QList<QHostAddress>& addresses) {
            if (addresses.isEmpty()) {
                qCWarning(kxPlatformLog)
                    << "web relay: the service's host" << host_ << "could not be resolved";
                return refuse("502 Bad Gateway");
            }
            addresses_ = addresses;
            openUpstream(true);
        });
        return;
    }
    // Another host, compared with the service's by address: what is checked is what is reached.
    judgeHost(host_, rules_->serviceHosts ? rules_->serviceHosts() : QStringList(), this,
              [this](HostVerdict verdict, const QList<QHostAddress>& addresses) {
                  if (addresses.isEmpty()) {
                      qCWarning(kxPlatformLog) << "web relay:" << host_ << "could not be resolved";
                      return refuse("502 Bad Gateway");
                  }
                  // Another spelling of the service's address (or one not told apart from it)
                  // may carry TLS, which the engine checks against that name and sends no
                  // cookie of the service's host over; never plain bytes (a "ws:" handshake).
                  tlsOnly_ = verdict != HostVerdict::elsewhere;
                  addresses_ = addresses;
                  openUpstream(false);
              });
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
    port_ = quint16(server.port(80));
    page_ = QUrl::fromEncoded(server.toEncoded() +
                              path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?')));
    const QString shown = page_.toString();
    if (rules_->isServiceHost(host_)) {
        // The service over plain http: whatever the port, the request and its cookies stay here.
        qCWarning(kxPlatformLog) << "web relay: a plain http request to the service refused:"
                                 << shown;
        return abortAll();
    }
    if (!takeRequest(method, path, headerLines, early)) return;
    // Another spelling of the service (its address, another name) is the service too: the host
    // is compared by the addresses it resolves to, and the request goes only to those.
    judgeHost(host_, rules_->serviceHosts ? rules_->serviceHosts() : QStringList(), this,
              [this, shown](HostVerdict verdict, const QList<QHostAddress>& addresses) {
                  if (verdict == HostVerdict::elsewhere) {
                      addresses_ = addresses;
                      openUpstream(false);
                      return;
                  }
                  qCWarning(kxPlatformLog)
                      << "web relay: a plain http request refused:" << shown
                      << (verdict == HostVerdict::service
                              ? "reaches the service"
                              : "its host or the service's could not be resolved");
                  abortAll();
              });
}

void RelayTunnel::forwardInside(const QByteArray& method, const QByteArray& target,
                                const QList<QByteArray>& headerLines, const QByteArray& early) {
    // The service's own request: "/path?query", the form a server is asked in.
    if (!target.startsWith('/') || method.isEmpty()) return refuse("400 Bad Request");
    QByteArray path = target;
    if (const int fragment = path.indexOf('#'); fragment >= 0) path.truncate(fragment);
    QUrl server;
    server.setScheme(QStringLiteral("https"));
    server.setHost(host_);
    server.setPort(port_);
    page_ = QUrl::fromEncoded(server.toEncoded() +
                              path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?')));
    if (!takeRequest(method, path, headerLines, early)) return;
    if (upstream_->state() != QAbstractSocket::ConnectedState) return abortAll();
    awaitingRequest_ = false;
    connecting_.stop();
    ++exchanges_;
    upstream_->write(forwardHead_);
    forwardHead_.clear();
    answerHeadPending_ = true;
    pump(engine_, upstream_);
    pump(upstream_, engine_);
}

bool RelayTunnel::takeRequest(const QByteArray& method, const QByteArray& path,
                              const QList<QByteArray>& headerLines, const QByteArray& early) {
    if (!findHeader(headerLines, "transfer-encoding").isNull()) {
        refuse("411 Length Required");
        return false;
    }
    bool lengthRead = true;
    const QByteArray length = findHeader(headerLines, "content-length");
    bodyLeft_ = length.isNull() ? 0 : length.toLongLong(&lengthRead);
    if (!lengthRead || bodyLeft_ < 0) {
        refuse("400 Bad Request");
        return false;
    }
    // The engine marks its navigations (a page, a frame, a form's answer) so.
    navigation_ = findHeader(headerLines, "sec-fetch-mode").toLower() == "navigate" ||
                  !findHeader(headerLines, "upgrade-insecure-requests").isNull();
    upgradeAsked_ =
        inside_ && findHeader(headerLines, "upgrade").trimmed().toLower() == "websocket";
    method_ = method;
    // The engine's connection to the service carries further exchanges unless it says otherwise;
    // any other carries this one.
    closeAfter_ = !inside_ || findHeader(headerLines, "connection").toLower().contains("close");
    QByteArray head = method + ' ' + path + " HTTP/1.1\r\n";
    // The service's own requests carry its cookies; a plain one carries none the app holds.
    const QList<QNetworkCookie> held =
        inside_ || !rules_->appCookies ? QList<QNetworkCookie>() : rules_->appCookies();
    for (const QByteArray& line : headerLines) {
        const QByteArray name = headerName(line);
        if (name.isEmpty() || hopByHop(name)) continue;
        if (name == "cookie" && !inside_) {
            const QByteArray kept = withoutAppCookies(headerValue(line), held);
            if (!kept.isEmpty()) head += "Cookie: " + kept + "\r\n";
            continue;
        }
        head += line + "\r\n";
    }
    if (upgradeAsked_)
        head += "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    else
        head += closeAfter_ ? "Connection: close\r\n\r\n" : "\r\n";
    forwarding_ = true;
    forwardHead_ = head;
    // What came with the head is the body's start; more than the body is another request.
    if (early.size() > bodyLeft_) {
        abortAll();
        return false;
    }
    engine_->setReadBufferSize(kTunnelWindowBytes);
    forwardHead_ += early;
    bodyLeft_ -= early.size();
    return true;
}

void RelayTunnel::openUpstream(bool pinned) {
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
    connect(upstream_, &QAbstractSocket::connected, this, [this] { connected_ = true; });
    connect(upstream_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                if (flowing_) {
                    // Before its answer has begun, the engine is answered: one that sees its
                    // connection cut may send the request again.
                    if (error == QAbstractSocket::RemoteHostClosedError) return;
                    if (answerHeadPending_) return noAnswer();
                    return abortAll();
                }
                if (!connected_ && nextAddress_ < addresses_.size()) {
                    // The host's next address, once the socket has told all of this failure.
                    QMetaObject::invokeMethod(
                        this, [this] { connectNextAddress(); }, Qt::QueuedConnection);
                    return;
                }
                if (inside_) {
                    // An idle tunnel the service closed before the engine used it.
                    qCInfo(kxPlatformLog)
                        << "web relay: the service's tunnel to" << host_
                        << "closed before a request -" << upstream_->errorString();
                    return abortAll();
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
                // A request sent on: it went nowhere, and the engine may ask again on a
                // connection of its own.
                if (forwarding_) return abortAll();
                refuse("502 Bad Gateway");
            });
    connect(upstream_, &QAbstractSocket::disconnected, this, [this] {
        if (flowing_)
            endOf(upstream_, engine_);
        else if (inside_)
            abortAll();  // the service went before the engine's request came
    });
    connectNextAddress();
}

void RelayTunnel::connectNextAddress() {
    if (nextAddress_ >= addresses_.size()) return abortAll();
    upstream_->abort();
    connected_ = false;
    const QHostAddress& address = addresses_[nextAddress_++];
    if (pinned_)
        static_cast<QSslSocket*>(upstream_)->connectToHostEncrypted(address.toString(), port_,
                                                                    host_);
    else
        upstream_->connectToHost(address, port_);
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
    connect(engine_, &QSslSocket::encrypted, this, &RelayTunnel::insideOpen);
    engine_->startServerEncryption();
}

void RelayTunnel::insideOpen() {
    inside_ = true;
    awaitingRequest_ = true;
    // The engine's request follows at once; an idle connection is closed with the page's limit.
    connecting_.start(webViewTiming().loadTimeout);
    startFlowing();
}

void RelayTunnel::startFlowing() {
    if (!awaitingRequest_) connecting_.stop();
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
    if (awaitingRequest_) {
        if (from == engine_) return readRequest();
        // The service speaks out of turn: nothing of it is the answer to a request to come.
        if (from->bytesAvailable() == 0) return;
        qCWarning(kxPlatformLog) << "web relay: the service" << host_
                                 << "sent what no request asked for; its connection is closed";
        return abortAll();
    }
    if (from == upstream_ && answerHeadPending_ && !passAnswerHead()) return;
    if (from == upstream_ && answering_) return passAnswerBody();
    if (from == engine_ && tlsOnly_ && !tlsSeen_) {
        char first = 0;
        if (engine_->peek(&first, 1) < 1) return;
        if (first != kTlsHandshakeRecord) {
            qCWarning(kxPlatformLog) << "web relay: plain bytes to" << host_
                                     << "(another name of the service's address) refused";
            return abortAll();
        }
        tlsSeen_ = true;
    }
    // A request sent on carries its body and nothing after it.
    const bool request = forwarding_ && from == engine_ && !upgraded_;
    while (from->bytesAvailable() > 0) {
        if (request && bodyLeft_ == 0) {
            // Inside the service's tunnel the next request waits for this answer's end; any other
            // connection carries one request.
            if (inside_) return;
            return abortAll();
        }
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
            if (answerHeadPending_) return noAnswer();
        }
        // Between two exchanges nothing is on its way.
        if (awaitingRequest_) {
            other->disconnectFromHost();
            return deleteWhenClosed();
        }
        // What the closed end sent before it went still goes, then the other end closes too.
        if (closed->bytesAvailable() > 0) {
            if ((forwarding_ || tlsOnly_) && closed == engine_) {
                pump(engine_, upstream_);
                if (!flowing_) return;  // it held a further request, or plain bytes: closed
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
        if (headReadApart(head)) {
            qCWarning(kxPlatformLog) << "web relay: the answer of" << host_
                                     << "has a head the engine would read otherwise (a CR that"
                                        " ends no line, or a NUL)";
            refuse("502 Bad Gateway");
            return false;
        }
        const int status = answerStatus(head.left(head.indexOf('\n')).trimmed());
        if (status < 0 || (status == 101 && !upgradeAsked_)) {
            // No answer of http, or a switch of protocols the request never asked for.
            qCWarning(kxPlatformLog)
                << "web relay: the answer of" << host_ << "is no http answer to pass on";
            refuse("502 Bad Gateway");
            return false;
        }
        if (status < 200 && status != 101) {
            // An informational answer: the final one follows.
            answerHeadBytes_ += end;
            answerHead_.remove(0, end);
            continue;
        }
        if (status == 407) {
            qCWarning(kxPlatformLog) << "web relay: the server of" << host_
                                     << "(or a proxy on the way) asked for a proxy sign-in;"
                                        " the page is told so";
            answerInstead("502 Bad Gateway", kProxySignInAskedText);
            return false;
        }
        if (isRedirect(status)) {
            const QByteArray scheme = refusedRedirect(head);
            if (!scheme.isNull()) {
                qCWarning(kxPlatformLog) << "web relay:" << page_.toString() << "redirects to a"
                                         << scheme << "address; the page is told so";
                answerInstead("502 Bad Gateway", kPageRedirectRefusedText);
                return false;
            }
        }
        if (status == 401) {
            const QList<QByteArray> schemes = challengeSchemes(head);
            qCInfo(kxPlatformLog) << "web relay: the server of" << page_.toString()
                                  << "asked for a sign-in" << schemes << "; none is given";
            if (navigation_) {
                // The page (or frame) says what the server asked for, in the app's words.
                answerInstead("401 Unauthorized", kSignInAskedText,
                              schemes.isEmpty()
                                  ? QByteArray()
                                  : QByteArray("服务器要求的登录方式：") + schemes.join("、"));
                return false;
            }
            // A script's request gets the server's answer, which its page may read.
            if (rules_->pageTold) rules_->pageTold(page_, kSignInAskedText);
        }
        if (status == 101) {
            // The WebSocket the request asked for: from here on its frames flow as they are.
            // Its cookies are the service's host's alone, as every other answer's: a "Domain"
            // would have the engine send them to every host of that domain.
            const QByteArray passed = upgradeAnswerHead(head);
            if (inside_) takeServiceCookies(passed);
            engine_->write(passed);
            upgraded_ = true;
        } else {
            if (inside_) takeBodyEnd(head, status);
            const QByteArray passed =
                passedAnswerHead(head, {pinned_, status == 401, !closeAfter_});
            if (inside_) takeServiceCookies(passed);
            engine_->write(passed);
        }
        const QByteArray rest = answerHead_.mid(end);
        answerHead_.clear();
        answerHeadBytes_ = 0;
        answerHeadPending_ = false;
        if (!answering_) {
            if (!rest.isEmpty()) engine_->write(rest);
            return true;
        }
        const qint64 used = passBody(rest);
        if (used < 0) {
            qCWarning(kxPlatformLog)
                << "web relay: the answer of" << host_ << "has a body unlike its head announced";
            abortAll();
            return false;
        }
        if (used < rest.size()) closeAfter_ = true;  // the service sent past its answer
        return true;
    }
}

void RelayTunnel::takeServiceCookies(const QByteArray& head) {
    if (!rules_->serviceSetCookies) return;
    QList<QNetworkCookie> cookies;
    for (const QByteArray& field : answerFields(head, nullptr))
        if (headerName(field) == "set-cookie")
            cookies += QNetworkCookie::parseCookies(headerValue(field));
    if (!cookies.isEmpty()) rules_->serviceSetCookies(cookies, page_);
}

void RelayTunnel::takeBodyEnd(const QByteArray& head, int status) {
    const AnswerBody body = answerBody(head, method_, status);
    bodyEnd_ = body.end;
    answerLeft_ = body.length;
    chunked_ = ChunkedBodyEnd();
    closeAfter_ = closeAfter_ || body.lastOnConnection;
    // A body that ends with the connection passes as it comes.
    answering_ = bodyEnd_ != BodyEnd::close;
}

qint64 RelayTunnel::passBody(const QByteArray& bytes) {
    qint64 used = bytes.size();
    if (bodyEnd_ == BodyEnd::none) used = 0;
    if (bodyEnd_ == BodyEnd::length) used = std::min(used, answerLeft_);
    if (bodyEnd_ == BodyEnd::chunked) used = chunked_.take(bytes.constData(), bytes.size());
    if (used <= 0) return used;
    engine_->write(bytes.constData(), used);
    if (bodyEnd_ == BodyEnd::length) answerLeft_ -= used;
    return used;
}

bool RelayTunnel::bodyEnded() const {
    return bodyEnd_ == BodyEnd::none || (bodyEnd_ == BodyEnd::length && answerLeft_ == 0) ||
           (bodyEnd_ == BodyEnd::chunked && chunked_.ended());
}

void RelayTunnel::passAnswerBody() {
    while (answering_) {
        if (bodyEnded()) return exchangeDone();
        const qint64 room = kTunnelWindowBytes - unwritten(engine_);
        const qint64 n = std::min(room, upstream_->bytesAvailable());
        if (n <= 0) return;
        const qint64 used = passBody(upstream_->peek(n));
        if (used < 0) {
            qCWarning(kxPlatformLog)
                << "web relay: the answer of" << host_ << "has a body unlike its head announced";
            return abortAll();
        }
        upstream_->skip(used);
    }
}

void RelayTunnel::exchangeDone() {
    answering_ = false;
    // What the service sent past its answer, or a request's body not all sent when it answered:
    // the connections no longer hold to one exchange after another.
    if (closeAfter_ || bodyLeft_ > 0 || upstream_->bytesAvailable() > 0) {
        upstream_->disconnect(this);
        upstream_->abort();
        engine_->disconnectFromHost();
        connecting_.start(webViewTiming().loadTimeout);  // closing waits no longer than that
        return deleteWhenClosed();
    }
    answerHeadBytes_ = 0;
    answerHeadScanned_ = 0;
    answerLeft_ = 0;
    bodyEnd_ = BodyEnd::close;
    awaitingRequest_ = true;
    connecting_.start(webViewTiming().loadTimeout);
    pump(engine_, upstream_);
}

void RelayTunnel::noAnswer() {
    const bool safe = method_ == "GET" || method_ == "HEAD";
    if (inside_ && exchanges_ > 1 && safe && answerHead_.isEmpty() && answerHeadBytes_ == 0) {
        qCInfo(kxPlatformLog) << "web relay: the service closed a connection it had kept as"
                              << page_.toString() << "was asked; the engine asks again";
        return abortAll();
    }
    refuse("502 Bad Gateway");
}

void RelayTunnel::answerInstead(const QByteArray& status, const char* text,
                                const QByteArray& detail) {
    if (rules_->pageTold) rules_->pageTold(page_, text);
    refuse(status, "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n",
           relayPage(text, detail));
}

void RelayTunnel::refuse(const QByteArray& status, const QByteArray& extraHeaders,
                         const QByteArray& page) {
    flowing_ = false;
    if (upstream_) {
        // Nothing of the server's end closes the engine's before this answer has gone.
        upstream_->disconnect(this);
        upstream_->abort();
    }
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
