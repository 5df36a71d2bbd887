#include "core/ui/common_image_view.h"

#include <QPainter>

#include "platform/gestures.h"

namespace kx::app {

KXCommonImageView::KXCommonImageView(QWidget* parent) : QWidget(parent) {
    auto* taps = new platform::GestureRecognizer(this);
    connect(taps, &platform::GestureRecognizer::tapped, this, [this] {
        if (interactive_) emit selected(tag_);
    });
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
