#include "media/codec_video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "h264_test_clip.h"
#include "media/codec_codes.h"

namespace kx {
namespace {

using test::clip_options_t;
using test::make_h264_clip;
using test::test_clip_t;

double psnr_of(const yuv_t& p, const test_clip_t& clip, int index) {
    return test::picture_psnr(clip.sources[static_cast<size_t>(index)], clip.width, clip.height,
                              p.ydata(), p.ystripe(), p.udata(), p.ustripe(), p.vdata(),
                              p.vstripe());
}

void expect_empty(const yuv_t& p) {
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);
    EXPECT_EQ(p.ystripe(), 0);
    EXPECT_EQ(p.ustripe(), 0);
    EXPECT_EQ(p.vstripe(), 0);
    EXPECT_EQ(p.ydata(), nullptr);
    EXPECT_EQ(p.udata(), nullptr);
    EXPECT_EQ(p.vdata(), nullptr);
}

int32_t decode_unit(codec_video_t& codec, yuv_t& picture, const test::clip_unit_t& unit) {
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

// Every unit as the camera sends it, with key frames cut at NAL units or anywhere (pieces of
// a fixed size, as the simulated camera sends them): units that complete no picture give none,
// every picture comes with the unit that completes it, in order and close to the source.
class codec_video_pieces : public ::testing::TestWithParam<size_t> {};

TEST_P(codec_video_pieces, decodes_frame_for_frame_as_the_camera_sends_it) {
    const size_t piece_bytes = GetParam();
    const test_clip_t clip = make_h264_clip({.piece_bytes = piece_bytes});
    codec_video_t codec;
    ASSERT_EQ(codec.init(), codec_ok);
    int next_picture = 0;
    int key_pieces = 0;
    for (const auto& unit : clip.units) {
        key_pieces += unit.frame_type == 1;
        yuv_t picture;
        const int32_t result = decode_unit(codec, picture, unit);
        if (unit.picture < 0) {
            EXPECT_EQ(result, video_err_decode);
            expect_empty(picture);
            continue;
        }
        ASSERT_EQ(result, codec_ok) << "unit of picture " << unit.picture;
        ASSERT_EQ(unit.picture, next_picture++);
        EXPECT_EQ(picture.width(), 320);
        EXPECT_EQ(picture.height(), 240);
        EXPECT_GE(picture.ystripe(), 320);
        EXPECT_GE(picture.ustripe(), 160);
        EXPECT_GE(picture.vstripe(), 160);
        EXPECT_GE(psnr_of(picture, clip, unit.picture), 30.0) << "picture " << unit.picture;
    }
    EXPECT_EQ(next_picture, static_cast<int>(clip.sources.size()));
    EXPECT_GT(key_pieces, 4) << "key frames should arrive in several pieces";
}

INSTANTIATE_TEST_SUITE_P(cut, codec_video_pieces, ::testing::Values(0, 1024, 700, 500, 333),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("at_nal_units")
                                                    : "every_" + std::to_string(info.param);
                         });

// A key frame whose last piece is as long as the others gives its picture with that piece, and
// the frames after it decode against it.
TEST(codec_video, key_frame_ending_with_a_full_piece_is_decoded_with_that_piece) {
    const test_clip_t clip = make_h264_clip({.frames = 4});
    // The first key frame's bytes, padded with zero bytes (allowed after a NAL unit) to an
    // even length, cut in two equal pieces.
    std::vector<uint8_t> key;
    size_t first_p = 0;
    for (; clip.units[first_p].frame_type == 1; ++first_p) {
        key.insert(key.end(), clip.units[first_p].bytes.begin() + 16,
                   clip.units[first_p].bytes.end());
    }
    if (key.size() % 2) key.push_back(0);
    const size_t half = key.size() / 2;
    codec_video_t codec;
    ASSERT_EQ(codec.init(), codec_ok);
    yuv_t picture;
    for (size_t at : {size_t{0}, half}) {
        std::vector<uint8_t> unit(clip.units[0].bytes.begin(), clip.units[0].bytes.begin() + 16);
        unit.insert(unit.end(), key.begin() + at, key.begin() + at + half);
        const int32_t result = codec.decode(picture, unit.data(), int32_t(unit.size()));
        if (at == 0) {
            EXPECT_EQ(result, video_err_decode);
        } else {
            ASSERT_EQ(result, codec_ok);
            EXPECT_GE(psnr_of(picture, clip, 0), 30.0);
        }
    }
    for (size_t i = first_p; i < clip.units.size(); ++i) {
        const auto& unit = clip.units[i];
        ASSERT_EQ(decode_unit(codec, picture, unit), codec_ok);
        EXPECT_GE(psnr_of(picture, clip, unit.picture), 30.0) << unit.picture;
    }
}

// A piece whose beginning never arrived is dropped; decoding goes on with the next frame.
TEST(codec_video, a_piece_without_its_beginning_gives_no_picture) {
    const test_clip_t clip = make_h264_clip({.frames = 8, .gop = 4, .piece_bytes = 500});
    codec_video_t codec;
    ASSERT_EQ(codec.init(), codec_ok);
    yuv_t picture;
    size_t i = 1;  // the first piece is lost
    for (; clip.units[i].frame_type == 1; ++i) {
        EXPECT_EQ(decode_unit(codec, picture, clip.units[i]), video_err_decode);
    }
    for (; i < clip.units.size(); ++i) {
        const int32_t r = decode_unit(codec, picture, clip.units[i]);
        if (clip.units[i].picture >= 4) {
            ASSERT_EQ(r, codec_ok) << i;
            EXPECT_GE(psnr_of(picture, clip, clip.units[i].picture), 30.0);
        }
    }
}

TEST_F(codec_video_clip, sps_alone_gives_no_picture_and_the_next_units_still_decode) {
    const auto& units = clip().units;
    ASSERT_TRUE(units[0].sps_only);
    yuv_t picture;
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
    std::deque<yuv_t> kept;
    for (const auto& unit : clip().units) {
        if (decode_unit(*codec, kept.emplace_back(), unit) != codec_ok) kept.pop_back();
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
            yuv_t picture;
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
        yuv_t picture;
        pictures += decode_unit(codec_, picture, unit) == codec_ok;
    }
    EXPECT_EQ(pictures, static_cast<int>(clip().sources.size()));
}

// Garbage, a lone start code and a truncated slice give no picture (the decoder would patch
// the missing part up); the next key frame brings whole pictures back.
TEST_F(codec_video_clip, damaged_units_give_no_picture_and_the_next_key_frame_recovers) {
    const std::vector<uint8_t> garbage(300, 0xA5);
    yuv_t picture;
    EXPECT_EQ(codec_.decode(picture, garbage.data(), 300), video_err_decode);
    expect_empty(picture);
    const std::vector<uint8_t> start_code_only = {0, 0, 0, 1};
    EXPECT_EQ(codec_.decode(picture, start_code_only.data(), 4), video_err_decode);
    const std::vector<uint8_t> short_unit = {1, 2, 3};
    EXPECT_EQ(codec_.decode(picture, short_unit.data(), 3), video_err_decode);

    const int second_gop = clip_options_t{}.gop;  // first picture of the next key frame
    int pictures = 0;
    for (const auto& unit : clip().units) {
        if (unit.picture == 3) {  // a P frame cut in half
            EXPECT_EQ(codec_.decode(picture, unit.bytes.data(), int32_t(unit.bytes.size() / 2)),
                      video_err_decode);
            expect_empty(picture);
            continue;
        }
        const int32_t r = decode_unit(codec_, picture, unit);
        if (unit.picture < 0) continue;
        ASSERT_EQ(r, codec_ok) << unit.picture;
        ++pictures;
        if (unit.picture < 3 || unit.picture >= second_gop) {
            EXPECT_GE(psnr_of(picture, clip(), unit.picture), 30.0) << unit.picture;
        }
    }
    EXPECT_EQ(pictures, static_cast<int>(clip().sources.size()) - 1);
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
        yuv_t picture;
        ASSERT_TRUE(picture.alloc_pic(16, 16, 16, 8));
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
        yuv_t picture;
        EXPECT_EQ(decode_unit(codec, picture, unit), video_err_argument);
        expect_empty(picture);
        // Opening again makes it usable.
        ASSERT_EQ(codec.init(), codec_ok);
        for (const auto& u : clip.units) decode_unit(codec, picture, u);
        EXPECT_NE(picture.ydata(), nullptr);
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
        yuv_t picture;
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
            yuv_t picture;
            const int32_t r = decode_unit(codec, picture, unit);
            EXPECT_TRUE(r == codec_ok || r == video_err_decode || r == video_err_argument) << r;
            if (r == codec_ok) {
                EXPECT_EQ(picture.width(), 320);
            }
        }
    }
    done = true;
    resetter.join();
}

}  // namespace
}  // namespace kx
