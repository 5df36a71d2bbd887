// AAC through the audio codec: ADTS frames made by FFmpeg's encoder decode with faad2 to what
// FFmpeg's own decoder makes of them; the encoder side collects PCM into blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "aac_test_stream.h"
#include "audio_test_signal.h"
#include "media/aac_adts.h"
#include "media/codec_audio.h"
#include "media/codec_codes.h"
#include "runtime/log.h"

namespace kx {
namespace {

constexpr int32_t stereo_frame_bytes = 1024 * 2 * 2;

std::unique_ptr<codec_audio_t> aac_codec() {
    auto codec = std::make_unique<codec_audio_t>();
    codec->set_code_type(audio_code_aac);
    EXPECT_EQ(codec->init(), codec_ok);
    return codec;
}

int32_t decode(codec_audio_t& codec, const std::vector<uint8_t>& frame, std::vector<int16_t>& pcm,
               int32_t capacity = 4096) {
    pcm.assign(static_cast<size_t>(capacity) / 2, 0);
    int32_t length = capacity;
    const int32_t r =
        codec.decode(pcm.data(), &length, frame.data(), static_cast<int32_t>(frame.size()), 8000);
    pcm.resize(r == codec_ok ? static_cast<size_t>(length) / 2 : 0);
    return r == codec_ok ? r : (r == audio_err_buffer && length > capacity ? -length : r);
}

int max_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return 1 << 20;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

TEST(aac_decode, stereo_frames_decode_to_the_expected_output_after_the_first_frame) {
    const auto stream = test::make_aac_stream(16000, 2, 1.0);
    const auto reference = test::reference_decode_aac(stream.frames);
    auto codec = aac_codec();
    std::vector<int16_t> pcm;
    {
        kx::log_capture log;
        EXPECT_EQ(decode(*codec, stream.frames[0], pcm), audio_err_buffer);  // the decoder primes
        EXPECT_EQ(log.text(), "decode aac failed.\n");
    }

    for (size_t k = 1; k < stream.frames.size(); ++k) {
        ASSERT_EQ(decode(*codec, stream.frames[k], pcm), codec_ok) << k;
        ASSERT_EQ(pcm.size() * 2, size_t(stereo_frame_bytes)) << k;
        // Left 440 Hz, right 1000 Hz, each at the source's loudness.
        EXPECT_NEAR(test::dominant_frequency(pcm.data(), 1024, 2, 16000), 440, 10) << k;
        EXPECT_NEAR(test::dominant_frequency(pcm.data() + 1, 1024, 2, 16000), 1000, 10) << k;
        EXPECT_NEAR(test::rms(pcm.data(), 1024, 2), 10000 / std::sqrt(2.0), 500) << k;
        // From the third frame on (the first one only primed), sample for sample what
        // FFmpeg's own decoder makes of the same frames.
        if (k >= 2) {
            EXPECT_LE(max_difference(pcm, reference[k]), 2) << k;
        }
    }
}

// A mono stream comes out as two equal channels (faad2 is built for parametric stereo):
// 4096 bytes of PCM per frame, the byte count the caller plays with two channels.
TEST(aac_decode, mono_frames_come_out_as_two_equal_channels) {
    const auto stream = test::make_aac_stream(8000, 1, 0.5);
    const auto reference = test::reference_decode_aac(stream.frames);
    auto codec = aac_codec();
    std::vector<int16_t> pcm;
    {
        kx::log_capture quiet;  // a failed decode logs a line
        decode(*codec, stream.frames[0], pcm);
    }
    for (size_t k = 1; k < stream.frames.size(); ++k) {
        ASSERT_EQ(decode(*codec, stream.frames[k], pcm), codec_ok) << k;
        ASSERT_EQ(pcm.size(), 2048u);
        std::vector<int16_t> left(1024);
        for (size_t i = 0; i < 1024; ++i) {
            left[i] = pcm[2 * i];
            ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]);
        }
        if (k >= 2) {
            EXPECT_LE(max_difference(left, reference[k]), 2) << k;
        }
    }
}

