/*
 * Builds the seven-byte ADTS head that goes before a raw AAC frame, refusing values that its bit
 * fields cannot express.
 */
#include "media/aac_adts.h"

namespace kx {

int adts_rate_index(int32_t rate) {
    static constexpr int32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < static_cast<int>(sizeof rates / sizeof rates[0]); ++i) {
        if (rates[i] == rate) return i;
    }
    return -1;
}

bool write_adts_header(uint8_t* out, int32_t rate, int32_t channels, int32_t payload) {
    const int index = adts_rate_index(rate);
    // The length field counts the head as well as the payload.
    const int32_t frame = payload + adts_header_size;
    if (index < 0 || channels < 1 || channels > 7 || payload < 0 || frame > adts_max_frame) {
        return false;
    }
    constexpr int profile = 1;  // AAC LC (object type 2) minus one
    out[0] = 0xFF;
    out[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
    // For 8000 Hz (index 11), mono and a frame of 107 bytes, the next four bytes are 0x6C, 0x40,
    // 0x0D and 0x7F: the 13-bit length is split 2, 8 and 3 bits.
    out[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | (channels >> 2));
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | (frame >> 11));
    out[4] = static_cast<uint8_t>((frame >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((frame & 7) << 5) | 0x1F);  // buffer fullness 0x7FF (VBR)
    out[6] = 0xFC;
    return true;
}

}  // namespace kx
