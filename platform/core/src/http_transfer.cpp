#include "http_transfer.h"

#include <openssl/ssl.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QNetworkCookie>
#include <QPointer>
#include <QSslConfiguration>
#include <algorithm>
#include <cstring>

#include "curl_multi.h"
#include "http_body_decoder.h"
#include "platform/cookie_store.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "service_address_book.h"

namespace platform::http_detail {

namespace {

// The largest piece a body is handed on or kept in.
constexpr qint64 kBodySliceBytes = 256 << 10;
// How often the bytes of a body so far, or of a file sent, are told.
constexpr qint64 kProgressStep = 64 << 10;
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

QString shown(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

// The certificates a request under `policy` trusts beside (system) or instead of (pinned) the
// system's, as PEM: the shipped ones, or those the app's TLS set-up adds to the system's.
// Curl's words for a handshake the server refused for its TLS version, or answered with one the
// client does not take.
bool oldTlsSaid(const QString& said) {
    return said.contains(QLatin1String("protocol version"), Qt::CaseInsensitive) ||
           said.contains(QLatin1String("unsupported protocol"), Qt::CaseInsensitive) ||
           said.contains(QLatin1String("no protocols available"), Qt::CaseInsensitive);
}

QByteArray trustAnchors(TrustPolicy policy) {
    const QList<QSslCertificate> certificates =
        policy == TrustPolicy::pinned ? pinnedCertificates()
                                      : QSslConfiguration::defaultConfiguration().caCertificates();
    QByteArray pem;
    for (const QSslCertificate& certificate : certificates) pem += certificate.toPem();
    return pem;
}

}  // namespace

void ActivityCounter::hold(qint64 delta) {
    const qint64 now = held.fetch_add(delta) + delta;
    qint64 most = peak.load();
    while (now > most && !peak.compare_exchange_weak(most, now)) {
    }
}

TransferLimits TransferLimits::now() {
    const HttpTiming& t = httpTiming();
    return {t.requestTimeout,     t.connectionWaitTimeout,          t.replyHeadTimeout,
            t.keptConnectionIdle, qint64(t.bodyStepBudget.count()), t.piecesAheadBytes};
}

HttpTransfer::HttpTransfer(TransferSpec spec, TransferHooks hooks, ConnectionPools pools,
                           ActivityCounter& activity, QObject* parent)
    : QObject(parent),
      spec_(std::move(spec)),
      hooks_(std::move(hooks)),
      pools_(pools),
      activity_(activity),
      url_(spec_.request.url()) {
    requestTimer_.setSingleShot(true);
    connect(&requestTimer_, &QTimer::timeout, this, [this] {
        fail(Failure::timedOut,
             spec_.idleTimeout
                 ? QStringLiteral("nothing moved within %1 ms")
                       .arg(spec_.limits.requestTimeout.count())
                 : QStringLiteral("no whole reply within %1 ms of the request being written")
                       .arg(spec_.limits.requestTimeout.count()));
    });
    waitTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        fail(Failure::waitedTooLong,
             QStringLiteral("no connection carried the request within %1 ms")
                 .arg(spec_.limits.connectionWait.count()));
    });
    headTimer_.setSingleShot(true);
    connect(&headTimer_, &QTimer::timeout, this, [this] {
        fail(Failure::timedOut, QStringLiteral("the reply's head did not end within %1 ms")
                                    .arg(spec_.limits.replyHeadTimeout.count()));
    });
}

HttpTransfer::~HttpTransfer() {
    dropEasy();
    if (heldCounted_ != 0) activity_.hold(-heldCounted_);
}

void HttpTransfer::start() {
    ++activity_.open;
    if (!spec_.bodyFile.isEmpty()) {
        file_ = std::make_unique<QFile>(spec_.bodyFile);
        if (!file_->open(QIODevice::ReadOnly))
            return fail(Failure::transport,
                        QStringLiteral("the file to send cannot be read: %1").arg(spec_.bodyFile));
        bodySize_ = file_->size();
    } else {
        bodySize_ = spec_.body.size();
    }
    attempt();
}

