// The audio codec's frame rules: argument and rate checks, output sizes against what each
// call really produces, raw PCM and G.711 conversions, unsupported types.
#include "media/codec_audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "audio_test_signal.h"
#include "media/codec_codes.h"
#include "media/g711.h"

namespace kx {
namespace {

// The type is set before init, and init succeeds for unsupported types too. Such a type is refused
// only when decode or encode is called.
std::unique_ptr<codec_audio_t> make_codec(int32_t type) {
    auto codec = std::make_unique<codec_audio_t>();
    codec->set_code_type(type);
    EXPECT_EQ(codec->init(), codec_ok);
    return codec;
}

// The pattern repeats only after 256 bytes, because the step 7 is odd, so shifted or swapped bytes
// show up. Values wrap: index 37 gives 262, stored as 6.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(codec_audio, missing_buffers_and_sizes_below_one_are_refused) {
    for (int32_t type : {0, 2, 4, 5, 6}) {
        auto owned = make_codec(type);
        codec_audio_t& codec = *owned;
        int16_t pcm[320] = {};
        uint8_t bytes[320] = {};
        // The full size of pcm in bytes, so capacity cannot be the reason for a refusal.
        int32_t length = 640;
        EXPECT_EQ(codec.decode(nullptr, &length, bytes, 10, 8000), audio_err_argument);
        EXPECT_EQ(codec.decode(pcm, nullptr, bytes, 10, 8000), audio_err_argument);
        EXPECT_EQ(codec.decode(pcm, &length, nullptr, 10, 8000), audio_err_argument);
        EXPECT_EQ(codec.decode(pcm, &length, bytes, 0, 8000), audio_err_argument);
        EXPECT_EQ(codec.decode(pcm, &length, bytes, -1, 8000), audio_err_argument);
        length = 320;
        EXPECT_EQ(codec.encode(nullptr, &length, pcm, 320, 8000), audio_err_argument);
        EXPECT_EQ(codec.encode(bytes, nullptr, pcm, 320, 8000), audio_err_argument);
        EXPECT_EQ(codec.encode(bytes, &length, nullptr, 320, 8000), audio_err_argument);
        EXPECT_EQ(codec.encode(bytes, &length, pcm, 0, 8000), audio_err_argument);
        // A call refused for its arguments leaves the caller's length as it was.
        EXPECT_EQ(length, 320);
    }
}

// The list includes types that no decoder serves, and they too answer with the rate error, so the
// rate is checked before the type. Encoding differs: it resamples other rates.
TEST(codec_audio, decode_rates_other_than_8000_and_16000_are_refused_for_every_type) {
    for (int32_t type : {0, 1, 2, 3, 4, 5, 6, 42}) {
        auto owned = make_codec(type);
        codec_audio_t& codec = *owned;
        int16_t pcm[640];
        const uint8_t bytes[160] = {};
        for (int32_t rate : {11025, 0, -8000, 32000, 44100}) {
            int32_t length = sizeof pcm;
            EXPECT_EQ(codec.decode(pcm, &length, bytes, 160, rate), audio_err_rate)
                << type << " " << rate;
        }
    }
}

TEST(codec_audio, unsupported_types_are_refused) {
    for (int32_t type : {1, 3, 7, -1, 1000}) {
        auto owned = make_codec(type);
        codec_audio_t& codec = *owned;
        int16_t pcm[160] = {};
        uint8_t bytes[320] = {};
        int32_t length = 320;
        EXPECT_EQ(codec.decode(pcm, &length, bytes, 160, 8000), audio_err_decode_type) << type;
        // The length is both input and output, so the capacity is set again before the encoder
        // reads it.
        length = 320;
        EXPECT_EQ(codec.encode(bytes, &length, pcm, 320, 8000), audio_err_encode_type) << type;
    }
}

// Output capacity: the call's real need, never less than 20 ms of PCM when decoding and 320
// bytes when encoding. Too small gives audio_err_buffer and the needed length.
struct size_case_t {
    // Also becomes the test's name, so it must stay unique after its punctuation and spaces turn
    // into underscores.
    const char* what;
    int32_t type;
    bool encode;
    int32_t input_bytes;
    int32_t rate;
    // In bytes for both directions, even though decoding writes 16-bit samples.
    int32_t capacity;
    int32_t result;
    int32_t length;  // after the call
};

// GoogleTest finds this overload by argument type and prints the case's label in place of its raw
// bytes.
void PrintTo(const size_case_t& c, std::ostream* os) {
    *os << c.what;
}

class codec_audio_sizes : public ::testing::TestWithParam<size_case_t> {};

TEST_P(codec_audio_sizes, output_capacity_is_checked_against_the_real_need) {
    const auto& c = GetParam();
    auto owned = make_codec(c.type);
    codec_audio_t& codec = *owned;
    const auto input = counting_bytes(static_cast<size_t>(c.input_bytes));
    // The vector is larger than the capacity told to the codec. For 319 it has 159 + 16 = 175
    // samples, or 350 bytes, which leaves 31 guard bytes. Both bytes of the fill value are equal,
    // so the check works at an odd offset and in either byte order.
    std::vector<int16_t> out(static_cast<size_t>(c.capacity) / 2 + 16, 0x5555);
    int32_t length = c.capacity;
    int32_t result = 0;
    if (c.encode) {
        // The encoder takes 16-bit samples, so the bytes are copied into properly aligned storage;
        // the extra element makes room for an odd byte count.
        std::vector<int16_t> pcm(static_cast<size_t>(c.input_bytes) / 2 + 1);
        std::memcpy(pcm.data(), input.data(), input.size());
        result = codec.encode(reinterpret_cast<uint8_t*>(out.data()), &length, pcm.data(),
                              c.input_bytes, c.rate);
    } else {
        result = codec.decode(out.data(), &length, input.data(), c.input_bytes, c.rate);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(length, c.length);
    // Nothing is written past the capacity.
    const auto* raw = reinterpret_cast<const uint8_t*>(out.data());
    // Starts at the capacity itself, so a refused call and a successful one are held to the same
    // limit.
    for (size_t i = static_cast<size_t>(c.capacity); i < out.size() * 2; ++i) {
        ASSERT_EQ(raw[i], 0x55) << "byte " << i;
    }
}

// At 8000 Hz, 20 ms is 160 samples or 320 bytes; at 16000 Hz it is 640. G.711 doubles in size on
// decoding, so 400 bytes need 800, and halves on encoding, so 2000 bytes need 1000. Short input
// differs by type: 80 G.711 bytes report 160, while 100 raw PCM bytes report the padded 320.
INSTANTIATE_TEST_SUITE_P(
    cases, codec_audio_sizes,
    ::testing::Values(
        size_case_t{"decode below 20 ms", 5, false, 160, 8000, 319, audio_err_buffer, 320},
        size_case_t{"decode 20 ms", 5, false, 160, 8000, 320, codec_ok, 320},
        size_case_t{"decode below 20 ms wide", 5, false, 160, 16000, 639, audio_err_buffer, 640},
        size_case_t{"alaw longer than capacity", 5, false, 400, 8000, 640, audio_err_buffer, 800},
        size_case_t{"ulaw longer than capacity", 6, false, 321, 8000, 640, audio_err_buffer, 642},
        size_case_t{"alaw exactly fills", 5, false, 320, 8000, 640, codec_ok, 640},
        size_case_t{"short alaw", 6, false, 80, 8000, 640, codec_ok, 160},
        size_case_t{"pcm 8-bit longer than capacity", 0, false, 200, 8000, 320, audio_err_buffer,
                    400},
        size_case_t{"pcm 8-bit with room", 0, false, 200, 8000, 640, codec_ok, 400},
        size_case_t{"pcm 8-bit short is padded", 0, false, 100, 8000, 320, codec_ok, 320},
        size_case_t{"speex decode below 20 ms", 2, false, 20, 8000, 100, audio_err_buffer, 320},
        size_case_t{"encode below 320", 5, true, 320, 8000, 319, audio_err_buffer, 320},
        size_case_t{"encode below 320 speex", 2, true, 320, 8000, 100, audio_err_buffer, 320},
        size_case_t{"alaw encode longer than capacity", 5, true, 2000, 8000, 640, audio_err_buffer,
                    1000},
        size_case_t{"ulaw encode fits", 6, true, 1280, 8000, 640, codec_ok, 640},
        size_case_t{"pcm encode longer than capacity", 0, true, 1000, 8000, 320, audio_err_buffer,
                    500},
        size_case_t{"pcm encode at 16000 makes nothing", 0, true, 640, 16000, 320, codec_ok, 0}),
    [](const auto& info) {
        std::string name = info.param.what;
        // GoogleTest accepts only letters, digits and underscores in parameter names. The cast
        // matters because isalnum is undefined for negative char values.
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Every G.711 byte becomes one sample; the rest of the capacity is zeroed.
TEST(codec_audio, g711_decoding_expands_every_byte) {
    struct case_t {
        int32_t type;
        int32_t size;
        int32_t rate;
        // The table function each decoded sample is compared with.
        int16_t (*expand)(uint8_t);
    };
    for (const case_t& c : {case_t{audio_code_alaw, 160, 8000, alaw2linear},
                            case_t{audio_code_ulaw, 320, 16000, ulaw2linear},
                            case_t{audio_code_alaw, 90, 8000, alaw2linear}}) {
        auto codec = make_codec(c.type);
        const auto bytes = counting_bytes(static_cast<size_t>(c.size));
        // Left uninitialised, so the zeros expected after the decoded samples must have been
        // written by decode. With 90 input bytes the length is 180, yet samples 90 to 319 are
        // cleared too.
        int16_t pcm[320];
        int32_t length = sizeof pcm;
        ASSERT_EQ(codec->decode(pcm, &length, bytes.data(), c.size, c.rate), codec_ok);
        ASSERT_EQ(length, c.size * 2);
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(pcm[i], c.expand(bytes[size_t(i)])) << i;
        for (int i = c.size; i < 320; ++i) EXPECT_EQ(pcm[i], 0) << i;
    }
}

TEST(codec_audio, g711_encoding_at_16000_is_not_resampled) {
    const auto pcm = test::tone(16000, 700, 160, 9000);
    for (int32_t type : {audio_code_alaw, audio_code_ulaw}) {
        auto owned = make_codec(type);
        codec_audio_t& codec = *owned;
        uint8_t out[320];
        int32_t length = sizeof out;
        ASSERT_EQ(codec.encode(out, &length, pcm.data(), 320, 16000), codec_ok);
        // 320 bytes are 160 samples and give 160 codes. Resampling to 8000 Hz would have left only
        // 80.
        ASSERT_EQ(length, 160);
        for (int i = 0; i < 160; ++i) {
            EXPECT_EQ(out[i], type == audio_code_alaw ? linear2alaw(pcm[i]) : linear2ulaw(pcm[i]));
        }
    }
}

// The input size selects the meaning at 8000 Hz: 320 bytes are taken as 16-bit samples and copied,
// while 160 bytes are taken as 8-bit samples and widened. The first pattern byte, 3, becomes
// 0x0300.
TEST(codec_audio, raw_pcm_20_ms_is_copied_and_8_bit_samples_become_high_bytes) {
    auto owned = make_codec(audio_code_pcm);
    codec_audio_t& codec = *owned;
    const auto bytes = counting_bytes(320);
    int16_t pcm[320];
    int32_t length = 640;
    ASSERT_EQ(codec.decode(pcm, &length, bytes.data(), 320, 8000), codec_ok);
    EXPECT_EQ(length, 320);
    EXPECT_EQ(std::memcmp(pcm, bytes.data(), 320), 0);

    length = 640;
    ASSERT_EQ(codec.decode(pcm, &length, bytes.data(), 160, 8000), codec_ok);
    EXPECT_EQ(length, 320);
    for (int i = 0; i < 160; ++i) {
        // Compared as unsigned, because bytes from 0x80 up give negative samples.
        EXPECT_EQ(static_cast<uint16_t>(pcm[i]), static_cast<uint16_t>(bytes[i] << 8)) << i;
    }

    // And back: each sample gives its high byte.
    uint8_t out[320];
    length = sizeof out;
    ASSERT_EQ(codec.encode(out, &length, pcm, 320, 8000), codec_ok);
    EXPECT_EQ(length, 160);
    EXPECT_EQ(std::memcmp(out, bytes.data(), 160), 0);
}

// Input at another rate goes through one resampler that lives from call to call, so the 20 ms
// pieces join into one continuous signal: no silent start in any piece.
TEST(codec_audio, resampled_pieces_join_without_gaps) {
    auto owned = make_codec(audio_code_alaw);
    codec_audio_t& codec = *owned;
    std::vector<int16_t> decoded;
    for (int piece = 0; piece < 20; ++piece) {
        // Starting at piece * 640 keeps the sine's phase continuous, so any break in the result
        // comes from the codec. Each piece is 1280 bytes, 20 ms at 32000 Hz, and becomes 160
        // samples at 8000 Hz.
        const auto pcm = test::tone(32000, 400, 640, 12000, piece * 640);
        uint8_t out[320];
        int32_t length = sizeof out;
        ASSERT_EQ(codec.encode(out, &length, pcm.data(), 1280, 32000), codec_ok);
        ASSERT_EQ(length, 160) << piece;
        for (int i = 0; i < length; ++i) decoded.push_back(alaw2linear(out[i]));
    }
    // The tolerance is one step of the frequency search.
    EXPECT_NEAR(test::dominant_frequency(decoded.data(), int(decoded.size()), 1, 8000), 400, 10);
    // The first piece is left out, as the resampler has no earlier input there and its start may
    // be quieter.
    const double whole = test::rms(decoded.data() + 160, int(decoded.size()) - 160);
    for (size_t piece = 1; piece < 20; ++piece) {
        // 40 samples are 5 ms, exactly two periods of 400 Hz at 8000 Hz, so the level does not
        // depend on where in the wave a piece begins. A resampler restarted for each piece would
        // weaken these heads.
        const double head = test::rms(decoded.data() + piece * 160, 40);
        EXPECT_GT(head, whole * 0.7) << "piece " << piece;
    }
}

TEST(codec_audio, resampler_refuses_a_rate_below_one) {
    auto owned = make_codec(audio_code_alaw);
    codec_audio_t& codec = *owned;
    const int16_t pcm[160] = {};
    uint8_t out[320];
    int32_t length = sizeof out;
    EXPECT_EQ(codec.encode(out, &length, pcm, 320, 0), audio_err_resample);
    // The length is not set again between the calls. Encoding needs a capacity of 320, so the
    // success that follows also shows that the failures did not shrink it.
    EXPECT_EQ(codec.encode(out, &length, pcm, 320, -44100), audio_err_resample);
    // A failed call leaves the codec usable.
    EXPECT_EQ(codec.encode(out, &length, pcm, 320, 8000), codec_ok);
    EXPECT_EQ(length, 160);
}

}  // namespace
}  // namespace kx
