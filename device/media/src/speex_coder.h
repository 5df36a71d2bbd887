#pragma once
// The Speex states of the audio codec: narrow band (160 samples, 8000 Hz) and wide band
// (320 samples, 16000 Hz) encoders with their preprocessors, and both decoders.
#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include <cstdint>

namespace kx {

class speex_coder_t {
public:
    static constexpr int32_t narrow_frame = 160;
    static constexpr int32_t wide_frame = 320;

    speex_coder_t() = default;
    ~speex_coder_t();
    speex_coder_t(const speex_coder_t&) = delete;
    speex_coder_t& operator=(const speex_coder_t&) = delete;

    // Creates every state with the codec's settings; audio_err_state when one fails.
    int32_t open();

    // Decodes one frame (narrow_frame or wide_frame samples) into `out`.
    void decode(bool wide, const uint8_t* data, int32_t size, int16_t* out);

    // Preprocesses and encodes one frame from the first samples of `pcm` (a shorter input is
    // completed with silence). Writes the packed bits when they fit `capacity`; otherwise
    // audio_err_buffer. `length` gets the bytes of the frame either way.
    int32_t encode(bool wide, const int16_t* pcm, int32_t count, uint8_t* out, int32_t capacity,
                   int32_t* length);

private:
    void close();

    void* narrow_encoder_ = nullptr;
    void* wide_encoder_ = nullptr;
    void* narrow_decoder_ = nullptr;
    void* wide_decoder_ = nullptr;
    SpeexPreprocessState* narrow_preprocess_ = nullptr;
    SpeexPreprocessState* wide_preprocess_ = nullptr;
    SpeexBits narrow_bits_{};
    SpeexBits wide_bits_{};
    SpeexBits decode_bits_{};
    bool bits_ready_ = false;
    int16_t frame_[wide_frame] = {};
};

}  // namespace kx
