/*
 * Converts the picture to a bitmap, fetches its info header and pixels, and writes them behind a
 * 14-byte file header built here. bitmap_ref_t holds the bitmap until write_snapshot returns, by
 * whichever path.
 */
#include "snapshot.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device_calls.h"

namespace demo {
namespace {

void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    // Lowest byte first, as BMP needs on any host: 54 becomes 36 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct bitmap_ref_t {
    void* bitmap = nullptr;
    ~bitmap_ref_t() {
        if (bitmap) bitmap_release(bitmap);
    }
};

}  // namespace

int write_snapshot(void* picture, const std::string& path) {
    bitmap_ref_t ref;
    if (int rc = yuv_to_bitmap(picture, BITMAP_FORMAT_RGB32, &ref.bitmap)) return rc;
    void* header = nullptr;
    void* pixels = nullptr;
    uint32_t size = 0;
    if (int rc = bitmap_get_info_header(ref.bitmap, &header)) return rc;
    if (int rc = bitmap_get_image_data(ref.bitmap, &size, &pixels)) return rc;

    KX_BITMAPINFOHEADER_EX info;
    std::memcpy(&info, header, sizeof info);
    // The colour masks follow the 40-byte header only for bit-field bitmaps.
    const uint32_t info_bytes = info.compression == 3 ? sizeof info : info.size;
    unsigned char file_header[14] = {'B', 'M'};
    // For 640 x 480 pixels and a 40-byte header: 14 + 40 + 1,228,800 = 1,228,854 bytes, with the
    // pixels starting at 54.
    put32(file_header + 2, 14 + info_bytes + size);
    put16(file_header + 6, 0);
    put16(file_header + 8, 0);
    put32(file_header + 10, 14 + info_bytes);

    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return -1;
    bool ok = std::fwrite(file_header, 1, sizeof file_header, f.get()) == sizeof file_header &&
              std::fwrite(&info, 1, info_bytes, f.get()) == info_bytes &&
              std::fwrite(pixels, 1, size, f.get()) == size;
    // A failed close counts as a failed write, since buffered data may be lost; release() prevents
    // a second close.
    if (ok && std::fclose(f.release()) == 0) return 0;
    // Closes the file after a short write; after a failed close it does nothing.
    f.reset();
    std::remove(path.c_str());  // no half-written picture is left behind
    return -1;
}

}  // namespace demo
