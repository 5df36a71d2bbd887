/*
 * Shows a small red mark over its parent's top right corner: a null value hides it, an empty one
 * gives a dot and text gives a pill. place sizes and moves it whenever the value, the offset or
 * the parent's size changes.
 */
#include "platform/badge_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace platform {

namespace {
const QColor badgeRed(255, 59, 48);
}

BadgeView::BadgeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    // The parent must not be null; its resize events reach eventFilter through this.
    parent->installEventFilter(this);
    hide();
}

void BadgeView::setValue(const QString& value) {
    value_ = value;
    setVisible(!value_.isNull());
    place();
    update();
}

void BadgeView::setCentreOffset(QPoint offset) {
    offset_ = offset;
    place();
}

void BadgeView::place() {
    if (value_.isNull()) return;
    QSize size(dotSize, dotSize);
    if (!value_.isEmpty()) {
        const int text = QFontMetrics(font()).horizontalAdvance(value_);
        // Five pixels stay free on each side of the text, and short text still gets a pill as wide
        // as it is high, which paints as a circle.
        size = QSize(std::max(pillHeight, text + 10), pillHeight);
    }
    const QPoint centre(parentWidget()->width() + offset_.x(), offset_.y());
    setGeometry(QRect(centre - QPoint(size.width() / 2, size.height() / 2), size));
    raise();
}

bool BadgeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return false;
}

void BadgeView::paintEvent(QPaintEvent*) {
    if (value_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(badgeRed);
    const qreal radius = height() / 2.0;
    p.drawRoundedRect(rect(), radius, radius);
    if (!value_.isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, value_);
    }
}

}  // namespace platform
