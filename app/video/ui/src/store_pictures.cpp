#include "video/ui/store_pictures.h"

#include <QPainter>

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
        QImage image(15, 18, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(online ? QColor(76, 175, 80) : QColor(170, 170, 170));
        p.drawRoundedRect(QRectF(1, 4, 10, 9), 2, 2);              // the camera
        p.drawPolygon(QPolygonF({{11, 8.5}, {15, 5}, {15, 12}}));  // its lens
        return image;
    }
    return {};
}

}  // namespace kx::app
