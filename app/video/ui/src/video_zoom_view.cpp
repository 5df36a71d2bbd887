/*
 * Zooms and pans one view, named by the delegate, by resizing and moving the widget itself.
 * Pinches and the wheel end in setZoomScale, drags in setContentOffset; both clamp the offset
 * before the view is placed. The shared state is the view's size at scale 1, the current scale and
 * the offset, which is the content point at this widget's top left corner. zoomedView must have
 * adopted the view before a drag or the wheel has an effect, and a change of view starts that
 * state afresh.
 */
#include "video/ui/video_zoom_view.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/gestures.h"

namespace kx::app {

KXVideoZoomView::KXVideoZoomView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KXVideoZoomView"));
}

// The recogniser is made on the zoomed view, which may outlive this widget, so it is deleted here
// along with the event filter.
KXVideoZoomView::~KXVideoZoomView() {
    if (watched_) watched_->removeEventFilter(this);
    delete pinch_.data();
}

// Zero and negative scales are ignored, since the scale is later used as a divisor. The maximum is
// raised when needed, because std::clamp requires the minimum not to exceed it: with a maximum of
// 3, a minimum of 4 makes both 4. The current scale stays until the next zoom or reset.
void KXVideoZoomView::setMinimumZoomScale(double scale) {
    if (scale <= 0) return;
    minZoom_ = scale;
    maxZoom_ = std::max(maxZoom_, minZoom_);
}

void KXVideoZoomView::setMaximumZoomScale(double scale) {
    if (scale <= 0) return;
    maxZoom_ = std::max(scale, minZoom_);
}

QWidget* KXVideoZoomView::zoomedView() {
    QWidget* view = delegate_ ? delegate_->viewForZoomingInScrollView(this) : nullptr;
    // The same view again keeps its scale and offset, so this can be called before every zoom.
    if (view == watched_.data()) return view;
    // A new zoomed view: the pinch and the drags follow it, and its own size is scale 1.
    if (watched_) watched_->removeEventFilter(this);
    delete pinch_.data();
    pinch_ = nullptr;
    watched_ = view;
    // A default QSizeF is invalid, which marks the size as not yet measured; the first
    // setZoomScale measures it.
    baseSize_ = QSizeF();
    zoom_ = minZoom_;
    offset_ = QPointF();
    dragging_ = false;
    if (!view) return nullptr;
    pinch_ = new platform::PinchRecognizer(view);
    connect(pinch_, &platform::PinchRecognizer::pinched, this,
            [this](platform::PinchRecognizer::State state, double scale, QPointF) {
                pinchZoom(static_cast<int>(state), scale);
            });
    // Installed after the view's own recognisers, so drags are seen first (and passed on).
    view->installEventFilter(this);
    return view;
}

// Resets only the numbers: the widget is neither resized nor moved here. The next zoom takes the
// size it has then as its size at the minimum scale.
void KXVideoZoomView::resetZoom() {
    QWidget* view = zoomedView();
    zoom_ = minZoom_;
    offset_ = QPointF();
    baseSize_ = QSizeF();
    dragging_ = false;
    if (view && pinch_) pinch_->setEnabled(true);
}

QSizeF KXVideoZoomView::contentSize() const {
    if (baseSize_.isValid()) return baseSize_ * zoom_;
    return watched_ ? QSizeF(watched_->size()) : QSizeF(size());
}

// The offset runs from zero to the part of the content that does not fit: content 800 wide in a
// widget 500 wide allows 0 to 300. Content that fits allows only 0, and centring does the rest.
void KXVideoZoomView::clampOffset() {
    const QSizeF content = contentSize();
    const double maxX = std::max(0.0, content.width() - width());
    const double maxY = std::max(0.0, content.height() - height());
    offset_ = QPointF(std::clamp(offset_.x(), 0.0, maxX), std::clamp(offset_.y(), 0.0, maxY));
}

