/*
 * Copies a decoded picture's planes, whose rows may be padded, into one tight buffer: Y, then U,
 * then V. i420BufferSize both sizes the buffer and refuses pictures out of range with 0, which
 * packI420 passes on.
 */
#include "video/i420_packing.h"

#include <cstring>

namespace kx::app {

qint64 i420BufferSize(int width, int height) {
    if (width < 1 || height < 1 || width > kMostCameraPictureSide ||
        height > kMostCameraPictureSide)
        return 0;
    // Partial 16-pixel blocks count as whole: 1920 by 1080 is 120 * 68 = 8160.
    const qint64 macroblocks = qint64((width + 15) / 16) * ((height + 15) / 16);
    if (macroblocks > kMostCameraPictureMacroblocks) return 0;
    const qint64 y = qint64(width) * height;
    // V starts at y * 5 / 4, as in packI420. For 4 by 4 that is 20, plus 4 bytes of V: 24.
    return y * 5 / 4 + qint64(width / 2) * (height / 2);
}

qint64 packI420(const KXYuvPlanes& p, std::vector<uint8_t>& out) {
    const qint64 size = i420BufferSize(p.width, p.height);
    if (size == 0 || p.y == nullptr || p.yStride < p.width) return 0;
    const int cw = p.width / 2, ch = p.height / 2;
    // The buffer only grows, so callers must go by the returned size, not out.size().
    if (out.size() < size_t(size)) out.resize(size_t(size));
    uint8_t* dst = out.data();
    for (int r = 0; r < p.height; ++r)
        std::memcpy(dst + qint64(r) * p.width, p.y + qint64(r) * p.yStride, size_t(p.width));
    const qint64 offsets[2] = {qint64(p.width) * p.height, qint64(p.width) * p.height * 5 / 4};
    const uint8_t* planes[2] = {p.u, p.v};
    const int strides[2] = {p.uStride, p.vStride};
    for (int k = 0; k < 2; ++k) {
        uint8_t* plane = dst + offsets[k];
        // An unusable colour plane is zeroed instead of failing the picture, which also clears
        // bytes left from an earlier one.
        if (planes[k] == nullptr || p.height < 2 || strides[k] < cw) {
            std::memset(plane, 0, size_t(qint64(cw) * ch));
            continue;
        }
        for (int r = 0; r < ch; ++r)
            std::memcpy(plane + qint64(r) * cw, planes[k] + qint64(r) * strides[k], size_t(cw));
    }
    return size;
}

}  // namespace kx::app
