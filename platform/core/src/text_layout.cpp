#include "platform/text_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Lays `text` out in lines of `width`, each placed one line spacing below the one before.
// Returns the widest line's width and the height of the lines.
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
    const QFontMetricsF metrics(font);
    const qreal room = std::max<qreal>(width, 1);
    // Lines one line spacing apart, each the font's height, as a label's lines are.
    qreal y = 0, widest = 0, bottom = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        line.setPosition(QPointF(0, y));
        widest = std::max(widest, line.naturalTextWidth());
        bottom = y + metrics.height();
        y += metrics.lineSpacing();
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