void KXVideoZoomView::setZoomScale(double scale) {
    QWidget* view = zoomedView();
    if (!view || !std::isfinite(scale)) return;
    // The view's present size already includes the current scale, so it is divided out: 640 wide
    // at scale 2 gives a base of 320.
    if (!baseSize_.isValid() || baseSize_.isEmpty()) baseSize_ = QSizeF(view->size()) / zoom_;
    const double next = std::clamp(scale, minZoom_, maxZoom_);
    const QPointF middle(width() / 2.0, height() / 2.0);
    // Keeps the content point in the middle where it is. In a widget 400 wide at scale 1 and
    // offset 0, that point is 200; at scale 2 the offset becomes 200 * 2 - 200 = 200.
    const QPointF contentPoint = (offset_ + middle) / zoom_;
    zoom_ = next;
    offset_ = contentPoint * zoom_ - middle;
    applyZoom(view);
}

void KXVideoZoomView::applyZoom(QWidget* view) {
    const QSizeF content = baseSize_ * zoom_;
    view->resize(int(std::lround(content.width())), int(std::lround(content.height())));
    // Clamped after the new scale is set and before the view is placed, since placing subtracts
    // the offset.
    clampOffset();
    if (delegate_)
        delegate_->scrollViewDidZoom(this);
    else
        setZoomedViewCenter(centerForZoomedView(size(), content));
}

void KXVideoZoomView::setContentOffset(QPointF offset) {
    if (!watched_) return;
    offset_ = offset;
    clampOffset();
    // Panning keeps the view where the centring rule puts it, shifted by the offset.
    setZoomedViewCenter(centerForZoomedView(size(), contentSize()));
}

// Smaller content gets half the spare room on each side: 200 in 400 gives a centre of 200. Larger
// content starts at the edge: 800 in 400 gives 400.
QPointF KXVideoZoomView::centerForZoomedView(QSizeF bounds, QSizeF content) {
    const double dx = std::max(0.0, (bounds.width() - content.width()) / 2);
    const double dy = std::max(0.0, (bounds.height() - content.height()) / 2);
    return QPointF(content.width() / 2 + dx, content.height() / 2 + dy);
}

void KXVideoZoomView::setZoomedViewCenter(QPointF center) {
    if (!watched_) return;
    QWidget* view = watched_;
    // Content coordinates less the offset are the zoom view's own; the view may sit deeper.
    const QPointF topLeft = center - QPointF(view->width() / 2.0, view->height() / 2.0) - offset_;
    const QPoint at(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())));
    // move() takes the parent's coordinates, and mapFrom() is valid only when this widget is an
    // ancestor of that parent; otherwise the position is used as it is.
    QWidget* parent = view->parentWidget();
    if (!parent || parent == this || !isAncestorOf(parent))
        view->move(at);
    else
        view->move(parent->mapFrom(this, at));
}

// The pinch's scale counts from the start of the gesture, so it multiplies the zoom saved then: a
// start of 2 and a scale of 1.5 give 3. Multiplying the current zoom would compound at every
// update.
void KXVideoZoomView::pinchZoom(int state, double scale) {
    if (state == static_cast<int>(platform::PinchRecognizer::State::began)) pinchStart_ = zoom_;
    setZoomScale(pinchStart_ * scale);
}

bool KXVideoZoomView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != watched_.data()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt sends a double click in place of the second press, so a drag begun with it has to
        // start here too.
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            dragging_ = isZoomed();
            dragFrom_ = e->globalPos();
            break;
        }
        case QEvent::MouseMove: {
            if (!dragging_) break;
            auto* e = static_cast<QMouseEvent*>(event);
            // Global positions are used because the view moves under the pointer, which would
            // distort local ones. Dragging 10 to the right lowers the offset by 10, so the content
            // follows the pointer.
            const QPoint step = e->globalPos() - dragFrom_;
            dragFrom_ = e->globalPos();
            setContentOffset(offset_ - QPointF(step));
            break;
        }
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            break;
        default:
            break;
    }
    // The view's own gestures see every event too (taps still reach it).
    return false;
}

void KXVideoZoomView::wheelEvent(QWheelEvent* event) {
    if (!watched_) {
        QWidget::wheelEvent(event);
        return;
    }
    // A usual wheel notch is 120 units and zooms by 1.25, so one notch up from 2 gives 2.5 and one
    // down returns to 2. Finer devices give fractions of a step.
    const double steps = event->angleDelta().y() / 120.0;
    setZoomScale(zoom_ * std::pow(1.25, steps));
    event->accept();
}

}  // namespace kx::app
