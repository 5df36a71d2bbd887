#pragma once
// One page of the photo browser: a photo centred and zoomable, a circular progress indicator
// while it loads, a failure picture when it cannot be loaded, single and double taps (the
// browser's bars toggle a moment after a single tap; a double tap zooms in or back out and
// cancels the pending toggle), and the annotation surface for the browser's annotate mode.
//
// Zoom scales are the picture's own: 1 shows it at its pixel size. The page opens a picture at
// the fitting scale, or filling the page when the two aspect ratios are within 0.17 of each
// other (at most 3x). The page does not pan by dragging: drags belong to the browser's paging
// (and to drawing in annotate mode).
#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <memory>

#include "core/draw_object.h"
#include "core/photo.h"
#include "core/ui/photo_editing_view.h"

namespace platform {
class CircularProgressView;
class GestureRecognizer;
class PinchRecognizer;
}  // namespace platform

namespace kx::app {

class KXPhotoBrowserController;
class KXPhotoImageView;

// Posted by the browser when annotate mode begins and ends (no object). Every live page hears
// them, also the pages of another browser.
inline constexpr const char* kEditingImageNotification = "KEditingImageNotification";
inline constexpr const char* kFinishImageNotification = "KFinishImageNotification";

// The owner of a picture view: where its taps go, as points of the picture's own pixels.
class KXPhotoImageViewDelegate {
public:
    virtual ~KXPhotoImageViewDelegate() = default;
    virtual void viewSingleTap(KXPhotoImageView* view, QPointF at) = 0;
    virtual void viewDoubleTap(KXPhotoImageView* view, QPointF at) = 0;
};

// The page's picture: drawn stretched to the view's frame (which the page sizes to the picture
// times the zoom). A single tap waits for the double tap to fail.
class KXPhotoImageView : public QWidget {
    Q_OBJECT
public:
    explicit KXPhotoImageView(QWidget* parent = nullptr,
                              KXPhotoImageViewDelegate* delegate = nullptr);
    void setViewDelegate(KXPhotoImageViewDelegate* delegate) { delegate_ = delegate; }
    KXPhotoImageViewDelegate* viewDelegate() const { return delegate_; }
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    // A point of the view in the picture's pixels.
    QPointF picturePoint(QPointF viewPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KXPhotoImageViewDelegate* delegate_;
    QImage image_;
    platform::GestureRecognizer* taps_;
};

class KXZoomingScrollView : public QWidget,
                            public KXPhotoImageViewDelegate,
                            public KXPhotoEditingViewDelegate {
    Q_OBJECT
public:
    static constexpr double kMaximumZoomScale = 3.0;
    // Aspect ratios closer than this make the picture open filling the page.
    static constexpr double kFillAspectTolerance = 0.17;

    // The page asks `browser` for pictures, annotate mode and settings, and tells it of taps.
    explicit KXZoomingScrollView(KXPhotoBrowserController* browser, QWidget* parent = nullptr);
    ~KXZoomingScrollView() override;

    std::shared_ptr<KXPhoto> photo() const { return photo_; }
    // Shows the photo's picture when the browser has it, else the loading indicator (and the
    // browser starts the load).
    void setPhoto(std::shared_ptr<KXPhoto> photo);
    qint64 index() const { return index_; }
    void setIndex(qint64 index) { index_ = index; }
    // Set by the browser once an annotation of this page was saved; never cleared.
    bool viewIsEditted() const { return viewIsEditted_; }
    void setViewIsEditted(bool edited) { viewIsEditted_ = edited; }

    // No photo, index -1, no picture, the loading indicator; viewIsEditted stays.
    void prepareForReuse();
    // Shows the browser's picture for the photo (once: a page already showing one keeps it).
    void displayImage();
    void displayImageFailure();
    void hideImageFailure();
    void showLoadingIndicator();
    void hideLoadingIndicator();
    // A progress report ("progress", "photo"); taken on the main thread, only for this photo.
    void setProgressFromNotification(const QVariant& object);
    void setMaxMinZoomScalesForCurrentBounds();
    double initialZoomScaleWithMinScale() const;

    // Annotate mode, driven by the browser for the current page.
    void startPhotoEdit();
    void cancelDraw();
    void finishedDraw();
    void editingImage() { editing_ = true; }
    void finishEditImage() { editing_ = false; }
    bool isEditingFlagSet() const { return editing_; }

    // The zoom, as a scroll view keeps it.
    double zoomScale() const { return zoom_; }
    double minimumZoomScale() const { return minZoom_; }
    double maximumZoomScale() const { return maxZoom_; }
    QPointF contentOffset() const { return offset_; }
    QSizeF contentSize() const;
    // Clamped to the limits; keeps the picture point under the page's middle where it is.
    void setZoomScale(double scale);
    // Zooms so that `rect` (picture pixels) fills the page as far as the limits allow.
    void zoomToRect(const QRectF& rect);
    // What pinches and the wheel zoom: the picture view, or null while the editing flag is set.
    QWidget* viewForZooming() const;

    KXPhotoImageView* photoImageView() const { return photoImageView_; }
    KXPhotoEditingView* photoEditingView() const { return editingView_; }
    platform::CircularProgressView* loadingIndicator() const { return loadingIndicator_; }
    // The failure picture's view, null until the first failure (and after hideImageFailure).
    QLabel* failureView() const { return failureView_; }
    // The picture shown on a failure.
    static QImage failureImage();

    // Taps on the picture view.
    void viewSingleTap(KXPhotoImageView* view, QPointF at) override;
    void viewDoubleTap(KXPhotoImageView* view, QPointF at) override;
    // The annotation surface's questions.
    bool editStatusForPhotoView(KXPhotoEditingView* view) override;
    KXDrawObject drawObjectForView(KXPhotoEditingView* view) override;
    void saveImageForView(KXPhotoEditingView* view) override;
    // Hands the photo's picture to the album and tells how it went.
    void saveImageToAlbum();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Places the picture (and the annotation surface over it): centred while smaller than the
    // page, else shifted by the content offset.
    void layoutPicture();
    void clampOffset();
    void pinchZoom(int state, double scale);

    QPointer<KXPhotoBrowserController> browser_;
    std::shared_ptr<KXPhoto> photo_;
    qint64 index_ = -1;
    bool viewIsEditted_ = false;
    bool editing_ = false;
    KXPhotoImageView* photoImageView_;
    KXPhotoEditingView* editingView_;
    platform::CircularProgressView* loadingIndicator_;
    QLabel* failureView_ = nullptr;
    platform::PinchRecognizer* pinch_;
    double pinchStart_ = 1.0;
    double zoom_ = 1.0;
    double minZoom_ = 1.0;
    double maxZoom_ = 1.0;
    QPointF offset_;
};

}  // namespace kx::app
