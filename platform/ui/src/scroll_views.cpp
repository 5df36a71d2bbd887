/*
 * Provides a zoomable picture and a view that pages through widgets. ZoomView sizes its content
 * widget to the fitting scale times scale_ and lets the scroll area move it; double taps, pinches
 * and the wheel all end in zoomKeeping(), which holds one picture point in place. PagingView keeps
 * the current page and its direct neighbours alive, and rebuild() swaps pages between the live
 * list and a small pool whenever the index, count or factory changes.
 */
#include "platform/scroll_views.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/gestures.h"

namespace platform {
namespace {

// Paints the picture over its whole size.
class PictureContent : public QWidget {
public:
    // Points at the view's own image, so a new picture needs no handing over, just a repaint. The
    // image has to outlive this widget.
    explicit PictureContent(const QImage* image) : image_(image) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_->isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretching to the widget's rectangle is what makes resizing the widget zoom the picture.
        p.drawImage(rect(), *image_);
    }

private:
    const QImage* image_;
};

}  // namespace

ZoomView::ZoomView(QWidget* parent) : QScrollArea(parent), content_(new PictureContent(&image_)) {
    setWidget(content_);
    // relayout() sets the content's size, so the scroll area must not stretch it to the viewport.
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gestures_ = new GestureRecognizer(viewport());
    gestures_->setSingleTapWaitsForDoubleTap(true);
    connect(gestures_, &GestureRecognizer::tapped, this, &ZoomView::tapped);
    // With limits 1 and 4 the first double tap goes to 2 and the next back to 1; with a minimum of
    // 1.5 it goes to 3. The small margin keeps rounding from counting as zoomed in.
    connect(gestures_, &GestureRecognizer::doubleTapped, this, [this](QPoint at) {
        // In: twice the fit (within the limits) around the tapped point; out: back to the least.
        if (scale_ > minScale_ + 1e-6)
            setZoomScale(minScale_);
        else
            setZoomScale(std::min(maxScale_, std::max(2.0, minScale_ * 2)), at);
    });
    pinch_ = new PinchRecognizer(viewport());
    connect(pinch_, &PinchRecognizer::pinched, this,
            [this](PinchRecognizer::State state, double scale, QPointF centre) {
                switch (state) {
                    case PinchRecognizer::State::began:
                        gestures_->cancelPress();
                        // Changes are applied to the scale held at the start, not to the current
                        // one, so they do not compound: from 2, pinch values of 1.5 and then 1.6
                        // give 3 and 3.2.
                        pinchStartScale_ = scale_;
                        pinchRelative_ = relativePoint(centre);
                        break;
                    case PinchRecognizer::State::changed:
                        // The picture point is the one from the start but the centre is the
                        // present one, so moving both fingers also drags the picture.
                        zoomKeeping(pinchStartScale_ * scale, pinchRelative_, centre);
                        break;
                    case PinchRecognizer::State::ended:
                        emit zoomEnded(scale_);
                        break;
                }
            });
    // Clicks on the picture reach the viewport's recogniser too.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto report = [this] {
        emit scrolled(QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    };
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, report);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, report);
}

void ZoomView::setImage(const QImage& image) {
    image_ = image;
    // A new picture starts at the fitting size, or at the nearest limit if 1 is outside them.
    scale_ = std::clamp(1.0, minScale_, maxScale_);
    relayout();
}

void ZoomView::setMinimumZoomScale(double scale) {
    // The floor keeps the scale above zero. The maximum is raised along with the minimum because
    // std::clamp needs its bounds in order.
    minScale_ = std::max(scale, 0.01);
    maxScale_ = std::max(maxScale_, minScale_);
    setZoomScale(scale_);
}

void ZoomView::setMaximumZoomScale(double scale) {
    maxScale_ = std::max(scale, minScale_);
    setZoomScale(scale_);
}

