// The sound-wave modem on its own: the check byte and the convolutional code against known
// values; the packet encoder's sizes, size query, refusal of texts the packet count would cut,
// frame layout and filler; the packet signal decoded back with silence around it and with noise;
// the multi-tone speaker's symbol lengths, reading in pieces, rewinding, its item limit, and its
// sound decoded back in every mode.
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>
#include <vector>

#include "video/audio_fsk.h"
#include "video/audio_speaker.h"

using namespace kx::app;

namespace {

// The text must be one the encoder accepts (at most 252 bytes): the optional size is dereferenced
// without a check.
std::vector<int16_t> encodeText(const QByteArray& text) {
    std::vector<int16_t> sound(std::size_t(*fskSamplesNeeded(int(text.size()))));
    EXPECT_EQ(fskEncode(text, sound), int(sound.size()));
    return sound;
}

// Adds white noise of standard deviation `sigma`, clamped to 16 bits; the same noise each run.
void addNoise(std::vector<int16_t>& sound, double sigma, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    // The clamp comes before the cast because converting a double outside the 16-bit range to
    // int16_t is undefined; a loud sample plus noise can pass either end.
    for (auto& s : sound) s = int16_t(std::clamp(double(s) + noise(random), -32768.0, 32767.0));
}

// The bytes of a packet's 160 bits, read from the bit list.
std::vector<uint8_t> bitsToBytes(const bool (&bits)[kFskBitsPerPacket]) {
    std::vector<uint8_t> bytes(kFskBitsPerPacket / 8);
    // The first bit of the list is the top bit of its byte: bit 0 sets 0x80 in byte 0 and bit 9
    // sets 0x40 in byte 1.
    for (int b = 0; b < kFskBitsPerPacket; ++b)
        if (bits[b]) bytes[std::size_t(b / 8)] |= uint8_t(0x80 >> (b % 8));
    return bytes;
}

}  // namespace

TEST(ModemCheckByte, KnownValues) {
    EXPECT_EQ(crc8Maxim(QByteArray("123456789")), 0xA1);
    EXPECT_EQ(crc8Maxim(QByteArray()), 0x00);
    // A byte followed by its own check byte checks to 0.
    const QByteArray text("\"S:home\nP:12345678\n\"");
    EXPECT_EQ(crc8Maxim(text + char(crc8Maxim(text))), 0x00);
}

// Each input bit, highest first, adds two output bits. A lone leading 1 gives the pairs 11 10 11,
// hence 0xEC00; 0x01 goes in last, so only its first pair 11 is left. Overlapping ones combine by
// XOR: 0xFF gives 11, then 11^10 = 01, then 11^10^11 = 10 for the rest, which is 0xDAAA.
TEST(ModemConvolutionalCode, KnownCodeWords) {
    EXPECT_EQ(convEncode(8, 0x00), 0x0000);
    EXPECT_EQ(convEncode(8, 0x01), 0x0003);
    EXPECT_EQ(convEncode(8, 0x80), 0xEC00);
    EXPECT_EQ(convEncode(8, 0xFF), 0xDAAA);
    // Every byte has its own word, so a listener can tell them apart.
    std::vector<bool> seen(65536);
    for (int v = 0; v < 256; ++v) {
        const uint16_t word = convEncode(8, uint8_t(v));
        EXPECT_FALSE(seen[word]) << v;
        seen[word] = true;
    }
}

