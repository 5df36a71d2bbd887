#include "platform/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/cookie_store.h"
#include "platform/dispatch.h"
#include "platform/json_text.h"
#include "platform/log.h"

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

// A request body that can be read through once and never again. Qt's HTTP layer sends a request
// again on its own when the server drops the connection before answering (and after some
// authentication challenges); to do so it first rewinds the body with reset(). Refusing that
// rewind once any byte has been handed out makes Qt fail the request with ContentReSendError
// instead, so a body (a password, a new record) leaves at most once.
class OneShotBody : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), data_(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return data_.size(); }
    bool reset() override {
        if (handedOut_) return false;
        return QIODevice::reset();
    }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 at = pos();
        const qint64 n = std::clamp<qint64>(data_.size() - at, 0, max);
        if (n > 0) {
            std::memcpy(out, data_.constData() + at, size_t(n));
            handedOut_ = true;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    bool handedOut_ = false;
};

// The transport's own failures, as against the errors Qt derives from an HTTP status that came
// (those are described by the status instead, when the status is not a success).
bool isTransportError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::NoError:
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::ContentOperationNotPermittedError:
        case QNetworkReply::ContentNotFoundError:
        case QNetworkReply::AuthenticationRequiredError:
        case QNetworkReply::ContentConflictError:
        case QNetworkReply::ContentGoneError:
        case QNetworkReply::UnknownContentError:
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::InternalServerError:
        case QNetworkReply::OperationNotImplementedError:
        case QNetworkReply::ServiceUnavailableError:
        case QNetworkReply::UnknownServerError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        // A 307 or 308 to a request with a body: the body is not posted again (see OneShotBody),
        // so the status is what the caller hears.
        case QNetworkReply::ContentReSendError:
            return false;
        default:
            return true;
    }
}

// The largest piece of a reply's body taken out of the reply at once. A reply's buffer frees
// the network side's deliveries one by one, each at a cost that grows with the deliveries it
// holds, so a piece taken out of a large body that piled up costs far more than its copy: the
// pieces are small, and a step takes them until its time is up (HttpTiming::bodyStepBudget).
constexpr qint64 kBodySliceBytes = 256 << 10;

// A reply's body as it is taken out of the reply.
struct BodyDrain {
    QByteArrayList pieces;
    bool scheduled = false;  // a step is queued
    bool finished = false;   // the reply finished: the step that takes its last byte ends it
    bool completed = false;
};

// True when what is known of the reply so far passes the web service's acceptance rules: its
// body can be read as it comes (the request's end may still turn it into a failure).
bool replyStreamable(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) return false;
    return xmlTypes().contains(mimeTypeOf(reply->rawHeader("Content-Type")));
}

bool isHttps(const QUrl& url) {
    return url.scheme() == QLatin1String("https");
}

// The cookie jar of the requests under the system's trust: it gives no cookie and keeps none, so
// the session cookie goes on pinned connections only, and nothing a server that only the system
// trusts sets reaches the session.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace

void watchCertificate(QNetworkReply* reply, std::shared_ptr<bool> refused) {
    // Told before the connection is given up: the certificate, not the network, failed.
    QObject::connect(
        reply, &QNetworkReply::sslErrors, reply, [reply, refused](const QList<QSslError>& errors) {
            *refused = true;
            QStringList why;
            for (const QSslError& e : errors) why << e.errorString();
            qCWarning(kxPlatformLog) << "the certificate of" << reply->url().host()
                                     << "is refused:" << why.join(QStringLiteral("; "));
        });
}

bool failedForCertificate(const QNetworkReply* reply, bool seen) {
    const QNetworkReply::NetworkError error = reply->error();
    return error == QNetworkReply::SslHandshakeFailedError ||
           (seen && error != QNetworkReply::NoError);
}

