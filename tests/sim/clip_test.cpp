// The H.264 test clip: its structure, and that it decodes back to the test pattern it was made
// from (which is how media tests use it: decode, re-create the source, compare by PSNR).
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <memory>

#include "sim/clip.h"

namespace kx::sim::test {
namespace {

// The key flag has to be set at multiples of the group length and nowhere else, so with a gop of
// 10 pictures 0, 10 and 20 are key and 11 is not. The size is asserted first because the loops
// take their bounds from the clip itself and would pass on an empty one.
TEST(Clip, HasTheAdvertisedShape) {
    const auto& clip = default_clip();
    const auto& p = default_clip_params();
    ASSERT_EQ(clip.size(), static_cast<size_t>(p.frames));
    for (size_t i = 0; i < clip.size(); ++i) {
        EXPECT_EQ(clip[i].key, i % static_cast<size_t>(p.gop) == 0) << i;
        // The explicit length keeps the zero bytes; built from the bare literal, the string would
        // end at its first NUL and be empty.
        EXPECT_EQ(clip[i].bytes.compare(0, 4, std::string("\0\0\0\1", 4)), 0) << i;
    }
    // Every key frame carries its parameter sets, so a viewer can join at any of them.
    for (size_t i = 0; i < clip.size(); i += static_cast<size_t>(p.gop))
        EXPECT_EQ(static_cast<unsigned char>(clip[i].bytes[4]) & 0x1F, 7) << i;
}

// Start codes of three and four bytes are mixed on purpose. The low five bits of the byte after
// each give the NAL type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x65 is 5 (IDR slice) and 0x41 is 1
// (other slice).
TEST(Clip, SplitsAnnexBIntoAccessUnits) {
    std::string sps("\0\0\0\1\x67\x01", 6), pps("\0\0\1\x68\x02", 5), idr("\0\0\1\x65\x03", 5),
        p1("\0\0\0\1\x41\x04", 6), p2("\0\0\1\x41\x05", 5);
    auto units = split_access_units(sps + pps + idr + p1 + p2);
    ASSERT_EQ(units.size(), 3u);
    // Parameter sets belong to the picture that follows them, so three NAL units make one access
    // unit.
    EXPECT_EQ(units[0].bytes, sps + pps + idr);
    EXPECT_TRUE(units[0].key);
    // The extra zero of a four-byte start code must open this unit, not trail the one before.
    EXPECT_EQ(units[1].bytes, p1);
    EXPECT_FALSE(units[1].key);
    EXPECT_EQ(units[2].bytes, p2);
    EXPECT_TRUE(split_access_units("no start code").empty());
}

TEST(Clip, DecodesBackToTheTestPattern) {
    struct ctx_deleter {
        // FFmpeg's free functions take the address of a pointer, so the deleter passes that of its
        // own parameter.
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct frame_deleter {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    struct packet_deleter {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_TRUE(codec);
    std::unique_ptr<AVCodecContext, ctx_deleter> ctx(avcodec_alloc_context3(codec));
    ASSERT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
    std::unique_ptr<AVFrame, frame_deleter> picture(av_frame_alloc());
    std::unique_ptr<AVPacket, packet_deleter> pkt(av_packet_alloc());
    const auto& p = default_clip_params();
    int decoded = 0;
    // Starts at the value psnr gives for identical planes, so it can only fall.
    double worst = 100;
    // Takes out every picture the decoder has ready. The running count doubles as the index of the
    // source frame, so pictures must arrive in pattern order with none missing.
    auto take = [&] {
        while (avcodec_receive_frame(ctx.get(), picture.get()) == 0) {
            auto src = test_pattern_frame(p, decoded++);
            ASSERT_EQ(picture->width, p.width);
            // Rows in the decoder's buffer are linesize bytes apart, which may exceed the width,
            // so they are packed together before the comparison.
            std::vector<uint8_t> y(static_cast<size_t>(p.width) * p.height);
            for (int r = 0; r < p.height; ++r)
                std::copy_n(picture->data[0] + static_cast<size_t>(r) * picture->linesize[0],
                            p.width, y.begin() + static_cast<ptrdiff_t>(r) * p.width);
            worst = std::min(worst, psnr(y.data(), src.data(), y.size()));
        }
    };
    for (const auto& unit : default_clip()) {
        // The packet only borrows the clip's bytes; the cast is there because AVPacket::data is
        // not const.
        pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(unit.bytes.data()));
        pkt->size = static_cast<int>(unit.bytes.size());
        ASSERT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
        take();
    }
    // A null packet marks the end of the stream and makes the decoder release pictures it still
    // holds back, which the last take collects.
    avcodec_send_packet(ctx.get(), nullptr);
    take();
    EXPECT_EQ(decoded, p.frames);
    EXPECT_GT(worst, 25.0);  // luma PSNR of every picture against its source
}

TEST(Clip, PsnrOfIdenticalAndDifferentPlanes) {
    std::vector<uint8_t> a(100, 50), b(100, 50);
    EXPECT_EQ(psnr(a.data(), b.data(), a.size()), 100.0);
    // One sample of 100 off by 10 gives a mean squared error of 10 * 10 / 100 = 1, hence about
    // 48.13 dB.
    b[0] = 60;
    EXPECT_NEAR(psnr(a.data(), b.data(), a.size()), 10 * std::log10(255.0 * 255.0 / 1.0), 1e-9);
}

}  // namespace
}  // namespace kx::sim::test
