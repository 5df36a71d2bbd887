#pragma once
// A zooming scroll view over a live video: it holds a view of its own size (the video area) and
// zooms one view inside it, the one its delegate names, between a minimum and a maximum scale.
// A two-finger pinch over the zoomed view or the wheel changes the scale; at a scale above the
// minimum a one-finger drag pans the zoomed view within the zoom view's bounds. After each change
// of scale the delegate hears of it and places the zoomed view (see `centerForZoomedView`).
//
// Unlike the photo browser's page (core/ui/zooming_scroll_view.h), whose scales are a picture's
// own pixels, the scales here are relative to the zoomed view's size at scale 1, and the zoomed
// view is any widget (a player's screen with its own gestures).
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QWidget>

namespace platform {
class PinchRecognizer;
}  // namespace platform

namespace kx::app {

class KXVideoZoomView;

class KXVideoZoomViewDelegate {
public:
    virtual ~KXVideoZoomViewDelegate() = default;
    // The view that zooms; asked at every change of scale. Null zooms nothing.
    virtual QWidget* viewForZoomingInScrollView(KXVideoZoomView* scrollView) = 0;
    // The scale changed (the zoomed view has its new size).
    virtual void scrollViewDidZoom(KXVideoZoomView* scrollView) = 0;
};

class KXVideoZoomView : public QWidget {
    Q_OBJECT
public:
    explicit KXVideoZoomView(QWidget* parent = nullptr);
    ~KXVideoZoomView() override;

    void setDelegate(KXVideoZoomViewDelegate* delegate) { delegate_ = delegate; }
    KXVideoZoomViewDelegate* delegate() const { return delegate_; }

    void setMinimumZoomScale(double scale);
    void setMaximumZoomScale(double scale);
    double minimumZoomScale() const { return minZoom_; }
    double maximumZoomScale() const { return maxZoom_; }
    double zoomScale() const { return zoom_; }
    // Clamped to the limits; the point of the zoomed view under the middle of the zoom view
    // stays there as far as the bounds allow. The zoomed view is the delegate's.
    void setZoomScale(double scale);
    bool isZoomed() const { return zoom_ > minZoom_; }

    // Scroll indicators are never drawn; the flags are kept as a scroll view keeps them.
    void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }
    void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }

    // The zoomed view's size at the present scale, and how far it is scrolled.
    QSizeF contentSize() const;
    QPointF contentOffset() const { return offset_; }
    void setContentOffset(QPointF offset);

    // Where the zoomed view's centre goes, in content coordinates: the middle of the content,
    // shifted by half of what the bounds exceed the content by in either direction (nothing
    // where the content is the larger).
    static QPointF centerForZoomedView(QSizeF bounds, QSizeF content);
    // Places the zoomed view with its centre at `center` (content coordinates).
    void setZoomedViewCenter(QPointF center);

    // The zoomed view's size at scale 1 changed (a new layout): back to the minimum scale.
    void resetZoom();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Asks the delegate for the zoomed view and watches it (pinches, drags).
    QWidget* zoomedView();
    void pinchZoom(int state, double scale);
    void clampOffset();
    void applyZoom(QWidget* view);

    KXVideoZoomViewDelegate* delegate_ = nullptr;
    QPointer<QWidget> watched_;
    QPointer<platform::PinchRecognizer> pinch_;  // a child of the zoomed view
    QSizeF baseSize_;                            // the zoomed view's size at scale 1
    double minZoom_ = 1.0;
    double maxZoom_ = 1.0;
    double zoom_ = 1.0;
    double pinchStart_ = 1.0;
    QPointF offset_;
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
    bool dragging_ = false;
    QPoint dragFrom_;  // global position of the last drag step
};

}  // namespace kx::app
