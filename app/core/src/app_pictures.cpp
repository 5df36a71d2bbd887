/*
 * Supplies a logged null image for unknown picture names, and transparent canvases.
 */
#include "core/app_pictures.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxPicturesLog, "kx.pictures")

QImage missingPicture(const char* helper, const QString& name) {
    qCWarning(kxPicturesLog).nospace() << helper << " has no picture named \"" << name << '"';
    return {};
}

QImage blankPicture(int width, int height) {
    // A new QImage has uninitialised pixels, so it must be filled before use.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace kx::app
