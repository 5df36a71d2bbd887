#include "h264_unit.h"

namespace kx {
namespace {

// Length of the Annex B start code at `p` (3 or 4), or 0.
size_t start_code_length(const uint8_t* p, size_t n) {
    if (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
    if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
    return 0;
}

// A start code followed by a NAL header an encoder writes: forbidden bit clear, type 1..23.
bool starts_with_nal(const uint8_t* p, size_t n) {
    const size_t code = start_code_length(p, n);
    if (code == 0 || n <= code) return false;
    const uint8_t header = p[code];
    const int type = header & 0x1F;
    return (header & 0x80) == 0 && type >= 1 && type <= 23;
}

}  // namespace

h264_unit_t split_h264_unit(const uint8_t* data, size_t length) {
    h264_unit_t unit{data, length, false};
    if (!starts_with_nal(data, length) && length >= h264_frame_head_size) {
        unit.payload = data + h264_frame_head_size;
        unit.size = length - h264_frame_head_size;
    }
    unit.continuation = start_code_length(unit.payload, unit.size) == 0;
    return unit;
}

}  // namespace kx
