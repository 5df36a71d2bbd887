// Audio frames from a camera through every decoder of the codec: PCM (8-bit and 20 ms of 16-bit),
// Speex narrow and wide band, AAC in ADTS frames, A-law and mu-law. The output block is exactly
// as large as the capacity the caller states, so a write past it shows under ASan.
//   input: code type (u8), rate (u8: 8000 or 16000, or another), capacity (u16), then frames,
//   each a u16 length and its bytes
#include <memory>
#include <string_view>

#include "fuzz_input.h"
#include "media/codec_audio.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int32_t types[] = {kx::audio_code_pcm, kx::audio_code_speex,
                                        kx::audio_code_aac, kx::audio_code_alaw,
                                        kx::audio_code_ulaw};
    kx::fuzz::input_t in(data, size);
    const uint8_t type = in.u8();
    const uint8_t rate_pick = in.u8();
    const int32_t rate = rate_pick & 1 ? 16000 : (rate_pick & 2 ? 8000 : 44100);
    const int32_t capacity = in.u16() + 1;

    kx::codec_audio_t codec;
    if (codec.init() != 0) return 0;
    codec.set_code_type(types[type % std::size(types)]);
    for (int n = 0; n < 64 && !in.empty(); ++n) {
        const std::string_view frame = in.bytes(in.u16() % 8192);
        const size_t bytes = static_cast<size_t>(capacity) + 1;
        auto out = std::make_unique<int16_t[]>(bytes / 2);
        int32_t length = static_cast<int32_t>(bytes / 2 * 2);
        (void)codec.decode(out.get(), &length, reinterpret_cast<const uint8_t*>(frame.data()),
                           static_cast<int32_t>(frame.size()), rate);
    }
    return 0;
}
