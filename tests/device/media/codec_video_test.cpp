#include "media/codec_video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "h264_test_clip.h"
#include "media/codec_codes.h"

namespace kx {
namespace {

using test::clip_options_t;
using test::make_h264_clip;
using test::test_clip_t;

double psnr_of(const decoded_picture_t& p, const test_clip_t& clip, int index) {
    return test::picture_psnr(clip.sources[static_cast<size_t>(index)], clip.width, clip.height,
                              p.y, p.y_stride, p.u, p.u_stride, p.v, p.v_stride);
}

void expect_empty(const decoded_picture_t& p) {
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.y_stride, 0);
    EXPECT_EQ(p.u_stride, 0);
    EXPECT_EQ(p.v_stride, 0);
    EXPECT_EQ(p.y, nullptr);
    EXPECT_EQ(p.u, nullptr);
    EXPECT_EQ(p.v, nullptr);
}

int32_t decode_unit(codec_video_t& codec, decoded_picture_t& picture,
                    const test::clip_unit_t& unit) {
    return codec.decode(picture, unit.bytes.data(), static_cast<int32_t>(unit.bytes.size()));
}

class codec_video_clip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip_ = new test_clip_t(make_h264_clip()); }
    static void TearDownTestSuite() { delete clip_; }
    static const test_clip_t& clip() { return *clip_; }

    void SetUp() override { ASSERT_EQ(codec_.init(), codec_ok); }

    codec_video_t codec_;
    static test_clip_t* clip_;
};
test_clip_t* codec_video_clip::clip_ = nullptr;

// Every unit as the camera sends it: pieces of a key frame without a slice give no picture,
// every slice gives its picture, in order and close to the source.
TEST_F(codec_video_clip, decodes_frame_for_frame_as_the_camera_sends_it) {
    int next_picture = 0;
    int key_pieces = 0;
    for (const auto& unit : clip().units) {
        key_pieces += unit.frame_type == 1;
        decoded_picture_t picture;
        const int32_t result = decode_unit(codec_, picture, unit);
        if (unit.picture < 0) {
            EXPECT_EQ(result, video_err_decode);
            expect_empty(picture);
            continue;
        }
        ASSERT_EQ(result, codec_ok) << "unit of picture " << unit.picture;
        ASSERT_EQ(unit.picture, next_picture++);
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        EXPECT_GE(picture.y_stride, 320);
        EXPECT_GE(picture.u_stride, 160);
        EXPECT_GE(picture.v_stride, 160);
        EXPECT_GE(psnr_of(picture, clip(), unit.picture), 30.0) << "picture " << unit.picture;
    }
    EXPECT_EQ(next_picture, static_cast<int>(clip().sources.size()));
    EXPECT_GT(key_pieces, 4) << "key frames should arrive in several pieces";
}

TEST_F(codec_video_clip, sps_alone_gives_no_picture_and_the_next_units_still_decode) {
    const auto& units = clip().units;
    ASSERT_TRUE(units[0].sps_only);
    decoded_picture_t picture;
    EXPECT_EQ(decode_unit(codec_, picture, units[0]), video_err_decode);
    expect_empty(picture);
    size_t i = 1;
    for (; units[i].picture < 0; ++i) {
        EXPECT_EQ(decode_unit(codec_, picture, units[i]), video_err_decode);
    }
    ASSERT_EQ(decode_unit(codec_, picture, units[i]), codec_ok);
    EXPECT_GE(psnr_of(picture, clip(), 0), 30.0);
}

// A picture keeps its own reference to the decoded frame: it still shows its picture after
// later decodes, after a reset and after the codec is gone.
TEST_F(codec_video_clip, picture_stays_valid_after_next_decode_reset_and_destruction) {
    auto codec = std::make_unique<codec_video_t>();
    ASSERT_EQ(codec->init(), codec_ok);
    std::vector<decoded_picture_t> kept;
    for (const auto& unit : clip().units) {
        decoded_picture_t picture;
        if (decode_unit(*codec, picture, unit) == codec_ok) kept.push_back(std::move(picture));
    }
    ASSERT_EQ(kept.size(), clip().sources.size());
    codec->reset();
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_GE(psnr_of(kept[i], clip(), static_cast<int>(i)), 30.0) << i;
    }
    codec.reset();
    EXPECT_GE(psnr_of(kept[0], clip(), 0), 30.0);
    // The first picture is not the second one: the planes were not shared.
    EXPECT_LT(psnr_of(kept[0], clip(), 1), psnr_of(kept[0], clip(), 0));
}