TEST(ModemPacketEncoder, TablesAreTheCarrierAndTheSweep) {
    const auto carrier = fskCarrier();
    // The carrier repeats every four samples, so it sounds at a quarter of the sample rate. The
    // peaks are compared exactly, 15000 against -14999.
    for (int i = 0; i < 16; i += 4) {
        EXPECT_EQ(carrier[std::size_t(i)], 0);
        EXPECT_EQ(carrier[std::size_t(i + 1)], 15000);
        EXPECT_EQ(carrier[std::size_t(i + 2)], 0);
        EXPECT_EQ(carrier[std::size_t(i + 3)], -14999);
    }
    const auto chirp = fskChirp();
    EXPECT_EQ(chirp[0], 0);
    // A nonzero last sweep sample and zeros from the next one on pin the length of the sweep from
    // both sides.
    EXPECT_NE(chirp[kFskChirpSweepSamples - 1], 0);
    for (int n = kFskChirpSweepSamples; n < kFskSamplesPerPacket; ++n)
        ASSERT_EQ(chirp[std::size_t(n)], 0) << n;
}

// `samples` is a whole number of 3200-sample packets. Three bytes (two of length, one check byte)
// go with the text and a packet takes 16: 13 + 3 = 16 fills one, 14 + 3 = 17 needs a second, 30 +
// 3 = 33 a third, and 252 + 3 = 255 takes 16.
struct PacketSize {
    const char* name;
    int length;
    int samples;
};

class ModemPacketSizes : public ::testing::TestWithParam<PacketSize> {};

// fskEncode answers with the sign: a positive count was written, a negative one is the size the
// caller must provide. The buffers are prefilled with 7 so that a stray write would show.
TEST_P(ModemPacketSizes, SamplesFollowTheLengthAndAQueryWritesNothing) {
    const QByteArray text(GetParam().length, 'x');
    EXPECT_EQ(fskSamplesNeeded(GetParam().length), GetParam().samples);
    EXPECT_EQ(fskEncode(text, {}), -GetParam().samples) << "a size query";
    std::vector<int16_t> small(std::size_t(GetParam().samples - 1), 7);
    EXPECT_EQ(fskEncode(text, small), -GetParam().samples);
    for (int16_t s : small) ASSERT_EQ(s, 7) << "nothing written into a buffer too small";
    std::vector<int16_t> room(std::size_t(GetParam().samples) + 10, 7);
    EXPECT_EQ(fskEncode(text, room), GetParam().samples);
    EXPECT_EQ(room.back(), 7) << "nothing written past the signal";
}

INSTANTIATE_TEST_SUITE_P(
    ByLength, ModemPacketSizes,
    ::testing::Values(PacketSize{"empty", 0, 3200}, PacketSize{"thirteenOnePacket", 13, 3200},
                      PacketSize{"fourteenTwoPackets", 14, 6400},
                      PacketSize{"twentyNine", 29, 6400}, PacketSize{"thirty", 30, 9600},
                      PacketSize{"longestAccepted", 252, 16 * 3200}),
    [](const ::testing::TestParamInfo<PacketSize>& info) { return std::string(info.param.name); });

// A refusal is 0, which keeps it apart from the negative "buffer too small". At 253 bytes the text
// and its three extra bytes reach 256; the signal would take 16 * 3200 = 51200 samples, so the
// room of 200000 is not what causes the refusal.
TEST(ModemPacketEncoder, TextsThePacketCountWouldCutAreRefused) {
    for (int length : {253, 254, 300, 4093, 4094, 5000}) {
        EXPECT_FALSE(fskSamplesNeeded(length)) << length;
        std::vector<int16_t> room(200000, 7);
        EXPECT_EQ(fskEncode(QByteArray(length, 'x'), room), 0) << length;
        EXPECT_EQ(room.front(), 7) << "nothing written for " << length;
    }
}

