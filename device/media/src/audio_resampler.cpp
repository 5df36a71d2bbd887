/*
 * Converts mono PCM to the target rate with a Speex resampler that is built on first use and
 * rebuilt when the input rate changes.
 */
#include "audio_resampler.h"

#include "media/codec_codes.h"

namespace kx {

audio_resampler_t::~audio_resampler_t() {
    if (state_ != nullptr) speex_resampler_destroy(state_);
}

int32_t audio_resampler_t::run(const int16_t* in, int32_t count, int32_t rate, int16_t* out,
                               int32_t* produced) {
    *produced = 0;
    if (state_ == nullptr || rate != rate_) {
        if (state_ != nullptr) speex_resampler_destroy(state_);
        // Nulled before the rate check and the init, so after a failure no freed state is left
        // behind and the next call builds a new one.
        state_ = nullptr;
        if (rate <= 0) return audio_err_resample;
        int error = 0;
        state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(rate), target_rate, 3, &error);
        if (state_ == nullptr || error != RESAMPLER_ERR_SUCCESS) {
            if (state_ != nullptr) speex_resampler_destroy(state_);
            state_ = nullptr;
            return audio_err_resample;
        }
        rate_ = rate;
    }
    spx_uint32_t in_len = static_cast<spx_uint32_t>(count);
    // Capacity going in, samples written coming out; 160 samples are 20 ms at 8000 Hz.
    spx_uint32_t out_len = max_output;
    if (speex_resampler_process_int(state_, 0, in, &in_len, out, &out_len) !=
        RESAMPLER_ERR_SUCCESS) {
        return audio_err_resample;
    }
    *produced = static_cast<int32_t>(out_len);
    return codec_ok;
}

}  // namespace kx
