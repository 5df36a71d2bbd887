/*
 * Renders a widget into an image and writes images to disk; failure shows as a null image or
 * false.
 */
#include "platform/view_picture.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace platform {

QImage viewPicture(QWidget* widget, double scale) {
    // Written as !(scale > 0) so that NaN is refused too.
    if (widget == nullptr || !(scale > 0) || scale > 16) return {};
    widget->ensurePolished();
    // Rounded up so a partial last pixel is kept: 101 wide at 1.5 gives 152.
    const QSize size(static_cast<int>(std::ceil(widget->width() * scale)),
                     static_cast<int>(std::ceil(widget->height() * scale)));
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    widget->render(&painter, QPoint(), QRegion(),
                   QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}

bool writeImage(const QImage& image, const QString& path, double quality) {
    if (image.isNull()) return false;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    const QString suffix = info.suffix().toLower();
    const bool jpeg = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    // JPEG stores no alpha, so it is dropped first; any other suffix gets PNG data.
    return jpeg ? image.convertToFormat(QImage::Format_RGB32).save(path, "JPEG", q)
                : image.save(path, "PNG");
}

}  // namespace platform
