#pragma once
// The phone's scroll views in two forms: a zooming view over a picture (minimum and maximum
// scale, zoom to a rectangle, the content centred while smaller than the view, a double tap that
// zooms in or back out, a single tap that waits for the double tap to fail, a two-finger pinch
// that scales about the point between the fingers) and a paging view
// (one page per screen, the current page and its neighbours alive, pages leaving them recycled
// through a small pool, "i / n" for a title).
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <vector>

namespace platform {

class GestureRecognizer;
class PinchRecognizer;

class ZoomView : public QScrollArea {
    Q_OBJECT
public:
    explicit ZoomView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    QImage image() const { return image_; }
    // The scale at which the picture fits the view is 1.0.
    void setMinimumZoomScale(double scale);
    void setMaximumZoomScale(double scale);
    double minimumZoomScale() const { return minScale_; }
    double maximumZoomScale() const { return maxScale_; }
    double zoomScale() const { return scale_; }
    // Clamped to the minimum and maximum; keeps `anchor` (a point of the view) where it is.
    void setZoomScale(double scale, QPointF anchor = QPointF(-1, -1));
    // Zooms so that `rect` (in the picture's pixels) fills the view, as far as the limits allow,
    // and scrolls it into the middle.
    void zoomToRect(const QRectF& rect);
    // Where the picture lies in the view's viewport.
    QRectF contentFrame() const;
    // A pinch scales about the point between the fingers, within the limits, and the picture
    // follows that point as it moves. On by default; a view being drawn on turns it off.
    void setPinchZoomEnabled(bool enabled);
    bool isPinchZoomEnabled() const;

signals:
    void zoomed(double scale);
    // A pinch ended at this scale.
    void zoomEnded(double scale);
    void scrolled(QPoint offset);
    // A single tap that was not the start of a double tap.
    void tapped(QPoint at);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void relayout();
    double fitScale() const;
    // The picture point (0..1 of the content) under a point of the viewport.
    QPointF relativePoint(QPointF viewPoint) const;
    // Sets the scale and scrolls so that the picture point `relative` lies under `viewPoint`.
    void zoomKeeping(double scale, QPointF relative, QPointF viewPoint);

    QImage image_;
    QWidget* content_;
    GestureRecognizer* gestures_;
    PinchRecognizer* pinch_;
    double pinchStartScale_ = 1.0;
    QPointF pinchRelative_;
    double minScale_ = 1.0;
    double maxScale_ = 3.0;
    double scale_ = 1.0;
};

class PagingView : public QWidget {
    Q_OBJECT
public:
    // Makes (or fills a recycled) page for `index`; `recycled` is a page that left the window of
    // live pages, or null.
    using PageFactory = std::function<QWidget*(int index, QWidget* recycled)>;
    static constexpr int kPoolSize = 2;

    explicit PagingView(QWidget* parent = nullptr);

    void setPageFactory(PageFactory factory);
    void setPageCount(int count);
    int pageCount() const { return count_; }
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    void next() { setCurrentIndex(current_ + 1); }
    void previous() { setCurrentIndex(current_ - 1); }
    // "3 / 5"; empty without pages.
    QString pageTitle() const;
    // The pages alive now (the current one and its neighbours), and the page of an index.
    int livePageCount() const;
    QWidget* pageAt(int index) const;
    int recycledPageCount() const { return static_cast<int>(pool_.size()); }

signals:
    void pageChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void place();

    PageFactory factory_;
    int count_ = 0;
    int current_ = 0;
    std::vector<std::pair<int, QWidget*>> live_;  // children
    std::vector<QWidget*> pool_;                  // hidden children
};

}  // namespace platform
