/*
 * Produces AAC test material with FFmpeg and decodes such material back to PCM. One path turns
 * generated sines into raw AAC packets and puts an ADTS head before each; the other feeds such
 * frames one by one to a fresh FFmpeg decoder. The ADTS heads link the two, since the decoder is
 * given no rate or channel count of its own.
 */
#include "aac_test_stream.h"

#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "media/aac_adts.h"

namespace kx::test {

aac_stream_t make_aac_stream(int rate, int channels, double seconds) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) throw std::runtime_error("no AAC encoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = rate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, channels);
    context->bit_rate = 64000 * channels;
    if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("AAC open failed");

    aac_stream_t stream;
    stream.rate = rate;
    stream.channels = channels;
    const int total = static_cast<int>(seconds * rate);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Takes out every packet the encoder has ready, which may be none after a given block because
    // the encoder holds input back. It runs after each block and once more after the flush.
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            std::vector<uint8_t> adts(static_cast<size_t>(packet->size + adts_header_size));
            write_adts_header(adts.data(), rate, channels, packet->size);
            std::copy(packet->data, packet->data + packet->size, adts.begin() + adts_header_size);
            stream.frames.push_back(std::move(adts));
            av_packet_unref(packet);
        }
    };
    // Only whole blocks are encoded and the tail is dropped: with 1024-sample blocks, 16000
    // samples give 15 blocks (15360 samples) and the last 640 are left out.
    for (int at = 0; at + context->frame_size <= total; at += context->frame_size) {
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = context->frame_size;
        frame->sample_rate = rate;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        // The buffer is sized from the format, sample count and layout, so these must be set
        // first, and again on each pass because av_frame_unref clears them.
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < context->frame_size; ++i) {
            for (int c = 0; c < channels; ++c) {
                const double f = c == 0 ? 440.0 : 1000.0;
                // Rounding to 16 bits before scaling to float makes the source hold exactly the
                // samples the encoder receives.
                const auto s = static_cast<int16_t>(
                    std::lround(10000 * std::sin(2 * M_PI * f * (at + i) / rate)));
                reinterpret_cast<float*>(frame->extended_data[c])[i] = s / 32768.0f;
                stream.source.push_back(s);
            }
        }
        frame->pts = at;
        avcodec_send_frame(context, frame);
        av_frame_unref(frame);
        drain();
    }
    // A null frame signals the end of input, so the last drain also gets the packets still held
    // back.
    avcodec_send_frame(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return stream;
}

std::vector<std::vector<int16_t>> reference_decode_aac(
    const std::vector<std::vector<uint8_t>>& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<int16_t>> out;
    for (const auto& bytes : frames) {
        // av_new_packet also allocates the zeroed padding that FFmpeg's decoders may read past the
        // data.
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        std::vector<int16_t> block;
        if (avcodec_send_packet(context, packet) == 0) {
            while (avcodec_receive_frame(context, frame) == 0) {
                const int channels = frame->ch_layout.nb_channels;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    for (int c = 0; c < channels; ++c) {
                        const float v = reinterpret_cast<const float*>(frame->extended_data[c])[i];
                        // Full scale needs the clamp: 1.0 becomes 32768, one more than int16_t
                        // holds, and is cut to 32767.
                        block.push_back(static_cast<int16_t>(
                            std::lround(std::fmax(-32768.0, std::fmin(32767.0, v * 32768.0)))));
                    }
                }
                av_frame_unref(frame);
            }
        }
        av_packet_unref(packet);
        // A block is added even when it is empty or the packet was refused, so out[k] belongs to
        // frames[k].
        out.push_back(std::move(block));
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return out;
}

}  // namespace kx::test