void HttpTransfer::attempt(bool asksAgain) {
    attempt_ = ++activity_.attempts;
    if (asksAgain) ++activity_.started;
    requestsWritten_ = 0;
    // Each hop is judged anew, by the same rule as the first: the service's hosts (by name, or by
    // the address a connection goes to) under the pinned certificates, with the session's
    // cookies; any other https host under the caller's policy; plain http under none, without a
    // cookie.
    const bool https = url_.scheme() == QLatin1String("https");
    hopPolicy_ =
        !https ? TrustPolicy::system
        : hopReachesService_ || (spec_.services && spec_.services->namesService(url_.host()))
            ? TrustPolicy::pinned
            : spec_.policy;
    // A hop is made in the pool of its trust (the easy handle of the one before is gone).
    multi_ = hopPolicy_ == TrustPolicy::pinned ? &pools_.pinned : &pools_.others;
    pinsNeeded_ = false;
    head_ = std::make_unique<HttpReplyHead>(spec_.bounds, spec_.redirects != RedirectRule::none);
    decoder_.reset();
    codedTaken_ = 0;
    headHandled_ = false;
    handing_ = false;
    condemn_ = false;
    headTimer_.stop();
    errorBuffer_[0] = '\0';
    // The body from its start: a request goes again only when none of it left (a kept connection
    // refused before it was written on), or without one (a redirect).
    bodySent_ = 0;
    if (file_ && !file_->seek(0))
        return fail(Failure::transport,
                    QStringLiteral("the file to send cannot be read: %1").arg(spec_.bodyFile));
    easy_.reset(curl_easy_init());
    if (!easy_ || !setUp(easy_.get())) {
        if (failure_ == Failure::none)
            fail(Failure::transport, QStringLiteral("the request cannot be made"));
        return;
    }
    multi_->setKeptIdle(spec_.limits.keptConnectionIdle);
    multi_->prepare(easy_.get(), attempt_,
                    [this](const sockaddr* address) { return admits(address); });
    // However long the client's connections are all busy, a request waits a bounded time for one
    // (its own time runs once it is written).
    waitTimer_.start(spec_.limits.connectionWait);
    multi_->add(easy_.get(), [this](CURLcode code, curl_socket_t kept) { ended(code, kept); });
}

bool HttpTransfer::hopIsPinned() const {
    return hopPolicy_ == TrustPolicy::pinned && url_.scheme() == QLatin1String("https");
}

CookieStore* HttpTransfer::hopCookies() const {
    return hopIsPinned() ? spec_.cookies : nullptr;
}

bool HttpTransfer::admits(const sockaddr* address) {
    if (!spec_.services) return true;
    if (hopPolicy_ == TrustPolicy::pinned) {
        spec_.services->learn(url_.host(), address);
        return true;
    }
    // An https hop under the system's trust that would reach the service: not made so; it is
    // asked again under the pinned certificates (ended()).
    if (url_.scheme() == QLatin1String("https") && spec_.services->reachesService(address)) {
        pinsNeeded_ = true;
        return false;
    }
    return true;
}

void HttpTransfer::written() {
    waitTimer_.stop();
    // The request's own time runs from when it is first written, across its redirects; a limit
    // that counts from the last byte moved starts here too.
    if (!writtenClock_.isValid()) writtenClock_.start();
    if (spec_.idleTimeout) {
        requestTimer_.start(spec_.limits.requestTimeout);
    } else if (!requestTimer_.isActive()) {
        const qint64 left = spec_.limits.requestTimeout.count() - writtenClock_.elapsed();
        requestTimer_.start(int(std::max<qint64>(left, 1)));
    }
}

