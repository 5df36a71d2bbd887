/*
 * Converts planar YUV pictures, one U and one V sample per 2 x 2 block of luma, into packed RGB
 * rows, upright or turned by 90 degrees. for_bitmap_format picks a shared converter, and convert
 * checks the pointers before choosing a path. Upright pictures go through convert_rows, where a
 * vector kernel may do the leading blocks of a row pair and the lookup tables do the rest; turned
 * ones go through pixel for each sample. The conversion methods are const and only read the
 * tables, so one converter can serve several threads.
 */
#include "media/yuv_rgb_converter.h"

#include <cstring>

#include "yuv_rgb_rows.h"

namespace kx {
namespace {

// The two converters the process uses, built by the compiler: 32 bits per pixel for the bitmap
// formats 1 to 3 and RGB565 for format 4.
constexpr yuv_rgb_converter converter_rgb32{yuv_rgb_converter::rgb32};
constexpr yuv_rgb_converter converter_rgb565{yuv_rgb_converter::rgb565};

// Copies by memcpy because a row may start at an address that is not a multiple of 4.
inline void store_u32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

inline void store_pixel(uint8_t* p, uint32_t px, int bpp) {
    switch (bpp) {
        case 2: {
            const uint16_t h = static_cast<uint16_t>(px);
            std::memcpy(p, &h, 2);
            break;
        }
        // Writes exactly three bytes: a 4-byte store would spill into the next pixel, or past the
        // row's end at the last one.
        case 3:
            p[0] = static_cast<uint8_t>(px);
            p[1] = static_cast<uint8_t>(px >> 8);
            p[2] = static_cast<uint8_t>(px >> 16);
            break;
        default:
            store_u32(p, px);
            break;
    }
}

bool has_planes(const yuv_planes_view& s) {
    return s.y != nullptr && s.u != nullptr && s.v != nullptr;
}

// The vector rows for a layout and kernel; null where only the tables serve.
yuv_rows::row_fn vector_rows(int32_t layout, yuv_rgb_converter::kernel_t kernel) {
#ifdef KX_YUV_ROWS_X86
    using kernel_t = yuv_rgb_converter::kernel_t;
    // A kernel that this build or CPU lacks yields null, so asking for it falls back to the
    // tables.
    if (!yuv_rgb_converter::kernel_available(kernel)) return nullptr;
    const bool avx2 = kernel == kernel_t::avx2;
    // The tables kernel is mapped to 0, which must equal neither layout constant, so that it lands
    // in default.
    switch (kernel == kernel_t::tables ? 0 : layout) {
        case yuv_rgb_converter::rgb32:
            return avx2 ? yuv_rows::rgb32_avx2 : yuv_rows::rgb32_sse2;
        case yuv_rgb_converter::rgb565:
            return avx2 ? yuv_rows::rgb565_avx2 : yuv_rows::rgb565_sse2;
        default:
            return nullptr;
    }
#else
    (void)layout, (void)kernel;
    return nullptr;
#endif
}

}  // namespace

// The result points to a constant with static lifetime, so callers must not free it; an unlisted
// format gives null, which callers must check.
const yuv_rgb_converter* yuv_rgb_converter::for_bitmap_format(EBitmapFormat format) {
    switch (format) {
        case BITMAP_FORMAT_RGB32:
        case BITMAP_FORMAT_RGB32_B:
        case BITMAP_FORMAT_RGB32_C:
            return &converter_rgb32;
        case BITMAP_FORMAT_RGB565:
            return &converter_rgb565;
        default:
            return nullptr;
    }
}

bool yuv_rgb_converter::kernel_available(kernel_t kernel) {
    switch (kernel) {
        case kernel_t::tables:
            return true;
#ifdef KX_YUV_ROWS_X86
        case kernel_t::sse2:
            return true;
        case kernel_t::avx2: {
            // The CPU is asked once, on the first call; later calls reuse the answer.
            static const bool has_avx2 = yuv_rows::cpu_has_avx2();
            return has_avx2;
        }
#endif
        default:
            return false;
    }
}

yuv_rgb_converter::kernel_t yuv_rgb_converter::best_kernel() {
    static const kernel_t best = kernel_available(kernel_t::avx2)   ? kernel_t::avx2
                                 : kernel_available(kernel_t::sse2) ? kernel_t::sse2
                                                                    : kernel_t::tables;
    return best;
}

// Chroma terms can push an index below zero, so pack_bias shifts it into the table: with y = 0 and
// a blue term of -226, blue_ is read at pack_bias - 226. The plain sum forms a pixel only while
// the three tables fill separate bits.
uint32_t yuv_rgb_converter::pixel(int y, int u, int v) const {
    const int cb_b = cb_to_blue_[u], cb_g = cb_to_green_[u];
    const int cr_g = cr_to_green_[v], cr_r = cr_to_red_[v];
    return red_[y + cr_r + pack_bias] + green_[y - cb_g - cr_g + pack_bias] +
           blue_[y + cb_b + pack_bias];
}

template <int Bpp>
void yuv_rgb_converter::convert_rows(const yuv_planes_view& s, uint8_t* dst, ptrdiff_t pitch,
                                     kernel_t kernel) const {
    const yuv_rows::row_fn rows = vector_rows(layout_, kernel);
    // Halving drops an odd last row or column: a height of 5 gives 2 block rows, and the fifth
    // output row is left as it was.
    const int blocks_down = s.height / 2, blocks_across = s.width / 2;
    // Moving the pointers by pack_bias once lets the inner loop index them with negative values
    // directly.
    const uint32_t* red = red_ + pack_bias;
    const uint32_t* green = green_ + pack_bias;
    const uint32_t* blue = blue_ + pack_bias;
    for (int i = 0; i < blocks_down; ++i) {
        const uint8_t* y0 = s.y + static_cast<ptrdiff_t>(2 * i) * s.y_stride;
        const uint8_t* y1 = y0 + s.y_stride;
        const uint8_t* up = s.u + static_cast<ptrdiff_t>(i) * s.u_stride;
        const uint8_t* vp = s.v + static_cast<ptrdiff_t>(i) * s.v_stride;
        uint8_t* d0 = dst + static_cast<ptrdiff_t>(2 * i) * pitch;
        uint8_t* d1 = d0 + pitch;
        // The vector rows take whole steps; the tables finish the row.
        const int done = rows != nullptr ? rows({y0, y1, up, vp, d0, d1}, blocks_across) : 0;
        // For a width of 50 there are 25 blocks: AVX2 does 16 and leaves 9 to this loop, SSE2 does
        // 24 and leaves 1.
        for (int j = done; j < blocks_across; ++j) {
            // One lookup of the chroma terms per 2 x 2 block; clamping lives in the packing tables.
            const int cb_b = cb_to_blue_[up[j]], cb_g = cb_to_green_[up[j]];
            const int cr_g = cr_to_green_[vp[j]], cr_r = cr_to_red_[vp[j]];
            const int g = cb_g + cr_g;
            auto px = [&](int y) { return red[y + cr_r] + green[y - g] + blue[y + cb_b]; };
            const uint32_t p00 = px(y0[2 * j]), p01 = px(y0[2 * j + 1]);
            const uint32_t p10 = px(y1[2 * j]), p11 = px(y1[2 * j + 1]);
            uint8_t* o0 = d0 + 2 * j * Bpp;
            uint8_t* o1 = d1 + 2 * j * Bpp;
            if constexpr (Bpp == 2) {
                // Both pixels go out in one store. The left one sits in the low half, which comes
                // first in little-endian memory, and must fit 16 bits or it would corrupt its
                // neighbour.
                store_u32(o0, p00 | (p01 << 16));
                store_u32(o1, p10 | (p11 << 16));
            } else if constexpr (Bpp == 4) {
                store_u32(o0, p00), store_u32(o0 + 4, p01);
                store_u32(o1, p10), store_u32(o1 + 4, p11);
            } else {
                store_pixel(o0, p00, 3), store_pixel(o0 + 3, p01, 3);
                store_pixel(o1, p10, 3), store_pixel(o1 + 3, p11, 3);
            }
        }
    }
}

void yuv_rgb_converter::convert_transposed(const yuv_planes_view& s, uint8_t* dst,
                                           ptrdiff_t pitch) const {
    const int rows = s.height / 2 * 2, cols = s.width / 2 * 2;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* yp = s.y + static_cast<ptrdiff_t>(r) * s.y_stride;
        const uint8_t* up = s.u + static_cast<ptrdiff_t>(r / 2) * s.u_stride;
        const uint8_t* vp = s.v + static_cast<ptrdiff_t>(r / 2) * s.v_stride;
        for (int c = 0; c < cols; ++c) {
            // Source row r becomes output column height - 1 - r, a clockwise quarter turn: in a 4
            // x 2 picture the top left pixel lands in row 0, column 1. The output therefore needs
            // cols rows of height pixels each. With an odd height, column 0 stays unwritten.
            uint8_t* o = dst + static_cast<ptrdiff_t>(c) * pitch +
                         static_cast<ptrdiff_t>(s.height - 1 - r) * bytes_per_pixel_;
            store_pixel(o, pixel(yp[c], up[c / 2], vp[c / 2]), bytes_per_pixel_);
        }
    }
}

void yuv_rgb_converter::convert(const yuv_planes_view& src, uint8_t* dst, ptrdiff_t pitch,
                                bool transposed) const {
    convert(src, dst, pitch, transposed, best_kernel());
}

void yuv_rgb_converter::convert(const yuv_planes_view& src, uint8_t* dst, ptrdiff_t pitch,
                                bool transposed, kernel_t kernel) const {
    // Returns without touching dst. Sizes, strides and pitch are not checked here, so the caller
    // must make them match the buffers.
    if (dst == nullptr || !has_planes(src) || bytes_per_pixel_ == 0) return;
    // The turned path has no vector form, so kernel is ignored here.
    if (transposed) return convert_transposed(src, dst, pitch);
    switch (bytes_per_pixel_) {
        case 2:
            return convert_rows<2>(src, dst, pitch, kernel);
        case 3:
            return convert_rows<3>(src, dst, pitch, kernel);
        default:
            return convert_rows<4>(src, dst, pitch, kernel);
    }
}

}  // namespace kx