// The expected packet is built by hand: index, two length bytes, check byte, text, filler. In the
// 20-byte frame it sits at bytes 2 to 18, after the marker 0x72 and a check byte over the packet;
// the complement of that check byte closes the frame.
TEST(ModemPacketEncoder, FirstPacketCarriesMarkerCheckIndexAndLengthThenFiller) {
    const QByteArray text("abc");
    uint8_t packet[kFskPacketBytes];
    packet[0] = 0;
    packet[1] = 3;  // length, little-endian
    packet[2] = 0;
    packet[3] = crc8Maxim(text);
    packet[4] = 'a';
    packet[5] = 'b';
    packet[6] = 'c';
    // The filler depends on the position among the 16 bytes after the index, not on the text: i =
    // 6 gives 294 % 256 = 38 in packet[7], and i = 15 gives 735 % 256 = 223 in packet[16], which
    // is frame[18].
    for (int i = 6; i < 16; ++i) packet[i + 1] = uint8_t((i * 49) % 256);
    bool bits[kFskBitsPerPacket];
    fskPacketBits(packet, bits);
    const std::vector<uint8_t> frame = bitsToBytes(bits);
    EXPECT_EQ(frame[0], 0x72);
    EXPECT_EQ(frame[1], crc8Maxim(packet, kFskPacketBytes));
    EXPECT_EQ(frame[2], 0) << "packet index 0";
    EXPECT_EQ(frame[3], 3) << "the length's low byte";
    EXPECT_EQ(frame[4], 0);
    EXPECT_EQ(frame[19], uint8_t(~frame[1]));
    EXPECT_NE(frame[18], 0) << "the last staging bytes are filler, not zeros";

    // The encoder lays exactly these bits over its chirp.
    std::vector<int16_t> expected(kFskSamplesPerPacket);
    fskModulatePacket(
        packet, std::span<int16_t, kFskSamplesPerPacket>(expected.data(), kFskSamplesPerPacket));
    EXPECT_EQ(encodeText(text), expected);
    // The sweep's tail stays plain.
    const auto chirp = fskChirp();
    // The 160 bits take 16 samples each and end at 2560, so the remaining 640 samples must equal
    // the chirp alone.
    for (int n = 2560; n < kFskSamplesPerPacket; ++n)
        ASSERT_EQ(expected[std::size_t(n)], chirp[std::size_t(n)]) << n;
}

// `silenceBefore` counts samples. `name` becomes part of the test's name, so it may hold only
// letters and digits.
struct FskRoundTrip {
    const char* name;
    QByteArray text;
    int silenceBefore;
    double noise;  // standard deviation
};

class ModemPacketDecode : public ::testing::TestWithParam<FskRoundTrip> {};

TEST_P(ModemPacketDecode, TheListenerGetsTheTextBack) {
    const FskRoundTrip& c = GetParam();
    std::vector<int16_t> sound(std::size_t(c.silenceBefore), 0);
    const std::vector<int16_t> signal = encodeText(c.text);
    sound.insert(sound.end(), signal.begin(), signal.end());
    sound.insert(sound.end(), 1000, 0);
    // The noise is added after the silence is joined on, so the listener has to find the start of
    // the signal in noise too, not after clean zeros.
    if (c.noise > 0) addNoise(sound, c.noise, 7);
    const auto decoded = fskDecode(sound);
    // This asks only whether something was decoded. The empty text must come back as a present but
    // empty value, unlike the missing value that means failure.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.text);
}

// The silences 1234, 17, 300 and 500 are not multiples of the 16 samples of a bit, so a listener
// that only looked at whole-bit offsets would miss the start.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModemPacketDecode,
    ::testing::Values(FskRoundTrip{"wifiAligned", "\"S:home\nP:12345678\n\"", 0, 0},
                      FskRoundTrip{"wifiAfterSilence", "\"S:home\nP:12345678\n\"", 1234, 0},
                      FskRoundTrip{"empty", "", 17, 0},
                      FskRoundTrip{"longestWithNoise", QByteArray(252, 'k'), 300, 3000},
                      FskRoundTrip{"chineseNameWithNoise",
                                   QByteArray("\"S:店铺网络\nP:abcdefgh\n\""), 500, 6000}),
    [](const ::testing::TestParamInfo<FskRoundTrip>& info) {
        return std::string(info.param.name);
    });

