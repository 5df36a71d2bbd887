#pragma once
// Layout of the Windows bitmap files that snapshots are written as: rows top-down, 32 bits per
// pixel (formats 1, 2, 3) or RGB565 with bit-field masks (format 4).
#include <cstddef>
#include <cstdint>

namespace bmp {

inline constexpr size_t k_file_header_size = 14;
inline constexpr size_t k_info_header_size = 40;
inline constexpr size_t k_masks_size = 12;

struct layout_t {
    uint32_t row_size;      // bytes per row: width x 4, or width x 2 rounded up to 4
    uint32_t image_size;    // row size x height
    uint32_t pixel_offset;  // 54, or 66 with the masks
    uint32_t file_size;     // pixel offset + image size
    bool masks;             // RGB565: three colour masks follow the info header
};

// False for a format outside 1 to 4, a size of 0 or below, or a file beyond 2 GiB.
bool make_layout(int32_t width, int32_t height, int32_t format, layout_t& out);

// Writes the file header, the info header (height negative: rows top-down) and, for RGB565,
// the masks into `out`, which holds `layout.pixel_offset` bytes.
void write_headers(const layout_t& layout, int32_t width, int32_t height, unsigned char* out);

}  // namespace bmp
