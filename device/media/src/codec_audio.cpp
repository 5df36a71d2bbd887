/*
 * Converts between 16-bit PCM and the format chosen by code_type_, in pieces of about 20 ms.
 * `length` carries the capacity of the output in and the bytes produced out; when the capacity is
 * too small it returns the size needed with audio_err_buffer, so the caller can retry with a
 * larger buffer. encode() first brings rates other than 8000 and 16000 Hz down to 8000, then
 * encode_samples() picks the coder. Speex needs init() beforehand, while the AAC coders and the
 * resampler are made on first use and kept, because they carry state from piece to piece.
 */
#include "media/codec_audio.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "aac_decoder.h"
#include "aac_encoder.h"
#include "audio_resampler.h"
#include "media/codec_codes.h"
#include "media/g711.h"
#include "speex_coder.h"

namespace kx {
namespace {

constexpr int32_t narrow_rate = 8000;
constexpr int32_t wide_rate = 16000;
constexpr int32_t min_encode_capacity = 320;  // 20 ms of 8-bit-per-sample output at 8000 Hz

// Bytes of 20 ms of 16-bit mono PCM at `rate`.
int32_t twenty_ms_bytes(int32_t rate) {
    // 8000 Hz gives 160 samples, or 320 bytes; 16000 Hz gives 640 bytes.
    return rate * 20 / 1000 * 2;
}

// Checks that `need` bytes fit the capacity held in `length`; otherwise reports the need.
bool fits(int64_t need, int32_t* length, int32_t* result) {
    if (need <= *length) return true;
    // A need beyond 32 bits cannot be reported through `length`, so it counts as a bad argument.
    if (need > INT32_MAX) {
        *result = audio_err_argument;
    } else {
        *length = static_cast<int32_t>(need);
        *result = audio_err_buffer;
    }
    return false;
}

template <typename Expand>
void expand_bytes(const uint8_t* data, int32_t size, int16_t* out, Expand expand) {
    for (int32_t i = 0; i < size; ++i) out[i] = expand(data[i]);
}

template <typename Compress>
void compress_samples(const int16_t* samples, int32_t count, uint8_t* out, Compress compress) {
    for (int32_t i = 0; i < count; ++i) out[i] = compress(samples[i]);
}

}  // namespace

codec_audio_t::codec_audio_t() = default;
codec_audio_t::~codec_audio_t() = default;

int32_t codec_audio_t::init() {
    // The old coder goes first and the new one is stored only once it is open, so after a failed
    // init() Speex calls answer audio_err_state.
    speex_.reset();
    auto speex = std::unique_ptr<speex_coder_t>(new (std::nothrow) speex_coder_t);
    if (speex == nullptr) return audio_err_state;
    const int32_t opened = speex->open();
    if (opened != codec_ok) return opened;
    speex_ = std::move(speex);
    return codec_ok;
}

int32_t codec_audio_t::decode(int16_t* out, int32_t* length, const uint8_t* data, int32_t size,
                              int32_t rate) {
    if (out == nullptr || length == nullptr || data == nullptr || size <= 0) {
        return audio_err_argument;
    }
    if (rate != narrow_rate && rate != wide_rate) return audio_err_rate;
    const int32_t needed = twenty_ms_bytes(rate);
    if (*length < needed) {
        *length = needed;
        return audio_err_buffer;
    }
    // Clears the whole stated capacity, so `length` must not claim more than the buffer holds.
    // Short 8-bit input relies on this for its silent tail.
    std::memset(out, 0, static_cast<size_t>(*length));

    int32_t result = codec_ok;
    switch (code_type_) {
        case audio_code_pcm: {
            // The size alone tells the two PCM forms apart. At 8000 Hz, 320 bytes are copied as
            // 16-bit samples, while 100 bytes are taken as 8-bit ones: they fill 200 bytes and 320
            // are reported.
            if (size == needed) {  // 20 ms of 16-bit PCM already
                std::memcpy(out, data, static_cast<size_t>(needed));
                *length = needed;
                return codec_ok;
            }
            // 8-bit samples, at least 20 ms of output (the rest stays silent).
            const int64_t need = std::max<int64_t>(needed, int64_t{size} * 2);
            if (!fits(need, length, &result)) return result;
            // The byte becomes the high half of the sample, so 0x12 gives 0x1200; encode_samples()
            // does the reverse with >> 8.
            expand_bytes(data, size, out, [](uint8_t b) {
                return static_cast<int16_t>(static_cast<uint16_t>(b << 8));
            });
            *length = static_cast<int32_t>(need);
            return codec_ok;
        }
        case audio_code_speex:
            if (speex_ == nullptr) return audio_err_state;
            speex_->decode(rate == wide_rate, data, size, out);
            *length = needed;
            return codec_ok;
        case audio_code_alaw:
        case audio_code_ulaw:
            if (!fits(int64_t{size} * 2, length, &result)) return result;
            expand_bytes(data, size, out,
                         code_type_ == audio_code_alaw ? alaw2linear : ulaw2linear);
            *length = size * 2;
            return codec_ok;
        case audio_code_aac:
            if (aac_decoder_ == nullptr) {
                aac_decoder_.reset(new (std::nothrow) aac_decoder_t);
                if (aac_decoder_ == nullptr) return audio_err_buffer;
            }
            // `rate` is not passed on, as the stream sets its own. A mono frame of 1024 samples
            // needs 2048 bytes, so room for 20 ms is not enough here. The capacity goes in by
            // value, so writing `length` cannot disturb it.
            return aac_decoder_->decode(data, size, out, *length, length);
        default:
            return audio_err_decode_type;
    }
}

int32_t codec_audio_t::encode(uint8_t* out, int32_t* length, const int16_t* pcm, int32_t size,
                              int32_t rate) {
    if (out == nullptr || length == nullptr || pcm == nullptr || size <= 0) {
        return audio_err_argument;
    }
    // Applies to each format, before the format's own need is looked at.
    if (*length < min_encode_capacity) {
        *length = min_encode_capacity;
        return audio_err_buffer;
    }
    // `size` is in bytes; an odd last byte is ignored.
    const int32_t count = size / 2;
    if (rate == narrow_rate || rate == wide_rate) {
        return encode_samples(out, length, pcm, count, rate);
    }

    if (resampler_ == nullptr) {
        resampler_.reset(new (std::nothrow) audio_resampler_t);
        if (resampler_ == nullptr) return audio_err_resample;
    }
    // Holds the most one run() writes, 20 ms at the target rate.
    int16_t resampled[audio_resampler_t::max_output];
    int32_t produced = 0;
    const int32_t result = resampler_->run(pcm, count, rate, resampled, &produced);
    if (result != codec_ok) return result;
    return encode_samples(out, length, resampled, produced, audio_resampler_t::target_rate);
}

int32_t codec_audio_t::encode_samples(uint8_t* out, int32_t* length, const int16_t* samples,
                                      int32_t count, int32_t rate) {
    int32_t result = codec_ok;
    switch (code_type_) {
        case audio_code_pcm:
            if (rate != narrow_rate) {  // 8-bit output is made at 8000 Hz only
                *length = 0;
                // Success with no bytes: 16000 Hz input gives no output in this format.
                return codec_ok;
            }
            if (!fits(count, length, &result)) return result;
            compress_samples(samples, count, out,
                             [](int16_t s) { return static_cast<uint8_t>(s >> 8); });
            *length = count;
            return codec_ok;
        case audio_code_speex: {
            if (speex_ == nullptr) return audio_err_state;
            const bool wide = rate == wide_rate;
            const int32_t most = wide ? 640 : 320;
            // Offers the coder at most 320 bytes, or 640 for wide band, even when the caller has
            // more room.
            return speex_->encode(wide, samples, count, out, std::min(*length, most), length);
        }
        case audio_code_alaw:
        case audio_code_ulaw:
            if (!fits(count, length, &result)) return result;
            compress_samples(samples, count, out,
                             code_type_ == audio_code_alaw ? linear2alaw : linear2ulaw);
            *length = count;
            return codec_ok;
        case audio_code_aac:
            if (aac_encoder_ == nullptr) {
                auto encoder = std::unique_ptr<aac_encoder_t>(new (std::nothrow) aac_encoder_t);
                if (encoder == nullptr) return audio_err_aac_encoder;
                // Opened as mono at the rate of the first AAC piece and then reused whatever
                // `rate` later calls bring, so a stream has to keep to one rate.
                const int32_t opened = encoder->open(rate, 1);
                if (opened != codec_ok) return opened;
                // Stored only after open() succeeded, so a failed open is tried again with a new
                // encoder on the next call.
                aac_encoder_ = std::move(encoder);
            }
            // Success with a length of 0 is normal here, while a block is still filling.
            return aac_encoder_->encode(samples, count, out, *length, length);
        default:
            return audio_err_encode_type;
    }
}

}  // namespace kx
