#pragma once
// 16-bit PCM to AAC-LC frames with ADTS heads, on FFmpeg's own AAC encoder. PCM is collected
// into blocks of one encoder frame; each full block is encoded.
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kx {

class aac_encoder_t {
public:
    aac_encoder_t() = default;
    ~aac_encoder_t();
    aac_encoder_t(const aac_encoder_t&) = delete;
    aac_encoder_t& operator=(const aac_encoder_t&) = delete;

    // Opens the encoder for `rate` and `channels`; audio_err_aac_encoder when it cannot.
    int32_t open(int32_t rate, int32_t channels);

    int32_t rate() const { return rate_; }
    int32_t input_samples() const { return input_samples_; }  // per block, all channels
    int32_t block_bytes() const { return input_samples_ * 2; }
    int32_t max_output() const { return max_output_; }  // one frame, ADTS head included

    // Appends `count` samples; every block they complete is encoded into `out`. `length` gets
    // the bytes produced (0 while a block is still filling, or while the encoder primes).
    // When `capacity` cannot hold a frame per completed block: audio_err_buffer, the needed
    // bytes in `length`, and nothing taken.
    int32_t encode(const int16_t* pcm, int32_t count, uint8_t* out, int32_t capacity,
                   int32_t* length);

private:
    int32_t encode_block(uint8_t* out, int32_t capacity, int32_t* produced);

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int32_t rate_ = 0;
    int32_t channels_ = 0;
    int32_t input_samples_ = 0;
    int32_t max_output_ = 0;
    int64_t pts_ = 0;
    std::vector<int16_t> block_;
    int32_t filled_ = 0;  // samples in block_
};

}  // namespace kx
