#include "platform/text_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Lays `text` out in lines of `width`, one below the other. Returns the widest line's width and
// the height of the lines.
QSizeF layOut(QTextLayout& layout, const QString& text, const QFont& font, qreal width,
              Qt::Alignment alignment) {
    // A line break in the text starts a new line, as a label's text does.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(lines);
    layout.setFont(font);
    const Qt::Alignment across = alignment & Qt::AlignHorizontal_Mask;
    QTextOption option(across ? across : Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Each line as tall as the text layout makes it, the font's leading between lines (none
    // when the font's is negative): the lines a label's plain text takes, and Qt's own measure.
    const qreal leading = std::max<qreal>(0, QFontMetricsF(font).leading());
    const qreal room = std::max<qreal>(width, 1);
    qreal y = 0, widest = 0, bottom = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        if (y > 0) y += leading;
        line.setPosition(QPointF(0, y));
        widest = std::max(widest, line.naturalTextWidth());
        y += line.height();
        bottom = y;
    }
    layout.endLayout();
    return {std::min(std::ceil(widest), std::ceil(room)), std::ceil(bottom)};
}

}  // namespace

QSizeF wrappedTextSize(const QFont& font, const QString& text, qreal width) {
    if (text.isEmpty()) return {0, 0};
    QTextLayout layout;
    return layOut(layout, text, font, width, Qt::AlignLeft);
}

void drawWrappedText(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                     const QString& text) {
    if (text.isEmpty()) return;
    QTextLayout layout;
    const QSizeF size = layOut(layout, text, painter.font(), box.width(), alignment);
    qreal top = box.top();
    if (alignment & Qt::AlignVCenter)
        top += (box.height() - size.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        top += box.height() - size.height();
    layout.draw(&painter, QPointF(box.left(), std::max(box.top(), top)));
}

}  // namespace platform
