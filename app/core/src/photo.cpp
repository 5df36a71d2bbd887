#include "core/photo.h"

#include <QCoreApplication>
#include <QTimer>

#include "core/app_log.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"

namespace kx::app {

namespace {

// Records made while a reply is read on the global queue still live on the main thread, where
// their loads are asked for and their ends are told.
void belongToMainThread(QObject* photo) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && photo->thread() != app->thread()) photo->moveToThread(app->thread());
}

}  // namespace

KXPhoto::KXPhoto() : emptyImage_(true) {
    belongToMainThread(this);
}

KXPhoto::KXPhoto(const QUrl& url) : photoURL_(url) {
    belongToMainThread(this);
}

KXPhoto::~KXPhoto() {
    // The loader's completion names this record: it must not run once the record is gone.
    if (webLoad_ && webLoader_) webLoader_->cancel(webLoad_);
}

std::shared_ptr<KXPhoto> KXPhoto::photoWithURL(const QUrl& url) {
    return std::make_shared<KXPhoto>(url);
}

void KXPhoto::setImageLoader(platform::ImageLoader* loader, platform::TrustPolicy policy) {
    loader_ = loader;
    policy_ = policy;
}

QVariant KXPhoto::busObject() const {
    return QVariant::fromValue(static_cast<QObject*>(const_cast<KXPhoto*>(this)));
}

KXPhoto* KXPhoto::fromBusObject(const QVariant& object) {
    const QVariant named = object.type() == QVariant::Map ? object.toMap().value("photo") : object;
    return qobject_cast<KXPhoto*>(named.value<QObject*>());
}

QString KXPhoto::noAddressText() {
    return QStringLiteral("The photo has no address");
}

QString KXPhoto::photoLibraryText() {
    return QStringLiteral("Photo-library addresses are not loaded");
}

QString KXPhoto::noLoaderText() {
    return QStringLiteral("The photo has no image loader for its web address");
}

void KXPhoto::loadUnderlyingImageAndNotify() {
    if (loading_) return;  // the running load's end answers this request as well
    loading_ = true;
    loadRevision_ = pictureRevision_;
    if (!underlyingImage_.isNull()) {
        complete(underlyingImage_, {});
        return;
    }
    if (!image_.isNull()) {
        complete(image_, {});
        return;
    }
    // A load that cannot start still ends, with its reason: an observer waiting for the end
    // (a browser page's spinner) would otherwise wait for ever.
    if (photoURL_.isEmpty()) {
        complete({}, noAddressText());
        return;
    }
    if (photoURL_.scheme().toLower() == QLatin1String("assets-library")) {
        complete({}, photoLibraryText());
        return;
    }
    if (photoURL_.isLocalFile() || imageEditted_)
        loadFile(photoURL_.isLocalFile() ? photoURL_.toLocalFile() : photoURL_.path());
    else
        loadWeb(photoURL_);
}

void KXPhoto::loadFile(const QString& path) {
    // Read on the global queue by the size-checked reader (a downloaded or received file may
    // declare any size), no larger than a photo of the app's own is kept; the picture is handed
    // to the main thread, which alone writes the record.
    platform::readPictureLater(
        this, path, platform::pictureLimits(platform::PictureUse::cameraPhoto),
        [this, path](const QImage& picture, const QString&) {
            complete(picture, picture.isNull()
                                  ? QStringLiteral("No picture could be read from %1").arg(path)
                                  : QString());
        });
}

void KXPhoto::loadWeb(const QUrl& url) {
    if (!loader_) {
        complete({}, noLoaderText());
        return;
    }
    platform::ImageLoader& loader = *loader_;
    webLoader_ = &loader;
    QPointer<KXPhoto> self(this);
    // A server's photo is shown in the photo browser and the annotate screen: read no larger than
    // they show it.
    webLoad_ = loader.load(
        url, platform::pictureLimits(platform::PictureUse::photo),
        [self](qint64 received, qint64 expected) {
            if (!self || expected < 1) return;
            const float fraction = float(received) / float(expected);
            qCDebug(kxAppLog) << "photo progress" << fraction;
            emit self->loadingProgressed(fraction);
            platform::NotificationCenter::defaultCenter().post(
                QLatin1String(kPhotoProgressNotification),
                QVariantMap{{QStringLiteral("progress"), QVariant::fromValue(fraction)},
                            {QStringLiteral("photo"), self->busObject()}});
        },
        [self](const QImage& picture, const QString& error) {
            if (!self) return;
            self->webLoad_ = 0;
            self->complete(picture, error);
        },
        policy_);
}

void KXPhoto::complete(const QImage& picture, const QString& error) {
    // A picture set while the load ran is newer: it stays, and the load ends with it.
    const bool overtaken = pictureRevision_ != loadRevision_ && !underlyingImage_.isNull();
    if (!overtaken) underlyingImage_ = picture;
    loadError_ = underlyingImage_.isNull() ? (error.isNull() ? QStringLiteral("No picture") : error)
                                           : QString();
    // Never inside the call that reported the end: at the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { postCompleteNotification(); });
}

void KXPhoto::postCompleteNotification() {
    loading_ = false;
    emit loadingDidEnd();
    platform::NotificationCenter::defaultCenter().post(
        QLatin1String(kPhotoLoadingDidEndNotification), busObject());
}

}  // namespace kx::app