// A capacity below one decoded frame reports the frame's bytes and leaves the frame
// undecoded: giving it again with room continues the stream as if nothing happened.
TEST(aac_decode, too_small_a_buffer_reports_the_frame_size_and_loses_nothing) {
    const auto stream = test::make_aac_stream(16000, 2, 0.5);
    auto codec = aac_codec();
    auto untouched = aac_codec();
    std::vector<int16_t> pcm, expected;
    {
        kx::log_capture quiet;  // a failed decode logs a line
        decode(*codec, stream.frames[0], pcm);
        decode(*untouched, stream.frames[0], pcm);
    }
    for (size_t k = 1; k < 5; ++k) {
        for (int32_t capacity : {4095, 2048, 320}) {
            EXPECT_EQ(decode(*codec, stream.frames[k], pcm, capacity), -stereo_frame_bytes);
        }
        ASSERT_EQ(decode(*codec, stream.frames[k], pcm), codec_ok);
        ASSERT_EQ(decode(*untouched, stream.frames[k], expected), codec_ok);
        EXPECT_EQ(pcm, expected) << k;
    }
}

// A damaged first frame does not spoil the decoder: the first good frame sets it up.
TEST(aac_decode, damaged_frames_fail_and_a_later_good_frame_sets_the_decoder_up) {
    const auto stream = test::make_aac_stream(16000, 2, 0.5);
    auto codec = aac_codec();
    std::vector<int16_t> pcm;
    const std::vector<uint8_t> garbage(200, 0x42);
    {
        kx::log_capture log;
        EXPECT_EQ(decode(*codec, garbage, pcm), audio_err_buffer);
        EXPECT_EQ(decode(*codec, stream.frames[0], pcm), audio_err_buffer);  // primes
        EXPECT_EQ(log.text(), "decode aac failed.\ndecode aac failed.\n");
    }
    EXPECT_EQ(decode(*codec, stream.frames[1], pcm), codec_ok);
    EXPECT_EQ(pcm.size() * 2, size_t(stereo_frame_bytes));
    // A truncated frame in the middle fails without harming the next one.
    {
        kx::log_capture quiet;  // a failed decode logs a line
        const std::vector<uint8_t> cut(stream.frames[2].begin(), stream.frames[2].begin() + 9);
        EXPECT_EQ(decode(*codec, cut, pcm), audio_err_buffer);
    }
    EXPECT_EQ(decode(*codec, stream.frames[3], pcm), codec_ok);
}

struct encoded_t {
    std::vector<std::vector<uint8_t>> frames;  // split at the ADTS heads
    std::vector<int32_t> lengths;              // per call
};

// Splits a run of ADTS frames at their heads.
void split_adts(const uint8_t* data, int32_t length, std::vector<std::vector<uint8_t>>& frames) {
    int32_t at = 0;
    while (at + adts_header_size <= length) {
        ASSERT_EQ(data[at], 0xFF);
        const int32_t size = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5);
        ASSERT_GE(size, adts_header_size);
        ASSERT_LE(at + size, length);
        frames.emplace_back(data + at, data + at + size);
        at += size;
    }
    ASSERT_EQ(at, length);
}

encoded_t encode_in_pieces(codec_audio_t& codec, const std::vector<int16_t>& pcm, int rate,
                           int piece_samples, int32_t capacity) {
    encoded_t out;
    std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
    for (size_t at = 0; at + piece_samples <= pcm.size(); at += piece_samples) {
        int32_t length = capacity;
        EXPECT_EQ(codec.encode(buffer.data(), &length, pcm.data() + at, piece_samples * 2, rate),
                  codec_ok);
        out.lengths.push_back(length);
        split_adts(buffer.data(), length, out.frames);
    }
    return out;
}

TEST(aac_encode, pcm_collects_into_blocks_and_comes_out_as_decodable_adts_frames) {
    auto codec = aac_codec();
    const auto pcm = test::tone(8000, 440, 8000, 10000);
    const auto encoded = encode_in_pieces(*codec, pcm, 8000, 160, 1024);
    // 1024 samples per block: six 20 ms pieces fill less than one block.
    for (int call = 0; call < 6; ++call) EXPECT_EQ(encoded.lengths[size_t(call)], 0) << call;
    ASSERT_GE(encoded.frames.size(), 5u);
    // FFmpeg's decoder and our own read the frames back as the tone.
    const auto reference = test::reference_decode_aac(encoded.frames);
    auto decoder = aac_codec();
    std::vector<int16_t> ours;
    {
        kx::log_capture quiet;  // a failed decode logs a line
        decode(*decoder, encoded.frames[0], ours);
    }
    for (size_t k = 2; k < encoded.frames.size(); ++k) {
        ASSERT_EQ(reference[k].size(), 1024u);
        EXPECT_NEAR(test::dominant_frequency(reference[k].data(), 1024, 1, 8000), 440, 10) << k;
        ASSERT_EQ(decode(*decoder, encoded.frames[k - 1], ours), codec_ok);
        EXPECT_NEAR(test::dominant_frequency(ours.data(), 1024, 2, 8000), 440, 10) << k;
    }
}

