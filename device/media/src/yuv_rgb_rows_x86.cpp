// SSE2 (always there on x86-64) and AVX2 (chosen at run time) forms of the conversion rows. All
// arithmetic is on 16-bit lanes: luma plus or minus the chroma terms stays within -256..511.
#include "yuv_rgb_rows.h"

#ifdef KX_YUV_ROWS_X86
#include <immintrin.h>

namespace kx::yuv_rows {
namespace {

// ---- SSE2: 16 pixels of each row (8 blocks) per step.

struct terms128 {
    // Signed 16-bit lanes; red and blue are added to luma, green is subtracted.
    __m128i red, green, blue;  // per chroma sample: cr_r, cb_g + cr_g, cb_b
};

// Sign of d (all ones when negative) and its magnitude.
inline void split_sign(__m128i d, __m128i& sign, __m128i& magnitude) {
    sign = _mm_srai_epi16(d, 15);
    // Flipping the bits and subtracting -1 negates a negative lane, while a sign of 0 leaves the
    // lane alone: -5 becomes 4, then 5.
    magnitude = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
}

// Multiplies the magnitude and puts the sign back afterwards, so the result truncates toward zero
// as the tables do. For blue with d = -100, 200 * 58063 >> 16 is 177, giving -177; shifting a
// signed product would round down to -178.
template <int Shift>
inline __m128i term(__m128i magnitude, __m128i sign, uint16_t multiplier) {
    // The multiply must be the unsigned one: 58063 does not fit a signed 16-bit lane, and the cast
    // to short only carries its bits.
    const __m128i t = _mm_mulhi_epu16(_mm_slli_epi16(magnitude, Shift),
                                      _mm_set1_epi16(static_cast<short>(multiplier)));
    return _mm_sub_epi16(_mm_xor_si128(t, sign), sign);
}

// The chroma terms of 8 blocks, from 8 U and 8 V samples.
inline terms128 chroma_terms(const uint8_t* u, const uint8_t* v) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    // Loads exactly 8 bytes, so nothing past the 8 blocks is read; the lanes then hold -128..127.
    const __m128i du = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), bias);
    const __m128i dv = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), bias);
    __m128i su, mu, sv, mv;
    split_sign(du, su, mu);
    split_sign(dv, sv, mv);
    terms128 t;
    t.blue = term<cb_to_blue.shift>(mu, su, cb_to_blue.multiplier);
    // Both green parts are truncated separately before they are added, as in the table loop;
    // truncating their sum could differ by one. The total lies within -135..133.
    t.green = _mm_add_epi16(term<cb_to_green.shift>(mu, su, cb_to_green.multiplier),
                            term<cr_to_green.shift>(mv, sv, cr_to_green.multiplier));
    t.red = term<cr_to_red.shift>(mv, sv, cr_to_red.multiplier);
    return t;
}

// Each block's terms for its two pixels: lanes 0..7 of the first half, 8..15 of the second.
inline void widen(const terms128& t, terms128& lo, terms128& hi) {
    // Doubling each lane gives t0 t0 t1 t1 and so on, so block k serves pixels 2k and 2k + 1.
    lo = {_mm_unpacklo_epi16(t.red, t.red), _mm_unpacklo_epi16(t.green, t.green),
          _mm_unpacklo_epi16(t.blue, t.blue)};
    hi = {_mm_unpackhi_epi16(t.red, t.red), _mm_unpackhi_epi16(t.green, t.green),
          _mm_unpackhi_epi16(t.blue, t.blue)};
}

// Clamped channels of 16 pixels as bytes.
struct channels128 {
    __m128i r, g, b;
};

inline channels128 pixels(const uint8_t* y, const terms128& lo, const terms128& hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i y_lo = _mm_unpacklo_epi8(luma, zero), y_hi = _mm_unpackhi_epi8(luma, zero);
    // The pack reads lanes as signed and saturates to 0..255, so 255 + 225 = 480 becomes 255 and 0
    // - 226 becomes 0. Low half first restores the pixel order that the unpacking split.
    return {_mm_packus_epi16(_mm_add_epi16(y_lo, lo.red), _mm_add_epi16(y_hi, hi.red)),
            _mm_packus_epi16(_mm_sub_epi16(y_lo, lo.green), _mm_sub_epi16(y_hi, hi.green)),
            _mm_packus_epi16(_mm_add_epi16(y_lo, lo.blue), _mm_add_epi16(y_hi, hi.blue))};
}