// Gives the scale at which the whole picture just fits, which zoom scale 1 stands for. An 800 by
// 600 picture in a 400 by 800 viewport gives the lesser of 0.5 and 1.33, so it is shown at 400 by
// 300. Without a picture or a viewport area it is 1, which avoids dividing by zero.
double ZoomView::fitScale() const {
    if (image_.isNull() || viewport()->width() <= 0 || viewport()->height() <= 0) return 1.0;
    return std::min(static_cast<double>(viewport()->width()) / image_.width(),
                    static_cast<double>(viewport()->height()) / image_.height());
}

void ZoomView::relayout() {
    const double s = fitScale() * scale_;
    content_->resize(std::max(1, qRound(image_.width() * s)),
                     std::max(1, qRound(image_.height() * s)));
    content_->update();
}

// Turns a viewport point into a fraction of the picture. The frame already includes scrolling:
// with its left edge at -100 and a width of 400, x = 100 gives 0.5. Points beside the picture give
// values below 0 or above 1.
QPointF ZoomView::relativePoint(QPointF viewPoint) const {
    const QRectF frame = contentFrame();
    if (frame.width() <= 0 || frame.height() <= 0) return QPointF(0.5, 0.5);
    return QPointF((viewPoint.x() - frame.x()) / frame.width(),
                   (viewPoint.y() - frame.y()) / frame.height());
}

// Resizes first, since the scroll ranges follow the content's size, then scrolls so that the given
// fraction of the picture lies under viewPoint. For 0.5 of a width of 800 under x = 200 the bar
// goes to 400 - 200 = 200. The bars clamp what they are given, so near an edge, or with a picture
// smaller than the viewport, the point may shift.
void ZoomView::zoomKeeping(double scale, QPointF relative, QPointF viewPoint) {
    scale = std::clamp(scale, minScale_, maxScale_);
    const bool changed = std::abs(scale - scale_) > 1e-9;
    scale_ = scale;
    relayout();
    const QSizeF size = content_->size();
    horizontalScrollBar()->setValue(qRound(relative.x() * size.width() - viewPoint.x()));
    verticalScrollBar()->setValue(qRound(relative.y() * size.height() - viewPoint.y()));
    if (changed) emit zoomed(scale_);
}

void ZoomView::setZoomScale(double scale, QPointF anchor) {
    // A negative x stands for no anchor, and the middle of the viewport is used.
    if (anchor.x() < 0) anchor = QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0);
    // The picture point under the anchor stays under it.
    zoomKeeping(scale, relativePoint(anchor), anchor);
}

void ZoomView::setPinchZoomEnabled(bool enabled) {
    pinch_->setEnabled(enabled);
}

bool ZoomView::isPinchZoomEnabled() const {
    return pinch_->isEnabled();
}

void ZoomView::zoomToRect(const QRectF& rect) {
    if (image_.isNull() || rect.isEmpty()) return;
    const double fit = fitScale();
    // The rectangle is in picture pixels and the result is relative to the fit. With a viewport of
    // 400 by 400 and a fit of 0.5, a rectangle of 200 by 100 allows 4 across and 8 down, so 4 is
    // taken and the whole rectangle shows.
    const double want = std::min(viewport()->width() / (rect.width() * fit),
                                 viewport()->height() / (rect.height() * fit));
    const double scale = std::clamp(want, minScale_, maxScale_);
    const bool changed = std::abs(scale - scale_) > 1e-9;
    scale_ = scale;
    relayout();
    // Uses the clamped scale, so the rectangle's centre is aimed at the middle even when a limit
    // prevented the wanted zoom.
    const double s = fit * scale_;
    horizontalScrollBar()->setValue(qRound(rect.center().x() * s - viewport()->width() / 2.0));
    verticalScrollBar()->setValue(qRound(rect.center().y() * s - viewport()->height() / 2.0));
    if (changed) emit zoomed(scale_);
}

QRectF ZoomView::contentFrame() const {
    // QScrollArea centres a smaller widget (alignment) and scrolls a larger one.
    return QRectF(content_->geometry());
}

void ZoomView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The fit depends on the viewport, so the content is resized while scale_ stays the same.
    relayout();
}