curl_slist* HttpTransfer::headerList() const {
    curl_slist* list = nullptr;
    const auto add = [&list](const QByteArray& line) {
        list = curl_slist_append(list, line.constData());
    };
    CookieStore* store = hopCookies();
    const QList<QNetworkCookie> cookies =
        store ? store->cookiesForUrl(url_) : QList<QNetworkCookie>();
    bool agent = false;
    bool language = false;
    bool accept = false;
    bool type = false;
    for (const QByteArray& name : spec_.request.rawHeaderList()) {
        const QByteArray value = spec_.request.rawHeader(name);
        // A field that could end its line or the head is not written.
        if (name.isEmpty() || name.contains(':') || name.contains('\r') || name.contains('\n') ||
            name.contains('\0') || value.contains('\r') || value.contains('\n') ||
            value.contains('\0'))
            continue;
        const QByteArray lower = name.toLower();
        // The framing and the connection are the client's own.
        if (lower == "host" || lower == "content-length" || lower == "transfer-encoding" ||
            lower == "connection" || lower == "keep-alive" || lower == "proxy-connection" ||
            lower == "te" || lower == "upgrade" || lower == "accept-encoding" ||
            lower == "expect" || (lower == "cookie" && !cookies.isEmpty()))
            continue;
        agent |= lower == "user-agent";
        language |= lower == "accept-language";
        accept |= lower == "accept";
        type |= lower == "content-type";
        // A field with an empty value is written as curl writes one ("Name;").
        add(value.isEmpty() ? name + ';' : name + ": " + value);
    }
    if (!cookies.isEmpty()) {
        QByteArray line;
        for (const QNetworkCookie& cookie : cookies) {
            if (!line.isEmpty()) line += "; ";
            line += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        add("Cookie: " + line);
    }
    if (!language) add("Accept-Language: " + acceptLanguage());
    if (!agent) add("User-Agent: Mozilla/5.0");
    // Curl's own defaults that the caller did not ask for are not written: an "Accept: */*", a
    // form's content type on a POST, and the wait for a "100 Continue" before a large body.
    if (!accept) add("Accept:");
    if (!type) add("Content-Type:");
    add("Expect:");
    return list;
}

bool HttpTransfer::setUp(CURL* easy) {
    const QByteArray address = url_.toEncoded();
    const bool https = url_.scheme() == QLatin1String("https");
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    // Never through a proxy the environment names: the app's requests go where they are sent.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are the client's to judge (below), never curl's to follow.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Asked for, and undone here (HttpBodyDecoder), where a stream cut short is told.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpTransfer::onPrereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    if (freshOnly_) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    // A kept connection is asked again only while it has been idle less than this.
    const auto idle = std::chrono::ceil<std::chrono::seconds>(spec_.limits.keptConnectionIdle);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, long(std::max<qint64>(idle.count(), 1)));

    // The request's time is the client's own timer, from when it is written (written()): a
    // request that waits for one of the client's connections to come free does not spend it
    // waiting. Making the connection has the same time, from when curl starts to make it.
    if (!spec_.idleTimeout && writtenClock_.isValid() &&
        writtenClock_.elapsed() >= spec_.limits.requestTimeout.count()) {
        fail(Failure::timedOut, QStringLiteral("no time left for a further attempt"));
        return false;
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(spec_.limits.requestTimeout.count()));
    if (spec_.idleTimeout || hooks_.sendProgress) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }

    if (https) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        // The connections' secrets are never written anywhere, whatever the environment names
        // (curl's OpenSSL layer writes them to the file SSLKEYLOGFILE names): the callback that
        // would is taken off each TLS context before its handshake.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &HttpTransfer::onSslContext);
        certificates_ = trustAnchors(hopPolicy_);
        if (hopPolicy_ == TrustPolicy::pinned) {
            // The shipped certificates are the only anchors: none of the system's.
            curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
            curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
            if (certificates_.isEmpty()) {
                fail(Failure::certificate, QStringLiteral("no certificate is pinned"));
                return false;
            }
        }
        if (!certificates_.isEmpty()) {
            curl_blob blob{certificates_.data(), size_t(certificates_.size()), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    if (spec_.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (spec_.method == "GET" && bodySize_ == 0) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (spec_.method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodySize_));
    } else {
        // POST and anything else with a body. One held whole goes out with the head (a small one
        // in the same write); a file's is read through the callback. Either way it leaves once:
        // curl's asking again after a connection died under it is refused (onPrereq).
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize_));
        if (!file_) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, spec_.body.constData());
        if (spec_.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, spec_.method.constData());
    }
    // A file's body (and a PUT's), read in slices as the connection takes them.
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpTransfer::onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    headers_.reset(headerList());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
    return true;
}

