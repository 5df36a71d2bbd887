/*
 * Converts single 16-bit samples to and from the 8-bit A-law and mu-law codes of G.711. Each
 * encoder finds the sample's segment with segment_of, packs sign, segment and a four-bit step, and
 * flips bits with a mask; the decoders undo this and return the middle of the step.
 */
#include "media/g711.h"

namespace kx {
namespace {

// First segment end that is not below the magnitude; `count` when every end is below it.
int segment_of(int magnitude, const int* ends, int count) {
    for (int i = 0; i < count; ++i) {
        if (magnitude <= ends[i]) return i;
    }
    return count;
}

constexpr int alaw_ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int ulaw_ends[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
// Scaled for 16-bit values; the encoder works on 14 bits and adds 0x84 >> 2, which is 33.
constexpr int ulaw_bias = 0x84;
constexpr int ulaw_clip = 8159;

}  // namespace

uint8_t linear2alaw(int16_t sample) {
    int value = sample >> 3;  // 13-bit range
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;  // one's complement keeps -1 at the smallest magnitude
    }
    // Sample 1000 becomes 125: segment 2, step 15, code 0x2F, masked to 0xFA, which alaw2linear
    // turns into 1008.
    const int seg = segment_of(value, alaw_ends, 8);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    code |= (seg < 2 ? value >> 1 : value >> seg) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

int16_t alaw2linear(uint8_t code) {
    const int x = code ^ 0x55;
    int t = (x & 0x0F) << 4;
    const int seg = (x >> 4) & 0x07;
    if (seg == 0) {
        t += 8;
    } else if (seg == 1) {
        t += 0x108;
    } else {
        t = (t + 0x108) << (seg - 1);
    }
    return static_cast<int16_t>((code & 0x80) ? t : -t);
}

uint8_t linear2ulaw(int16_t sample) {
    int value = sample >> 2;  // 14-bit range
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    if (value > ulaw_clip) value = ulaw_clip;
    value += ulaw_bias >> 2;
    // Sample 1000 becomes 250, then 283 with the bias: segment 3, step 1, code 0x31, masked to
    // 0xCE, which ulaw2linear turns into 988. A clipped sample reaches 8192, just past the last
    // end.
    const int seg = segment_of(value, ulaw_ends, 8);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    const int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

int16_t ulaw2linear(uint8_t code) {
    const int x = ~code & 0xFF;
    const int t = (((x & 0x0F) << 3) + ulaw_bias) << ((x >> 4) & 0x07);
    return static_cast<int16_t>((code & 0x80) ? t - ulaw_bias : ulaw_bias - t);
}

}  // namespace kx
