#include "media/g711.h"

#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kx {
namespace {

struct worked_value_t {
    int16_t sample;
    uint8_t alaw;
    int16_t alaw_back;
    uint8_t ulaw;
    int16_t ulaw_back;
};

TEST(g711, worked_values) {
    const worked_value_t values[] = {
        {1000, 0xFA, 1008, 0xCE, 988},        {0, 0xD5, 8, 0xFF, 0},
        {-1000, 0x7A, -1008, 0x4E, -988},     {32767, 0xAA, 32256, 0x80, 32124},
        {-32768, 0x2A, -32256, 0x00, -32124},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.sample);
        EXPECT_EQ(linear2alaw(v.sample), v.alaw);
        EXPECT_EQ(alaw2linear(v.alaw), v.alaw_back);
        EXPECT_EQ(linear2ulaw(v.sample), v.ulaw);
        EXPECT_EQ(ulaw2linear(v.ulaw), v.ulaw_back);
    }
}

// The library's own G.711 decoders are an independent oracle for the expansion of all codes.
void expect_same_as_library(AVCodecID id, int16_t (*expand)(uint8_t)) {
    const AVCodec* codec = avcodec_find_decoder(id);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, 256), 0);
    for (int c = 0; c < 256; ++c) packet->data[c] = static_cast<uint8_t>(c);
    AVFrame* frame = av_frame_alloc();
    ASSERT_EQ(avcodec_send_packet(context, packet), 0);
    ASSERT_EQ(avcodec_receive_frame(context, frame), 0);
    ASSERT_EQ(frame->nb_samples, 256);
    ASSERT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(expand(static_cast<uint8_t>(c)), samples[c]) << c;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

TEST(g711, alaw_expansion_matches_the_library_for_every_code) {
    expect_same_as_library(AV_CODEC_ID_PCM_ALAW, alaw2linear);
}

TEST(g711, ulaw_expansion_matches_the_library_for_every_code) {
    expect_same_as_library(AV_CODEC_ID_PCM_MULAW, ulaw2linear);
}

// Compressing an expanded value gives its code back (mu-law 0x7F is the negative zero, which
// compresses to the positive zero 0xFF), and no sample is further from its expansion than
// one step of its segment.
TEST(g711, compression_is_the_inverse_of_expansion) {
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(linear2alaw(alaw2linear(static_cast<uint8_t>(c))), c) << c;
        if (c != 0x7F) {
            EXPECT_EQ(linear2ulaw(ulaw2linear(static_cast<uint8_t>(c))), c) << c;
        }
    }
    for (int s = -32768; s <= 32767; ++s) {
        const int16_t sample = static_cast<int16_t>(s);
        const int a_error = std::abs(alaw2linear(linear2alaw(sample)) - s);
        const int u_error = std::abs(ulaw2linear(linear2ulaw(sample)) - s);
        const int magnitude = std::abs(s);
        ASSERT_LE(a_error, 16 + magnitude / 16) << s;
        if (magnitude < 32124) {  // beyond the last code the error grows with the clipping
            ASSERT_LE(u_error, 8 + magnitude / 16) << s;
        }
    }
}

}  // namespace
}  // namespace kx
