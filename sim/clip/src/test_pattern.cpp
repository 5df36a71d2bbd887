/*
 * Draws the I420 test pictures and measures how far two planes differ. A picture depends only on
 * the parameters and its index, so a decoded frame can be compared with a freshly drawn one
 * through psnr().
 */
#include <cmath>

#include "sim/clip.h"

namespace kx::sim {

// Diagonal colour bars that scroll, a bright box that moves across and bounces, and a frame
// counter strip along the top: plenty of motion, and deterministic in integer arithmetic.
std::vector<uint8_t> test_pattern_frame(const clip_params_t& p, int index) {
    const int w = p.width, h = p.height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = out.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;

    const int box = h / 4;
    const int span_x = w - box, span_y = h - box;
    // Folds a sawtooth into a back-and-forth path. At 320x240 the span is 260, so index 60 gives
    // 300, folded to 220. The width must exceed h / 4 to keep the modulus positive.
    int bx = (index * 5) % (2 * span_x);
    if (bx > span_x) bx = 2 * span_x - bx;
    int by = (index * 3) % (2 * span_y);
    if (by > span_y) by = 2 * span_y - by;

    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            int value = 16 + ((c + r + index * 4) % 64) * 3;  // scrolling diagonal ramp
            if (c >= bx && c < bx + box && r >= by && r < by + box) value = 235;
            // Each 16-pixel cell shows one of the index's low eight bits, lowest first: bright
            // then dark for 0, dark then bright for 1.
            if (r < 8) value = ((c / 8) % 2 == ((index >> ((c / 16) % 8)) & 1)) ? 200 : 40;
            y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(value);
        }
    }
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(64 + ((c * 2 + index) % 128));
            v[static_cast<size_t>(r) * cw + c] =
                static_cast<uint8_t>(64 + ((r * 2 + index * 2) % 128));
        }
    }
    return out;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t size) {
    if (size == 0) return 100.0;
    double sum = 0;
    for (size_t i = 0; i < size; ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Avoids dividing by a zero error; a difference of 1 in every sample gives about 48.1 dB.
    if (sum == 0) return 100.0;
    double mse = sum / static_cast<double>(size);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kx::sim
