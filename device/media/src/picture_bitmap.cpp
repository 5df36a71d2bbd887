#include "media/picture_bitmap.h"

#include <limits>

namespace kx {
namespace {

// The largest pixel block whose file image still fits the bitmap's signed 32-bit file size.
constexpr int64_t max_image_bytes = std::numeric_limits<int32_t>::max() -
                                    bitmap_t::file_header_bytes -
                                    bitmap_t::info_header_bytes_rgb565;

bool is_rgb32(EBitmapFormat format) {
    return format == BITMAP_FORMAT_RGB32 || format == BITMAP_FORMAT_RGB32_B ||
           format == BITMAP_FORMAT_RGB32_C;
}

}  // namespace

int64_t bitmap_row_size(EBitmapFormat format, int32_t width) {
    if (width < 0) return -1;
    if (is_rgb32(format)) return int64_t{width} * 4;
    if (format == BITMAP_FORMAT_RGB565) return (int64_t{width} * 2 + 3) & ~int64_t{3};
    return -1;
}

bool bitmap_header_for(EBitmapFormat format, int32_t width, int32_t height,
                       KX_BITMAPINFOHEADER_EX& out) {
    const int64_t row = bitmap_row_size(format, width);
    if (row < 0 || width <= 0 || height <= 0) return false;
    const int64_t image = row * height;
    if (image > max_image_bytes) return false;
    const bool rgb565 = format == BITMAP_FORMAT_RGB565;
    out = KX_BITMAPINFOHEADER_EX{};
    out.size = 40;
    out.width = width;
    out.height = -height;  // rows top-down
    out.planes = 1;
    out.bit_count = rgb565 ? 16 : 32;
    out.compression = rgb565 ? static_cast<uint32_t>(kx_bitmap_compression_bitfields)
                             : static_cast<uint32_t>(kx_bitmap_compression_plain);
    out.image_size = static_cast<uint32_t>(image);
    if (rgb565) {
        out.red_mask = 0xF800;
        out.green_mask = 0x7E0;
        out.blue_mask = 0x1F;
    }
    return true;
}

int32_t picture_to_bitmap(const yuv_t& picture, EBitmapFormat format, bitmap_t& out) {
    const int32_t w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0 || bitmap_row_size(format, w) < 0) return picture_bitmap_bad_argument;
    KX_BITMAPINFOHEADER_EX header;
    if (!bitmap_header_for(format, w, h, header)) return picture_bitmap_no_memory;
    const int32_t row = static_cast<int32_t>(bitmap_row_size(format, w));

    // The rows start zeroed (an odd last column or row is not converted, row padding is never
    // written) and are converted in place, inside the bitmap's file image.
    uint8_t* pixels = out.prepare(&header, header.image_size);
    if (pixels == nullptr) return picture_bitmap_no_memory;
    picture.yuv2rgb(pixels, row, format, false);
    return picture_bitmap_ok;
}

int32_t picture_to_bitmap(const yuv_r& picture, EBitmapFormat format, bitmap_r& out) {
    out.forget();
    if (!picture.valid()) return picture_bitmap_bad_argument;
    // Check what needs no bitmap first, so a bad argument creates nothing.
    const int32_t w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0 || bitmap_row_size(format, w) < 0) return picture_bitmap_bad_argument;
    bitmap_r made(bio_new);
    if (made.get() == nullptr) return picture_bitmap_no_memory;
    // Both classes belong to this module: convert straight into the bitmap's file image.
    const int32_t result = picture_to_bitmap(*static_cast<const yuv_t*>(picture.get()), format,
                                             *static_cast<bitmap_t*>(made.get()));
    if (result != picture_bitmap_ok) {
        made.reset();
        return result;
    }
    out = made;
    return picture_bitmap_ok;
}

}  // namespace kx
