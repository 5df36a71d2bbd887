#pragma once
// Helpers shared by the picture tests: planes built from functions, and the conversion written
// out plainly from its definition, to check the table-driven converter against.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "media/yuv.h"

namespace kx::test {

// Three planes with their own strides; padding bytes hold `pad` so reads past a row show up.
struct planes_t {
    int width = 0, height = 0;
    int y_stride = 0, u_stride = 0, v_stride = 0;
    std::vector<uint8_t> y, u, v;

    planes_t(int w, int h, int ys, int us, int vs, uint8_t pad = 0xEE)
        : width(w),
          height(h),
          y_stride(ys),
          u_stride(us),
          v_stride(vs),
          y(static_cast<size_t>(ys) * h, pad),
          u(static_cast<size_t>(us) * ((h + 1) / 2), pad),
          v(static_cast<size_t>(vs) * ((h + 1) / 2), pad) {}

    void fill(const std::function<uint8_t(int, int)>& fy,
              const std::function<uint8_t(int, int)>& fu,
              const std::function<uint8_t(int, int)>& fv) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) y[r * y_stride + c] = fy(r, c);
        for (int r = 0; r < (height + 1) / 2; ++r)
            for (int c = 0; c < (width + 1) / 2; ++c) {
                u[r * u_stride + c] = fu(r, c);
                v[r * v_stride + c] = fv(r, c);
            }
    }

    uint8_t Y(int r, int c) const { return y[r * y_stride + c]; }
    uint8_t U(int r, int c) const { return u[(r / 2) * u_stride + c / 2]; }
    uint8_t V(int r, int c) const { return v[(r / 2) * v_stride + c / 2]; }

    void refer(yuv_t& pic) {
        pic.refer_data(width, height, y_stride, u_stride, v_stride, y.data(), u.data(), v.data());
    }
};

// The conversion by its definition: truncated coefficients, clamped channels.
struct rgb_t {
    int r, g, b;
};

inline rgb_t reference_rgb(int y, int u, int v) {
    const int cb_b = static_cast<int>(1.772 * (u - 128));
    const int cb_g = static_cast<int>(0.34414 * (u - 128));
    const int cr_g = static_cast<int>(0.71414 * (v - 128));
    const int cr_r = static_cast<int>(1.402 * (v - 128));
    auto clamp = [](int x) { return std::clamp(x, 0, 255); };
    return {clamp(y + cr_r), clamp(y - cb_g - cr_g), clamp(y + cb_b)};
}

inline uint32_t reference_rgb32(int y, int u, int v) {
    const rgb_t c = reference_rgb(y, u, v);
    return static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

inline uint16_t reference_rgb565(int y, int u, int v) {
    const rgb_t c = reference_rgb(y, u, v);
    return static_cast<uint16_t>((c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3);
}

// Reads a field of a packed record by value (gtest would bind a misaligned reference to it).
template <class T>
constexpr T value_of(T v) {
    return v;
}

inline uint32_t load_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint16_t load_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace kx::test
