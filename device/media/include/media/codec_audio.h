#pragma once
// Audio codec: the formats cameras send or accept <-> 16-bit linear PCM.
//
// One object serves one format at a time (set_code_type). Lengths are bytes; the in/out length
// carries the output capacity in and the bytes produced out. An output buffer smaller than
// the call really needs gives audio_err_buffer with the needed length in the in/out length.
#include <cstdint>
#include <memory>

#include "runtime/object.h"

namespace kx {

enum EAudioCodeType : int32_t {
    audio_code_pcm = 0,    // 8-bit samples <-> 16-bit, or 20 ms of 16-bit copied
    audio_code_speex = 2,  // narrow band at 8000 Hz, wide band at 16000 Hz
    audio_code_aac = 4,    // ADTS frames
    audio_code_alaw = 5,   // G.711 A-law, one byte per sample
    audio_code_ulaw = 6,   // G.711 mu-law, one byte per sample
};

class speex_coder_t;
class aac_decoder_t;
class aac_encoder_t;
class audio_resampler_t;

// Reference counted (made through its object table, or on the stack by device-side code).
class codec_audio_t : public bio_base_t<codec_audio_t> {
public:
    codec_audio_t();
    virtual ~codec_audio_t();
    codec_audio_t(const codec_audio_t&) = delete;
    codec_audio_t& operator=(const codec_audio_t&) = delete;

    // Creates the Speex coder states (for every code type); audio_err_state when one fails.
    int32_t init();
    // Does nothing: the states live until the codec is destroyed.
    void clean() {}

    // Decodes one frame at `rate` (8000 or 16000) into 16-bit PCM.
    int32_t decode(int16_t* out, int32_t* length, const uint8_t* data, int32_t size, int32_t rate);
    // Encodes 16-bit PCM at `rate`; rates other than 8000 and 16000 are first brought down
    // to 8000 Hz.
    int32_t encode(uint8_t* out, int32_t* length, const int16_t* pcm, int32_t size, int32_t rate);

    void set_code_type(int32_t type) { code_type_ = type; }
    int32_t code_type() const { return code_type_; }

private:
    int32_t encode_samples(uint8_t* out, int32_t* length, const int16_t* samples, int32_t count,
                           int32_t rate);

    int32_t code_type_ = audio_code_pcm;
    std::unique_ptr<speex_coder_t> speex_;
    std::unique_ptr<aac_decoder_t> aac_decoder_;
    std::unique_ptr<aac_encoder_t> aac_encoder_;
    std::unique_ptr<audio_resampler_t> resampler_;
};

}  // namespace kx
