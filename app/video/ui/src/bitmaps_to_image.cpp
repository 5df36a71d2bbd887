/*
 * Turns a raw buffer of 32-bit pixels into an image that owns its pixels and carries the primary
 * screen's pixel ratio, or returns a null image for unusable input.
 */
#include "video/ui/bitmaps_to_image.h"

#include <QGuiApplication>
#include <QScreen>

namespace kx::app {

QImage KXBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(const uint8_t* buffer, int width,
                                                       int height) {
    // At this limit a row takes 16384 * 4 = 65536 bytes.
    constexpr int kMaxSide = 16384;
    if (buffer == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return {};
    // Wrapped, not copied: the conversion below makes the image's own pixels.
    const QImage wrapped(buffer, width, height, width * 4, QImage::Format_RGB32);
    QImage image = wrapped.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return {};
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        image.setDevicePixelRatio(screen->devicePixelRatio());
    return image;
}

}  // namespace kx::app
