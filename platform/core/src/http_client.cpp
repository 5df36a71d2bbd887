#include "platform/http_client.h"

#include <curl/curl.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QTextCodec>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <limits>
#include <memory>
#include <mutex>

#include "curl_multi.h"
#include "http_transfer.h"
#include "platform/cookie_store.h"
#include "platform/dispatch.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "service_address_book.h"

namespace platform {

HttpTiming& httpTiming() {
    static HttpTiming timing;
    return timing;
}

namespace {

QByteArray mimeTypeOf(const QByteArray& contentType) {
    return contentType.split(';').first().trimmed().toLower();
}

// Runs `task` on `object`'s thread (at once when already there).
void onThreadOf(QObject* object, std::function<void()> task) {
    if (QThread::currentThread() == object->thread())
        task();
    else
        QMetaObject::invokeMethod(object, std::move(task), Qt::QueuedConnection);
}

const QList<QByteArray>& xmlTypes() {
    static const QList<QByteArray> types{"application/xml", "text/xml"};
    return types;
}

const QList<QByteArray>& jsonTypes() {
    static const QList<QByteArray> types{"application/json", "text/json", "text/javascript"};
    return types;
}

bool isHttps(const QUrl& url) {
    return url.scheme() == QLatin1String("https");
}

// Where a request carries its reply's bounds.
const auto kReplyBoundsAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 0x4b58);

// The bounds a request is read within, kept to what the reader and a byte array can hold.
ReplyBounds saneBounds(ReplyBounds bounds) {
    bounds.headBytes = std::clamp<qint64>(bounds.headBytes, 1 << 10, 1 << 20);
    bounds.bodyBytes = std::clamp<qint64>(bounds.bodyBytes, 0, qint64(1) << 30);
    return bounds;
}

// Hands `result` to `done` later on `object`'s thread, as a reply would come.
void completeLater(QObject* object, std::function<void(HttpResult)> done, HttpResult result) {
    QMetaObject::invokeMethod(
        object, [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

}  // namespace

void setReplyBounds(QNetworkRequest& request, const ReplyBounds& bounds) {
    request.setAttribute(kReplyBoundsAttribute,
                         QVariantList{QVariant(bounds.headBytes), QVariant(bounds.bodyBytes)});
}

ReplyBounds replyBoundsOf(const QNetworkRequest& request) {
    ReplyBounds bounds;
    const QVariantList set = request.attribute(kReplyBoundsAttribute).toList();
    if (set.size() == 2) {
        bounds.headBytes = set[0].toLongLong();
        bounds.bodyBytes = set[1].toLongLong();
    }
    return bounds;
}

void PieceFlow::read() {
    const int unread = unread_.fetch_sub(1) - 1;
    if (unread <= limit_ / 2 && paused_.exchange(false) && resume_) resume_();
}

bool PieceFlow::pause(int limit) {
    limit_ = limit;
    if (unread_.load() <= limit) return false;
    paused_.store(true);
    // The reader may have caught up in between: then it did not see the pause.
    if (unread_.load() <= limit / 2 && paused_.exchange(false)) return false;
    return true;
}

QString refusedStatusText(int status) {
    const char* text = status >= 500   ? "请求失败：服务器出错（%1）"
                       : status >= 400 ? "请求失败：服务器拒绝了请求（%1）"
                                       : "请求失败：服务器答复异常（%1）";
    return QString::fromUtf8(text).arg(status);
}

void applyAcceptance(HttpResult& result, const QList<QByteArray>& acceptedTypes) {
    if (!result.ok()) return;
    const QByteArray type = mimeTypeOf(result.contentType);
    if (!acceptedTypes.isEmpty() && !acceptedTypes.contains(type)) {
        result.error = QString::fromUtf8(kUnacceptableReplyText);
        qCInfo(kxPlatformLog) << "reply refused: unacceptable content-type" << type;
    }
}

namespace {

// The codec of the (last) character set `contentType` names; null for none or an unknown one.
QTextCodec* replyCodec(const QByteArray& contentType) {
    QTextCodec* codec = nullptr;
    for (const QByteArray& param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.toLower().startsWith("charset=")) {
            QByteArray name = p.mid(8).trimmed();
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            codec = QTextCodec::codecForName(name);
        }
    }
    return codec;
}

constexpr int kUtf8Mib = 106;

}  // namespace

QString decodeReplyText(const QByteArray& body, const QByteArray& contentType) {
    QTextCodec* codec = replyCodec(contentType);
    if (!codec) return QString::fromUtf8(body);
    return codec->toUnicode(body);
}

bool decodesAsUtf8(const QByteArray& contentType) {
    QTextCodec* codec = replyCodec(contentType);
    return !codec || codec->mibEnum() == kUtf8Mib;
}

QString decodeReplyText(const QByteArrayList& pieces, const QByteArray& contentType) {
    if (pieces.size() == 1) return decodeReplyText(pieces.front(), contentType);
    QTextCodec* codec = replyCodec(contentType);
    // Another character set than UTF-8 (seldom named) is read as one text.
    if (codec && codec->mibEnum() != kUtf8Mib) return decodeReplyText(pieces.join(), contentType);
    // UTF-8 is read a run at a time, each run but the first beginning at an ASCII byte, where a
    // reading of the whole is between sequences too (a damaged sequence gives the same
    // replacements either way, and a byte order mark counts only at the very start), so the
    // text is that of the whole, read by the same call, with no copy of the body.
    const auto read = [codec](const char* bytes, qint64 size) {
        return codec ? codec->toUnicode(bytes, int(size)) : QString::fromUtf8(bytes, int(size));
    };
    qint64 total = 0;
    for (const QByteArray& piece : pieces) total += piece.size();
    QString text;
    // A byte of UTF-8 makes at most one UTF-16 unit.
    text.reserve(int(std::min<qint64>(total, std::numeric_limits<int>::max() / 2)));
    QByteArray carry;  // the bytes from a piece's last ASCII byte on (from the body's start)
    for (const QByteArray& piece : pieces) {
        const char* data = piece.constData();
        const qint64 size = piece.size();
        qint64 from = 0;  // the first ASCII byte
        while (from < size && quint8(data[from]) >= 0x80) ++from;
        if (from == size) {
            carry += piece;  // no place to end a run in this piece
            continue;
        }
        qint64 to = size - 1;  // the last ASCII byte
        while (quint8(data[to]) >= 0x80) --to;
        // What came before the first ASCII byte ends the run that the carry began.
        carry.append(data, int(from));
        if (!carry.isEmpty()) text += read(carry.constData(), carry.size());
        if (to > from) text += read(data + from, to - from);
        carry = QByteArray(data + to, int(size - to));
    }
    if (!carry.isEmpty()) text += read(carry.constData(), carry.size());
    return text;
}

// The request as the client's thread makes it.
struct HttpClient::Request {
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
    TrustPolicy policy = TrustPolicy::pinned;
    ReplyBounds bounds;
    http_detail::RedirectRule redirects = http_detail::RedirectRule::none;
    QString bodyFile;
    bool joinBody = true;
    bool idleTimeout = false;
    qint64 leastBytesPerTimeout = 0;
    std::chrono::milliseconds timeout{0};
    std::function<bool(int status, const QByteArray& contentType)> streamable;
    std::function<bool(const QHostAddress& address, const QString& host)> acceptsPeer;
};

// A request's handlers, on the main thread.
struct HttpClient::Handlers {
    std::function<void(HttpResult)> done;
    BodyPiece piece;
    FetchProgress progress;
    FetchProgress sendProgress;
    QMetaObject::Connection ownerGone;  // undone with the request: an owner may send many
    std::shared_ptr<Transfer> transfer;
};

// Whether a request's owner has gone (told at once), and its transfer, which only the client's
// thread touches.
struct HttpClient::Transfer {
    std::atomic<bool> ended{false};
    QPointer<http_detail::HttpTransfer> transfer;
};

// The client's thread's side: libcurl's multi handles with the connections they keep, and the
// requests (children of the lane).
struct HttpClient::Lane : public QObject {
    // The connections in all and kept idle: the service's own (the hops made under the pinned
    // certificates) have theirs apart from every other host's, so that other hosts holding all
    // of theirs never keep the service's requests waiting.
    static constexpr long kMostPinnedConnections = 16;
    static constexpr long kMostPinnedKeptIdle = 4;
    static constexpr long kMostOtherConnections = 48;
    static constexpr long kMostOtherKeptIdle = 12;

    Lane()
        : pinned(new http_detail::CurlMulti(activity, kMostPinnedConnections, kMostPinnedKeptIdle,
                                            this)),
          others(new http_detail::CurlMulti(activity, kMostOtherConnections, kMostOtherKeptIdle,
                                            this)),
          services(new http_detail::ServiceAddressBook(this)) {}
    ~Lane() override {
        // The requests (its other children) go before the connections they may be riding.
        const QObjectList all = children();
        for (QObject* child : all)
            if (child != pinned && child != others && child != services) delete child;
        delete pinned;
        delete others;
    }
    http_detail::ConnectionPools pools() const { return {*pinned, *others}; }
    http_detail::ActivityCounter activity;  // before the multis, which count their connections
    http_detail::CurlMulti* pinned;
    http_detail::CurlMulti* others;
    // The service's hosts and the addresses they go to; only this thread touches it.
    http_detail::ServiceAddressBook* services;
};

namespace {

// libcurl's process-wide set-up, once, before the first client's thread uses it (it is never
// undone: the process ends with it).
void setUpCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), cookies_(new CookieStore(this)), laneThread_(new QThread(this)) {
    setUpCurlOnce();
    lane_.reset(new Lane);
    laneThread_->setObjectName(QStringLiteral("kx http"));
    lane_->moveToThread(laneThread_);
    laneThread_->start();
    // A write to a connection the server has closed fails there with its error, never with a
    // signal that would end the process: curl and OpenSSL write on this thread only.
    QMetaObject::invokeMethod(
        lane_.get(),
        [] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        },
        Qt::QueuedConnection);
}

void HttpClient::LaneDeleter::operator()(Lane* lane) const {
    QThread* home = lane->thread();
    if (home == QThread::currentThread() || !home->isRunning()) {
        delete lane;
        return;
    }
    QMetaObject::invokeMethod(
        lane, [lane] { delete lane; }, Qt::BlockingQueuedConnection);
}

HttpClient::~HttpClient() {
    // The requests end with the lane, on its thread; their answers, on their way to the main
    // thread, find the client gone and are dropped.
    lane_.reset();
    laneThread_->quit();
    laneThread_->wait();
}

CookieStore& HttpClient::cookies() const {
    return *cookies_;
}

QObject* HttpClient::requestThreadObject() const {
    return lane_.get();
}

HttpActivity HttpClient::activity() const {
    const http_detail::ActivityCounter& a = lane_->activity;
    HttpActivity now;
    now.open = a.open.load();
    now.started = a.started.load();
    now.cancelled = a.cancelled.load();
    now.heldBytes = a.held.load();
    now.peakHeldBytes = a.peak.load();
    now.connections = a.connections.load();
    now.peakConnections = a.peakConnections.load();
    return now;
}

void HttpClient::resetActivityPeak() {
    lane_->activity.peak = lane_->activity.held.load();
    lane_->activity.peakConnections = lane_->activity.connections.load();
}

void HttpClient::setServiceHosts(const QStringList& hosts) {
    serviceHosts_.clear();
    for (const QString& host : hosts)
        if (!host.isEmpty()) serviceHosts_.append(host.toLower());
    // Queued before any request asked after this: each is judged against these hosts.
    QMetaObject::invokeMethod(
        lane_.get(), [book = lane_->services, hosts = serviceHosts_] { book->setHosts(hosts); },
        Qt::QueuedConnection);
}

bool HttpClient::isServiceHost(const QString& host) const {
    return !host.isEmpty() && serviceHosts_.contains(host.toLower());
}

TrustPolicy HttpClient::policyFor(const QUrl& url, TrustPolicy asked) const {
    return isHttps(url) && isServiceHost(url.host()) ? TrustPolicy::pinned : asked;
}

quint64 HttpClient::start(Request request, std::function<void(HttpResult)> done, BodyPiece piece,
                          FetchProgress progress, FetchProgress sendProgress, QObject* owner) {
    const quint64 number = ++lastRequest_;
    auto transfer = std::make_shared<Transfer>();
    auto handlers = std::make_shared<Handlers>();
    handlers->done = std::move(done);
    handlers->piece = std::move(piece);
    handlers->progress = std::move(progress);
    handlers->sendProgress = std::move(sendProgress);
    handlers->transfer = transfer;
    // What the client's thread tells goes to the main thread, in the order told, to the handlers
    // held there under the request's number; once the client is gone, or the request's owner,
    // nothing is.
    const QPointer<HttpClient> client(this);
    http_detail::TransferHooks hooks;
    hooks.done = [client, number](HttpResult result) {
        platform::dispatchToMain(QCoreApplication::instance(),
                                 [client, number, result = std::move(result)]() mutable {
                                     if (!client) return;
                                     const auto held = client->handlers_.find(number);
                                     if (held == client->handlers_.end()) return;
                                     const std::shared_ptr<Handlers> h = held->second;
                                     client->handlers_.erase(held);
                                     QObject::disconnect(h->ownerGone);
                                     if (h->done) h->done(std::move(result));
                                 });
    };
    if (handlers->piece) {
        hooks.streamable = std::move(request.streamable);
        hooks.handOn = [client, number](const QByteArray& bytes, const QByteArray& contentType,
                                        const std::shared_ptr<PieceFlow>& flow) {
            platform::dispatchToMain(QCoreApplication::instance(),
                                     [client, number, bytes, contentType, flow] {
                                         if (!client) return;
                                         const auto held = client->handlers_.find(number);
                                         if (held == client->handlers_.end()) return;
                                         // Held while it runs: the piece may end its owner.
                                         const std::shared_ptr<Handlers> h = held->second;
                                         h->piece(bytes, contentType, flow);
                                     });
        };
    }
    if (handlers->progress)
        hooks.progress = [client, number](qint64 received, qint64 total) {
            platform::dispatchToMain(QCoreApplication::instance(),
                                     [client, number, received, total] {
                                         if (!client) return;
                                         const auto held = client->handlers_.find(number);
                                         if (held == client->handlers_.end()) return;
                                         const std::shared_ptr<Handlers> h = held->second;
                                         h->progress(received, total);
                                     });
        };
    if (handlers->sendProgress)
        hooks.sendProgress = [client, number](qint64 sent, qint64 total) {
            platform::dispatchToMain(QCoreApplication::instance(), [client, number, sent, total] {
                if (!client) return;
                const auto held = client->handlers_.find(number);
                if (held == client->handlers_.end()) return;
                const std::shared_ptr<Handlers> h = held->second;
                h->sendProgress(sent, total);
            });
        };
    if (owner)
        handlers->ownerGone =
            connect(owner, &QObject::destroyed, this, [this, number] { cancel(number); });
    handlers_.emplace(number, std::move(handlers));

    http_detail::TransferSpec spec;
    spec.request = std::move(request.request);
    spec.method = std::move(request.method);
    spec.body = std::move(request.body);
    spec.bodyFile = std::move(request.bodyFile);
    spec.policy = request.policy;
    // The session's cookies go on pinned connections only, and only they keep what a server
    // sets: judged for each hop of the request (a redirect's too), where it is made.
    spec.cookies = cookies_;
    spec.services = lane_->services;
    spec.bounds = saneBounds(request.bounds);
    spec.redirects = request.redirects;
    spec.joinBody = request.joinBody;
    spec.idleTimeout = request.idleTimeout;
    spec.leastBytesPerTimeout = request.leastBytesPerTimeout;
    spec.acceptsPeer = std::move(request.acceptsPeer);
    spec.limits = http_detail::TransferLimits::now();
    if (request.timeout.count() > 0) spec.limits.requestTimeout = request.timeout;
    QMetaObject::invokeMethod(
        lane_.get(),
        [lane = lane_.get(), transfer, spec = std::move(spec), hooks = std::move(hooks)]() mutable {
            // The owner gone before the request left: nothing is sent.
            if (transfer->ended) return;
            auto* started = new http_detail::HttpTransfer(std::move(spec), std::move(hooks),
                                                          lane->pools(), lane->activity, lane);
            transfer->transfer = started;
            started->start();
        },
        Qt::QueuedConnection);
    return number;
}

void HttpClient::cancel(quint64 request) {
    const auto held = handlers_.find(request);
    if (held == handlers_.end()) return;
    const std::shared_ptr<Handlers> h = held->second;
    handlers_.erase(held);
    QObject::disconnect(h->ownerGone);
    h->transfer->ended = true;
    // The abort is queued on the client's thread after the start: the lane either never starts
    // the transfer or ends it.
    QMetaObject::invokeMethod(
        lane_.get(),
        [transfer = h->transfer] {
            if (transfer->transfer) transfer->transfer->abort();
        },
        Qt::QueuedConnection);
}

void HttpClient::run(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                     TrustPolicy policy, std::function<void(HttpResult)> done, QObject* owner) {
    runRequest(std::move(request), method, body, policy, std::move(done), owner, true);
}

void HttpClient::runRequest(QNetworkRequest request, const QByteArray& method,
                            const QByteArray& body, TrustPolicy policy,
                            std::function<void(HttpResult)> done, QObject* owner, bool joinBody,
                            BodyPiece piece) {
    QPointer<QObject> ownedBy(owner);
    const bool owned = owner != nullptr;
    onThreadOf(this, [this, request, method, body, policy, done = std::move(done), ownedBy, owned,
                      joinBody, piece = std::move(piece)]() mutable {
        if (owned && !ownedBy) return;  // the owner went before the request left
        if (!isHttps(request.url())) {
            if (owned)
                done = [ownedBy, done = std::move(done)](HttpResult result) {
                    if (ownedBy) done(std::move(result));
                };
            return refuse(request.url(), std::move(done));
        }
        Request r;
        r.bounds = replyBoundsOf(request);
        r.request = std::move(request);
        r.method = method;
        r.body = body;
        // The service's own hosts are reached on pinned connections only, with the session's
        // cookie; any other request under the system's trust goes without a cookie. Judged for
        // each hop where it is made, from the policy the caller named.
        r.policy = policy;
        // A body is never sent again, so a redirect is not followed for it (307 and 308 would
        // post it once more, to wherever they name). A request without one follows a redirect
        // only to the same https host and port.
        const bool bodiless = body.isEmpty() && (method == "GET" || method == "HEAD");
        r.redirects =
            bodiless ? http_detail::RedirectRule::sameHttpsHost : http_detail::RedirectRule::none;
        r.joinBody = joinBody;
        if (piece)
            r.streamable = [](int status, const QByteArray& contentType) {
                // What is known of the reply so far passes the web service's acceptance rules:
                // its body can be read as it comes (the request's end may still fail it).
                return status >= 200 && status <= 299 &&
                       xmlTypes().contains(mimeTypeOf(contentType));
            };
        start(std::move(r), std::move(done), std::move(piece), {}, {}, ownedBy.data());
    });
}

quint64 HttpClient::fetch(const QUrl& url, FetchOptions options,
                          std::function<void(HttpResult)> done) {
    const bool https = isHttps(url);
    if (!https && url.scheme() != QLatin1String("http")) {
        refuse(url, std::move(done));
        return 0;
    }
    Request r;
    r.request = QNetworkRequest(url);
    for (const auto& [name, value] : options.headers) r.request.setRawHeader(name, value);
    r.method = "GET";
    // A plain address has no certificate to check: it carries no cookie, so the session cookie
    // never goes in the clear. Each hop's trust is judged where it is made (an https one to the
    // service's host under the pinned certificates), from the policy the caller named.
    r.policy = options.policy;
    r.bounds = options.bounds;
    r.redirects = http_detail::RedirectRule::noLessSafe;
    r.idleTimeout = options.idleTimeout;
    r.leastBytesPerTimeout = options.leastBytesPerTimeout;
    r.timeout = options.timeout;
    r.acceptsPeer = std::move(options.acceptsPeer);
    if (options.piece) {
        r.joinBody = false;
        r.streamable = [](int status, const QByteArray&) { return status >= 200 && status <= 299; };
    }
    return start(std::move(r), std::move(done), std::move(options.piece),
                 std::move(options.progress), {}, nullptr);
}

quint64 HttpClient::sendFile(const QNetworkRequest& request, const QByteArray& method,
                             const QString& path, FetchOptions options,
                             std::function<void(HttpResult)> done) {
    const QUrl url = request.url();
    const bool https = isHttps(url);
    if (!https && url.scheme() != QLatin1String("http")) {
        refuse(url, std::move(done));
        return 0;
    }
    Request r;
    r.request = request;
    r.method = method;
    r.bodyFile = path;
    r.policy = options.policy;
    r.bounds = options.bounds;
    r.redirects = http_detail::RedirectRule::none;
    r.idleTimeout = options.idleTimeout;
    r.leastBytesPerTimeout = options.leastBytesPerTimeout;
    r.timeout = options.timeout;
    return start(std::move(r), std::move(done), {}, {}, std::move(options.progress), nullptr);
}

void HttpClient::refuse(const QUrl& url, std::function<void(HttpResult)> done) {
    HttpResult result;
    result.error = QString::fromUtf8(kNotHttpsText);
    qCWarning(kxPlatformLog) << "request to"
                             << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                             << "refused: not an https address";
    completeLater(this, std::move(done), std::move(result));
}

void HttpClient::send(const QNetworkRequest& request, const QByteArray& body, TrustPolicy policy,
                      TextSuccess success, Failure failure, QObject* owner) {
    // Kept in the pieces it came in and decoded from them: a large reply is never joined (nor
    // held twice while it grows).
    runRequest(
        request, "POST", body, policy,
        [success = std::move(success), failure = std::move(failure)](HttpResult result) {
            applyAcceptance(result, xmlTypes());
            if (!result.ok()) return failure(result.error);
            QString text = decodeReplyText(result.bodyPieces, result.contentType);
            result = HttpResult();  // let go of before the text is handed on
            success(text);
        },
        owner, false);
}

void HttpClient::sendForBytes(const QNetworkRequest& request, const QByteArray& body,
                              TrustPolicy policy, BytesSuccess success, Failure failure,
                              QObject* owner) {
    // The pieces as they came, handed on only at the end.
    sendForPieces(request, body, policy, {}, std::move(success), std::move(failure), owner);
}

void HttpClient::sendForPieces(const QNetworkRequest& request, const QByteArray& body,
                               TrustPolicy policy, BodyPiece piece, BytesSuccess success,
                               Failure failure, QObject* owner) {
    runRequest(
        request, "POST", body, policy,
        [success = std::move(success), failure = std::move(failure)](HttpResult result) {
            applyAcceptance(result, xmlTypes());
            if (result.ok())
                success(result.bodyPieces, result.contentType);
            else
                failure(result.error);
        },
        owner, false, std::move(piece));
}

void HttpClient::postJson(const QUrl& url, const QVariant& object, TrustPolicy policy,
                          JsonSuccess success, Failure failure, ReplyBounds bounds) {
    QNetworkRequest request(url);
    setReplyBounds(request, bounds);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    const QByteArray body = QJsonDocument::fromVariant(object).toJson(QJsonDocument::Compact);
    run(request, "POST", body, policy,
        [success = std::move(success), failure = std::move(failure)](HttpResult result) {
            applyAcceptance(result, jsonTypes());
            if (!result.ok()) return failure(result.error);
            QJsonParseError parseError{};
            const auto document = readJson(result.body, &parseError);
            if (parseError.error != QJsonParseError::NoError) {
                qCInfo(kxPlatformLog) << "reply refused: not JSON:" << parseError.errorString()
                                      << "at" << parseError.offset;
                return failure(QString::fromUtf8(kUnacceptableReplyText));
            }
            success(document.toVariant());
        });
}

namespace {

// A form-data header value inside quotes: quotes and line ends are escaped as browsers do, so a
// field or file name cannot end its header or start another.
QByteArray quotedFormValue(const QString& text) {
    QByteArray value = text.toUtf8();
    value.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return value;
}

// The multipart/form-data body of `upload` and its boundary (one that occurs in no part).
std::pair<QByteArray, QByteArray> formData(const UploadRequest& upload) {
    QByteArray boundary;
    bool clash = true;
    while (clash) {
        boundary = "kx-form-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        clash = false;
        for (const auto& [name, value] : upload.fields) clash |= value.toUtf8().contains(boundary);
        for (const auto& file : upload.files) clash |= file.data.contains(boundary);
    }
    QByteArray body;
    auto part = [&](const QByteArray& disposition, const QByteArray& type, const QByteArray& data) {
        body += "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n";
        if (!type.isEmpty()) body += "Content-Type: " + type + "\r\n";
        body += "\r\n" + data + "\r\n";
    };
    for (const auto& [name, value] : upload.fields)
        part("form-data; name=\"" + quotedFormValue(name) + '"', {}, value.toUtf8());
    for (const auto& file : upload.files)
        part("form-data; name=\"" + quotedFormValue(file.fieldName) + "\"; filename=\"" +
                 quotedFormValue(file.fileName) + '"',
             quotedFormValue(file.mimeType), file.data);
    body += "--" + boundary + "--\r\n";
    return {boundary, body};
}

}  // namespace

void HttpClient::runMultipart(const UploadRequest& upload, std::function<void(HttpResult)> done) {
    // Written out here, whole: the body leaves once, as every request body does.
    const auto [boundary, body] = formData(upload);
    QNetworkRequest request(upload.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=") + boundary);
    setReplyBounds(request, upload.replyBounds);
    run(request, "POST", body, upload.policy, std::move(done));
}

struct BatchState {
    std::vector<UploadRequest> uploads;
    std::vector<HttpResult> results;
    HttpClient::Progress progress;
    HttpClient::BatchCompletion completion;
};

void HttpClient::uploadBatch(std::vector<UploadRequest> uploads, Progress progress,
                             BatchCompletion completion) {
    auto state = std::make_shared<BatchState>();
    state->uploads = std::move(uploads);
    state->progress = std::move(progress);
    state->completion = std::move(completion);
    // The first request leaves now (its answer comes later); an empty batch completes later.
    if (state->uploads.empty())
        QMetaObject::invokeMethod(
            this, [this, state] { runBatchStep(state); }, Qt::QueuedConnection);
    else
        runBatchStep(state);
}

void HttpClient::runBatchStep(std::shared_ptr<BatchState> state) {
    const size_t index = state->results.size();
    if (index == state->uploads.size()) {
        if (state->completion) state->completion(state->results);
        return;
    }
    runMultipart(state->uploads[index], [this, state](HttpResult result) {
        state->results.push_back(std::move(result));
        if (state->progress)
            state->progress(int(state->results.size()), int(state->uploads.size()));
        runBatchStep(state);
    });
}

}  // namespace platform
