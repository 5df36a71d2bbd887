/*
 * Shows one photo on a black page, zoomed by pinch, wheel or double tap, and swaps an editing view
 * in over the same frame. A photo enters through setPhoto, which shows either the picture or a
 * progress ring; progress then arrives over the notification centre. Zooming works on shared
 * state: zoom_ is page pixels per picture pixel, offset_ is the scaled picture's scroll position.
 * A zoom change sets both, then runs clampOffset and layoutPicture in that order, and the latter
 * turns them into widget geometry. A page that already holds a picture must go through
 * prepareForReuse before it can take another photo.
 */
#include "core/ui/zooming_scroll_view.h"

#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/app_log.h"
#include "core/ui/photo_browser_controller.h"
#include "platform/alert_controller.h"
#include "platform/dispatch.h"
#include "platform/gestures.h"
#include "platform/image_picker.h"
#include "platform/label.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "platform/small_views.h"

namespace kx::app {

KXPhotoImageView::KXPhotoImageView(QWidget* parent, KXPhotoImageViewDelegate* delegate)
    : QWidget(parent), delegate_(delegate), taps_(new platform::GestureRecognizer(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A single tap waits for the double tap to fail, so a double tap is never also a single one.
    taps_->setSingleTapWaitsForDoubleTap(true);
    // Taps reach the delegate in picture pixels, not widget coordinates, so they stay meaningful
    // at any zoom.
    connect(taps_, &platform::GestureRecognizer::tapped, this, [this](QPoint at) {
        if (delegate_) delegate_->viewSingleTap(this, picturePoint(at));
    });
    connect(taps_, &platform::GestureRecognizer::doubleTapped, this, [this](QPoint at) {
        if (delegate_) delegate_->viewDoubleTap(this, picturePoint(at));
    });
}

void KXPhotoImageView::setImage(const QImage& image) {
    image_ = image;
    update();
}

// Scales by picture size over widget size: in a 320x240 view of a 640x480 picture, a tap at (100,
// 50) becomes (200, 100). The guard avoids dividing by zero and hands the point back unconverted.
QPointF KXPhotoImageView::picturePoint(QPointF viewPoint) const {
    if (image_.isNull() || width() <= 0 || height() <= 0) return viewPoint;
    return QPointF(viewPoint.x() * image_.width() / width(),
                   viewPoint.y() * image_.height() / height());
}

void KXPhotoImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (image_.isNull()) {
        painter.fillRect(rect(), Qt::red);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched over the whole widget, because the zoom lives in the geometry
    // layoutPicture sets and not in a painter transform.
    painter.drawImage(rect(), image_);
}

KXZoomingScrollView::KXZoomingScrollView(KXPhotoBrowserController* browser, QWidget* parent)
    : QWidget(parent),
      browser_(browser),
      photoImageView_(new KXPhotoImageView(this, this)),
      editingView_(new KXPhotoEditingView(this)),
      loadingIndicator_(new platform::CircularProgressView(this)),
      pinch_(new platform::PinchRecognizer(this)) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    photoImageView_->setGeometry(0, 0, 0, 0);
    editingView_->setGeometry(0, 0, 0, 0);
    editingView_->setDelegate(this);
    editingView_->hide();
    // Only a starting place: layoutPicture centres the ring on the page.
    loadingIndicator_->setGeometry(140, 30, 40, 40);
    // The ring lies over the picture, so it lets mouse input through to what is below.
    loadingIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    loadingIndicator_->setThicknessRatio(0.1);
    loadingIndicator_->setRoundedEnds(false);
    connect(pinch_, &platform::PinchRecognizer::pinched, this,
            [this](platform::PinchRecognizer::State state, double scale, QPointF) {
                pinchZoom(static_cast<int>(state), scale);
            });

    auto& bus = platform::NotificationCenter::defaultCenter();
    // The callback copies the object out of the notification, since the queued lambda must not
    // hold a reference to n. The last argument names this page as the observer, the key by which
    // the destructor unregisters.
    bus.addObserver(
        QLatin1String(kPhotoProgressNotification),
        [this](const platform::Notification& n) {
            // Web loads may report from the loader's thread: read on the main thread.
            const QVariant object = n.object;
            platform::dispatchToMain(this, [this, object] { setProgressFromNotification(object); });
        },
        this);
    bus.addObserver(
        QLatin1String(kEditingImageNotification),
        [this](const platform::Notification&) { editingImage(); }, this);
    bus.addObserver(
        QLatin1String(kFinishImageNotification),
        [this](const platform::Notification&) { finishEditImage(); }, this);
}

KXZoomingScrollView::~KXZoomingScrollView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The editing view is a child widget, deleted by the QWidget base destructor after this
    // class's part is gone. Clearing the delegate first keeps it from calling back into a dead
    // page.
    editingView_->setDelegate(nullptr);
}

