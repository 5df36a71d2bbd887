#pragma once
// One picture of the inspection and message screens: where it comes from (a file or a web
// address), the picture once loaded or annotated, a picture given in memory, and two flags. The
// record loads its own picture on request (a file on the global queue, a web address through
// the image loader) and tells the end of every load, and the progress of web loads, on the
// default notification centre and by its signals. Records are shared by reference between a
// list, its rows, the browser and the annotate screen; they live on the main thread.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>

#include "platform/image_loader.h"
#include "platform/trust_policy.h"

namespace kx::app {

// Posted once at the end of every load request, picture or not; object: busObject() of the
// photo. Observers tell success from failure by underlyingImage() (loadError() says why).
inline constexpr const char* kPhotoLoadingDidEndNotification =
    "KXPHOTO_LOADING_DID_END_NOTIFICATION";
// Posted at each progress report of a web load whose expected size is known; object: a map with
// "progress" (float, received / expected) and "photo" (busObject() of the photo).
inline constexpr const char* kPhotoProgressNotification = "KXPHOTO_PROGRESS_NOTIFICATION";

class KXPhoto : public QObject {
    Q_OBJECT
public:
    // A record without an address (emptyImage YES).
    KXPhoto();
    // A record for the picture at `url` (emptyImage NO).
    explicit KXPhoto(const QUrl& url);
    ~KXPhoto() override;
    static std::shared_ptr<KXPhoto> photoWithURL(const QUrl& url);

    QUrl photoURL() const { return photoURL_; }
    void setPhotoURL(const QUrl& url) { photoURL_ = url; }
    // The picture as loaded, or as annotated; null until a load succeeded.
    QImage underlyingImage() const { return underlyingImage_; }
    // A picture set here is newer than any load under way: that load's picture does not
    // replace it (an annotation saved while the original was still coming).
    void setUnderlyingImage(const QImage& image) {
        underlyingImage_ = image;
        ++pictureRevision_;
    }
    // A picture given in memory: loading takes it instead of reading the address.
    QImage image() const { return image_; }
    void setImage(const QImage& image) { image_ = image; }
    // Set once an annotation of this photo was saved: the screens upload underlyingImage(), and
    // a load reads photoURL()'s path from the file system.
    bool imageEditted() const { return imageEditted_; }
    void setImageEditted(bool edited) { imageEditted_ = edited; }
    // YES for a record made without an address: the browser then shows no failure picture.
    bool emptyImage() const { return emptyImage_; }
    void setEmptyImage(bool empty) { emptyImage_ = empty; }
    // Why the last load ended without a picture; null after a successful one.
    QString loadError() const { return loadError_; }
    bool isLoading() const { return loading_; }

    // Where web loads go: `loader` under `policy`. The screen that shows the record hands it its
    // loader (the app context's) when it has none; a web load without one ends at once without a
    // picture (noLoaderText()).
    void setImageLoader(platform::ImageLoader* loader,
                        platform::TrustPolicy policy = platform::TrustPolicy::pinned);
    platform::ImageLoader* imageLoader() const { return loader_; }

    // Starts a load, or, when the picture is there already, only tells the end again. Returns
    // at once; the end comes at a later turn of the event loop, exactly once per request (a
    // request made while a load runs is answered by that load's end). Main thread only.
    void loadUnderlyingImageAndNotify();
    // Drops the picture; a running web load is not cancelled.
    void unloadUnderlyingImage() { underlyingImage_ = QImage(); }

    // The value the notifications carry as this photo.
    QVariant busObject() const;
    // The photo a notification's object names (the end notification's object, or the
    // progress map's "photo"); null when it names none.
    static KXPhoto* fromBusObject(const QVariant& object);

    // The error texts of loads that never start.
    static QString noAddressText();
    static QString photoLibraryText();
    static QString noLoaderText();

signals:
    void loadingDidEnd();
    void loadingProgressed(float fraction);

private:
    void loadFile(const QString& path);
    void loadWeb(const QUrl& url);
    // Takes the outcome on the main thread and tells the end at the next turn.
    void complete(const QImage& picture, const QString& error);
    void postCompleteNotification();

    QUrl photoURL_;
    QImage underlyingImage_;
    QImage image_;
    bool imageEditted_ = false;
    bool emptyImage_ = false;
    QString loadError_;
    bool loading_ = false;
    QPointer<platform::ImageLoader> loader_;
    // The loader of the running web load, which alone knows its token.
    QPointer<platform::ImageLoader> webLoader_;
    platform::TrustPolicy policy_ = platform::TrustPolicy::pinned;
    platform::ImageLoader::Token webLoad_ = 0;
    quint64 pictureRevision_ = 0;  // counts the pictures set from outside
    quint64 loadRevision_ = 0;     // that count when the running load started
};

}  // namespace kx::app