// Bytes blue, green, red, 0 per pixel.
inline void store_rgb32(uint8_t* d, const channels128& c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg_lo = _mm_unpacklo_epi8(c.b, c.g), bg_hi = _mm_unpackhi_epi8(c.b, c.g);
    const __m128i r0_lo = _mm_unpacklo_epi8(c.r, zero), r0_hi = _mm_unpackhi_epi8(c.r, zero);
    auto* out = reinterpret_cast<__m128i*>(d);
    // Pairing the blue-green words with the red-zero words yields four finished pixels per store,
    // 64 bytes in all; the stores accept any alignment.
    _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(bg_lo, r0_lo));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bg_lo, r0_lo));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bg_hi, r0_hi));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bg_hi, r0_hi));
}

// Expects lanes of 0..255 and keeps the top 5, 6 and 5 bits. Blue needs no mask because nothing
// lies above its byte. For r = 255, g = 128, b = 64 the parts are 0xF800, 0x0400 and 0x0008,
// together 0xFC08.
inline __m128i pack565(__m128i r, __m128i g, __m128i b) {
    const __m128i red =
        _mm_and_si128(_mm_slli_epi16(r, 8), _mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i green = _mm_and_si128(_mm_slli_epi16(g, 3), _mm_set1_epi16(0x07E0));
    return _mm_or_si128(_mm_or_si128(red, green), _mm_srli_epi16(b, 3));
}

inline void store_rgb565(uint8_t* d, const channels128& c) {
    const __m128i zero = _mm_setzero_si128();
    auto* out = reinterpret_cast<__m128i*>(d);
    // The channels are widened back to 16 bits because a finished pixel fills a whole lane.
    _mm_storeu_si128(out + 0, pack565(_mm_unpacklo_epi8(c.r, zero), _mm_unpacklo_epi8(c.g, zero),
                                      _mm_unpacklo_epi8(c.b, zero)));
    _mm_storeu_si128(out + 1, pack565(_mm_unpackhi_epi8(c.r, zero), _mm_unpackhi_epi8(c.g, zero),
                                      _mm_unpackhi_epi8(c.b, zero)));
}

template <int Bpp>
inline int rows_sse2(const row_pair_t& p, int blocks) {
    // Only whole steps are done, so no load or store passes the given blocks; fewer than 8 blocks
    // return 0.
    const int steps = blocks / 8;
    for (int s = 0; s < steps; ++s) {
        // j counts blocks: it indexes chroma directly, luma by 2 * j, and output by 2 * j pixels
        // times the pixel size. Step 1 starts at chroma 8, luma 16 and byte 64 of an RGB32 row.
        const int j = s * 8;
        terms128 lo, hi;
        // Both luma rows share these terms, so they are computed once per step.
        widen(chroma_terms(p.u + j, p.v + j), lo, hi);
        const channels128 c0 = pixels(p.y0 + 2 * j, lo, hi);
        const channels128 c1 = pixels(p.y1 + 2 * j, lo, hi);
        if constexpr (Bpp == 4) {
            store_rgb32(p.d0 + 2 * j * 4, c0);
            store_rgb32(p.d1 + 2 * j * 4, c1);
        } else {
            store_rgb565(p.d0 + 2 * j * 2, c0);
            store_rgb565(p.d1 + 2 * j * 2, c1);
        }
    }
    return steps * 8;
}

// ---- AVX2: 32 pixels of each row (16 blocks) per step; channels stay clamped 16-bit lanes so
// that only the final interleave crosses the 128-bit halves.

#define KX_AVX2 __attribute__((target("avx2")))

struct terms256 {
    __m256i red, green, blue;
};

// Same arithmetic as the 128-bit term. Every helper carries the AVX2 target attribute, since the
// compiler accepts these intrinsics only in functions built for that target.
template <int Shift>
KX_AVX2 inline __m256i term(__m256i magnitude, __m256i sign, uint16_t multiplier) {
    const __m256i t = _mm256_mulhi_epu16(_mm256_slli_epi16(magnitude, Shift),
                                         _mm256_set1_epi16(static_cast<short>(multiplier)));
    return _mm256_sub_epi16(_mm256_xor_si256(t, sign), sign);
}

KX_AVX2 inline terms256 chroma_terms_avx2(const uint8_t* u, const uint8_t* v) {
    const __m256i bias = _mm256_set1_epi16(128);
    // This widening keeps the 16 samples in order across the whole register, whereas a 256-bit
    // unpack would work on each half separately.
    const __m256i du = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), bias);
    const __m256i dv = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), bias);
    const __m256i su = _mm256_srai_epi16(du, 15), sv = _mm256_srai_epi16(dv, 15);
    const __m256i mu = _mm256_abs_epi16(du), mv = _mm256_abs_epi16(dv);
    terms256 t;
    t.blue = term<cb_to_blue.shift>(mu, su, cb_to_blue.multiplier);
    t.green = _mm256_add_epi16(term<cb_to_green.shift>(mu, su, cb_to_green.multiplier),
                               term<cr_to_green.shift>(mv, sv, cr_to_green.multiplier));
    t.red = term<cr_to_red.shift>(mv, sv, cr_to_red.multiplier);
    return t;
}

