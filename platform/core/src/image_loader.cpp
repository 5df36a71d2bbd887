#include "platform/image_loader.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPixmap>
#include <QTimer>

#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"

namespace platform {

namespace {
const char* const kViewAddress = "kxImageAddress";
const char* const kPixmap = "pixmap";
}  // namespace

ImageLoader::ImageLoader(HttpClient& client, const QString& diskFolder, QObject* parent)
    : QObject(parent),
      client_(client),
      memory_(std::make_shared<PictureCache>(kPictureCacheBudget)) {
    // A cache per certificate policy: a picture that came under the system's trust is never
    // handed to a load that asks for a pinned server.
    for (const TrustPolicy policy : {TrustPolicy::system, TrustPolicy::pinned}) {
        const QString folder =
            policy == TrustPolicy::system ? diskFolder : diskFolder + QStringLiteral("/pinned");
        QDir().mkpath(folder);
        QNetworkAccessManager& manager = client.manager(policy);
        auto* disk = new QNetworkDiskCache(&manager);
        disk->setCacheDirectory(folder);
        manager.setCache(disk);
    }
}

void ImageLoader::setMemoryLimit(int kilobytes) {
    memory_->setBudget(qint64(kilobytes) * 1024);
}

void ImageLoader::clearMemory() {
    memory_->clear();
}

QImage ImageLoader::cachedImage(const QUrl& url, const PictureLimits& limits) const {
    return memory_->find(PictureCache::keyFor(url.toString(), limits));
}

bool isPictureAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

ImageLoader::Token ImageLoader::answerLater(const QImage& image, const QString& error,
                                            Completion completion) {
    const Token token = ++next_;
    pending_.insert(token, {});
    QTimer::singleShot(0, this, [this, token, image, error, completion = std::move(completion)] {
        if (pending_.take(token).cancelled) return;
        completion(image, error);
    });
    return token;
}

ImageLoader::Token ImageLoader::load(const QUrl& url, const PictureLimits& limits,
                                     Progress progress, Completion completion, TrustPolicy policy) {
    // An address that names no server ("", "https://", a bare name) is asked of nobody.
    if (!isPictureAddress(url))
        return answerLater({}, QString::fromUtf8(kNoPictureAddressText), std::move(completion));
    // The picture read for this use before is not fetched nor decoded again.
    const QString key = PictureCache::keyFor(url.toString(), limits);
    const QImage cached = memory_->find(key);
    if (!cached.isNull()) return answerLater(cached, {}, std::move(completion));
    const Token token = ++next_;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // A picture on the service's own hosts comes over a pinned connection, with the session's
    // cookie, whatever policy was asked. A plain address has no certificate to check: it goes by
    // the system's manager, which sends no cookie, so the session cookie never goes in the clear.
    const bool https = url.scheme() == QLatin1String("https");
    const TrustPolicy effective = https ? client_.policyFor(url, policy) : TrustPolicy::system;
    if (https) request.setSslConfiguration(sslConfiguration(effective));
    request.setTransferTimeout(int(httpTiming().requestTimeout.count()));
    QNetworkReply* reply = client_.manager(effective).get(request);
    auto certificateRefused = std::make_shared<bool>(false);
    watchCertificate(reply, certificateRefused);
    pending_.insert(token, {reply, false});
    if (progress) connect(reply, &QNetworkReply::downloadProgress, this, progress);
    // A body past the bound is not taken in: the transfer stops once it passes it.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [reply, tooLarge, most = limits.maxFileBytes](qint64 received, qint64 total) {
                if (received <= most && total <= most) return;
                *tooLarge = true;
                reply->abort();
            });
    connect(reply, &QNetworkReply::finished, this,
            [this, token, reply, url, key, limits, certificateRefused, tooLarge,
             completion = std::move(completion)] {
                reply->deleteLater();
                auto it = pending_.find(token);
                if (it == pending_.end() || it->cancelled) {
                    pending_.remove(token);
                    return;
                }
                const int status =
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                QString error;
                if (*tooLarge)
                    error = QStringLiteral("图片无法识别");
                else if (reply->error() == QNetworkReply::OperationCanceledError)
                    error = QString::fromUtf8(kRequestTimedOutText);
                else if (failedForCertificate(reply, *certificateRefused))
                    error = QString::fromUtf8(kCertificateRefusedText);
                else if (status != 0 && (status < 200 || status > 299))
                    error = refusedStatusText(status);
                else if (reply->error() != QNetworkReply::NoError)
                    error = QString::fromUtf8(kTransportFailedText);
                if (!error.isNull()) {
                    pending_.remove(token);
                    qCInfo(kxPlatformLog)
                        << "image" << url.toString(QUrl::RemoveQuery) << "failed:" << error
                        << "(status" << status << reply->errorString() << ")";
                    completion({}, error);
                    return;
                }
                // The body comes from a server: decoded off the GUI thread, its declared size
                // checked first. The load stays cancellable until the picture is handed on.
                it->reply = nullptr;
                readPictureDataLater(
                    this, reply->readAll(), limits,
                    [this, token, url, key, completion](const QImage& image, const QString& why) {
                        if (pending_.take(token).cancelled) return;
                        if (image.isNull()) {
                            qCInfo(kxPlatformLog)
                                << "image" << url.toString(QUrl::RemoveQuery) << "failed:" << why;
                            completion({}, QStringLiteral("图片无法识别"));
                            return;
                        }
                        memory_->insert(key, image);
                        completion(image, {});
                    });
            });
    return token;
}

void ImageLoader::cancel(Token token) {
    auto it = pending_.find(token);
    if (it == pending_.end()) return;
    it->cancelled = true;
    if (it->reply) it->reply->abort();
}

void ImageLoader::setImage(QObject* view, const QUrl& url, const PictureLimits& limits,
                           const QImage& placeholder, TrustPolicy policy) {
    if (!view) return;
    view->setProperty(kViewAddress, url);
    view->setProperty(kPixmap, placeholder.isNull() ? QPixmap() : QPixmap::fromImage(placeholder));
    QPointer<QObject> weak(view);
    load(
        url, limits, {},
        [weak, url](const QImage& image, const QString&) {
            if (!weak || weak->property(kViewAddress).toUrl() != url || image.isNull()) return;
            weak->setProperty(kPixmap, QPixmap::fromImage(image));
        },
        policy);
}

}  // namespace platform