CURLcode HttpTransfer::onSslContext(CURL*, void* context, void*) {
    SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(context), nullptr);
    return CURLE_OK;
}

int HttpTransfer::onPrereq(void* self, char* remoteIp, char* localIp, int, int localPort) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    // The address is the one the connection reached, whatever name led there (a name that
    // resolves to a loopback address, a redirect's): checked before anything of the request
    // goes, on a kept connection as on a new one.
    if (transfer->spec_.acceptsPeer &&
        !transfer->spec_.acceptsPeer(QHostAddress(QString::fromLatin1(remoteIp ? remoteIp : "")),
                                     transfer->url_.host())) {
        transfer->failure_ = Failure::addressRefused;
        transfer->why_ = QStringLiteral("the server's address %1 is not one this request may reach")
                             .arg(QString::fromLatin1(remoteIp ? remoteIp : ""));
        return CURL_PREREQFUNC_ABORT;
    }
    // A kept connection under the system's trust that goes to the service's address (made before
    // the address was known as the service's) carries nothing of this hop: it is asked again
    // under the pinned certificates.
    if (transfer->spec_.services && !transfer->hopIsPinned() &&
        transfer->url_.scheme() == QLatin1String("https") &&
        transfer->spec_.services->reachesService(QHostAddress(QString::fromLatin1(remoteIp)))) {
        transfer->pinsNeeded_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    // Curl asks again by itself when a kept connection died before any of the reply came. A
    // request without a body may go again; one with a body may have been taken by the server,
    // which is not told apart from a server that never read it: it never leaves twice.
    if (++transfer->requestsWritten_ > 1 && transfer->bodySize_ > 0) {
        transfer->failure_ = Failure::transport;
        transfer->why_ = QStringLiteral(
            "the connection ended before any of the reply came, after the request had left; its "
            "body is not sent again");
        return CURL_PREREQFUNC_ABORT;
    }
    // What the TLS layer read off the connection and holds unread counts as much as what waits
    // on the socket.
    bool heldUnread = false;
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(transfer->easy_.get(), CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
        tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals)
        heldUnread = SSL_has_pending(static_cast<SSL*>(tls->internals)) != 0;
    if (transfer->multi_->connectionFits(transfer->attempt_, localIp, localPort, heldUnread)) {
        transfer->written();
        return CURL_PREREQFUNC_OK;
    }
    // Nothing of the request has left: it is asked again on a connection of its own.
    transfer->reuseRefused_ = true;
    qCInfo(kxPlatformLog) << "http: a kept connection to" << transfer->url_.host()
                          << "had something unread on it or was closed; not asked again";
    return CURL_PREREQFUNC_ABORT;
}

size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->headerLine(data, size * count);
}

