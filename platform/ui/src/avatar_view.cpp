/*
 * Draws an image cropped to a centred circle, with a placeholder or a plain grey disc when there
 * is none, and an optional ring on top. Each setter stores its value and schedules a repaint;
 * paintEvent works out the rest from the current size.
 */
#include "platform/avatar_view.h"

#include <QPainter>
#include <QPainterPath>

namespace platform {

AvatarView::AvatarView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void AvatarView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void AvatarView::setPlaceholder(const QImage& image) {
    placeholder_ = image;
    update();
}

void AvatarView::setBorder(qreal width, const QColor& colour) {
    borderWidth_ = width;
    borderColour_ = colour;
    update();
}

void AvatarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal side = std::min(width(), height());
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    QPainterPath clip;
    clip.addEllipse(circle);
    const QImage& shown = image_.isNull() ? placeholder_ : image_;
    if (shown.isNull()) {
        p.fillPath(clip, QColor(204, 204, 204));
    } else {
        p.setClipPath(clip);
        // The image grows to cover the circle: 200x100 in a circle of 60 becomes 120x60, and
        // centring cuts 30 off each side.
        const QSize scaled =
            shown.size().scaled(circle.size().toSize(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(0, 0), scaled);
        target.moveCenter(circle.center());
        p.drawImage(target, shown);
        p.setClipping(false);
    }
    if (borderWidth_ > 0) {
        p.setPen(QPen(borderColour_, borderWidth_));
        p.setBrush(Qt::NoBrush);
        // The pen straddles its path, so moving in by half its width keeps the ring inside the
        // circle.
        const qreal half = borderWidth_ / 2;
        p.drawEllipse(circle.adjusted(half, half, -half, -half));
    }
}

}  // namespace platform
