#pragma once
// Table-driven YUV 4:2:0 to packed RGB conversion. The tables are computed at compile time, so
// they are read-only for the life of the process and conversions may run on several threads.
#include <cstddef>
#include <cstdint>

#include "api/picture_records.h"

namespace kx {

// The planes a conversion reads. Each chroma plane is addressed with its own stride.
struct yuv_planes_view {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t y_stride = 0;
    int32_t u_stride = 0;
    int32_t v_stride = 0;
};

class yuv_rgb_converter {
public:
    // Packed layouts a converter writes; the process uses only rgb565 and rgb32.
    enum layout_t : int32_t { rgb565 = 1, rgb555 = 2, rgb32 = 3, rgb24 = 4 };

    // How the rows are converted. Every kernel writes exactly what the tables give; the vector
    // ones serve rgb32 and rgb565 (other layouts always use the tables).
    enum class kernel_t { tables, sse2, avx2 };

    constexpr explicit yuv_rgb_converter(int32_t layout);

    // The fastest kernel this machine runs (chosen once), and whether it can run a given one.
    static kernel_t best_kernel();
    static bool kernel_available(kernel_t kernel);

    int32_t layout() const { return layout_; }
    int32_t bytes_per_pixel() const { return bytes_per_pixel_; }

    // Converts every whole 2 x 2 block of the picture into dst (an odd last row or column is not
    // written). Not transposed: picture row r starts at dst + r * pitch. Transposed (turned a
    // quarter clockwise, so dst is height pixels wide and width rows tall): the pixel of row r,
    // column c lands at row c, column height - 1 - r. Does nothing without planes or dst.
    void convert(const yuv_planes_view& src, uint8_t* dst, ptrdiff_t pitch, bool transposed) const;
    // The same with a chosen kernel; one this machine cannot run falls back to the tables.
    void convert(const yuv_planes_view& src, uint8_t* dst, ptrdiff_t pitch, bool transposed,
                 kernel_t kernel) const;

    // One pixel through the tables, as convert() computes it.
    uint32_t pixel(int y, int u, int v) const;

    // The coefficient tables, indexed by a chroma sample 0..255.
    int32_t cb_to_blue(int i) const { return cb_to_blue_[i]; }
    int32_t cb_to_green(int i) const { return cb_to_green_[i]; }
    int32_t cr_to_green(int i) const { return cr_to_green_[i]; }
    int32_t cr_to_red(int i) const { return cr_to_red_[i]; }

    // The converter for a bitmap format: 1 to 3 share the 32-bit one, 4 is RGB565; null otherwise.
    static const yuv_rgb_converter* for_bitmap_format(EBitmapFormat format);

private:
    static constexpr int pack_bias = 256;  // packing tables cover -256 .. 511
    static constexpr int pack_size = 768;

    template <int Bpp>
    void convert_rows(const yuv_planes_view& src, uint8_t* dst, ptrdiff_t pitch,
                      kernel_t kernel) const;
    void convert_transposed(const yuv_planes_view& src, uint8_t* dst, ptrdiff_t pitch) const;

    int32_t layout_ = 0;
    int32_t bytes_per_pixel_ = 0;
    int32_t cb_to_blue_[256] = {};
    int32_t cb_to_green_[256] = {};
    int32_t cr_to_green_[256] = {};
    int32_t cr_to_red_[256] = {};
    uint32_t red_[pack_size] = {};
    uint32_t green_[pack_size] = {};
    uint32_t blue_[pack_size] = {};
};

constexpr yuv_rgb_converter::yuv_rgb_converter(int32_t layout) : layout_(layout) {
    switch (layout) {
        case rgb565:
        case rgb555:
            bytes_per_pixel_ = 2;
            break;
        case rgb32:
            bytes_per_pixel_ = 4;
            break;
        case rgb24:
            bytes_per_pixel_ = 3;
            break;
        default:
            bytes_per_pixel_ = 0;
            break;
    }
    for (int i = 0; i < 256; ++i) {
        // int() truncates toward zero, as the conversion has always done.
        cb_to_blue_[i] = static_cast<int32_t>(1.772 * (i - 128));
        cb_to_green_[i] = static_cast<int32_t>(0.34414 * (i - 128));
        cr_to_green_[i] = static_cast<int32_t>(0.71414 * (i - 128));
        cr_to_red_[i] = static_cast<int32_t>(1.402 * (i - 128));
    }
    uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
    switch (layout) {
        case rgb565:
            red_mask = 0xF800, green_mask = 0x7E0, blue_mask = 0x1F;
            break;
        case rgb555:
            red_mask = 0x7C00, green_mask = 0x3E0, blue_mask = 0x1F;
            break;
        case rgb32:
        case rgb24:
            red_mask = 0xFF0000, green_mask = 0xFF00, blue_mask = 0xFF;
            break;
        default:
            break;
    }
    for (int k = 0; k < pack_size; ++k) {
        const int v = k - pack_bias;
        if (v < 0) {
            red_[k] = green_[k] = blue_[k] = 0;
            continue;
        }
        if (v > 255) {
            red_[k] = red_mask, green_[k] = green_mask, blue_[k] = blue_mask;
            continue;
        }
        const uint32_t u = static_cast<uint32_t>(v);
        switch (layout) {
            case rgb565:
                red_[k] = (u & 0xF8) << 8, green_[k] = (u & 0xFC) << 3, blue_[k] = u >> 3;
                break;
            case rgb555:
                red_[k] = (u & 0xF8) << 7, green_[k] = (u & 0xF8) << 2, blue_[k] = u >> 3;
                break;
            case rgb32:
            case rgb24:
                red_[k] = u << 16, green_[k] = u << 8, blue_[k] = u;
                break;
            default:
                break;
        }
    }
}

}  // namespace kx