// Asks for the picture before calling displayImage, because displayImage treats a missing picture
// as a failure, while here it only means "not loaded yet" and shows the ring. A null photo takes
// the ring branch too.
void KXZoomingScrollView::setPhoto(std::shared_ptr<KXPhoto> photo) {
    photo_ = std::move(photo);
    const QImage picture = browser_ && photo_ ? browser_->imageForPhoto(photo_) : QImage();
    if (!picture.isNull()) {
        displayImage();
    } else {
        if (photo_) qCDebug(kxAppLog) << "photo page: picture not loaded yet";
        showLoadingIndicator();
    }
}

// Setting a null photo resets the zoom values to 0 and makes late progress notifications miss this
// page. Emptying the image view is what lets the next displayImage run at all.
void KXZoomingScrollView::prepareForReuse() {
    hideImageFailure();
    setPhoto(nullptr);
    photoImageView_->show();
    photoImageView_->setImage(QImage());
    editingView_->setImage(QImage());
    index_ = -1;
}

void KXZoomingScrollView::displayImage() {
    // A page that already shows a picture is left alone, so a repeated call does not reset the
    // user's zoom.
    if (!photo_ || !photoImageView_->image().isNull()) return;
    maxZoom_ = minZoom_ = zoom_ = 1.0;
    offset_ = QPointF();
    const QImage picture = browser_ ? browser_->imageForPhoto(photo_) : QImage();
    if (picture.isNull()) {
        displayImageFailure();
        return;
    }
    hideLoadingIndicator();
    photoImageView_->setImage(picture);
    photoImageView_->show();
    editingView_->hide();
    setMaxMinZoomScalesForCurrentBounds();
}

