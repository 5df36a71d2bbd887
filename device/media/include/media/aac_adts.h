#pragma once
// The 7-byte ADTS head that makes a raw AAC-LC frame self-describing (rate, channels, length),
// as cameras send and accept AAC.
#include <cstdint>

namespace kx {

inline constexpr int32_t adts_header_size = 7;
inline constexpr int32_t adts_max_frame = 0x1FFF;  // 13-bit frame length, head included

// Sampling-frequency index of `rate`; -1 when ADTS cannot carry the rate.
int adts_rate_index(int32_t rate);

// Writes the head of an AAC-LC frame of `payload` bytes; false when the rate, the channel
// count (1..7) or the length cannot be carried.
bool write_adts_header(uint8_t* out, int32_t rate, int32_t channels, int32_t payload);

}  // namespace kx
