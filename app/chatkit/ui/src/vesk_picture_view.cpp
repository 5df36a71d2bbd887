/*
 * Draws one picture, or the current frame of a timed sequence, inside an inset box over an
 * optional background, with optional rounded corners. Painting asks shownImage() what to draw,
 * scales it for the mode and keeps the result in scaled_. That cache is keyed only by the box size
 * in scaledFor_, so the setters for image, mode and insets clear scaledFor_ to force a rescale.
 */
#include "chatkit/ui/vesk_picture_view.h"

#include <qdrawutil.h>

#include <QPainter>
#include <QPainterPath>

namespace kx::app {

VeskPictureView::VeskPictureView(QWidget* parent) : QWidget(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &VeskPictureView::nextFrame);
}

void VeskPictureView::setImage(const QImage& image) {
    image_ = image;
    scaledFor_ = {};
    update();
}

void VeskPictureView::setStretchableImage(const QImage& image, const QMargins& caps) {
    caps_ = caps;
    mode_ = Mode::stretchCaps;
    setImage(image);
}

void VeskPictureView::setMode(Mode mode) {
    mode_ = mode;
    scaledFor_ = {};
    update();
}

void VeskPictureView::setCornerRadius(double radius) {
    radius_ = radius;
    update();
}

void VeskPictureView::setBackgroundColour(const QColor& colour) {
    background_ = colour;
    update();
}

void VeskPictureView::setImageInsets(const QMargins& insets) {
    insets_ = insets;
    scaledFor_ = {};
    update();
}

void VeskPictureView::setAnimationImages(const QList<QImage>& frames) {
    frames_ = frames;
    frame_ = 0;
    if (frames_.isEmpty()) timer_.stop();
    update();
}

void VeskPictureView::setAnimationDuration(double seconds) {
    duration_ = seconds;
    if (timer_.isActive()) startAnimating();
}

void VeskPictureView::startAnimating() {
    if (frames_.isEmpty()) return;
    // Without a positive duration the sequence runs at 30 frames a second, which truncates to 33
    // ms a frame; 4 frames over 1 s give 250 ms. The floor of 1 ms matters because a zero interval
    // would fire on every pass of the event loop.
    const double perFrame = (duration_ > 0 ? duration_ : frames_.size() / 30.0) / frames_.size();
    timer_.start(std::max(1, int(perFrame * 1000)));
    update();
}

void VeskPictureView::stopAnimating() {
    if (!timer_.isActive()) return;
    timer_.stop();
    frame_ = 0;
    update();
}

void VeskPictureView::nextFrame() {
    if (frames_.isEmpty()) return;
    frame_ = (frame_ + 1) % frames_.size();
    // The box size stays the same between frames, so the size check alone would keep the previous
    // frame on screen.
    scaledFor_ = {};
    update();
}

QImage VeskPictureView::shownImage() const {
    if (timer_.isActive() && !frames_.isEmpty()) return frames_.value(frame_);
    return image_;
}

QSize VeskPictureView::sizeHint() const {
    const QImage shown = shownImage();
    return shown.isNull() ? QSize(0, 0) : shown.size();
}

void VeskPictureView::paintEvent(QPaintEvent*) {
    const QImage shown = shownImage();
    if (shown.isNull() && background_.alpha() == 0) return;
    QPainter p(this);
    const QRect box = rect().marginsRemoved(insets_);
    if (radius_ > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.setClipPath(clip);
    }
    if (background_.alpha() > 0) p.fillRect(rect(), background_);
    if (shown.isNull() || box.isEmpty()) return;
    if (mode_ == Mode::stretchCaps) {
        if (scaledFor_ != box.size()) {
            QPixmap out(box.size());
            // A new pixmap has undefined contents, which would show through the picture's
            // transparent parts.
            out.fill(Qt::transparent);
            QPainter op(&out);
            qDrawBorderPixmap(&op, QRect(QPoint(), box.size()), caps_, QPixmap::fromImage(shown));
            scaled_ = out;
            scaledFor_ = box.size();
        }
        p.drawPixmap(box.topLeft(), scaled_);
        return;
    }
    if (scaledFor_ != box.size()) {
        const Qt::AspectRatioMode aspect =
            mode_ == Mode::aspectFit ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio;
        scaled_ = QPixmap::fromImage(shown.scaled(box.size(), aspect, Qt::SmoothTransformation));
        scaledFor_ = box.size();
    }
    // A 50x50 picture fitted into a 100x60 box becomes 60x60 and is drawn 20 px from its left
    // edge; a mode that ignores the aspect ratio fills the box, with no offset.
    const QPoint at(box.x() + (box.width() - scaled_.width()) / 2,
                    box.y() + (box.height() - scaled_.height()) / 2);
    p.drawPixmap(at, scaled_);
}

}  // namespace kx::app