void KXZoomingScrollView::displayImageFailure() {
    qCInfo(kxAppLog) << "失败";
    hideLoadingIndicator();
    photoImageView_->setImage(QImage());
    photoImageView_->setGeometry(0, 0, 0, 0);
    // A photo that reports emptyImage() gets no failure mark, only the cleared page.
    if (photo_ && photo_->emptyImage()) return;
    // The label is made on the first failure and kept until hideImageFailure deletes it and nulls
    // the pointer, which resizeEvent also tests.
    if (!failureView_) {
        failureView_ = new platform::Label(this);
        failureView_->setPixmap(QPixmap::fromImage(failureImage()));
        failureView_->resize(failureView_->sizeHint());
        failureView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    failureView_->move(int(std::floor((width() - failureView_->width()) / 2.0)),
                       int(std::floor((height() - failureView_->height()) / 2.0)));
    failureView_->show();
}

void KXZoomingScrollView::hideImageFailure() {
    if (!failureView_) return;
    delete failureView_;
    failureView_ = nullptr;
}

void KXZoomingScrollView::showLoadingIndicator() {
    // Zero stands for "nothing to zoom": setZoomScale refuses to work from it, as it divides by
    // zoom_.
    zoom_ = minZoom_ = maxZoom_ = 0;
    loadingIndicator_->setProgress(0);
    loadingIndicator_->show();
    loadingIndicator_->raise();
    hideImageFailure();
}

void KXZoomingScrollView::hideLoadingIndicator() {
    loadingIndicator_->hide();
}

void KXZoomingScrollView::setProgressFromNotification(const QVariant& object) {
    const QVariantMap map = object.toMap();
    // Pages observe the same notification name, so each must pick out its own photo by pointer
    // identity.
    if (!photo_ || KXPhoto::fromBusObject(map.value(QStringLiteral("photo"))) != photo_.get())
        return;
    const double progress = map.value(QStringLiteral("progress")).toDouble();
    // A missing or unreadable progress value converts to 0, and the clamp keeps the ring within 0
    // to 1.
    loadingIndicator_->setProgress(std::clamp(progress, 0.0, 1.0));
}

QSizeF KXZoomingScrollView::contentSize() const {
    const QImage picture = photoImageView_->image();
    if (picture.isNull()) return QSizeF(0, 0);
    return QSizeF(picture.width() * zoom_, picture.height() * zoom_);
}

// Recomputes the zoom range from page and picture size and starts again at the initial zoom,
// dropping any zoom the user had reached.
void KXZoomingScrollView::setMaxMinZoomScalesForCurrentBounds() {
    maxZoom_ = minZoom_ = zoom_ = 1.0;
    offset_ = QPointF();
    const QImage picture = photoImageView_->image();
    if (picture.isNull()) return;
    const double bw = width();
    const double bh = height();
    const double xs = bw / picture.width();
    const double ys = bh / picture.height();
    // The minimum fits the whole picture but never enlarges it. On a 320x480 page a 640x480
    // picture gives 0.5 and 1.0, so 0.5; a 100x100 picture gives 3.2 and 4.8, so 1.0. As the
    // result is at most 1, kMaximumZoomScale must not be below 1, or the later clamps get reversed
    // bounds.
    const double fitting = (xs >= 1 && ys >= 1) ? 1.0 : std::min(xs, ys);
    maxZoom_ = kMaximumZoomScale;
    minZoom_ = fitting;
    zoom_ = initialZoomScaleWithMinScale();
    // A fill zoom overhangs the page on one axis; half the overhang as offset centres it.
    // clampOffset then removes any negative value on the other axis.
    if (zoom_ != minZoom_)
        offset_ = QPointF((picture.width() * zoom_ - bw) / 2, (picture.height() * zoom_ - bh) / 2);
    clampOffset();
    layoutPicture();
}

// Picks a zoom that fills the page when both shapes nearly match, hiding thin bars. A 600x920
// picture on a 320x480 page has ratios 0.652 and 0.667; if that gap is under the tolerance, the
// zoom is 0.533 (filling the width) instead of the fitting 0.522. Otherwise the minimum is kept.
double KXZoomingScrollView::initialZoomScaleWithMinScale() const {
    double zoom = minZoom_;
    const QImage picture = photoImageView_->image();
    if (picture.isNull() || width() <= 0 || height() <= 0) return zoom;
    const double bw = width();
    const double bh = height();
    const double iw = picture.width();
    const double ih = picture.height();
    if (std::abs(bw / bh - iw / ih) < kFillAspectTolerance) {
        zoom = std::max(bw / iw, bh / ih);
        zoom = std::min(std::max(zoom, minZoom_), maxZoom_);
    }
    return zoom;
}

// Keeps the offset between 0 and the overhang of the scaled picture. An axis that fits inside the
// page gets 0, and layoutPicture centres it instead.
void KXZoomingScrollView::clampOffset() {
    const QSizeF content = contentSize();
    const double maxX = std::max(0.0, content.width() - width());
    const double maxY = std::max(0.0, content.height() - height());
    offset_ = QPointF(std::clamp(offset_.x(), 0.0, maxX), std::clamp(offset_.y(), 0.0, maxY));
}

void KXZoomingScrollView::layoutPicture() {
    const QSizeF content = contentSize();
    const double bw = width();
    const double bh = height();
    const double w = content.width();
    const double h = content.height();
    // A smaller picture is centred, a larger one shifted by the offset: 240 high on a 480 page
    // lands at y 120. Passing through float absorbs tiny double errors, so a value a hair under
    // 120 does not floor to 119.
    const double x = w < bw ? std::floor(float((bw - w) / 2)) : -offset_.x();
    const double y = h < bh ? std::floor(float((bh - h) / 2)) : -offset_.y();
    const QRect frame(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)),
                      int(std::lround(h)));
    if (photoImageView_->geometry() != frame) photoImageView_->setGeometry(frame);
    // The editing view shares the picture's frame even while hidden, so it is in place when
    // editing starts.
    editingView_->setGeometry(frame);
    loadingIndicator_->move(int(std::floor((bw - loadingIndicator_->width()) / 2)),
                            int(std::floor((bh - loadingIndicator_->height()) / 2)));
}