// Sample k's term for pixels 2k and 2k + 1: the first 16 pixels in `first`, the next in `second`.
KX_AVX2 inline void widen(__m256i t, __m256i& first, __m256i& second) {
    // Unpacking stays inside each 128-bit half: lo holds samples 0-3 and 8-11 doubled, hi holds
    // 4-7 and 12-15. The permutes join the low halves into samples 0-7 and the high halves into
    // 8-15.
    const __m256i lo = _mm256_unpacklo_epi16(t, t), hi = _mm256_unpackhi_epi16(t, t);
    first = _mm256_permute2x128_si256(lo, hi, 0x20);
    second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// The comparisons are signed, so negative sums become 0 rather than 255.
KX_AVX2 inline __m256i clamp255(__m256i x) {
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// 16 pixels of luma with their terms, stored in the layout of Bpp.
template <int Bpp>
KX_AVX2 inline void pixels_avx2(const uint8_t* y, __m256i red, __m256i green, __m256i blue,
                                uint8_t* d) {
    const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    const __m256i r = clamp255(_mm256_add_epi16(luma, red));
    const __m256i g = clamp255(_mm256_sub_epi16(luma, green));
    const __m256i b = clamp255(_mm256_add_epi16(luma, blue));
    auto* out = reinterpret_cast<__m256i*>(d);
    if constexpr (Bpp == 4) {
        // The shifts and ors here rely on clamped lanes: a stray bit above 255 in blue would mix
        // into green, and one in red would fill the byte that must be 0.
        const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
        const __m256i lo = _mm256_unpacklo_epi16(bg, r), hi = _mm256_unpackhi_epi16(bg, r);
        // The same halves problem as in widen: without the permutes, pixels 8-11 would be stored
        // ahead of 4-7.
        _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    } else {
        // Same masks as pack565. The lanes never left pixel order, so one 32-byte store finishes
        // the 16 pixels.
        const __m256i rr = _mm256_and_si256(_mm256_slli_epi16(r, 8),
                                            _mm256_set1_epi16(static_cast<short>(0xF800)));
        const __m256i gg = _mm256_and_si256(_mm256_slli_epi16(g, 3), _mm256_set1_epi16(0x07E0));
        _mm256_storeu_si256(out, _mm256_or_si256(_mm256_or_si256(rr, gg), _mm256_srli_epi16(b, 3)));
    }
}

template <int Bpp>
KX_AVX2 int rows_avx2(const row_pair_t& p, int blocks) {
    // A row with fewer than 16 blocks returns 0 and is left entirely to the caller's table loop,
    // not to the SSE2 form.
    const int steps = blocks / 16;
    for (int s = 0; s < steps; ++s) {
        const int j = s * 16;
        const terms256 t = chroma_terms_avx2(p.u + j, p.v + j);
        __m256i r[2], g[2], b[2];
        widen(t.red, r[0], r[1]);
        widen(t.green, g[0], g[1]);
        widen(t.blue, b[0], b[1]);
        // Half 0 takes the terms of blocks j to j + 7, half 1 those of j + 8 to j + 15.
        for (int half = 0; half < 2; ++half) {
            const int x = 2 * j + 16 * half;  // first pixel of these 16
            pixels_avx2<Bpp>(p.y0 + x, r[half], g[half], b[half], p.d0 + x * Bpp);
            pixels_avx2<Bpp>(p.y1 + x, r[half], g[half], b[half], p.d1 + x * Bpp);
        }
    }
    return steps * 16;
}

}  // namespace

int rgb32_sse2(const row_pair_t& rows, int blocks) {
    return rows_sse2<4>(rows, blocks);
}
int rgb565_sse2(const row_pair_t& rows, int blocks) {
    return rows_sse2<2>(rows, blocks);
}
// May be called only after cpu_has_avx2 returned true; on another CPU the instructions would
// fault. vector_rows keeps this rule through kernel_available.
KX_AVX2 int rgb32_avx2(const row_pair_t& rows, int blocks) {
    return rows_avx2<4>(rows, blocks);
}
KX_AVX2 int rgb565_avx2(const row_pair_t& rows, int blocks) {
    return rows_avx2<2>(rows, blocks);
}

// Built without the AVX2 target, because it must itself run on CPUs that lack it.
bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace kx::yuv_rows
#endif
