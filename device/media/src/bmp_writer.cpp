/*
 * Works out the layout of a top-down BMP file and writes its headers; the pixel rows are left to
 * the caller. make_layout() comes first, as write_headers() relies on its sizes and offset.
 */
#include "media/bmp_writer.h"

#include <cstring>

#include "media/kxv_format.h"

namespace bmp {

bool make_layout(int32_t width, int32_t height, int32_t format, layout_t& out) {
    if (format < 1 || format > 4 || width <= 0 || height <= 0) return false;
    const bool rgb565 = format == 4;
    // BMP rows end on a multiple of four bytes: three RGB565 pixels take 6 bytes, and (6 + 3) & ~3
    // gives 8. Rows of 32-bit pixels fit already.
    const uint64_t row = rgb565 ? (uint64_t(width) * 2 + 3) & ~uint64_t(3) : uint64_t(width) * 4;
    const uint64_t image = row * uint64_t(height);
    const uint64_t offset = k_file_header_size + k_info_header_size + (rgb565 ? k_masks_size : 0);
    // Checked in 64 bits, before the casts below could cut anything off.
    if (offset + image > 0x7FFFFFFFu) return false;
    out.row_size = uint32_t(row);
    out.image_size = uint32_t(image);
    out.pixel_offset = uint32_t(offset);
    out.file_size = uint32_t(offset + image);
    out.masks = rgb565;
    return true;
}

void write_headers(const layout_t& layout, int32_t width, int32_t height, unsigned char* out) {
    // Clears the headers alone, up to the first pixel; fields not set below stay zero.
    std::memset(out, 0, layout.pixel_offset);
    out[0] = 'B';
    out[1] = 'M';
    kxv::store_u32(out + 2, layout.file_size);
    kxv::store_u32(out + 10, layout.pixel_offset);
    unsigned char* info = out + k_file_header_size;
    kxv::store_u32(info + 0, uint32_t(k_info_header_size));
    kxv::store_u32(info + 4, uint32_t(width));
    kxv::store_u32(info + 8, uint32_t(-height));      // negative: the first row is the top row
    info[12] = 1;                                     // planes
    info[14] = layout.masks ? 16 : 32;                // bits per pixel
    kxv::store_u32(info + 16, layout.masks ? 3 : 0);  // bit fields or none
    kxv::store_u32(info + 20, layout.image_size);
    if (layout.masks) {
        kxv::store_u32(info + 40, 0xF800);
        kxv::store_u32(info + 44, 0x07E0);
        kxv::store_u32(info + 48, 0x001F);
    }
}

}  // namespace bmp
