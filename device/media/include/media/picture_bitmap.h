#pragma once
// Turning a decoded picture into a bitmap (what snapshots are made of).
#include <cstdint>

#include "api/picture_records.h"
#include "media/bitmap.h"
#include "media/bitmap_handle.h"
#include "media/yuv.h"
#include "media/yuv_handle.h"

namespace kx {

// Results, as the call interface returns them.
inline constexpr int32_t picture_bitmap_ok = 0;
inline constexpr int32_t picture_bitmap_bad_argument = 0x1000003;
inline constexpr int32_t picture_bitmap_no_memory = 0x1000002;

// Bytes per pixel row of a bitmap: width * 4 for the 32-bit formats, width * 2 rounded up to a
// multiple of 4 for RGB565; -1 for another format or a negative width.
int64_t bitmap_row_size(EBitmapFormat format, int32_t width);

// The info header of a top-down bitmap of the given size (masks only for RGB565); false for a
// format outside 1 to 4, a size that is not positive or pixel rows past 2 GiB.
bool bitmap_header_for(EBitmapFormat format, int32_t width, int32_t height,
                       KX_BITMAPINFOHEADER_EX& out);

// Converts the picture into `out` with rows top-down. The pixel rows start zeroed, so the
// column and row that an odd size leaves unconverted are black, never stale memory.
// picture_bitmap_bad_argument: a width or height below 1, a format outside 1 to 4;
// picture_bitmap_no_memory: a bitmap too large for its 32-bit sizes, or no memory.
int32_t picture_to_bitmap(const yuv_t& picture, EBitmapFormat format, bitmap_t& out);

// The same through the handles: on success `out` holds a new bitmap (one reference, the
// caller's); on failure it is left empty. An empty picture handle is picture_bitmap_bad_argument,
// a bitmap that cannot be made picture_bitmap_no_memory.
int32_t picture_to_bitmap(const yuv_r& picture, EBitmapFormat format, bitmap_r& out);

}  // namespace kx
