#pragma once
// Brings PCM of any rate down to 8000 Hz for the encoders. The resampler is kept from call to
// call while the input rate stays the same: its filter history carries over, so consecutive
// 20 ms pieces join without a gap.
#include <speex/speex_resampler.h>

#include <cstdint>

namespace kx {

class audio_resampler_t {
public:
    static constexpr int32_t target_rate = 8000;
    static constexpr int32_t max_output = 160;  // samples taken per call

    audio_resampler_t() = default;
    ~audio_resampler_t();
    audio_resampler_t(const audio_resampler_t&) = delete;
    audio_resampler_t& operator=(const audio_resampler_t&) = delete;

    // Resamples `count` samples at `rate` into `out` (at most max_output samples);
    // audio_err_resample when the resampler cannot be made or fails.
    int32_t run(const int16_t* in, int32_t count, int32_t rate, int16_t* out, int32_t* produced);

private:
    SpeexResamplerState* state_ = nullptr;
    int32_t rate_ = 0;
};

}  // namespace kx
