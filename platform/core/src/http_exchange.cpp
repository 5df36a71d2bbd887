#include "http_exchange.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkCookie>
#include <QSslError>
#include <QSslSocket>
#include <algorithm>
#include <limits>

#include "platform/cookie_store.h"
#include "platform/dispatch.h"
#include "platform/log.h"

namespace platform::http_detail {

namespace {

// What is read off the socket at once; the socket itself buffers no more than this either, so
// a reply nobody reads stays in the network's hands.
constexpr qint64 kReadSlice = 64 << 10;
// The largest piece a body is handed on or kept in (see HttpTiming::bodyStepBudget).
constexpr qint64 kBodySliceBytes = 256 << 10;
// Redirects one request follows at most.
constexpr int kMostRedirects = 10;

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The languages the phone's own HTTP layer names, from the system's locale.
QByteArray acceptLanguage() {
    static const QByteArray value = [] {
        QString locale = QLocale::system().name();
        locale.replace(QLatin1Char('_'), QLatin1Char('-'));
        if (locale == QLatin1String("C")) return QByteArray("en,*");
        if (locale.startsWith(QLatin1String("en-")))
            return (locale + QStringLiteral(",*")).toLatin1();
        return (locale + QStringLiteral(",en,*")).toLatin1();
    }();
    return value;
}

int defaultPort(const QUrl& url) {
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

QString shown(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

}  // namespace

void ActivityCounter::hold(qint64 delta) {
    const qint64 now = held.fetch_add(delta) + delta;
    qint64 most = peak.load();
    while (now > most && !peak.compare_exchange_weak(most, now)) {
    }
}

ExchangeLimits ExchangeLimits::now() {
    const HttpTiming& t = httpTiming();
    return {t.requestTimeout, t.replyHeadTimeout, t.keptConnectionIdle,
            qint64(t.bodyStepBudget.count()), t.piecesAheadBytes};
}

// ---- connections

bool ConnectionPool::Key::operator<(const Key& other) const {
    return std::tie(scheme, host, port, policy) <
           std::tie(other.scheme, other.host, other.port, other.policy);
}

ConnectionPool::Key ConnectionPool::keyOf(const QUrl& url, TrustPolicy policy) {
    return {url.scheme().toLower(), url.host().toLower(), url.port(defaultPort(url)), policy};
}

ConnectionPool::~ConnectionPool() = default;  // the kept connections are its children

bool ConnectionPool::enter(const Key& key, HttpExchange* exchange) {
    int& busy = busy_[key];
    if (busy < kMostPerServer) {
        ++busy;
        return true;
    }
    waiting_[key].push_back(exchange);
    return false;
}

void ConnectionPool::leave(const Key& key) {
    // The turn goes to the first waiting request that is still to run (one that ended while it
    // waited, and is not yet gone, is passed over). The maps are settled before it is told: its
    // start may end it at once and give the turn on, which comes back here.
    QPointer<HttpExchange> next;
    const auto waiting = waiting_.find(key);
    while (!next && waiting != waiting_.end() && !waiting->second.empty()) {
        next = waiting->second.front();
        waiting->second.pop_front();
        if (next && next->hasEnded()) next = nullptr;
    }
    if (waiting != waiting_.end() && waiting->second.empty()) waiting_.erase(waiting);
    const auto busy = busy_.find(key);
    if (busy != busy_.end()) {
        if (!next && busy->second > 0) --busy->second;
        // A server with nothing running is forgotten (pictures come from many).
        if (busy->second == 0) busy_.erase(busy);
    }
    if (next) next->connectNow();
}

QSslSocket* ConnectionPool::take(const Key& key) {
    const auto kept = kept_.find(key);
    while (kept != kept_.end() && !kept->second.empty()) {
        QSslSocket* socket = kept->second.back();
        kept->second.pop_back();
        // A kept connection the server has said nothing on since is taken; any other goes.
        const bool usable = socket->state() == QAbstractSocket::ConnectedState &&
                            socket->bytesAvailable() == 0 &&
                            (key.scheme != QLatin1String("https") || socket->isEncrypted());
        socket->disconnect(this);
        for (QTimer* idle : socket->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            delete idle;
        if (usable) return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void ConnectionPool::keep(const Key& key, QSslSocket* socket, std::chrono::milliseconds idle) {
    std::vector<QSslSocket*>& kept = kept_[key];
    if (int(kept.size()) >= kMostPerServer) drop(kept.front());
    socket->setParent(this);
    kept.push_back(socket);
    // Whatever the server does on a kept connection (closes it, says something unasked) ends it.
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { drop(socket); });
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
    timer->start(idle);
}

void ConnectionPool::drop(QSslSocket* socket) {
    for (auto& [key, kept] : kept_)
        kept.erase(std::remove(kept.begin(), kept.end(), socket), kept.end());
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
    socket->deleteLater();
}

// ---- one request

HttpExchange::HttpExchange(ExchangeSpec spec, ExchangeHooks hooks, ConnectionPool& pool,
                           ActivityCounter& activity, QObject* parent)
    : QObject(parent),
      spec_(std::move(spec)),
      hooks_(std::move(hooks)),
      pool_(pool),
      activity_(activity),
      url_(spec_.request.url()) {
    requestTimer_.setSingleShot(true);
    connect(&requestTimer_, &QTimer::timeout, this, [this] {
        fail(
            Failure::timedOut,
            QStringLiteral("no whole reply within %1 ms").arg(spec_.limits.requestTimeout.count()));
    });
    headTimer_.setSingleShot(true);
    connect(&headTimer_, &QTimer::timeout, this, [this] {
        fail(Failure::timedOut, QStringLiteral("the reply's head did not end within %1 ms")
                                    .arg(spec_.limits.replyHeadTimeout.count()));
    });
}

HttpExchange::~HttpExchange() {
    if (heldCounted_ != 0) activity_.hold(-heldCounted_);
}

void HttpExchange::start() {
    ++activity_.open;
    requestTimer_.start(spec_.limits.requestTimeout);
    key_ = ConnectionPool::keyOf(url_, spec_.policy);
    if (pool_.enter(key_, this)) {
        inPool_ = true;
        openConnection();
    }
}

void HttpExchange::connectNow() {
    inPool_ = true;
    if (ended_) return leavePool();
    openConnection();
}

void HttpExchange::leavePool() {
    if (!inPool_) return;
    inPool_ = false;
    pool_.leave(key_);
}

void HttpExchange::openConnection() {
    ++activity_.started;
    reader_ = std::make_unique<HttpReplyReader>(spec_.bounds, spec_.method == "HEAD");
    headHandled_ = false;
    handing_ = false;
    written_ = false;
    peerClosed_ = false;
    certificateSeen_ = false;
    encrypted_ = false;
    inSize_ = inAt_ = 0;
    const bool https = url_.scheme() == QLatin1String("https");
    // A retry after a kept connection failed goes on a new one.
    socket_ = retried_ ? nullptr : pool_.take(ConnectionPool::keyOf(url_, spec_.policy));
    reused_ = socket_ != nullptr;
    if (socket_) {
        socket_->setParent(this);
    } else {
        socket_ = new QSslSocket(this);
        socket_->setReadBufferSize(kReadSlice);
    }
    connect(socket_, &QSslSocket::readyRead, this, &HttpExchange::scheduleStep);
    connect(socket_, &QAbstractSocket::disconnected, this, [this] {
        peerClosed_ = true;
        scheduleStep();
    });
    connect(socket_, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { socketError(int(error)); });
    connect(socket_, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError>& errors) {
                // Told before the handshake is given up: the certificate, not the network, failed.
                certificateSeen_ = true;
                QStringList why;
                for (const QSslError& e : errors) why << e.errorString();
                qCWarning(kxPlatformLog) << "the certificate of" << url_.host()
                                         << "is refused:" << why.join(QStringLiteral("; "));
            });
    if (reused_) {
        encrypted_ = https;
        writeRequest();
        return;
    }
    const quint16 port = quint16(url_.port(defaultPort(url_)));
    if (https) {
        connect(socket_, &QSslSocket::encrypted, this, [this] {
            encrypted_ = true;
            writeRequest();
        });
        socket_->setSslConfiguration(sslConfiguration(spec_.policy));
        socket_->setPeerVerifyName(url_.host());
        socket_->connectToHostEncrypted(url_.host(), port);
    } else {
        connect(socket_, &QAbstractSocket::connected, this, &HttpExchange::writeRequest);
        socket_->connectToHost(url_.host(), port);
    }
}

void HttpExchange::writeRequest() {
    if (written_ || ended_ || !socket_) return;
    QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url_.hasQuery()) target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
    const QString hostName = url_.host(QUrl::FullyEncoded);
    QHostAddress address;
    QByteArray host =
        address.setAddress(hostName) && address.protocol() == QAbstractSocket::IPv6Protocol
            ? '[' + hostName.toLatin1() + ']'
            : hostName.toLatin1();
    if (url_.port() != -1) host += ':' + QByteArray::number(url_.port());

    const QList<QNetworkCookie> cookies =
        spec_.cookies ? spec_.cookies->cookiesForUrl(url_) : QList<QNetworkCookie>();
    QByteArray head = spec_.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool agent = false;
    bool language = false;
    for (const QByteArray& name : spec_.request.rawHeaderList()) {
        const QByteArray value = spec_.request.rawHeader(name);
        // A field that could end its line or the head is not written.
        if (name.isEmpty() || name.contains(':') || name.contains('\r') || name.contains('\n') ||
            value.contains('\r') || value.contains('\n'))
            continue;
        const QByteArray lower = name.toLower();
        // The framing and the connection are the client's own.
        if (lower == "host" || lower == "content-length" || lower == "transfer-encoding" ||
            lower == "connection" || lower == "keep-alive" || lower == "proxy-connection" ||
            lower == "te" || lower == "upgrade" || lower == "accept-encoding" ||
            (lower == "cookie" && !cookies.isEmpty()))
            continue;
        agent |= lower == "user-agent";
        language |= lower == "accept-language";
        head += name + ": " + value + "\r\n";
    }
    qint64 bodySize = spec_.body.size();
    if (!spec_.bodyFile.isEmpty()) {
        file_ = std::make_unique<QFile>(spec_.bodyFile);
        if (!file_->open(QIODevice::ReadOnly)) {
            file_.reset();
            return fail(Failure::transport,
                        QStringLiteral("the file to send cannot be read: %1").arg(spec_.bodyFile));
        }
        fileSize_ = bodySize = file_->size();
        fileSent_ = 0;
    }
    if (bodySize > 0 || spec_.method == "POST" || spec_.method == "PUT" || spec_.method == "PATCH")
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    if (!cookies.isEmpty()) {
        QByteArray line;
        for (const QNetworkCookie& cookie : cookies) {
            if (!line.isEmpty()) line += "; ";
            line += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        head += "Cookie: " + line + "\r\n";
    }
    head += "Accept-Encoding: gzip, deflate\r\n";
    if (!language) head += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!agent) head += "User-Agent: Mozilla/5.0\r\n";
    head += "Connection: Keep-Alive\r\n\r\n";
    // Written once: nothing of a request is ever sent again.
    written_ = true;
    socket_->write(head);
    if (!spec_.body.isEmpty()) socket_->write(spec_.body);
    if (file_) {
        connect(socket_, &QSslSocket::encryptedBytesWritten, this, &HttpExchange::pumpBody);
        connect(socket_, &QAbstractSocket::bytesWritten, this, &HttpExchange::pumpBody);
        pumpBody();
    }
}

void HttpExchange::pumpBody() {
    if (!file_ || !socket_ || ended_) return;
    // A slice at a time, as the connection takes them: the file is never read whole. What the
    // socket holds counts its encrypted bytes too (its plain queue empties into them at once).
    constexpr qint64 kMostQueued = 256 << 10;
    const auto queued = [this] {
        return socket_->bytesToWrite() + socket_->encryptedBytesToWrite();
    };
    while (fileSent_ < fileSize_ && queued() < kMostQueued) {
        const QByteArray slice = file_->read(std::min<qint64>(kReadSlice, fileSize_ - fileSent_));
        if (slice.isEmpty())
            return fail(Failure::transport,
                        QStringLiteral("the file to send ended early: %1").arg(spec_.bodyFile));
        socket_->write(slice);
        fileSent_ += slice.size();
    }
    const qint64 taken = fileSent_ - std::min(queued(), fileSent_);
    moved(taken - lastTaken_);
    lastTaken_ = taken;
    if (hooks_.sendProgress && taken != lastSendProgress_) {
        lastSendProgress_ = taken;
        hooks_.sendProgress(taken, fileSize_);
    }
    if (fileSent_ >= fileSize_ && queued() == 0) file_.reset();
}

void HttpExchange::moved(qint64 bytes) {
    if (!spec_.idleTimeout || ended_) return;
    movedSinceTimer_ += std::max<qint64>(bytes, 0);
    if (movedSinceTimer_ < std::max<qint64>(spec_.leastBytesPerTimeout, 1)) return;
    movedSinceTimer_ = 0;
    requestTimer_.start(spec_.limits.requestTimeout);
}

void HttpExchange::scheduleStep() {
    if (stepQueued_ || ended_) return;
    stepQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { step(); }, Qt::QueuedConnection);
}

void HttpExchange::step() {
    stepQueued_ = false;
    if (ended_ || !socket_) return;
    const auto sink = [this](const char* data, qint64 size) { takeBody(data, size); };
    QElapsedTimer clock;
    clock.start();
    bool more = false;
    for (;;) {
        // Far enough ahead of the reader: the step runs again once it has caught up.
        const int piecesAhead =
            int(std::clamp<qint64>(spec_.limits.piecesAheadBytes / kBodySliceBytes, 1, 1024));
        if (handing_ && flow_->pause(piecesAhead)) {
            updateHeld();
            return;
        }
        // Read to its end while its reader was behind: the last piece went once it caught up.
        if (reader_->ended()) return finish();
        if (inAt_ >= inSize_) {
            if (!in_) in_.reset(new char[kReadSlice]);
            const qint64 got = socket_->read(in_.get(), kReadSlice);
            inAt_ = 0;
            inSize_ = std::max<qint64>(got, 0);
            if (inSize_ == 0) break;
            moved(inSize_);
        }
        const qint64 took =
            reader_->read(in_.get() + inAt_, inSize_ - inAt_, sink, kBodySliceBytes);
        inAt_ += took;
        // The head has its own time from its first byte: a server that trickles it is not
        // waited for until the request's whole time is up.
        if (!headHandled_ && !headTimer_.isActive() && reader_->headBytesRead() > 0)
            headTimer_.start(spec_.limits.replyHeadTimeout);
        if (reader_->headRead() && !headHandled_ && !handleHead()) return;
        if (reader_->ended()) {
            // The last piece, too, waits for the reader to come within the bound.
            if (handing_ && !piece_.isEmpty() && flow_->pause(piecesAhead)) {
                updateHeld();
                return;
            }
            return finish();
        }
        if (clock.elapsed() >= spec_.limits.bodyStepBudgetMs) {
            more = true;
            break;
        }
    }
    reportProgress();
    updateHeld();
    if (more || socket_->bytesAvailable() > 0) return scheduleStep();
    if (!peerClosed_ && socket_->state() == QAbstractSocket::ConnectedState) return;
    // The connection has ended and everything it brought has been read.
    const bool nothingCame = reader_->headBytesRead() == 0;
    if (nothingCame && reused_ && !retried_ && spec_.body.isEmpty() &&
        (spec_.method == "GET" || spec_.method == "HEAD")) {
        // A kept connection the server closed as it was taken: asked once more, on a new one.
        retried_ = true;
        closeSocket(false);
        return openConnection();
    }
    reader_->connectionClosed();
    finish();
}

bool HttpExchange::handleHead() {
    headHandled_ = true;
    headTimer_.stop();
    // A head the reader refused (a length past the bound, a coding it cannot read) is acted on
    // in no way: nothing of it is kept, and the request ends.
    if (reader_->state() != HttpReplyReader::State::body &&
        reader_->state() != HttpReplyReader::State::complete)
        return true;
    const int status = reader_->status();
    if (spec_.cookies) {
        const QList<QByteArray> set = reader_->headerValues("Set-Cookie");
        if (!set.isEmpty())
            spec_.cookies->setCookiesFromUrl(QNetworkCookie::parseCookies(set.join('\n')), url_);
    }
    const QByteArray location = reader_->headerValues("Location").value(0).trimmed();
    if (spec_.redirects != RedirectRule::none && isRedirectStatus(status) && !location.isEmpty()) {
        const QUrl target = url_.resolved(QUrl::fromEncoded(location));
        const bool https = target.scheme() == QLatin1String("https");
        const bool plain = target.scheme() == QLatin1String("http");
        bool allowed = false;
        if (spec_.redirects == RedirectRule::sameHttpsHost)
            allowed = https && url_.scheme() == QLatin1String("https") &&
                      target.host().compare(url_.host(), Qt::CaseInsensitive) == 0 &&
                      target.port(443) == url_.port(443);
        else
            allowed = (https || (plain && url_.scheme() == QLatin1String("http"))) &&
                      !target.host().isEmpty();
        if (!allowed || ++redirects_ > kMostRedirects) {
            fail(Failure::redirectRefused,
                 QStringLiteral("redirected to %1").arg(shown(target).left(200)));
            return false;
        }
        // What is left of this reply is not read: the connection goes, and the request goes to
        // the new address on one of its own.
        closeSocket(false);
        url_ = target;
        openConnection();
        return false;
    }
    handing_ = hooks_.handOn && hooks_.streamable &&
               hooks_.streamable(status, reader_->header("Content-Type"));
    if (spec_.joinBody && !handing_ && !reader_->coded() && reader_->declaredLength() > 0)
        body_.reserve(int(std::min(reader_->declaredLength(), spec_.bounds.bodyBytes)));
    if (handing_) {
        flow_ = std::make_shared<PieceFlow>();
        // The reader says so from its own thread, which may outlive the exchange and the
        // client: the news goes by the application's queue to the client's thread, if it is
        // still there.
        flow_->resume_ = [weak = QPointer<HttpExchange>(this), lane = QPointer<QObject>(parent())] {
            platform::dispatchToMain(QCoreApplication::instance(), [weak, lane] {
                if (!lane) return;
                QMetaObject::invokeMethod(
                    lane.data(),
                    [weak] {
                        if (weak) weak->scheduleStep();
                    },
                    Qt::QueuedConnection);
            });
        };
    }
    return true;
}

void HttpExchange::takeBody(const char* data, qint64 size) {
    if (spec_.joinBody && !handing_) {
        // Grown within the bound the reader keeps to, never to twice what came.
        const qint64 need = body_.size() + size;
        if (need > body_.capacity()) {
            qint64 grown = std::max<qint64>(need, body_.capacity() + body_.capacity() / 2 + 4096);
            grown = std::min(grown, std::max(need, spec_.bounds.bodyBytes));
            body_.reserve(int(grown));
        }
        body_.append(data, int(size));
        return;
    }
    while (size > 0) {
        if (piece_.isEmpty()) piece_.reserve(int(kBodySliceBytes));
        const qint64 n = std::min(size, kBodySliceBytes - piece_.size());
        piece_.append(data, int(n));
        data += n;
        size -= n;
        if (piece_.size() < kBodySliceBytes) continue;
        passPiece();
    }
}

// A whole piece of the body: handed on as it comes, or kept with the others.
void HttpExchange::passPiece() {
    if (handing_) return handOnPiece();
    piecesBytes_ += piece_.capacity();
    pieces_.append(std::move(piece_));
    piece_ = QByteArray();
}

void HttpExchange::reportProgress() {
    if (!hooks_.progress || !reader_ || !reader_->headRead() ||
        reader_->bodyBytesDecoded() == lastProgress_)
        return;
    lastProgress_ = reader_->bodyBytesDecoded();
    hooks_.progress(lastProgress_, reader_->coded() ? -1 : reader_->declaredLength());
}

void HttpExchange::handOnPiece() {
    flow_->handedOn();
    const QByteArray piece = std::move(piece_);
    piece_ = QByteArray();
    hooks_.handOn(piece, reader_->header("Content-Type"), flow_);
}

void HttpExchange::socketError(int error) {
    if (ended_) return;
    const auto e = QAbstractSocket::SocketError(error);
    if (e == QAbstractSocket::RemoteHostClosedError) {
        // What came before the close is read first.
        peerClosed_ = true;
        return scheduleStep();
    }
    const QString why = socket_ ? socket_->errorString() : QString();
    if (!encrypted_ && (certificateSeen_ || e == QAbstractSocket::SslHandshakeFailedError))
        return fail(Failure::certificate, why);
    if (reused_ && !retried_ && reader_->headBytesRead() == 0 && spec_.body.isEmpty() &&
        (spec_.method == "GET" || spec_.method == "HEAD")) {
        retried_ = true;
        closeSocket(false);
        return openConnection();
    }
    fail(Failure::transport, why);
}

void HttpExchange::fail(Failure failure, const QString& why) {
    if (ended_) return;
    failure_ = failure;
    why_ = why;
    finish();
}

const char* HttpExchange::failureText(Failure failure) {
    switch (failure) {
        case Failure::none:
            return "";
        case Failure::timedOut:
            return kRequestTimedOutText;
        case Failure::redirectRefused:
            return kRedirectRefusedText;
        case Failure::certificate:
            return kCertificateRefusedText;
        case Failure::tooLarge:
            return kReplyTooLargeText;
        case Failure::transport:
            return kTransportFailedText;
    }
    return kTransportFailedText;
}

void HttpExchange::finish() {
    if (ended_) return;
    ended_ = true;
    requestTimer_.stop();
    headTimer_.stop();
    if (failure_ == Failure::none && reader_) {
        switch (reader_->state()) {
            case HttpReplyReader::State::complete:
                break;
            case HttpReplyReader::State::tooLarge:
                failure_ = Failure::tooLarge;
                why_ = reader_->why();
                break;
            case HttpReplyReader::State::malformed:
            case HttpReplyReader::State::head:
            case HttpReplyReader::State::body:
                failure_ = Failure::transport;
                why_ = reader_->why();
                break;
        }
    }
    const bool complete = failure_ == Failure::none;
    if (complete) reportProgress();
    if (complete && !piece_.isEmpty()) passPiece();
    const bool keep = complete && socket_ && reader_->keepAlive() && !peerClosed_ &&
                      inAt_ >= inSize_ && socket_->bytesAvailable() == 0 &&
                      socket_->state() == QAbstractSocket::ConnectedState;
    closeSocket(keep);

    HttpResult result;
    if (reader_ && reader_->headRead()) {
        result.status = reader_->status();
        result.contentType = reader_->header("Content-Type");
        result.rawHeaders = reader_->headers();
    }
    if (failure_ == Failure::none) {
        if (spec_.joinBody && !handing_)
            result.body = std::move(body_);
        else
            result.bodyPieces = std::move(pieces_);
        if (result.status < 200 || result.status > 299)
            result.error = result.status > 0 ? refusedStatusText(result.status)
                                             : QString::fromUtf8(kNoReplyText);
    } else {
        result.error = QString::fromUtf8(failureText(failure_));
    }
    if (!result.ok())
        qCInfo(kxPlatformLog) << "request to" << shown(url_) << "failed:" << result.error
                              << "(status" << result.status << why_ << ")";
    retire();
    if (hooks_.done) hooks_.done(std::move(result));
}

void HttpExchange::abort() {
    if (ended_) return;
    ended_ = true;
    ++activity_.cancelled;
    requestTimer_.stop();
    headTimer_.stop();
    closeSocket(false);
    retire();
}

// Every end comes here: nothing of the reply is kept (a failed or cancelled one included), the
// exchange stops counting as open, leaves its host's queue and goes.
void HttpExchange::retire() {
    body_ = QByteArray();
    pieces_.clear();
    piece_ = QByteArray();
    piecesBytes_ = 0;
    reader_.reset();
    in_.reset();
    file_.reset();
    inSize_ = inAt_ = 0;
    updateHeld();
    --activity_.open;
    leavePool();
    deleteLater();
}

void HttpExchange::closeSocket(bool keepIt) {
    if (!socket_) return;
    socket_->disconnect(this);
    if (keepIt) {
        pool_.keep(ConnectionPool::keyOf(url_, spec_.policy), socket_,
                   spec_.limits.keptConnectionIdle);
    } else {
        if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
        socket_->deleteLater();
    }
    socket_ = nullptr;
}

void HttpExchange::updateHeld() {
    qint64 held = body_.capacity() + piecesBytes_ + piece_.capacity();
    if (reader_) held += reader_->heldBytes();
    if (in_) held += kReadSlice;
    activity_.hold(held - heldCounted_);
    heldCounted_ = held;
}

}  // namespace platform::http_detail