TEST(ModemPacketDecode, DamagedOrMissingSoundGivesNothing) {
    std::vector<int16_t> sound = encodeText("\"S:home\nP:12345678\n\"");
    // The text is 20 bytes, so its signal is two packets, 6400 samples. The first 4000 hold packet
    // 0 whole and only a part of packet 1; the listener must not return the half it has.
    EXPECT_FALSE(fskDecode(std::span<const int16_t>(sound).first(4000))) << "a packet missing";
    std::vector<int16_t> silence(20000, 0);
    EXPECT_FALSE(fskDecode(silence));
    std::vector<int16_t> noise(20000, 0);
    addNoise(noise, 8000, 3);
    EXPECT_FALSE(fskDecode(noise));
}

TEST(ModemSpeaker, ModeOneAtFortyMsRendersFourSymbolsOfThreeHundredTwentyABite) {
    // Mode 1, 40 ms, 8000 Hz (with the check byte), no code.
    const uint32_t plain = 0x1 | (1u << 4) | (1u << 8);
    EXPECT_EQ(speakerSamplesPerSymbol(plain), 320);
    KXAudioSpeaker speaker(plain);
    ASSERT_TRUE(speaker.setData("A"));
    // start, 4 header symbols, end: 100 ms each; sync, length, check, 'A': 4 symbols each.
    const int expected = 6 * 800 + 4 * 4 * 320;
    std::vector<int16_t> all(100000);
    EXPECT_EQ(speaker.read(all), expected);
    // Each data symbol sounds for 240 samples, then 80 of silence.
    const auto pcm = speaker.pcm();
    // The start marker and the four header symbols fill the first 4000 samples, so this is the
    // first symbol of the sync byte.
    const std::size_t firstData = 5 * 800;
    bool sounding = false;
    // A tone passes through zero, so one nonzero sample is enough to show sound, while in the
    // pause each sample must be 0.
    for (std::size_t j = firstData + 1; j < firstData + 240; ++j) sounding |= pcm[j] != 0;
    EXPECT_TRUE(sounding);
    for (std::size_t j = firstData + 240; j < firstData + 320; ++j) ASSERT_EQ(pcm[j], 0) << j;
}

TEST(ModemSpeaker, ReadsInPiecesRewindsAndRefusesWhatDoesNotFit) {
    KXAudioSpeaker speaker(kSpeakerSetupConfig);
    ASSERT_TRUE(speaker.setData("\"S:home\nP:12345678\n\""));
    std::vector<int16_t> whole(200000);
    const int total = speaker.read(whole);
    ASSERT_GT(total, 1000);
    speaker.rewind();
    std::vector<int16_t> again;
    std::vector<int16_t> piece(800);
    int n = 0;
    // The last piece may be shorter than 800, so only the `n` samples just read are kept; the rest
    // of `piece` is left over from the read before.
    while ((n = speaker.read(piece)) > 0)
        again.insert(again.end(), piece.begin(), piece.begin() + n);
    EXPECT_EQ(int(again.size()), total);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), whole.begin()));
    EXPECT_EQ(speaker.read(piece), 0) << "at the end";

    // With the check byte and the code a frame takes 7 + 2 (L + 2) items: 250 bytes fit, 251
    // do not; nothing is queued by a refused frame.
    KXAudioSpeaker full(kSpeakerSetupConfig);
    // 251 bytes would take 7 + 2 * 253 = 513 items, while 250 take 511. Frames queue up behind
    // each other, so the one-byte text below, at 13 more items, finds no room either.
    EXPECT_FALSE(full.setData(QByteArray(251, 'x')));
    EXPECT_EQ(full.items().size(), 0u);
    EXPECT_TRUE(full.setData(QByteArray(250, 'x')));
    EXPECT_EQ(int(full.items().size()), full.frameItems(250));
    EXPECT_FALSE(full.setData("x")) << "no room left after the first frame";

    // Mode 9 is past the last mode, 8. An invalid configuration still gives a usable object: it
    // refuses texts and reads as empty.
    KXAudioSpeaker invalid(0x9 | (1u << 4) | (1u << 8));
    EXPECT_FALSE(invalid.isValid());
    EXPECT_FALSE(invalid.setData("x"));
    EXPECT_EQ(invalid.read(piece), 0);
}

