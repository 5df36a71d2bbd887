/*
 * Drives the video encoder and checks its packets by feeding them to a separate decoder. Pictures
 * go in as planar YUV, packets come out through a pointer and a length, and the decoded planes are
 * compared with the source. The encoder must be prepared with init2 before the first picture and
 * again after clean. The picture size is given with every call, so one encoder can change size
 * between pictures. The last test walks through the refusals.
 */
#include <gtest/gtest.h>

#include "h264_test_clip.h"
#include "media/codec_codes.h"
#include "media/codec_video.h"

namespace kx {
namespace {

// Copies the packet into the caller's vector, so it stays usable whatever the codec does with its
// own buffer later. On failure the vector keeps its old contents and the error code is passed on.
int32_t encode_picture(codec_video_t& codec, const std::vector<uint8_t>& yuv, int w, int h,
                       std::vector<uint8_t>& out) {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    const int32_t r =
        codec.encode(&data, &length, yuv.data(), static_cast<int32_t>(yuv.size()), w, h, 800000);
    if (r == codec_ok) out.assign(data, data + length);
    return r;
}

// The encoder half is reached by no caller of the system; it works as a round trip.
TEST(codec_video_encode, pictures_encode_and_decode_back_close_to_the_source) {
    // One encoder and one decoder serve all five pictures, so later packets may build on earlier
    // ones. Each encode call must yield a packet that decodes at once, with no picture held back.
    codec_video_t encoder;
    ASSERT_EQ(encoder.init2(0, 0), codec_ok);
    codec_video_t decoder;
    ASSERT_EQ(decoder.init(), codec_ok);
    for (int i = 0; i < 5; ++i) {
        const auto source = test::make_test_picture(320, 240, i);
        std::vector<uint8_t> packet;
        ASSERT_EQ(encode_picture(encoder, source, 320, 240, packet), codec_ok) << i;
        ASSERT_GT(packet.size(), 0u);
        yuv_t picture;
        ASSERT_EQ(decoder.decode(picture, packet.data(), static_cast<int32_t>(packet.size())),
                  codec_ok)
            << i;
        EXPECT_GE(test::picture_psnr(source, 320, 240, picture.ydata(), picture.ystripe(),
                                     picture.udata(), picture.ustripe(), picture.vdata(),
                                     picture.vstripe()),
                  30.0);
    }
}

// The input for 33 x 17 is 561 luma bytes and two chroma planes of 140, 841 in all. Even sizes are
// needed because each chroma plane has half the width and half the height of the luma.
TEST(codec_video_encode, odd_sizes_are_encoded_rounded_down_to_even) {
    codec_video_t encoder;
    ASSERT_EQ(encoder.init2(0, 0), codec_ok);
    codec_video_t decoder;
    ASSERT_EQ(decoder.init(), codec_ok);
    // 33 x 17 input: the luma rows are 33 bytes long; the picture encoded is 32 x 16.
    std::vector<uint8_t> yuv(33 * 17 + 2 * (33 * 17 / 4), 128);
    std::vector<uint8_t> packet;
    ASSERT_EQ(encode_picture(encoder, yuv, 33, 17, packet), codec_ok);
    yuv_t picture;
    ASSERT_EQ(decoder.decode(picture, packet.data(), static_cast<int32_t>(packet.size())), 0);
    EXPECT_EQ(picture.width(), 32);
    EXPECT_EQ(picture.height(), 16);
    // A new size reopens the encoder.
    const auto big = test::make_test_picture(64, 48, 0);
    ASSERT_EQ(encode_picture(encoder, big, 64, 48, packet), codec_ok);
}

TEST(codec_video_encode, rejects_missing_arguments_short_input_and_an_unprepared_encoder) {
    const auto yuv = test::make_test_picture(64, 48, 0);
    const uint8_t* out = nullptr;
    int32_t length = 0;
    // 64 x 48 takes 3072 luma bytes and 2 * 768 chroma bytes, 4608 in all. One byte less must give
    // the short-input error and not the argument error.
    const int32_t size = static_cast<int32_t>(yuv.size());

    // All arguments are good here, so the refusal comes only from the missing init2.
    codec_video_t unprepared;
    EXPECT_EQ(unprepared.encode(&out, &length, yuv.data(), size, 64, 48, 1000), video_err_argument);

    codec_video_t codec;
    ASSERT_EQ(codec.init2(7, 9), codec_ok);
    EXPECT_EQ(codec.encode(nullptr, &length, yuv.data(), size, 64, 48, 1000), video_err_argument);
    EXPECT_EQ(codec.encode(&out, nullptr, yuv.data(), size, 64, 48, 1000), video_err_argument);
    EXPECT_EQ(codec.encode(&out, &length, nullptr, size, 64, 48, 1000), video_err_argument);
    EXPECT_EQ(codec.encode(&out, &length, yuv.data(), 0, 64, 48, 1000), video_err_argument);
    EXPECT_EQ(codec.encode(&out, &length, yuv.data(), size, 0, 48, 1000), video_err_argument);
    EXPECT_EQ(codec.encode(&out, &length, yuv.data(), size, 64, 0, 1000), video_err_argument);
    EXPECT_EQ(codec.encode(&out, &length, yuv.data(), size, 64, 48, 0), video_err_argument);
    EXPECT_EQ(codec.encode(&out, &length, yuv.data(), size - 1, 64, 48, 1000),
              video_err_short_input);
    // None of the refused calls may hand out a packet, not even an empty one with a pointer.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
    // A 1-pixel-wide picture has nothing left after rounding down to even.
    EXPECT_EQ(codec.encode(&out, &length, yuv.data(), size, 1, 48, 1000), video_err_argument);

    codec.clean();
    // The same call with good arguments is refused after clean, which returns the codec to its
    // unprepared state.
    EXPECT_EQ(codec.encode(&out, &length, yuv.data(), size, 64, 48, 1000), video_err_argument);
}

}  // namespace
}  // namespace kx
