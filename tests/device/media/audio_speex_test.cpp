// Speex through the audio codec: narrow band at 8000 Hz, wide band at 16000 Hz, and PCM of
// other rates brought down to 8000 Hz before coding. Speex keeps the spectrum of speech, not
// its waveform, so the round trips compare the harmonics of a voiced test sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "audio_test_signal.h"
#include "media/codec_audio.h"
#include "media/codec_codes.h"
#include "runtime/log.h"

namespace kx {
namespace {

struct round_trip_t {
    std::vector<int16_t> decoded;
    std::vector<int> frame_bytes;
};

// Encodes `pcm` in 20 ms pieces at `rate` and decodes each frame at `decode_rate`.
round_trip_t round_trip(codec_audio_t& codec, const std::vector<int16_t>& pcm, int rate,
                        int decode_rate) {
    const size_t piece = static_cast<size_t>(rate / 50);
    round_trip_t out;
    for (size_t at = 0; at + piece <= pcm.size(); at += piece) {
        uint8_t frame[640];
        int32_t length = sizeof frame;
        EXPECT_EQ(codec.encode(frame, &length, pcm.data() + at, int32_t(piece * 2), rate), 0);
        out.frame_bytes.push_back(length);
        int16_t decoded[320];
        int32_t decoded_length = sizeof decoded;
        EXPECT_EQ(codec.decode(decoded, &decoded_length, frame, length, decode_rate), codec_ok);
        EXPECT_EQ(decoded_length, decode_rate / 50 * 2);
        out.decoded.insert(out.decoded.end(), decoded, decoded + decoded_length / 2);
    }
    return out;
}

double power_db(const std::vector<int16_t>& x, int rate, double freq) {
    return 10 * std::log10(test::tone_power(x.data(), int(x.size()), 1, rate, freq) + 1e-9);
}

// The harmonics of the 140 Hz voice come back within `tolerance` dB of the input's, and each
// stands well above the spectrum halfway to the next one.
void expect_voice_kept(const std::vector<int16_t>& in, int in_rate, const std::vector<int16_t>& out,
                       int out_rate, int harmonics, double tolerance) {
    for (int h = 1; h <= harmonics; ++h) {
        const double f = 140.0 * h;
        const double got = power_db(out, out_rate, f);
        EXPECT_NEAR(got, power_db(in, in_rate, f), tolerance) << "harmonic " << h;
        EXPECT_GT(got - power_db(out, out_rate, f + 70), 10.0) << "harmonic " << h;
    }
}

// The signal after the first half second, when the preprocessor and the rate control settled.
std::vector<int16_t> settled(const std::vector<int16_t>& x, int rate) {
    return std::vector<int16_t>(x.begin() + rate / 2, x.end());
}

// Standard error goes to a file while it lives; the process's standard error is back after it.
class stderr_capture {
public:
    stderr_capture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        if (file_ != nullptr) saved_ = ::dup(STDERR_FILENO);
        if (saved_ >= 0) ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~stderr_capture() {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;

    bool active() const { return saved_ >= 0; }
    // Everything written on standard error since the start; standard error is back afterwards.
    std::string text() {
        restore();
        std::string out;
        if (file_ == nullptr) return out;
        std::rewind(file_);
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

// The library prints its own warnings on standard error; a Speex codec set up and used in both
// bands makes it print nothing there (the device side speaks only through its log sink).
TEST(speex_output, setting_up_and_coding_prints_nothing_past_the_log_sink) {
    log_capture log;
    stderr_capture err;
    ASSERT_TRUE(err.active());
    {
        codec_audio_t codec;
        codec.set_code_type(audio_code_speex);
        ASSERT_EQ(codec.init(), codec_ok);
        round_trip(codec, test::speech_like(8000, 8000 / 5), 8000, 8000);
        round_trip(codec, test::speech_like(16000, 16000 / 5), 16000, 16000);
    }
    EXPECT_EQ(err.text(), "");
}

class speex_codec : public ::testing::Test {
protected:
    void SetUp() override {
        codec_.set_code_type(audio_code_speex);
        ASSERT_EQ(codec_.init(), codec_ok);
    }
    codec_audio_t codec_;
};

TEST_F(speex_codec, narrow_band_round_trip_at_8000) {
    const auto speech = test::speech_like(8000, 8000 * 2);
    const auto result = round_trip(codec_, speech, 8000, 8000);
    ASSERT_EQ(result.decoded.size(), speech.size());
    for (int bytes : result.frame_bytes) {
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, 62);  // the largest narrow-band frame
    }
    expect_voice_kept(settled(speech, 8000), 8000, settled(result.decoded, 8000), 8000, 12, 7.0);
}

// Wide band runs at quality 0 without variable rate: a few bytes per frame that keep the
// loudness and the voice's lowest harmonics, not its finer spectrum.
TEST_F(speex_codec, wide_band_round_trip_at_16000) {
    const auto speech = test::speech_like(16000, 16000 * 2);
    const auto result = round_trip(codec_, speech, 16000, 16000);
    ASSERT_EQ(result.decoded.size(), speech.size());
    for (int bytes : result.frame_bytes) EXPECT_EQ(bytes, result.frame_bytes[0]);
    EXPECT_LE(result.frame_bytes[0], 12);
    const auto in = settled(speech, 16000);
    const auto out = settled(result.decoded, 16000);
    const double loudness = 20 * std::log10(test::rms(out.data(), int(out.size())) /
                                            test::rms(in.data(), int(in.size())));
    EXPECT_NEAR(loudness, 0.0, 6.0);
    for (int h = 1; h <= 2; ++h) {
        EXPECT_NEAR(power_db(out, 16000, 140.0 * h), power_db(in, 16000, 140.0 * h), 12.0) << h;
    }
}

TEST_F(speex_codec, a_32000_hz_input_is_brought_down_to_8000_and_coded_narrow_band) {
    const auto speech = test::speech_like(32000, 32000 * 2);
    const auto result = round_trip(codec_, speech, 32000, 8000);
    ASSERT_EQ(result.decoded.size(), speech.size() / 4);
    expect_voice_kept(settled(speech, 32000), 32000, settled(result.decoded, 8000), 8000, 12, 7.0);
}

// One encode consumes one frame: 160 samples narrow band. A shorter piece is completed with
// silence instead of being read past its end.
TEST_F(speex_codec, one_call_codes_one_frame_and_short_input_is_padded) {
    const auto speech = test::speech_like(8000, 400);
    uint8_t frame[320];
    for (int samples : {160, 400, 100, 1}) {
        int32_t length = sizeof frame;
        EXPECT_EQ(codec_.encode(frame, &length, speech.data(), samples * 2, 8000), codec_ok);
        EXPECT_GT(length, 0);
        EXPECT_LE(length, 62);
        int16_t pcm[160];
        int32_t pcm_length = sizeof pcm;
        EXPECT_EQ(codec_.decode(pcm, &pcm_length, frame, length, 8000), codec_ok);
        EXPECT_EQ(pcm_length, 320);
    }
}

TEST(speex_codec_states, speex_without_init_is_refused_not_crashed) {
    codec_audio_t codec;
    codec.set_code_type(audio_code_speex);
    uint8_t bytes[320] = {};
    int16_t pcm[160] = {};
    int32_t length = 320;
    EXPECT_EQ(codec.encode(bytes, &length, pcm, 320, 8000), audio_err_state);
    length = 320;
    EXPECT_EQ(codec.decode(pcm, &length, bytes, 20, 8000), audio_err_state);
}

}  // namespace
}  // namespace kx
