/*
 * Draws a spinner of twelve fading strokes: the timer advances step_ every 80 ms and repaints, and
 * starting or stopping also shows or hides the widget.
 */
#include "chatkit/ui/vesk_activity_indicator.h"

#include <QPainter>

namespace kx::app {

VeskActivityIndicator::VeskActivityIndicator(QWidget* parent) : QWidget(parent) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void VeskActivityIndicator::startAnimating() {
    show();
    if (!timer_.isActive()) timer_.start(80);
}

void VeskActivityIndicator::stopAnimating() {
    timer_.stop();
    hide();
}

void VeskActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = std::min(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        QColor c(110, 110, 110);
        // Opacity climbs clockwise from stroke step_ round to the stroke before it: with step_ 3,
        // stroke 3 gets 0.15 and stroke 2 gets 0.15 + 0.85 * 11 / 11 = 1.
        c.setAlphaF(0.15 + 0.85 * ((i + 12 - step_) % 12) / 11.0);
        p.setPen(QPen(c, std::max(1.5, r / 5), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.rotate(30);
    }
}

}  // namespace kx::app