size_t HttpTransfer::headerLine(const char* data, size_t size) {
    if (ended_ || failure_ != Failure::none) return 0;
    moved(qint64(size));
    // The head has its own time from its first line: a server that trickles it is not waited
    // for until the request's whole time is up.
    if (!headHandled_ && !headTimer_.isActive()) headTimer_.start(spec_.limits.replyHeadTimeout);
    switch (head_->take(data, qint64(size))) {
        case HttpReplyHead::Verdict::more:
            return size;
        case HttpReplyHead::Verdict::tooLarge:
            failure_ = Failure::tooLarge;
            why_ = head_->why();
            return 0;
        case HttpReplyHead::Verdict::malformed:
            failure_ = Failure::broken;
            why_ = head_->why();
            return 0;
        case HttpReplyHead::Verdict::ended:
            break;
    }
    if (headHandled_) return size;  // a trailer
    headHandled_ = true;
    headTimer_.stop();
    updateHeld();
    return handleHead() ? size : 0;
}

bool HttpTransfer::handleHead() {
    const int status = head_->status();
    if (CookieStore* store = hopCookies()) {
        const QList<QByteArray> set = head_->headerValues("Set-Cookie");
        if (!set.isEmpty())
            store->setCookiesFromUrl(QNetworkCookie::parseCookies(set.join('\n')), url_);
    }
    condemn_ = head_->framingInDoubt();
    const QByteArray location = head_->headerValues("Location").value(0).trimmed();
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
            failure_ = Failure::redirectRefused;
            why_ = QStringLiteral("redirected to %1").arg(shown(target).left(200));
            return false;
        }
        // What is left of this reply is not read: its connection goes, and the request goes to
        // the new address (ended() starts it).
        redirectTo_ = target;
        return false;
    }
    decoder_ = HttpBodyDecoder::forCodings(head_->headerValues("Content-Encoding"));
    handing_ = hooks_.handOn && hooks_.streamable &&
               hooks_.streamable(status, head_->header("Content-Type"));
    if (spec_.joinBody && !handing_ && !head_->coded() && head_->declaredLength() > 0)
        body_.reserve(int(std::min(head_->declaredLength(), spec_.bounds.bodyBytes)));
    if (handing_) {
        flow_ = std::make_shared<PieceFlow>();
        // The reader says so from its own thread, which may outlive the transfer and the
        // client: the news goes by the application's queue to the client's thread, if it is
        // still there.
        flow_->resume_ = [weak = QPointer<HttpTransfer>(this), lane = QPointer<QObject>(parent())] {
            platform::dispatchToMain(QCoreApplication::instance(), [weak, lane] {
                if (!lane) return;
                QMetaObject::invokeMethod(
                    lane.data(),
                    [weak] {
                        if (weak) weak->resume(true);
                    },
                    Qt::QueuedConnection);
            });
        };
    }
    return true;
}

size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->bodyBytes(data, size * count);
}