void KXZoomingScrollView::setZoomScale(double scale) {
    const QImage picture = photoImageView_->image();
    if (picture.isNull() || zoom_ <= 0) return;
    const double next = std::clamp(scale, minZoom_, maxZoom_);
    // The picture point under the page's middle stays there.
    const QPointF middle(width() / 2.0, height() / 2.0);
    // Goes from page to picture coordinates at the old zoom, then back at the new one. With a 640
    // wide picture on a 320 page at 0.5 and offset 0, the middle is picture x 320; at zoom 1 the
    // offset becomes 320 - 160 = 160. The point must be taken before zoom_ changes.
    const QPointF picturePoint = (offset_ + middle) / zoom_;
    zoom_ = next;
    offset_ = picturePoint * zoom_ - middle;
    clampOffset();
    layoutPicture();
}

// Takes a rectangle in picture pixels and uses the smaller of the two scales, so all of it fits
// before the zoom limits apply. An empty rectangle is refused, as its sides are divisors.
void KXZoomingScrollView::zoomToRect(const QRectF& rect) {
    if (photoImageView_->image().isNull() || rect.isEmpty()) return;
    const double scale = std::min(width() / rect.width(), height() / rect.height());
    zoom_ = std::clamp(scale, minZoom_, maxZoom_);
    offset_ = rect.center() * zoom_ - QPointF(width() / 2.0, height() / 2.0);
    clampOffset();
    layoutPicture();
}

// Null while editing, which switches off both pinch and wheel zoom.
QWidget* KXZoomingScrollView::viewForZooming() const {
    return editing_ ? nullptr : photoImageView_;
}

void KXZoomingScrollView::pinchZoom(int state, double scale) {
    if (!viewForZooming()) return;
    // The scale is applied to the zoom held when the pinch began, not to the current one, so
    // successive reports do not compound.
    if (state == static_cast<int>(platform::PinchRecognizer::State::began)) pinchStart_ = zoom_;
    setZoomScale(pinchStart_ * scale);
}

void KXZoomingScrollView::wheelEvent(QWheelEvent* event) {
    if (!viewForZooming() || photoImageView_->image().isNull()) {
        // The base handler ignores the event, letting it travel on to the parent widget.
        QWidget::wheelEvent(event);
        return;
    }
    // One ordinary wheel notch is 120 units and multiplies the zoom by 1.25; two give 1.5625, one
    // backwards divides by 1.25. Finer devices yield fractional steps, which pow handles smoothly.
    const double steps = event->angleDelta().y() / 120.0;
    setZoomScale(zoom_ * std::pow(1.25, steps));
    event->accept();
}

void KXZoomingScrollView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!photoImageView_->image().isNull())
        setMaxMinZoomScalesForCurrentBounds();
    else
        layoutPicture();
    if (failureView_)
        failureView_->move(int(std::floor((width() - failureView_->width()) / 2.0)),
                           int(std::floor((height() - failureView_->height()) / 2.0)));
}

void KXZoomingScrollView::startPhotoEdit() {
    photoImageView_->hide();
    editingView_->show();
    editingView_->raise();
    if (photo_ && browser_) editingView_->setImage(browser_->imageForPhoto(photo_));
}

// The photo is not written to, so the page shows the picture it had before editing.
void KXZoomingScrollView::cancelDraw() {
    editingView_->cancelDrawData();
    editingView_->hide();
    photoImageView_->show();
}

void KXZoomingScrollView::finishedDraw() {
    // Order matters: the drawing is finished before editImage() is read, and the view's data is
    // reset only once the photo holds the result. The edit replaces the photo's underlying image,
    // which saveImageToAlbum later reads; zoom and offset stay as they were.
    editingView_->finishedDraw();
    if (photo_) photo_->setUnderlyingImage(editingView_->editImage());
    editingView_->resetArrayData();
    editingView_->hide();
    if (photo_) photoImageView_->setImage(photo_->underlyingImage());
    photoImageView_->show();
}