namespace {

// Hands `result` to `done` later on `object`'s thread, as a reply would come.
void completeLater(QObject* object, std::function<void(HttpResult)> done, HttpResult result) {
    QMetaObject::invokeMethod(
        object, [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

}  // namespace

namespace {

// The pieces a reader may be behind by before the client waits for it.
int bodyPiecesAhead(qint64 aheadBytes) {
    return int(std::clamp<qint64>(aheadBytes / kBodySliceBytes, 1, 1024));
}

// Up to `size` bytes of `device`, read into one of `buffers` that the readers of earlier pieces
// have let go of (or a new one), so that the memory of pieces handed on is used again.
QByteArray readIntoPieceBuffer(std::vector<QByteArray>& buffers, int piecesAhead, QIODevice* device,
                               qint64 size) {
    // Enough for the pieces a reader may be behind by, and the one being read.
    const std::size_t kept = std::size_t(piecesAhead) + 4;
    QByteArray* buffer = nullptr;
    for (QByteArray& candidate : buffers) {
        if (candidate.isDetached()) {  // its reader let go of it: only this list holds it
            buffer = &candidate;
            break;
        }
    }
    QByteArray fresh;
    if (!buffer) {
        fresh.reserve(int(kBodySliceBytes));
        if (buffers.size() < kept) {
            buffers.push_back(std::move(fresh));
            buffer = &buffers.back();
        } else {
            buffer = &fresh;
        }
    }
    buffer->resize(int(size));
    const qint64 got = device->read(buffer->data(), size);
    buffer->resize(int(std::max<qint64>(got, 0)));
    return *buffer;
}

}  // namespace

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

// The limits a reply is watched with, taken on the main thread when its request is made (the
// reply may be watched on the client's own thread).
struct HttpClient::ReplyLimits {
    std::chrono::milliseconds requestTimeout;
    qint64 bodyStepBudgetMs;
    qint64 piecesAheadBytes;
    static ReplyLimits now() {
        const HttpTiming& t = httpTiming();
        return {t.requestTimeout, qint64(t.bodyStepBudget.count()), t.piecesAheadBytes};
    }
};

// The managers of the requests with a body, made on the client's own thread and living there:
// Qt's HTTP layer asks their thread, which does nothing else, for a request's body.
struct HttpClient::BodyHandlers {
    std::function<void(HttpResult)> done;
    BodyPiece piece;
    QMetaObject::Connection ownerGone;  // undone with the request: an owner may send many
};

struct HttpClient::BodyLane : public QObject {
    // On the lane's thread: the managers, the pinned one with the client's cookies.
    void make(CookieStore* cookies) {
        pinned = new QNetworkAccessManager(this);
        system = new QNetworkAccessManager(this);
        // The store lives on the main thread: the manager uses it and leaves it where it is.
        pinned->setCookieJar(cookies);
        system->setCookieJar(new NoCookies(system));
        for (QNetworkAccessManager* manager : {pinned, system})
            manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkAccessManager* pinned = nullptr;
    QNetworkAccessManager* system = nullptr;
    std::vector<QByteArray> pieceBuffers;  // the pieces' buffers of its requests
};

HttpClient::HttpClient(QObject* parent)
    : QObject(parent),
      pinnedManager_(new QNetworkAccessManager(this)),
      systemManager_(new QNetworkAccessManager(this)),
      // Made after the managers, so destroyed after them: both hold it.
      cookies_(new CookieStore(this)),
      lane_(new BodyLane),
      laneThread_(new QThread(this)) {
    pinnedManager_->setCookieJar(cookies_);
    cookies_->setParent(this);  // setCookieJar() takes it over; it goes with the client
    systemManager_->setCookieJar(new NoCookies(systemManager_));
    for (QNetworkAccessManager* manager : {pinnedManager_, systemManager_}) {
        // What a manager runs for others (the image loader's pictures) never goes from https to
        // http; this client's own requests set a stricter rule each (see run()).
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    laneThread_->setObjectName(QStringLiteral("kx http bodies"));
    lane_->moveToThread(laneThread_);
    laneThread_->start();
    QMetaObject::invokeMethod(
        lane_.get(), [lane = lane_.get(), cookies = cookies_] { lane->make(cookies); },
        Qt::BlockingQueuedConnection);
}

void HttpClient::LaneDeleter::operator()(BodyLane* lane) const {
    QThread* home = lane->thread();
    if (home == QThread::currentThread() || !home->isRunning()) {
        delete lane;
        return;
    }
    QMetaObject::invokeMethod(
        lane, [lane] { delete lane; }, Qt::BlockingQueuedConnection);
}

HttpClient::~HttpClient() {
    // The lane's requests end with their managers, on the lane's thread; their answers, on
    // their way to the main thread, find the client gone and are dropped.
    lane_.reset();
    laneThread_->quit();
    laneThread_->wait();
}

CookieStore& HttpClient::cookies() const {
    return *cookies_;
}

QNetworkAccessManager& HttpClient::manager(TrustPolicy policy) const {
    return policy == TrustPolicy::pinned ? *pinnedManager_ : *systemManager_;
}

QNetworkAccessManager& HttpClient::bodyManager(TrustPolicy policy) const {
    return policy == TrustPolicy::pinned ? *lane_->pinned : *lane_->system;
}

void HttpClient::setServiceHosts(const QStringList& hosts) {
    serviceHosts_.clear();
    for (const QString& host : hosts)
        if (!host.isEmpty()) serviceHosts_.append(host.toLower());
}

bool HttpClient::isServiceHost(const QString& host) const {
    return !host.isEmpty() && serviceHosts_.contains(host.toLower());
}

TrustPolicy HttpClient::policyFor(const QUrl& url, TrustPolicy asked) const {
    return isHttps(url) && isServiceHost(url.host()) ? TrustPolicy::pinned : asked;
}

void HttpClient::run(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                     TrustPolicy policy, std::function<void(HttpResult)> done, QObject* owner) {
    runRequest(std::move(request), method, body, policy, std::move(done), owner, true);
}

void HttpClient::runRequest(QNetworkRequest request, const QByteArray& method,
                            const QByteArray& body, TrustPolicy policy,
                            std::function<void(HttpResult)> done, QObject* owner, bool joinBody,
                            BodyPiece piece) {
    if (owner) {
        // The handler runs on the client's thread, which is the owner's (see the header).
        QPointer<QObject> alive(owner);
        done = [alive, done = std::move(done)](HttpResult result) {
            if (alive) done(std::move(result));
        };
    }
    QPointer<QObject> ownedBy(owner);
    const bool owned = owner != nullptr;
    onThreadOf(this, [this, request, method, body, policy, done = std::move(done), ownedBy, owned,
                      joinBody, piece = std::move(piece)]() mutable {
        if (owned && !ownedBy) return;  // the owner went before the request left
        if (!isHttps(request.url())) return refuse(request.url(), std::move(done));
        // The service's own hosts are reached on pinned connections only, with the session's
        // cookie; any other request under the system's trust goes without a cookie.
        policy = policyFor(request.url(), policy);
        request.setSslConfiguration(sslConfiguration(policy));
        // A body is never sent again, so a redirect is not followed for it (307 and 308 would
        // post it once more, to wherever they name). A request without one follows a redirect
        // only to the same https host and port (checked in watchReply()).
        const bool bodiless = body.isEmpty() && (method == "GET" || method == "HEAD");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             bodiless ? QNetworkRequest::UserVerifiedRedirectPolicy
                                      : QNetworkRequest::ManualRedirectPolicy);
        if (!body.isEmpty())
            return runBodyRequest(std::move(request), method, body, policy, std::move(done),
                                  owned ? ownedBy.data() : nullptr, joinBody, std::move(piece));
        QNetworkReply* reply = manager(policy).sendCustomRequest(request, method);
        if (owned) connect(ownedBy.data(), &QObject::destroyed, reply, &QNetworkReply::abort);
        watchReply(reply, this, pieceBuffers_, ReplyLimits::now(), std::move(done), joinBody,
                   std::move(piece));
    });
}

void HttpClient::runBodyRequest(QNetworkRequest request, const QByteArray& method,
                                const QByteArray& body, TrustPolicy policy,
                                std::function<void(HttpResult)> done, QObject* owner, bool joinBody,
                                BodyPiece piece) {
    if (!request.header(QNetworkRequest::ContentLengthHeader).isValid() &&
        !request.hasRawHeader("Content-Length"))
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // What the lane tells goes to the main thread, in the order told, to the handlers held there
    // under the request's number; once the client is gone, or the request's owner, nothing is.
    const quint64 number = ++lastBodyRequest_;
    const bool inPieces = bool(piece);
    bodyHandlers_.emplace(number, std::make_shared<BodyHandlers>(
                                      BodyHandlers{std::move(done), std::move(piece), {}}));
    const QPointer<HttpClient> client(this);
    std::function<void(HttpResult)> answer = [client, number](HttpResult result) {
        platform::dispatchToMain(QCoreApplication::instance(),
                                 [client, number, result = std::move(result)]() mutable {
                                     if (!client) return;
                                     const auto held = client->bodyHandlers_.find(number);
                                     if (held == client->bodyHandlers_.end()) return;
                                     const std::shared_ptr<BodyHandlers> handlers = held->second;
                                     client->bodyHandlers_.erase(held);
                                     QObject::disconnect(handlers->ownerGone);
                                     handlers->done(std::move(result));
                                 });
    };
    BodyPiece handOn;
    if (inPieces)
        handOn = [client, number](const QByteArray& bytes, const QByteArray& contentType,
                                  const std::shared_ptr<PieceFlow>& flow) {
            platform::dispatchToMain(
                QCoreApplication::instance(), [client, number, bytes, contentType, flow] {
                    if (!client) return;
                    const auto held = client->bodyHandlers_.find(number);
                    if (held == client->bodyHandlers_.end()) return;
                    // Held while it runs: the piece may end its owner.
                    const std::shared_ptr<BodyHandlers> handlers = held->second;
                    handlers->piece(bytes, contentType, flow);
                });
        };
    // The transfer: whether its owner has gone (told at once), and its reply, which only the
    // lane's thread touches.
    struct Transfer {
        std::atomic<bool> ended{false};
        QPointer<QNetworkReply> reply;
    };
    auto transfer = std::make_shared<Transfer>();
    // The owner gone, the lane never starts the transfer, or aborts it (the abort is queued
    // there after the start).
    if (owner)
        bodyHandlers_[number]->ownerGone =
            connect(owner, &QObject::destroyed, this, [this, number, transfer, lane = lane_.get()] {
                bodyHandlers_.erase(number);
                transfer->ended = true;
                QMetaObject::invokeMethod(
                    lane,
                    [transfer] {
                        if (transfer->reply) transfer->reply->abort();
                    },
                    Qt::QueuedConnection);
            });
    QMetaObject::invokeMethod(
        lane_.get(),
        [lane = lane_.get(), transfer, request, method, body, policy, answer = std::move(answer),
         handOn = std::move(handOn), joinBody, limits = ReplyLimits::now()]() mutable {
            if (transfer->ended) return;
            QNetworkAccessManager* manager =
                policy == TrustPolicy::pinned ? lane->pinned : lane->system;
            auto* device = new OneShotBody(body, nullptr);
            QNetworkReply* reply = manager->sendCustomRequest(request, method, device);
            device->setParent(reply);
            transfer->reply = reply;
            watchReply(reply, lane, lane->pieceBuffers, limits, std::move(answer), joinBody,
                       std::move(handOn));
        },
        Qt::QueuedConnection);
}

void HttpClient::refuse(const QUrl& url, std::function<void(HttpResult)> done) {
    HttpResult result;
    result.error = QString::fromUtf8(kNotHttpsText);
    qCWarning(kxPlatformLog) << "request to"
                             << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                             << "refused: not an https address";
    completeLater(this, std::move(done), std::move(result));
}

void HttpClient::watchReply(QNetworkReply* reply, QObject* home, std::vector<QByteArray>& buffers,
                            const ReplyLimits& limits, std::function<void(HttpResult)> done,
                            bool joinBody, BodyPiece handOn) {
    auto timedOut = std::make_shared<bool>(false);
    auto offHost = std::make_shared<bool>(false);
    auto certificateRefused = std::make_shared<bool>(false);
    watchCertificate(reply, certificateRefused);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(limits.requestTimeout);
    const QUrl origin = reply->request().url();
    connect(reply, &QNetworkReply::redirected, reply, [reply, origin, offHost](const QUrl& to) {
        const QUrl target = origin.resolved(to);
        if (isHttps(target) && target.host() == origin.host() &&
            target.port(443) == origin.port(443)) {
            emit reply->redirectAllowed();
            return;
        }
        *offHost = true;
        reply->abort();
    });
    // The body is taken out of the reply in slices, in main-thread steps of a bounded time (one
    // step per turn of the event loop, which runs timers and input in between), so that no step
    // copies a large reply at once. The request ends (its handler runs, the reply
    // is deleted) with the step that takes its last byte after it finished.
    auto drain = std::make_shared<BodyDrain>();
    auto complete =
        [reply, timedOut, offHost, certificateRefused, drain, joinBody, done = std::move(done)] {
            reply->deleteLater();
            HttpResult result;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid()) result.status = status.toInt();
            result.contentType = reply->rawHeader("Content-Type");
            if (joinBody)
                result.body =
                    drain->pieces.size() == 1 ? drain->pieces.front() : drain->pieces.join();
            else
                result.bodyPieces = std::move(drain->pieces);
            drain->pieces.clear();
            const QNetworkReply::NetworkError error = reply->error();
            const bool statusOk = result.status >= 200 && result.status <= 299;
            if (*timedOut) {
                result.error = QString::fromUtf8(kRequestTimedOutText);
            } else if (*offHost) {
                result.error = QString::fromUtf8(kRedirectRefusedText);
            } else if (failedForCertificate(reply, *certificateRefused)) {
                result.error = QString::fromUtf8(kCertificateRefusedText);
            } else if (error != QNetworkReply::NoError &&
                       (isTransportError(error) || !status.isValid() || statusOk)) {
                // A transport failure wins over any status: a reply cut short after "200 OK" is a
                // failure, never an empty success.
                result.error = QString::fromUtf8(kTransportFailedText);
            } else if (status.isValid()) {
                if (!statusOk) result.error = refusedStatusText(result.status);
            } else {
                result.error = QString::fromUtf8(kNoReplyText);
            }
            if (!result.ok())
                qCInfo(kxPlatformLog)
                    << "request to" << reply->url().toString(QUrl::RemoveQuery)
                    << "failed:" << result.error << "(status" << result.status
                    << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()
                    << "network error" << int(error) << reply->errorString() << ")";
            done(std::move(result));
        };
    // One step: a slice of the body; then another step later, or the end of the request.
    auto step = std::make_shared<std::function<void()>>();
    auto flow = std::make_shared<PieceFlow>();
    if (handOn) {
        // What the reply holds beyond what is taken out stays in the network's hands.
        reply->setReadBufferSize(limits.piecesAheadBytes);
        // The reader says so from its own thread, which may outlive the reply and the client:
        // the news goes by the application's queue to `home`, if it is still there (at once
        // when `home` is the main thread's: no second turn of its loop).
        flow->resume_ = [weak = std::weak_ptr<std::function<void()>>(step),
                         home = QPointer<QObject>(home)] {
            platform::dispatchToMain(QCoreApplication::instance(), [weak, home] {
                if (!home) return;
                QMetaObject::invokeMethod(
                    home,
                    [weak] {
                        if (const auto again = weak.lock()) (*again)();
                    },
                    Qt::AutoConnection);
            });
        };
    }
    const int piecesAhead = bodyPiecesAhead(limits.piecesAheadBytes);
    *step = [&buffers, piecesAhead, reply, drain, timer,
             weak = std::weak_ptr<std::function<void()>>(step), complete = std::move(complete),
             handOn = std::move(handOn), flow, budget = limits.bodyStepBudgetMs] {
        drain->scheduled = false;
        bool stuck = false;  // a read that gives nothing: what is left cannot be taken
        QElapsedTimer clock;
        clock.start();
        do {
            const qint64 n = std::min(reply->bytesAvailable(), kBodySliceBytes);
            if (n <= 0) break;
            const bool handing = handOn && replyStreamable(reply);
            // Far enough ahead of the reader: the step runs again once it has caught up (a
            // step that new data brings in meanwhile takes nothing either).
            if (handing && flow->pause(piecesAhead)) return;
            // A piece handed on is read into a buffer the reader has let go of, if there is one,
            // so that the memory of the last pieces is used again.
            const QByteArray piece =
                handing ? readIntoPieceBuffer(buffers, piecesAhead, reply, n) : reply->read(n);
            if (piece.isEmpty()) {
                stuck = true;
                break;
            }
            if (handing) {
                flow->handedOn();
                handOn(piece, reply->rawHeader("Content-Type"), flow);
            } else {
                drain->pieces.append(piece);
            }
        } while (clock.elapsed() < budget);
        if (!stuck && reply->bytesAvailable() > 0) {
            const auto again = weak.lock();
            if (!again) return;
            drain->scheduled = true;
            QMetaObject::invokeMethod(
                reply, [again] { (*again)(); }, Qt::QueuedConnection);
        } else if (drain->finished && !drain->completed) {
            drain->completed = true;
            timer->stop();
            complete();
        }
    };
    // The step is kept by the two connections below, which live as long as the reply.
    auto schedule = [reply, drain, step] {
        if (drain->scheduled || drain->completed) return;
        drain->scheduled = true;
        QMetaObject::invokeMethod(
            reply, [step] { (*step)(); }, Qt::QueuedConnection);
    };
    connect(reply, &QNetworkReply::readyRead, reply, schedule);
    connect(reply, &QNetworkReply::finished, reply, [drain, schedule] {
        drain->finished = true;
        schedule();
    });
}

void HttpClient::send(const QNetworkRequest& request, const QByteArray& body, TrustPolicy policy,
                      TextSuccess success, Failure failure, QObject* owner) {
    run(
        request, "POST", body, policy,
        [success = std::move(success), failure = std::move(failure)](HttpResult result) {
            applyAcceptance(result, xmlTypes());
            if (result.ok())
                success(decodeReplyText(result.body, result.contentType));
            else
                failure(result.error);
        },
        owner);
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
                          JsonSuccess success, Failure failure) {
    QNetworkRequest request(url);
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
    // Written out here rather than with QHttpMultiPart, whose body Qt could rewind and post again.
    const auto [boundary, body] = formData(upload);
    QNetworkRequest request(upload.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=") + boundary);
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
