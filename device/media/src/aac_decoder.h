#pragma once
// AAC (ADTS) frames to interleaved 16-bit PCM with faad2. The decoder is set up by the first
// frame that describes the stream; HE-AAC is output at its core rate. faad2 gives mono
// streams as two equal channels (it is built for parametric stereo).
#include <neaacdec.h>

#include <cstdint>

namespace kx {

class aac_decoder_t {
public:
    static constexpr int32_t frame_samples = 1024;  // per channel, at the core rate

    aac_decoder_t() = default;
    ~aac_decoder_t();
    aac_decoder_t(const aac_decoder_t&) = delete;
    aac_decoder_t& operator=(const aac_decoder_t&) = delete;

    // Decodes one frame into `out` (capacity in bytes). `length` gets the PCM bytes; when the
    // capacity cannot hold a whole frame, audio_err_buffer with the needed bytes and the frame
    // left undecoded. A frame that gives no samples is audio_err_buffer as well.
    int32_t decode(const uint8_t* data, int32_t size, int16_t* out, int32_t capacity,
                   int32_t* length);

private:
    bool set_up(const uint8_t* data, int32_t size);

    NeAACDecHandle handle_ = nullptr;
    int32_t channels_ = 0;
    bool fresh_ = false;  // set up, and no frame decoded without error since
};

}  // namespace kx
