/*
 * Shows an image stretched over the whole widget, without keeping its aspect ratio, and turns taps
 * into a selected signal that carries the widget's tag.
 */
#include "core/ui/common_image_view.h"

#include <QPainter>

#include "platform/gestures.h"

namespace kx::app {

KXCommonImageView::KXCommonImageView(QWidget* parent) : QWidget(parent) {
    auto* taps = new platform::GestureRecognizer(this);
    // Every tap counts, the second of a quick pair as well.
    const auto tap = [this] {
        // Checked at each tap, so switching interactive_ takes effect without touching the
        // connections.
        if (interactive_) emit selected(tag_);
    };
    connect(taps, &platform::GestureRecognizer::tapped, this, tap);
    connect(taps, &platform::GestureRecognizer::doubleTapped, this, tap);
}

void KXCommonImageView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void KXCommonImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}

}  // namespace kx::app
