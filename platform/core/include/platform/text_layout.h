#pragma once
// Text wrapped in lines the way the app's wrapping labels draw it: broken at word boundaries,
// and inside a word (a long link, a base64 token) only where no boundary fits the line, so that
// no text from outside runs past the edge of the view that shows it. A row that measures its
// height for such a label measures it here, so the two agree.
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace platform {

// The widest line and the height of `text` in `font` wrapped to `width`; (0, 0) for no text.
QSizeF wrappedTextSize(const QFont& font, const QString& text, qreal width);

// Draws `text` wrapped to `box`'s width, placed in `box` by `alignment`, with the painter's pen.
void drawWrappedText(QPainter& painter, const QRectF& box, Qt::Alignment alignment,
                     const QString& text);

}  // namespace platform
