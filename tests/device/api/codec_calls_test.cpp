// The decoder calls over the simulators' H.264 clip: argument and handle checks, frame-for-frame
// decoding against the source pictures, a unit that gives no picture, and closing.
#include "api/codec_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/picture_calls.h"
#include "api/sdk.h"
#include "media/codec_video.h"
#include "media/yuv.h"
#include "packed_value.h"
#include "proxy_obj.h"
#include "sim/clip.h"

namespace {

const std::vector<kx::sim::clip_frame_t>& clip() {
    return kx::sim::default_clip();
}

// PSNR of a decoded picture's luma against the source picture it was made from.
double luma_psnr(void* picture, int index) {
    // The reference is regenerated from the clip's own parameters, so index must be the frame's
    // position in the clip. A wrong index would compare two different pictures and give a low
    // figure.
    const auto& params = kx::sim::default_clip_params();
    const std::vector<uint8_t> source = kx::sim::test_pattern_frame(params, index);
    YUV_PICTURE p{};
    EXPECT_EQ(yuv_get_picture(picture, &p), 0);
    std::vector<uint8_t> y(size_t(params.width) * params.height);
    for (int row = 0; row < params.height; ++row) {
        // The decoder may pad its rows, so y_stride can exceed the width. Copying width bytes per
        // row packs the luma tightly, as the source picture is, and keeps padding out of the
        // comparison.
        std::memcpy(&y[size_t(row) * params.width], p.y + size_t(row) * p.y_stride, params.width);
    }
    return kx::sim::psnr(y.data(), source.data(), y.size());
}

// The first NAL unit (the sequence parameter set) of a key frame, start code included.
std::string sps_alone(const std::string& unit) {
    // The length 3 is given because the literal begins with a zero byte and would otherwise make
    // an empty string. Searching from offset 4 skips the unit's own start code: in 00 00 00 01 the
    // three-byte pattern already matches at offset 1.
    size_t next = unit.find(std::string("\0\0\1", 3), 4);
    // A four-byte start code matches one byte late, so its leading zero is handed back to the next
    // NAL unit. With no second start code, next stays npos and the whole unit is returned.
    if (next != std::string::npos && next > 0 && unit[next - 1] == '\0') --next;
    return unit.substr(0, next);
}

// Each test starts with the SDK initialised and must end with no decoder or picture object alive.
// The counts are checked after the test body, so every opened decoder has to be closed and every
// decoded picture released there, in either order.
class CodecCalls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sdk_init(), 0); }
    void TearDown() override {
        EXPECT_EQ(type_counter_t<kx::codec_video_t>::count(), 0);
        EXPECT_EQ(type_counter_t<kx::yuv_t>::count(), 0);
    }
};

TEST_F(CodecCalls, OpenTakesTypeOneOrTwoOnly) {
    for (int type : {0, 3, -1, 100}) {
        // A non-null starting value shows that the refused call itself cleared the output.
        void* decoder = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(codec_video_open(type, &decoder), 0x1000003) << type;
        EXPECT_EQ(decoder, nullptr) << type;
    }
    EXPECT_EQ(codec_video_open(1, nullptr), 0x1000003);
    for (int type : {1, 2}) {
        void* decoder = nullptr;
        ASSERT_EQ(codec_video_open(type, &decoder), 0) << type;
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(codec_video_close(decoder), 0);
    }
}

TEST_F(CodecCalls, DecodesTheClipFrameForFrame) {
    void* decoder = nullptr;
    ASSERT_EQ(codec_video_open(1, &decoder), 0);
    const auto& params = kx::sim::default_clip_params();
    for (size_t i = 0; i < clip().size(); ++i) {
        const std::string& unit = clip()[i].bytes;
        void* picture = nullptr;
        // Units go in clip order through one decoder, since inter frames build on earlier ones.
        // Each call must return its own picture at once: a decoder that held frames back would
        // fail here or be compared with the wrong source.
        ASSERT_EQ(codec_video_decode_frame(decoder, unit.data(), int(unit.size()), &picture), 0)
            << "unit " << i;
        YUV_PICTURE p{};
        ASSERT_EQ(yuv_get_picture(picture, &p), 0);
        EXPECT_EQ(by_value(p.width), uint32_t(params.width));
        EXPECT_EQ(by_value(p.height), uint32_t(params.height));
        EXPECT_GE(by_value(p.y_stride), by_value(p.width));
        // Chroma planes are half the luma width, so their strides need only reach width / 2.
        EXPECT_GE(by_value(p.u_stride), by_value(p.width) / 2);
        EXPECT_GE(by_value(p.v_stride), by_value(p.width) / 2);
        EXPECT_TRUE(by_value(p.y) && by_value(p.u) && by_value(p.v));
        // H.264 is lossy, so the match is a floor and not equality. For 8-bit samples 30 dB is a
        // mean squared error of about 65 (255 * 255 / 1000).
        EXPECT_GE(luma_psnr(picture, int(i)), 30.0) << "unit " << i;
        EXPECT_EQ(yuv_release(picture), 0);
    }
    EXPECT_EQ(codec_video_close(decoder), 0);
}