void ZoomView::wheelEvent(QWheelEvent* event) {
    // The two steps are inverses, 1.25 times 0.8 being 1, so one step in and one out return to the
    // same scale unless a limit intervenes.
    const double step = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    setZoomScale(scale_ * step, event->position());
    event->accept();
}

PagingView::PagingView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    auto* gestures = new GestureRecognizer(this);
    connect(gestures, &GestureRecognizer::swiped, this, [this](GestureRecognizer::Direction d) {
        if (d == GestureRecognizer::Direction::left) next();
        if (d == GestureRecognizer::Direction::right) previous();
    });
}

void PagingView::setPageFactory(PageFactory factory) {
    factory_ = std::move(factory);
    // Pooled pages are dropped as well as live ones, so the new factory is not handed a widget
    // made by the old one.
    for (auto& [index, page] : live_) delete page;
    for (QWidget* page : pool_) delete page;
    live_.clear();
    pool_.clear();
    rebuild();
}

void PagingView::setPageCount(int count) {
    count_ = std::max(count, 0);
    // Keeps the index valid when the count shrinks: on index 4 of 5 pages, a count of 3 moves it
    // to 2. With no pages it rests at 0.
    current_ = std::clamp(current_, 0, std::max(count_ - 1, 0));
    rebuild();
}

void PagingView::setCurrentIndex(int index) {
    if (count_ == 0) return;
    index = std::clamp(index, 0, count_ - 1);
    // The same index still goes through when no page is live, so the pages get built.
    if (index == current_ && !live_.empty()) return;
    current_ = index;
    rebuild();
    emit pageChanged(current_);
}

QString PagingView::pageTitle() const {
    if (count_ == 0) return {};
    return QStringLiteral("%1 / %2").arg(current_ + 1).arg(count_);
}

int PagingView::livePageCount() const {
    return static_cast<int>(live_.size());
}

QWidget* PagingView::pageAt(int index) const {
    for (const auto& [i, page] : live_)
        if (i == index) return page;
    return nullptr;
}

// The current page and its neighbours are alive; pages leaving them go to the pool (the
// pool's overflow is deleted) and come back from it for pages entering.
void PagingView::rebuild() {
    std::vector<std::pair<int, QWidget*>> keep;
    // Leaving pages are handled first so that entering ones can reuse them. Going from index 3 to
    // 4 of 10 keeps 3 and 4, pools page 2 if there is room, and offers that widget for page 5. The
    // index < count_ test also drops pages beyond a reduced count.
    for (auto& [index, page] : live_) {
        if (std::abs(index - current_) <= 1 && index < count_) {
            keep.emplace_back(index, page);
        } else {
            // A pooled page remains a child of this view and would otherwise stay visible.
            page->hide();
            if (static_cast<int>(pool_.size()) < kPoolSize)
                pool_.push_back(page);
            else
                delete page;
        }
    }
    live_ = std::move(keep);
    if (factory_) {
        for (int index = std::max(0, current_ - 1); index <= std::min(count_ - 1, current_ + 1);
             ++index) {
            if (pageAt(index) != nullptr) continue;
            QWidget* recycled = nullptr;
            if (!pool_.empty()) {
                recycled = pool_.back();
                pool_.pop_back();
            }
            // The factory may refill the recycled widget and return it, return another one, or
            // return null for no page. In the last two cases the recycled widget is deleted here,
            // so the factory must not keep or delete it.
            QWidget* page = factory_(index, recycled);
            if (page == nullptr) {
                delete recycled;
                continue;
            }
            if (recycled != nullptr && page != recycled) delete recycled;
            page->setParent(this);
            live_.emplace_back(index, page);
        }
    }
    place();
}

void PagingView::place() {
    for (auto& [index, page] : live_) {
        // Places pages side by side relative to the current one: at width 300 and index 2, page 3
        // lies at x = 300 and page 1 at -300. Neighbours are kept ready at full size but hidden.
        page->setGeometry((index - current_) * width(), 0, width(), height());
        page->setVisible(index == current_);
    }
}

void PagingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void PagingView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right)
        next();
    else if (event->key() == Qt::Key_Left)
        previous();
    else
        QWidget::keyPressEvent(event);
}

}  // namespace platform
