#pragma once
// AAC-LC frames with ADTS heads made at test time with FFmpeg's AAC encoder, and FFmpeg's own
// AAC decoder as an independent reference for what they hold.
#include <cstdint>
#include <vector>

namespace kx::test {

struct aac_stream_t {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> source;               // interleaved PCM that was encoded
    std::vector<std::vector<uint8_t>> frames;  // ADTS frames
};

// Encodes `seconds` of a sine per channel (440 Hz left, 1000 Hz right; mono: 440 Hz).
aac_stream_t make_aac_stream(int rate, int channels, double seconds);

// Decodes ADTS frames with FFmpeg's AAC decoder; one interleaved 16-bit block per frame
// (empty when the frame gave nothing).
std::vector<std::vector<int16_t>> reference_decode_aac(
    const std::vector<std::vector<uint8_t>>& frames);

}  // namespace kx::test
