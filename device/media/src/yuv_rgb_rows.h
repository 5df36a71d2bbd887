#pragma once
// Vector kernels of the YUV to RGB conversion. Each converts the leading whole vector steps of one
// row pair (two luma rows sharing a chroma row) and returns how many 2 x 2 blocks it did; the
// table-driven loop finishes the rest. They compute exactly what the tables give: the chroma
// terms by fixed-point multiplies that truncate toward zero like the tables (checked for every
// sample when the program is compiled), the clamping of the packing tables by saturation.
#include <cstdint>

namespace kx::yuv_rows {

struct row_pair_t {
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* u;
    const uint8_t* v;
    uint8_t* d0;
    uint8_t* d1;
};

using row_fn = int (*)(const row_pair_t& rows, int blocks);

// Multipliers (16.16 or 17.15 fixed point) for the magnitude of a chroma sample minus 128: the
// term is sign * ((|d| << shift) * multiplier >> 16).
struct chroma_coefficient {
    double factor;
    uint16_t multiplier;
    int shift;
};
inline constexpr chroma_coefficient cb_to_blue{1.772, 58063, 1};
inline constexpr chroma_coefficient cb_to_green{0.34414, 22551, 0};
inline constexpr chroma_coefficient cr_to_green{0.71414, 46735, 0};
inline constexpr chroma_coefficient cr_to_red{1.402, 45940, 1};

constexpr int fixed_point_term(const chroma_coefficient& c, int d) {
    const int magnitude = d < 0 ? -d : d;
    const int t =
        static_cast<int>((static_cast<uint32_t>(magnitude << c.shift) * c.multiplier) >> 16);
    return d < 0 ? -t : t;
}

constexpr bool fixed_point_matches_table(const chroma_coefficient& c) {
    for (int i = 0; i < 256; ++i)
        if (fixed_point_term(c, i - 128) != static_cast<int>(c.factor * (i - 128))) return false;
    return true;
}
static_assert(fixed_point_matches_table(cb_to_blue));
static_assert(fixed_point_matches_table(cb_to_green));
static_assert(fixed_point_matches_table(cr_to_green));
static_assert(fixed_point_matches_table(cr_to_red));

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#define KX_YUV_ROWS_X86 1
int rgb32_sse2(const row_pair_t& rows, int blocks);
int rgb565_sse2(const row_pair_t& rows, int blocks);
int rgb32_avx2(const row_pair_t& rows, int blocks);
int rgb565_avx2(const row_pair_t& rows, int blocks);
bool cpu_has_avx2();
#endif

}  // namespace kx::yuv_rows
