/*
 * Turns an object's begin and end points into a painter path, the draw type choosing the shape. A
 * type without a case gives an empty path.
 */
#include "core/draw_object.h"

#include <QLineF>
#include <QRectF>

namespace kx::app {

QPainterPath drawObjectOutline(const KXDrawObject& object) {
    QPainterPath path;
    const QPointF b = object.beginPoint;
    const QPointF e = object.endPoint;
    switch (object.drawType) {
        case KXDrawObject::path:
        case KXDrawObject::line:
            path.moveTo(b);
            path.lineTo(e);
            break;
        case KXDrawObject::circle: {
            // The two points are the ends of a diameter: (0,0) and (6,8) give centre (3,4) and
            // radius 5.
            const QPointF centre = (b + e) / 2.0;
            const double radius = QLineF(centre, b).length();
            path.addEllipse(centre, radius, radius);
            break;
        }
        case KXDrawObject::ellipse:
            // The end may lie left of or above the beginning, which would make the width or height
            // negative.
            path.addEllipse(QRectF(b, e).normalized());
            break;
        case KXDrawObject::rectangle:
            path.addRect(QRectF(b, e).normalized());
            break;
        default:
            break;
    }
    return path;
}

QString drawObjectTextLine() {
    return QStringLiteral("Marked for review");
}

}  // namespace kx::app
