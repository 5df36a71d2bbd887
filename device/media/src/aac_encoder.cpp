/*
 * Turns interleaved 16-bit PCM of any piece size into ADTS frames by way of FFmpeg's send/receive
 * calls. open() has to succeed before encode(), because it fixes the block size and the output
 * bound that encode() calculates with. encode() gathers samples in block_, and each time the block
 * is full encode_block() converts it to planar floats, sends it and appends the packets that come
 * back. Samples short of a block wait in block_ for the next call.
 */
#include "aac_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "codec_library.h"
#include "media/aac_adts.h"
#include "media/codec_codes.h"

namespace kx {
namespace {

constexpr int32_t max_frame_bits_per_channel = 6144;  // the AAC limit of one frame

}  // namespace

aac_encoder_t::~aac_encoder_t() {
    // The three FFmpeg free functions accept a null pointer, so an encoder that was never opened,
    // or opened halfway, is destroyed the same way.
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

int32_t aac_encoder_t::open(int32_t rate, int32_t channels) {
    prepare_codec_library();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr || adts_rate_index(rate) < 0 || channels < 1 || channels > 2) {
        return audio_err_aac_encoder;
    }
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        return audio_err_aac_encoder;
    }
    context_->sample_rate = rate;
    context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context_->ch_layout, channels);
    // The most bits a frame may carry, capped at 64 kbit/s per channel.
    const int64_t most = int64_t{max_frame_bits_per_channel} * rate / 1024;
    // At 8000 Hz the limit is 6144 * 8000 / 1024 = 48000 bit/s per channel and is used as it is;
    // at 16000 Hz it would be 96000, so 64000 applies.
    context_->bit_rate = std::min<int64_t>(most, 64000) * channels;
    context_->time_base = AVRational{1, rate};
    if (avcodec_open2(context_, codec, nullptr) < 0 || context_->frame_size <= 0) {
        // Freeing also nulls context_, which makes a later encode() answer audio_err_aac_encoder.
        avcodec_free_context(&context_);
        return audio_err_aac_encoder;
    }

    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = context_->frame_size;
    frame_->sample_rate = rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
        av_frame_get_buffer(frame_, 0) < 0) {
        avcodec_free_context(&context_);
        return audio_err_aac_encoder;
    }
    rate_ = rate;
    channels_ = channels;
    input_samples_ = context_->frame_size * channels;
    // 6144 bits are 768 bytes per channel, so a mono frame needs at most 768 bytes plus the head.
    max_output_ = max_frame_bits_per_channel / 8 * channels + adts_header_size;
    block_.assign(static_cast<size_t>(input_samples_), 0);
    filled_ = 0;
    return codec_ok;
}

int32_t aac_encoder_t::encode(const int16_t* pcm, int32_t count, uint8_t* out, int32_t capacity,
                              int32_t* length) {
    if (context_ == nullptr) return audio_err_aac_encoder;
    // With 1024-sample mono blocks and pieces of 160, six calls complete nothing; the seventh
    // finds 960 + 160 = 1120, which is one block, and leaves 96 samples waiting.
    const int64_t blocks = (int64_t{filled_} + count) / input_samples_;
    const int64_t need = blocks * max_output_;
    if (need > capacity) {
        *length = static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX));
        return audio_err_buffer;
    }
    if (blocks > 0) std::memset(out, 0, static_cast<size_t>(capacity));

    int32_t produced = 0;
    while (count > 0) {
        const int32_t take = std::min(count, input_samples_ - filled_);
        std::memcpy(block_.data() + filled_, pcm, static_cast<size_t>(take) * sizeof(int16_t));
        filled_ += take;
        pcm += take;
        count -= take;
        if (filled_ < input_samples_) break;
        // Reset before encoding, so a block that fails is dropped and not sent again by the next
        // call.
        filled_ = 0;
        const int32_t result = encode_block(out, capacity, &produced);
        if (result != codec_ok) {
            *length = produced;
            return result;
        }
    }
    *length = produced;
    return codec_ok;
}

// Encodes the full block and appends every frame the encoder gives back, each with its head.
int32_t aac_encoder_t::encode_block(uint8_t* out, int32_t capacity, int32_t* produced) {
    // The encoder may still hold a reference to the samples sent last time; this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) return audio_err_aac_encoder;
    const int32_t per_channel = context_->frame_size;
    for (int32_t c = 0; c < channels_; ++c) {
        float* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
        for (int32_t i = 0; i < per_channel; ++i) {
            plane[i] =
                static_cast<float>(block_[static_cast<size_t>(i * channels_ + c)]) / 32768.0f;
        }
    }
    frame_->pts = pts_;
    pts_ += per_channel;
    if (avcodec_send_frame(context_, frame_) < 0) return audio_err_aac_encoder;

    // One block sent may give no packet or several, so packets are taken until the encoder has
    // none ready.
    while (avcodec_receive_packet(context_, packet_) == 0) {
        const int32_t size = packet_->size;
        const bool fits = size + adts_header_size <= capacity - *produced;
        if (fits && write_adts_header(out + *produced, rate_, channels_, size)) {
            std::memcpy(out + *produced + adts_header_size, packet_->data,
                        static_cast<size_t>(size));
            *produced += size + adts_header_size;
        }
        // The packet is released before the early return too, so packet_ is empty for the next
        // receive.
        av_packet_unref(packet_);
        if (!fits) return audio_err_buffer;
    }
    return codec_ok;
}

}  // namespace kx
