#include "aac_decoder.h"

#include <cstdio>
#include <cstring>

#include "media/codec_codes.h"
#include "runtime/log.h"

namespace kx {
namespace {

int32_t fail() {
    kx::log(kx::log_level::warning, "decode aac failed.\n");
    return audio_err_buffer;
}

}  // namespace

aac_decoder_t::~aac_decoder_t() {
    if (handle_ != nullptr) NeAACDecClose(handle_);
}

// A frame that cannot set the decoder up leaves it closed, so a later frame can try again.
bool aac_decoder_t::set_up(const uint8_t* data, int32_t size) {
    handle_ = NeAACDecOpen();
    if (handle_ == nullptr) return false;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle_);
    config->dontUpSampleImplicitSBR = 1;
    NeAACDecSetConfiguration(handle_, config);

    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit(handle_, const_cast<uint8_t*>(data), static_cast<unsigned long>(size), &rate,
                     &channels) < 0 ||
        channels == 0) {
        NeAACDecClose(handle_);
        handle_ = nullptr;
        return false;
    }
    channels_ = channels;
    fresh_ = true;
    return true;
}

int32_t aac_decoder_t::decode(const uint8_t* data, int32_t size, int16_t* out, int32_t capacity,
                              int32_t* length) {
    if (handle_ == nullptr && !set_up(data, size)) return fail();

    const int32_t frame_bytes = frame_samples * channels_ * 2;
    if (capacity < frame_bytes) {
        *length = frame_bytes;
        return audio_err_buffer;
    }

    NeAACDecFrameInfo info{};
    void* samples = NeAACDecDecode(handle_, &info, const_cast<uint8_t*>(data),
                                   static_cast<unsigned long>(size));
    if (samples == nullptr || info.error != 0) {
        // A decoder set up from something that was no AAC frame would refuse the real stream
        // for ever: drop it, and let the next frame set it up again.
        if (fresh_) {
            NeAACDecClose(handle_);
            handle_ = nullptr;
        }
        return fail();
    }
    fresh_ = false;
    if (info.samples == 0) return fail();  // the first frame only primes the decoder

    if (info.channels > channels_) channels_ = info.channels;  // e.g. stereo made from mono
    // `samples` counts every channel's samples of the frame.
    const int64_t bytes = static_cast<int64_t>(info.samples) * 2;
    if (bytes > capacity) {  // more channels than the stream announced
        *length = static_cast<int32_t>(bytes);
        return audio_err_buffer;
    }
    std::memcpy(out, samples, static_cast<size_t>(bytes));
    *length = static_cast<int32_t>(bytes);
    return codec_ok;
}

}  // namespace kx