void KXZoomingScrollView::viewSingleTap(KXPhotoImageView*, QPointF) {
    qCInfo(kxAppLog) << "单击";
    if (browser_) browser_->toggleControlsAfterDelay();
}

void KXZoomingScrollView::viewDoubleTap(KXPhotoImageView*, QPointF at) {
    qCInfo(kxAppLog) << "双击";
    // Comes before the picture check, so the browser's pending calls are cancelled even on a page
    // with nothing to zoom.
    if (browser_) browser_->cancelPendingCalls();
    if (photoImageView_->image().isNull()) return;
    // Any zoom other than the minimum or the initial one returns to the minimum; from those two it
    // zooms in. Exact comparison works because zoom_ is assigned from these same computations.
    if (zoom_ != minZoom_ && zoom_ != initialZoomScaleWithMinScale()) {
        setZoomScale(minZoom_);
        return;
    }
    // Zooms halfway between the limits around the tapped point. With limits 0.5 and 2 that is
    // 1.25, so a 320x480 page covers 256x384 picture pixels, and zoomToRect derives 1.25 again
    // from that size.
    const double z = (maxZoom_ + minZoom_) / 2;
    const QSizeF size(width() / z, height() / z);
    zoomToRect(QRectF(at - QPointF(size.width() / 2, size.height() / 2), size));
}

bool KXZoomingScrollView::editStatusForPhotoView(KXPhotoEditingView*) {
    // Asks the browser rather than this page's editing_ flag; without a browser the answer is no.
    return browser_ && browser_->isEditing();
}

KXDrawObject KXZoomingScrollView::drawObjectForView(KXPhotoEditingView*) {
    return browser_ ? browser_->drawObject() : KXDrawObject();
}

void KXZoomingScrollView::saveImageForView(KXPhotoEditingView*) {
    if (!browser_) return;
    auto* alert =
        new platform::AlertController(QStringLiteral("提示"), QStringLiteral("确定要保存图片吗?"));
    alert->addAction(QStringLiteral("取消"), platform::AlertController::ActionStyle::Default);
    // The page may be destroyed while the question is still open, so the action holds a guarded
    // pointer instead of this.
    QPointer<KXZoomingScrollView> self(this);
    alert->addAction(QStringLiteral("确定"), platform::AlertController::ActionStyle::Default,
                     [self] {
                         if (self) self->saveImageToAlbum();
                     });
    browser_->present(alert, true);
}

void KXZoomingScrollView::saveImageToAlbum() {
    // Saves the photo's underlying image, so finished drawings are included.
    const QImage picture = photo_ ? photo_->underlyingImage() : QImage();
    QPointer<KXZoomingScrollView> self(this);
    platform::saveImageToAlbum(picture, [self](const QString&, const QString& error) {
        // The result may arrive after the page is gone; then it is dropped without a message.
        if (!self) return;
        qCInfo(kxAppLog) << "error:" << error;
        // The message goes over the whole browser when it still exists, otherwise over this page.
        QWidget* host = self->browser_ ? static_cast<QWidget*>(self->browser_.data()) : self.data();
        if (!error.isEmpty()) {
            platform::showError(host, QStringLiteral("保存图片失败"));
        } else {
            qCInfo(kxAppLog) << "保存图片成功";
            platform::showSuccess(host, QStringLiteral("保存图片成功"));
        }
    });
}

QImage KXZoomingScrollView::failureImage() {
    // A grey frame with a broken-picture cross, drawn once.
    static const QImage picture = [] {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(150, 150, 150), 3));
        painter.drawRoundedRect(QRectF(4, 4, 56, 56), 6, 6);
        painter.drawLine(QPointF(20, 20), QPointF(44, 44));
        painter.drawLine(QPointF(44, 20), QPointF(20, 44));
        return image;
    }();
    return picture;
}

}  // namespace kx::app
