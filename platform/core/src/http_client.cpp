#include "platform/http_client.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <memory>
#include <mutex>

#include "platform/cookie_store.h"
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

}  // namespace

void applyAcceptance(HttpResult& result, const QList<QByteArray>& acceptedTypes) {
    if (!result.ok()) return;
    const QByteArray type = mimeTypeOf(result.contentType);
    if (!acceptedTypes.isEmpty() && !acceptedTypes.contains(type))
        result.error = QStringLiteral("Request failed: unacceptable content-type: %1")
                           .arg(QString::fromLatin1(type));
}

QString decodeReplyText(const QByteArray& body, const QByteArray& contentType) {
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
    if (!codec) return QString::fromUtf8(body);
    return codec->toUnicode(body);
}

HttpClient& HttpClient::shared() {
    static QPointer<HttpClient> client;
    static std::once_flag once;
    std::call_once(once, [] {
        auto make = [] { client = new HttpClient(QCoreApplication::instance()); };
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            make();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), make,
                                      Qt::BlockingQueuedConnection);
    });
    return *client;
}

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    manager_->setCookieJar(new CookieStore(manager_));
    // Redirects stay with the service's host and scheme, as the phone's URL loading does.
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

CookieStore& HttpClient::cookies() const {
    return *static_cast<CookieStore*>(manager_->cookieJar());
}

void HttpClient::run(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                     TrustPolicy policy, std::function<void(HttpResult)> done) {
    onThreadOf(this, [this, request, method, body, policy, done = std::move(done)]() mutable {
        if (request.url().scheme() == QLatin1String("https"))
            request.setSslConfiguration(sslConfiguration(policy));
        QNetworkReply* reply = manager_->sendCustomRequest(request, method, body);
        watch(reply, std::move(done));
    });
}

void HttpClient::watch(QNetworkReply* reply, std::function<void(HttpResult)> done) {
    auto timedOut = std::make_shared<bool>(false);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(httpTiming().requestTimeout);
    connect(reply, &QNetworkReply::finished, this, [reply, timedOut, done = std::move(done)] {
        reply->deleteLater();
        HttpResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        result.contentType = reply->rawHeader("Content-Type");
        result.body = reply->readAll();
        if (*timedOut) {
            result.error = QString::fromLatin1(kRequestTimedOutText);
        } else if (status.isValid()) {
            result.status = status.toInt();
            if (result.status < 200 || result.status > 299) {
                const QString text =
                    reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                result.error =
                    QStringLiteral("Request failed: %1 (%2)").arg(text).arg(result.status);
            }
        } else if (reply->error() != QNetworkReply::NoError) {
            result.error = reply->errorString();
        } else {
            result.error = QStringLiteral("Request failed: no reply");
        }
        if (!result.ok())
            qCInfo(kxPlatformLog) << "request to" << reply->url().toString(QUrl::RemoveQuery)
                                  << "failed:" << result.error;
        done(std::move(result));
    });
}

void HttpClient::send(const QNetworkRequest& request, const QByteArray& body, TrustPolicy policy,
                      TextSuccess success, Failure failure) {
    run(request, "POST", body, policy,
        [success = std::move(success), failure = std::move(failure)](HttpResult result) {
            applyAcceptance(result, xmlTypes());
            if (result.ok())
                success(decodeReplyText(result.body, result.contentType));
            else
                failure(result.error);
        });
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
            const auto document = QJsonDocument::fromJson(result.body, &parseError);
            if (parseError.error != QJsonParseError::NoError)
                return failure(QStringLiteral("The reply is not JSON: %1 at %2")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
            success(document.toVariant());
        });
}

void HttpClient::runMultipart(const UploadRequest& upload, std::function<void(HttpResult)> done) {
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : upload.fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        multi->append(part);
    }
    for (const auto& file : upload.files) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                           .arg(file.fieldName, file.fileName));
        part.setHeader(QNetworkRequest::ContentTypeHeader, file.mimeType);
        part.setBody(file.data);
        multi->append(part);
    }
    QNetworkRequest request(upload.url);
    if (upload.url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(sslConfiguration(upload.policy));
    QNetworkReply* reply = manager_->post(request, multi);
    multi->setParent(reply);
    watch(reply, std::move(done));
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
    QMetaObject::invokeMethod(
        this, [this, state] { runBatchStep(state); }, Qt::QueuedConnection);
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
