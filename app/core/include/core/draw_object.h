#pragma once
// One shape drawn over a photo, and also the current settings (colour, shape, pen width) that
// the annotate screens edit and the annotation surface copies into each new shape.
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QString>

namespace kx::app {

struct KXDrawObject {
    enum Type : quint64 { path = 0, line = 1, circle = 2, ellipse = 3, rectangle = 4, text = 5 };

    QPointF beginPoint;  // in the drawing view's points
    QPointF endPoint;
    double lineWidth = 5.0;
    QColor color;  // none (invalid) in a new record
    quint64 drawType = path;
};

// The outline a shape strokes, in the coordinates of its points: a segment for a path piece or
// a line; a circle about the midpoint through both points; the ellipse or rectangle spanned by
// the two points (either corner first); nothing for the text shape and unknown codes.
QPainterPath drawObjectOutline(const KXDrawObject& object);

// The fixed line the text shape draws, in 36-pixel Courier at (100, 200).
QString drawObjectTextLine();

}  // namespace kx::app
