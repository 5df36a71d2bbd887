#include "video/ui/store_pictures.h"

#include <QPainter>
#include <QPainterPath>

#include "core/app_pictures.h"

namespace kx::app {

QImage storePicture(const QString& name) {
    if (name == QLatin1String("store_default.png")) {
        QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(220, 226, 232));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(53, 151, 194));
        p.drawRect(18, 40, 60, 38);                               // the shop
        p.drawPolygon(QPolygon({{12, 42}, {48, 16}, {84, 42}}));  // its roof
        p.setBrush(QColor(220, 226, 232));
        p.drawRect(40, 56, 16, 22);  // the door
        return image;
    }
    const bool online = name == QLatin1String("store_device_isOnline.png");
    if (online || name == QLatin1String("store_device_isOffline.png")) {
        QImage image = blankPicture(15, 18);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(online ? QColor(76, 175, 80) : QColor(170, 170, 170));
        p.drawRoundedRect(QRectF(1, 4, 10, 9), 2, 2);              // the camera
        p.drawPolygon(QPolygonF({{11, 8.5}, {15, 5}, {15, 12}}));  // its lens
        return image;
    }
    // The live pages' tool bar, drawn at twice their 24 x 21 and 23 x 21 points: a house, and a
    // telephone handset.
    if (name == QLatin1String("tab_home_normal.png")) {
        QImage image = blankPicture(48, 42);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(90, 90, 90), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({{5, 21}, {24, 4}, {43, 21}}));              // the roof
        p.drawPolyline(QPolygonF({{11, 17}, {11, 39}, {37, 39}, {37, 17}}));  // the walls
        p.drawPolyline(QPolygonF({{20, 39}, {20, 27}, {28, 27}, {28, 39}}));  // the door
        return image;
    }
    if (name == QLatin1String("snap_call.png")) {
        QImage image = blankPicture(46, 42);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 90, 90));
        QPainterPath handset;
        handset.moveTo(9, 4);
        handset.cubicTo(3, 6, 3, 14, 8, 22);
        handset.cubicTo(15, 33, 25, 40, 35, 39);
        handset.cubicTo(40, 38, 42, 35, 41, 32);
        handset.lineTo(34, 26);
        handset.cubicTo(32, 25, 30, 25, 28, 27);
        handset.lineTo(25, 30);
        handset.cubicTo(20, 27, 16, 22, 13, 17);
        handset.lineTo(16, 14);
        handset.cubicTo(18, 12, 18, 10, 17, 8);
        handset.closeSubpath();
        p.drawPath(handset);
        return image;
    }
    if (name.isEmpty()) return {};
    return missingPicture("storePicture", name);
}

}  // namespace kx::app
