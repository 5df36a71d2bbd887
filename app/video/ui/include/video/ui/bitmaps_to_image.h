#pragma once
// Turns a 32-bit bitmap made from a decoded picture (each pixel one little-endian word
// 0x00RRGGBB, rows top-down, width x 4 bytes per row) into an image of 8-bit RGBA with
// premultiplied alpha at the screen's scale (photos and patrol snapshots).
#include <QImage>
#include <cstdint>

namespace kx::app {

class KXBitmapsToUIIamge {
public:
    // A new image (the caller's bytes are read, not kept); null for no bytes or a size outside
    // 1..16384.
    static QImage convertBitmapRGBA8ToUIImage(const uint8_t* buffer, int width, int height);
};

}  // namespace kx::app