size_t HttpTransfer::bodyBytes(const char* data, size_t size) {
    if (ended_ || failure_ != Failure::none) return 0;
    if (pausedForReader_ || pausedForStep_) {
        curlPaused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The client's thread turns its event loop (a cancel, the time limits) at least this often
    // while a large body comes: curl is held until the turn has come.
    if (!stepClock_.isValid()) stepClock_.start();
    if (stepTaken_ && stepClock_.elapsed() >= spec_.limits.bodyStepBudgetMs) {
        pausedForStep_ = true;
        curlPaused_ = true;
        QMetaObject::invokeMethod(
            this, [this] { resume(false); }, Qt::QueuedConnection);
        return CURL_WRITEFUNC_PAUSE;
    }
    moved(qint64(size));
    stepTaken_ = true;  // a step takes at least one slice
    if (decoder_) {
        // The coded bytes have their bound too, whether or not a length was declared: members
        // or blocks that inflate to nothing would otherwise come for ever. Counted once taken
        // (curl hands bytes held back by a pause over again).
        if (codedTaken_ + qint64(size) > spec_.bounds.codedBodyBytes()) {
            failure_ = Failure::tooLarge;
            why_ = QStringLiteral("the coded body is past %1 bytes")
                       .arg(spec_.bounds.codedBodyBytes());
            return 0;
        }
        // Inflating stops where the reader is far enough behind, and curl with it: curl hands
        // the same bytes over again when it goes on, and the decoder passes over what it read.
        const auto take = [this](const char* slice, qint64 n) {
            if (!takeDecoded(slice, n)) return HttpBodyDecoder::Taken::refused;
            return pausedForReader_ ? HttpBodyDecoder::Taken::enough : HttpBodyDecoder::Taken::yes;
        };
        switch (decoder_->feed(data, qint64(size), take)) {
            case HttpBodyDecoder::Fed::ok:
                codedTaken_ += qint64(size);
                break;
            case HttpBodyDecoder::Fed::held:
                curlPaused_ = true;
                updateHeld();
                return CURL_WRITEFUNC_PAUSE;
            case HttpBodyDecoder::Fed::stopped:
                return 0;
            case HttpBodyDecoder::Fed::broken:
                failure_ = Failure::broken;
                why_ = decoder_->why();
                return 0;
        }
    } else if (!takeDecoded(data, qint64(size))) {
        return 0;
    }
    reportProgress(false);
    updateHeld();
    return size;
}

bool HttpTransfer::takeDecoded(const char* data, qint64 size) {
    // Counted as it is decoded: a few compressed bytes that make more than the bound end here.
    if (decoded_ + size > spec_.bounds.bodyBytes) {
        failure_ = Failure::tooLarge;
        why_ = QStringLiteral("the body is past %1 bytes").arg(spec_.bounds.bodyBytes);
        return false;
    }
    decoded_ += size;
    takeBody(data, size);
    return true;
}

size_t HttpTransfer::onRead(char* buffer, size_t size, size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->readBody(buffer, size * count);
}

size_t HttpTransfer::readBody(char* buffer, size_t size) {
    if (ended_) return CURL_READFUNC_ABORT;
    const qint64 want = std::min<qint64>(qint64(size), bodySize_ - bodySent_);
    if (want <= 0) return 0;
    qint64 got = 0;
    if (file_) {
        got = file_->read(buffer, want);
        if (got <= 0) {
            failure_ = Failure::transport;
            why_ = QStringLiteral("the file to send ended early: %1").arg(spec_.bodyFile);
            return CURL_READFUNC_ABORT;
        }
    } else {
        std::memcpy(buffer, spec_.body.constData() + bodySent_, size_t(want));
        got = want;
    }
    bodySent_ += got;
    moved(got);
    return size_t(got);
}

int HttpTransfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    if (transfer->ended_) return 1;
    if (transfer->hooks_.sendProgress && transfer->file_ && sent != transfer->lastSendProgress_ &&
        (sent - transfer->lastSendProgress_ >= kProgressStep || sent == transfer->bodySize_)) {
        transfer->lastSendProgress_ = sent;
        transfer->hooks_.sendProgress(qint64(sent), transfer->bodySize_);
    }
    return 0;
}