TEST_F(CodecCalls, BadArgumentsLeaveTheDecoderAndTheOutputAlone) {
    void* decoder = nullptr;
    ASSERT_EQ(codec_video_open(2, &decoder), 0);
    const std::string& key = clip()[0].bytes;
    struct bad_case {
        const char* what;
        void* decoder;
        const void* data;
        int length;
    };
    // Each row spoils one argument and keeps the others valid, so the code returned can only come
    // from that argument.
    const bad_case cases[] = {
        {"null decoder", nullptr, key.data(), int(key.size())},
        {"null data", decoder, nullptr, int(key.size())},
        {"length 0", decoder, key.data(), 0},
        {"negative length", decoder, key.data(), -5},
    };
    for (const auto& c : cases) {
        void* picture = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(codec_video_decode_frame(c.decoder, c.data, c.length, &picture), 0x1000003)
            << c.what;
        EXPECT_EQ(picture, nullptr) << c.what;
    }
    // The null output pointer is tried apart from the table, whose loop always passes a real one.
    EXPECT_EQ(codec_video_decode_frame(decoder, key.data(), int(key.size()), nullptr), 0x1000003);
    // The decoder was never touched: the key frame still decodes.
    void* picture = nullptr;
    ASSERT_EQ(codec_video_decode_frame(decoder, key.data(), int(key.size()), &picture), 0);
    EXPECT_EQ(yuv_release(picture), 0);
    EXPECT_EQ(codec_video_close(decoder), 0);
}

TEST_F(CodecCalls, AUnitWithoutPictureFailsAndTheNextOneDecodes) {
    void* decoder = nullptr;
    ASSERT_EQ(codec_video_open(1, &decoder), 0);
    const std::string sps = sps_alone(clip()[0].bytes);
    // Makes sure a second NAL unit was found and cut off; otherwise the whole key frame would be
    // sent and would decode.
    ASSERT_LT(sps.size(), clip()[0].bytes.size());
    void* picture = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(codec_video_decode_frame(decoder, sps.data(), int(sps.size()), &picture), 0x300005);
    EXPECT_EQ(picture, nullptr);
    // A frame before the first key frame gives no picture either.
    const std::string& inter = clip()[1].bytes;
    EXPECT_EQ(codec_video_decode_frame(decoder, inter.data(), int(inter.size()), &picture),
              0x300005);
    const std::string& key = clip()[0].bytes;
    // The same decoder is used after both failures, which shows that neither leaves it unusable.
    ASSERT_EQ(codec_video_decode_frame(decoder, key.data(), int(key.size()), &picture), 0);
    EXPECT_GE(luma_psnr(picture, 0), 30.0);
    EXPECT_EQ(yuv_release(picture), 0);
    EXPECT_EQ(codec_video_close(decoder), 0);
}

TEST_F(CodecCalls, AClosedDecoderAnswersMinusOneAndItsPicturesStayReadable) {
    void* decoder = nullptr;
    ASSERT_EQ(codec_video_open(1, &decoder), 0);
    const std::string& key = clip()[0].bytes;
    void* picture = nullptr;
    ASSERT_EQ(codec_video_decode_frame(decoder, key.data(), int(key.size()), &picture), 0);

    EXPECT_EQ(codec_video_close(decoder), 0);
    // A closed handle is told apart from a null one: the second close gives -1, while null gives
    // the bad-argument code.
    EXPECT_EQ(codec_video_close(decoder), -1);
    EXPECT_EQ(codec_video_close(nullptr), 0x1000003);
    void* later = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(codec_video_decode_frame(decoder, key.data(), int(key.size()), &later), -1);
    EXPECT_EQ(later, nullptr);
    // The picture holds its decoded frame: its planes outlive the decoder.
    EXPECT_GE(luma_psnr(picture, 0), 30.0);
    EXPECT_EQ(yuv_release(picture), 0);
}

TEST_F(CodecCalls, CloseWhileAnotherThreadDecodesNeverFreesTheDecoderUnderIt) {
    void* decoder = nullptr;
    ASSERT_EQ(codec_video_open(1, &decoder), 0);
    std::atomic<int> decoded{0};
    std::thread user([&] {
        // The index wraps to unit 0, the key frame, so decoding can go on for as long as the close
        // takes to come.
        for (size_t i = 0;; i = (i + 1) % clip().size()) {
            const std::string& unit = clip()[i].bytes;
            void* picture = nullptr;
            int rc = codec_video_decode_frame(decoder, unit.data(), int(unit.size()), &picture);
            // The only way out of the loop. If decoding on a closed handle stopped answering -1,
            // the join below would never return.
            if (rc == -1) return;
            if (rc == 0) {
                decoded.fetch_add(1);
                yuv_release(picture);
            }
        }
    });
    // Close once the user is decoding for sure.
    while (decoded.load() < 3) std::this_thread::yield();
    // Close runs while the other thread may be inside a decode call, and must still succeed. The
    // decoder has to be gone once that thread is joined, because TearDown counts the objects left.
    EXPECT_EQ(codec_video_close(decoder), 0);
    user.join();
}

}  // namespace