struct SpeakerMode {
    const char* name;
    uint32_t config;
    double noise;
};

class ModemSpeakerDecode : public ::testing::TestWithParam<SpeakerMode> {};

// The listener is handed the speaker's own configuration. The buffer has to be larger than the
// longest sound, since a read that fills it would cut off the end of the frame.
TEST_P(ModemSpeakerDecode, TheListenerGetsTheTextBack) {
    const QByteArray text = QByteArray("\"S:店铺\nP:pass word 1\n\"");
    KXAudioSpeaker speaker(GetParam().config);
    ASSERT_TRUE(speaker.setData(text));
    std::vector<int16_t> sound(2000000);
    sound.resize(std::size_t(speaker.read(sound)));
    ASSERT_FALSE(sound.empty());
    if (GetParam().noise > 0) addNoise(sound, GetParam().noise, 11);
    const auto decoded = speakerDecode(GetParam().config, sound);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, text);
}

// The arguments are field codes, not units: duration 1 is 40 ms and rate 1 is 8000 Hz. Each of the
// first three takes four bits, so a value above 15 would spill into the next field. For example,
// (7, 5, 4, true) gives 0x1457.
constexpr uint32_t speakerConfig(int mode, int duration, int rate, bool coded) {
    return uint32_t(mode) | uint32_t(duration) << 4 | uint32_t(rate) << 8 | (coded ? 1u << 12 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModemSpeakerDecode,
    ::testing::Values(SpeakerMode{"setupWithNoise", kSpeakerSetupConfig, 3000},
                      SpeakerMode{"mode1Plain", speakerConfig(1, 1, 1, false), 0},
                      SpeakerMode{"mode2At16k", speakerConfig(2, 2, 2, false), 1000},
                      SpeakerMode{"mode3", speakerConfig(3, 1, 1, true), 1000},
                      SpeakerMode{"mode4", speakerConfig(4, 3, 1, false), 1000},
                      SpeakerMode{"mode5At16k", speakerConfig(5, 4, 2, true), 500},
                      SpeakerMode{"mode6At32k", speakerConfig(6, 4, 3, false), 500},
                      SpeakerMode{"mode7At44k", speakerConfig(7, 5, 4, true), 300},
                      SpeakerMode{"mode8At44k", speakerConfig(8, 5, 4, false), 300}),
    [](const ::testing::TestParamInfo<SpeakerMode>& info) { return std::string(info.param.name); });

TEST(ModemSpeakerDecode, ADamagedCheckByteIsRefused) {
    // No code, so one wrong symbol changes a byte; the check byte notices.
    const uint32_t config = speakerConfig(1, 1, 1, false);
    KXAudioSpeaker speaker(config);
    ASSERT_TRUE(speaker.setData("hello"));
    std::vector<int16_t> sound(200000);
    sound.resize(std::size_t(speaker.read(sound)));
    // The first symbol of the text's first byte: after the markers, header, sync, length, check.
    const std::size_t at = 5 * 800 + 3 * 4 * 320;
    // Both texts have five letters, so their symbols lie at the same offsets. Copying the four
    // whole symbols of 'j' over those of 'h' leaves well-formed tones and the check byte of
    // "hello", so only the check can tell that the text is wrong.
    KXAudioSpeaker other(config);
    ASSERT_TRUE(other.setData("jello"));
    std::vector<int16_t> otherSound(200000);
    otherSound.resize(std::size_t(other.read(otherSound)));
    std::copy_n(otherSound.begin() + std::ptrdiff_t(at), 4 * 320,
                sound.begin() + std::ptrdiff_t(at));
    EXPECT_FALSE(speakerDecode(config, sound));
}