void HttpTransfer::takeBody(const char* data, qint64 size) {
    if (spec_.joinBody && !handing_) {
        // Grown within the bound the count keeps to, never to twice what came.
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
void HttpTransfer::passPiece() {
    if (handing_) return handOnPiece();
    piecesBytes_ += piece_.capacity();
    pieces_.append(std::move(piece_));
    piece_ = QByteArray();
}

int HttpTransfer::piecesAhead() const {
    return int(std::clamp<qint64>(spec_.limits.piecesAheadBytes / kBodySliceBytes, 1, 1024));
}

void HttpTransfer::handOnPiece() {
    flow_->handedOn();
    const QByteArray piece = std::move(piece_);
    piece_ = QByteArray();
    hooks_.handOn(piece, head_->header("Content-Type"), flow_);
    // Far enough ahead of the reader: curl is held until it has caught up.
    if (flow_->pause(piecesAhead())) pausedForReader_ = true;
}

void HttpTransfer::resume(bool reader) {
    if (ended_) return;
    if (reader)
        pausedForReader_ = false;
    else
        pausedForStep_ = false;
    if (pausedForReader_ || pausedForStep_) return;
    stepClock_.restart();
    stepTaken_ = false;
    // Read to its end while its reader was behind: the last piece goes now.
    if (waitingToFinish_) return finish();
    if (curlPaused_ && easy_) {
        curlPaused_ = false;
        // What curl held is handed over inside this call; a refusal of it (the bound) or an
        // error of curl's ends the request here: curl does not end the transfer for it.
        const CURLcode going = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        if (failure_ != Failure::none) return finish();
        if (going != CURLE_OK)
            return fail(failureOf(going),
                        QStringLiteral("curl could not go on (%1)").arg(int(going)));
    }
}

void HttpTransfer::reportProgress(bool last) {
    if (!hooks_.progress || !head_ || !head_->ended() || decoded_ == lastProgress_) return;
    if (!last && lastProgress_ >= 0 && decoded_ - lastProgress_ < kProgressStep) return;
    lastProgress_ = decoded_;
    hooks_.progress(decoded_, head_->coded() ? -1 : head_->declaredLength());
}

void HttpTransfer::moved(qint64 bytes) {
    if (!spec_.idleTimeout || ended_) return;
    movedSinceTimer_ += std::max<qint64>(bytes, 0);
    if (movedSinceTimer_ < std::max<qint64>(spec_.leastBytesPerTimeout, 1)) return;
    movedSinceTimer_ = 0;
    requestTimer_.start(spec_.limits.requestTimeout);
}

HttpTransfer::Failure HttpTransfer::failureOf(CURLcode code) const {
    // Something of the reply came before it broke: the server's doing, not the network's.
    const bool replyBegun = head_ && head_->headBytes() > 0;
    switch (code) {
        case CURLE_OK:
            // Curl takes a connection that ends inside a head for the end of the reply.
            return head_ && head_->ended() ? Failure::none : Failure::broken;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::timedOut;
        case CURLE_SSL_CONNECT_ERROR:
            // A server that offers only a TLS older than the client takes is not one whose
            // certificate was refused: it was never shown.
            if (oldTlsSaid(QString::fromUtf8(errorBuffer_))) return Failure::oldTls;
            return Failure::certificate;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Failure::certificate;
        case CURLE_FILESIZE_EXCEEDED:
            return Failure::tooLarge;
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WRITE_ERROR:  // not the client's own refusal: curl's decoder refused the body
            return Failure::broken;
        case CURLE_OUT_OF_MEMORY:
            // Curl's own bound on a header line (far past the head's own bound): the head is past
            // what a reply may bring, not broken.
            if (head_ && !head_->ended()) return Failure::tooLarge;
            return replyBegun ? Failure::broken : Failure::transport;
        case CURLE_RECV_ERROR:
        // What curl says of a chunk size or a header line it cannot read.
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return replyBegun ? Failure::broken : Failure::transport;
        default:
            return Failure::transport;
    }
}

void HttpTransfer::ended(CURLcode code, curl_socket_t kept) {
    if (ended_) return;
    const QString said = QString::fromUtf8(errorBuffer_);
    if (pinsNeeded_ && !hopIsPinned()) {
        // Nothing of this hop left: it goes to the service, so it is made under the pinned
        // certificates, with the session's cookies, as a first request there would be.
        qCInfo(kxPlatformLog) << "http:" << url_.host()
                              << "reaches the service's address; asked under the pinned "
                                 "certificates";
        hopReachesService_ = true;
        dropEasy();
        return attempt(false);
    }
    if (reuseRefused_ && !freshOnly_) {
        reuseRefused_ = false;
        freshOnly_ = true;
        dropEasy();
        // Nothing was asked of the server on the connection refused: the request counts once.
        return attempt(false);
    }
    if (redirectTo_.isValid()) {
        url_ = redirectTo_;
        redirectTo_ = QUrl();
        hopReachesService_ = false;  // judged again from the new host
        dropEasy();
        return attempt();
    }
    if (failure_ == Failure::none) {
        failure_ = failureOf(code);
        if (failure_ != Failure::none)
            why_ = QStringLiteral("%1 (%2)").arg(
                said.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : said,
                QString::number(int(code)));
        if (failure_ == Failure::certificate)
            qCWarning(kxPlatformLog)
                << "the certificate of" << url_.host() << "is refused:" << why_;
    }
    // The framing ended, the coded stream inside it did not: what inflated is no whole body.
    if (failure_ == Failure::none && decoder_ && !decoder_->complete()) {
        failure_ = Failure::broken;
        why_ = QStringLiteral("the coded body ends before its stream does");
    }
    // The connection the reply came on, kept by curl: shut before anything else rides it.
    if (failure_ == Failure::none && condemn_ && kept != CURL_SOCKET_BAD) multi_->condemn(kept);
    // The last piece, too, waits for the reader to come within the bound.
    if (failure_ == Failure::none && handing_ && !piece_.isEmpty() && flow_ &&
        (pausedForReader_ || flow_->pause(piecesAhead()))) {
        pausedForReader_ = true;
        waitingToFinish_ = true;
        dropEasy();
        return;
    }
    finish();
}

void HttpTransfer::fail(Failure failure, const QString& why) {
    if (ended_) return;
    failure_ = failure;
    why_ = why;
    finish();
}

const char* HttpTransfer::failureText(Failure failure) {
    switch (failure) {
        case Failure::none:
            return "";
        case Failure::timedOut:
            return kRequestTimedOutText;
        case Failure::redirectRefused:
            return kRedirectRefusedText;
        case Failure::certificate:
            return kCertificateRefusedText;
        case Failure::oldTls:
            return kOldTlsText;
        case Failure::waitedTooLong:
            return kConnectionWaitText;
        case Failure::tooLarge:
            return kReplyTooLargeText;
        case Failure::broken:
            return kBrokenReplyText;
        case Failure::transport:
            return kTransportFailedText;
        case Failure::addressRefused:
            return kAddressRefusedText;
    }
    return kTransportFailedText;
}

void HttpTransfer::finish() {
    if (ended_) return;
    ended_ = true;
    requestTimer_.stop();
    waitTimer_.stop();
    headTimer_.stop();
    dropEasy();
    const bool complete = failure_ == Failure::none;
    if (complete) reportProgress(true);
    if (complete && !piece_.isEmpty()) passPiece();

    HttpResult result;
    if (head_ && head_->ended()) {
        result.status = head_->status();
        result.contentType = head_->header("Content-Type");
        result.rawHeaders = head_->headers();
    }
    if (complete) {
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

void HttpTransfer::abort() {
    if (ended_) return;
    ended_ = true;
    ++activity_.cancelled;
    requestTimer_.stop();
    waitTimer_.stop();
    headTimer_.stop();
    dropEasy();
    retire();
}

// Every end comes here: nothing of the reply is kept (a failed or cancelled one included), the
// transfer stops counting as open, and goes.
void HttpTransfer::retire() {
    body_ = QByteArray();
    pieces_.clear();
    piece_ = QByteArray();
    piecesBytes_ = 0;
    head_.reset();
    decoder_.reset();
    file_.reset();
    updateHeld();
    --activity_.open;
    deleteLater();
}

void HttpTransfer::dropEasy() {
    if (!easy_) return;
    multi_->remove(easy_.get());
    easy_.reset();
    headers_.reset();
    certificates_ = QByteArray();
    curlPaused_ = false;
}

void HttpTransfer::updateHeld() {
    qint64 held = body_.capacity() + piecesBytes_ + piece_.capacity();
    if (decoder_) held += HttpBodyDecoder::heldBytes();
    if (head_) held += head_->heldBytes();
    activity_.hold(held - heldCounted_);
    heldCounted_ = held;
}

}  // namespace platform::http_detail