TEST_F(codec_video_clip, code_type_changes_nothing_in_decoding) {
    for (EVideoCodeType type : {0, 1, 2, 3, -7, 0x7fffffff}) {
        codec_video_t codec;
        codec.set_code_type(type);
        ASSERT_EQ(codec.init(), codec_ok);
        int pictures = 0;
        for (const auto& unit : clip().units) {
            decoded_picture_t picture;
            pictures += decode_unit(codec, picture, unit) == codec_ok;
        }
        EXPECT_EQ(pictures, static_cast<int>(clip().sources.size())) << type;
        EXPECT_EQ(codec.code_type(), type);
    }
}

TEST_F(codec_video_clip, opening_twice_keeps_one_working_decoder) {
    ASSERT_EQ(codec_.init(), codec_ok);  // the fixture opened it once already
    int pictures = 0;
    for (const auto& unit : clip().units) {
        decoded_picture_t picture;
        pictures += decode_unit(codec_, picture, unit) == codec_ok;
    }
    EXPECT_EQ(pictures, static_cast<int>(clip().sources.size()));
}

TEST_F(codec_video_clip, damaged_units_give_no_picture_and_the_next_key_frame_recovers) {
    const std::vector<uint8_t> garbage(300, 0xA5);
    decoded_picture_t picture;
    EXPECT_EQ(codec_.decode(picture, garbage.data(), 300), video_err_decode);
    expect_empty(picture);
    const std::vector<uint8_t> start_code_only = {0, 0, 0, 1};
    EXPECT_EQ(codec_.decode(picture, start_code_only.data(), 4), video_err_decode);

    int pictures = 0;
    for (const auto& unit : clip().units) pictures += decode_unit(codec_, picture, unit) == 0;
    EXPECT_EQ(pictures, static_cast<int>(clip().sources.size()));
}

TEST(codec_video, rejects_missing_data_and_lengths_below_one) {
    codec_video_t codec;
    ASSERT_EQ(codec.init(), codec_ok);
    const uint8_t byte = 0;
    struct case_t {
        const void* data;
        int32_t length;
    };
    for (const case_t& c :
         {case_t{nullptr, 10}, case_t{&byte, 0}, case_t{&byte, -5}, case_t{nullptr, 0}}) {
        decoded_picture_t picture;
        picture.width = 99;
        EXPECT_EQ(codec.decode(picture, c.data, c.length), video_err_argument);
        expect_empty(picture);
    }
}

TEST(codec_video, decode_without_an_open_decoder_is_refused) {
    const auto clip = make_h264_clip({.frames = 1});
    const auto& unit = clip.units.back();
    enum class state { never_opened, cleaned, reset };
    for (state s : {state::never_opened, state::cleaned, state::reset}) {
        codec_video_t codec;
        if (s != state::never_opened) {
            ASSERT_EQ(codec.init(), codec_ok);
            if (s == state::cleaned) codec.clean();
            if (s == state::reset) codec.reset();
        }
        decoded_picture_t picture;
        EXPECT_EQ(decode_unit(codec, picture, unit), video_err_argument);
        expect_empty(picture);
        // Opening again makes it usable.
        ASSERT_EQ(codec.init(), codec_ok);
        for (const auto& u : clip.units) decode_unit(codec, picture, u);
        EXPECT_FALSE(picture.empty());
    }
}

// Pictures must be 8-bit 4:2:0: the picture calls and the renderer address the chroma planes
// at half height. Another layout gives no picture instead of planes read out of bounds.
TEST(codec_video, a_stream_that_is_not_420_gives_no_picture) {
    test_clip_t clip;
    try {
        clip = make_h264_clip({.frames = 2, .pixel_format = "yuv422p"});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no 4:2:2 encoder here: " << e.what();
    }
    codec_video_t codec;
    ASSERT_EQ(codec.init(), codec_ok);
    for (const auto& unit : clip.units) {
        decoded_picture_t picture;
        EXPECT_EQ(decode_unit(codec, picture, unit), video_err_decode);
        expect_empty(picture);
    }
}

// The codec's lock lets another thread close and reopen it while one decodes; nothing breaks.
TEST(codec_video, decode_and_reset_from_two_threads) {
    const auto clip = make_h264_clip({.frames = 6});
    codec_video_t codec;
    ASSERT_EQ(codec.init(), codec_ok);
    std::atomic<bool> done{false};
    std::thread resetter([&] {
        while (!done.load()) {
            codec.reset();
            codec.init();
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (const auto& unit : clip.units) {
            decoded_picture_t picture;
            const int32_t r = decode_unit(codec, picture, unit);
            EXPECT_TRUE(r == codec_ok || r == video_err_decode || r == video_err_argument) << r;
            if (r == codec_ok) {
                EXPECT_EQ(picture.width, 320);
            }
        }
    }
    done = true;
    resetter.join();
}

}  // namespace
}  // namespace kx