// Completing a block needs room for a whole frame (768 bytes of AAC and the 7-byte head);
// too little room reports that and takes none of the input.
TEST(aac_encode, a_block_needs_room_for_one_frame_and_nothing_is_lost_when_it_lacks) {
    auto codec = aac_codec();
    auto reference = aac_codec();
    const auto pcm = test::tone(8000, 440, 1024 * 4, 10000);
    std::vector<uint8_t> out(4096), expected(4096);
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        int32_t length = 320;
        int32_t result = codec->encode(out.data(), &length, pcm.data() + at, 320, 8000);
        if (result == audio_err_buffer) {
            EXPECT_EQ(length, 775);
            length = 775;
            result = codec->encode(out.data(), &length, pcm.data() + at, 320, 8000);
        }
        ASSERT_EQ(result, codec_ok);
        int32_t expected_length = 4096;
        ASSERT_EQ(reference->encode(expected.data(), &expected_length, pcm.data() + at, 320, 8000),
                  codec_ok);
        ASSERT_EQ(length, expected_length);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + length, expected.begin()));
    }
}

// One call may complete several blocks: each is encoded, with room needed for each frame.
TEST(aac_encode, several_blocks_in_one_call) {
    auto codec = aac_codec();
    const auto pcm = test::tone(8000, 440, 1024 * 3, 10000);
    std::vector<uint8_t> out(3 * 775);
    int32_t length = 775;
    EXPECT_EQ(codec->encode(out.data(), &length, pcm.data(), 1024 * 3 * 2, 8000), audio_err_buffer);
    EXPECT_EQ(length, 3 * 775);
    length = 3 * 775;
    ASSERT_EQ(codec->encode(out.data(), &length, pcm.data(), 1024 * 3 * 2, 8000), codec_ok);
    std::vector<std::vector<uint8_t>> frames;
    split_adts(out.data(), length, frames);
    EXPECT_GE(frames.size(), 2u);  // the encoder holds the first block back
    EXPECT_LE(frames.size(), 3u);
}

// PCM at another rate is brought to 8000 Hz first; the encoder opens at that rate.
TEST(aac_encode, input_at_44100_is_encoded_at_8000) {
    auto codec = aac_codec();
    const auto pcm = test::tone(44100, 440, 882 * 60, 10000);
    const auto encoded = encode_in_pieces(*codec, pcm, 44100, 882, 1024);
    ASSERT_GE(encoded.frames.size(), 4u);
    EXPECT_EQ((encoded.frames[0][2] >> 2) & 0x0F, adts_rate_index(8000));
    const auto reference = test::reference_decode_aac(encoded.frames);
    EXPECT_NEAR(test::dominant_frequency(reference[3].data(), 1024, 1, 8000), 440, 10);
}

TEST(aac_adts, head_carries_rate_channels_and_length) {
    uint8_t head[adts_header_size];
    ASSERT_TRUE(write_adts_header(head, 16000, 2, 300));
    EXPECT_EQ(head[0], 0xFF);
    EXPECT_EQ(head[1], 0xF1);
    EXPECT_EQ((head[2] >> 6) + 1, 2);  // AAC LC
    EXPECT_EQ((head[2] >> 2) & 0x0F, 8);
    EXPECT_EQ(((head[2] & 1) << 2) | (head[3] >> 6), 2);
    EXPECT_EQ(((head[3] & 3) << 11) | (head[4] << 3) | (head[5] >> 5), 307);
    EXPECT_FALSE(write_adts_header(head, 12345, 2, 300));
    EXPECT_FALSE(write_adts_header(head, 16000, 0, 300));
    EXPECT_FALSE(write_adts_header(head, 16000, 8, 300));
    EXPECT_FALSE(write_adts_header(head, 16000, 2, adts_max_frame));
    EXPECT_FALSE(write_adts_header(head, 16000, 2, -1));
}

}  // namespace
}  // namespace kx
