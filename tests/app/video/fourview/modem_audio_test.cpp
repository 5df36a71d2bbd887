// The sound-wave signals through the platform's audio path: a packet signal handed to the audio
// player in 800-byte pieces comes out of the (virtual) speaker with the player's silence around
// it and still decodes to its text; the set-up's player plays the packet signal and then the
// speaker's sound, both decodable from what was played, ends by itself after its countdown and
// releases the player, and can be stopped at once.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "platform/virtual_audio_device.h"
#include "video/audio_fsk.h"
#include "video/audio_player.h"
#include "video/audio_speaker.h"
#include "video/sound_wave_setup.h"

using namespace kx::app;

namespace {

constexpr int kModemAudioBound = 20000;

std::span<const int16_t> samplesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const int16_t*>(bytes.constData()), std::size_t(bytes.size() / 2)};
}

const QByteArray kModemWifiText("\"S:shop-net\nP:secret-pass\n\"");

}  // namespace

TEST(ModemThroughAudio, APacketSignalPlayedByTheAudioPlayerDecodesBack) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    std::vector<int16_t> signal(std::size_t(*fskSamplesNeeded(int(kModemWifiText.size()))));
    ASSERT_EQ(fskEncode(kModemWifiText, signal), int(signal.size()));
    KXAudioPlayer player(16, kFskSampleRate, 1, device);
    player.startWithEmptyDataSize(KXSoundWaveSetup::kPrimeBytes);
    const auto* bytes = reinterpret_cast<const char*>(signal.data());
    const qint64 length = qint64(signal.size() * 2);
    for (qint64 at = 0; at < length; at += KXSoundWaveSetup::kPacketPieceBytes)
        ASSERT_TRUE(player.enqueueData(
            bytes + at, std::min<qint64>(KXSoundWaveSetup::kPacketPieceBytes, length - at)));
    // All of it, with the silence the player primes and fills with.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return device->played().size() >= length + 3 * KXSoundWaveSetup::kPrimeBytes + 800; },
        kModemAudioBound));
    player.stop();
    const QByteArray played = device->played();
    const auto decoded = fskDecode(samplesOf(played));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, kModemWifiText);
}

TEST(ModemThroughAudio, TheSetUpPlaysThePacketsThenTheSpeakersSound) {
    // One packet and a quick speaker mode (one symbol a byte), so the real-time playing is short.
    const QByteArray text("\"S:a\nP:1234\n\"");
    ASSERT_EQ(fskSamplesNeeded(int(text.size())), kFskSamplesPerPacket);
    const uint32_t config = 7 | (1u << 4) | (1u << 8);
    KXAudioSpeaker reference(config);
    ASSERT_TRUE(reference.setData(text));
    std::vector<int16_t> expected(400000);
    expected.resize(std::size_t(reference.read(expected)));

    auto device = std::make_shared<platform::VirtualAudioDevice>();
    KXSoundWaveTiming timing;
    timing.packetGap = std::chrono::milliseconds(50);
    timing.speakerLead = std::chrono::milliseconds(50);
    KXSoundWaveSetup setup(device, timing, config);
    QSignalSpy finished(&setup, &KXSoundWaveSetup::finished);
    ASSERT_TRUE(setup.start(text));
    EXPECT_TRUE(setup.isRunning());
    EXPECT_FALSE(setup.start(text)) << "one playing at a time";
    const qint64 wanted =
        qint64(4 * kFskSamplesPerPacket + int(expected.size()) + 4 * 800) * 2 + 4 * 1650;
    ASSERT_TRUE(QTest::qWaitFor([&] { return device->played().size() >= wanted; }, 30000));
    setup.stop();
    ASSERT_TRUE(finished.wait(kModemAudioBound));
    EXPECT_FALSE(setup.isRunning());

    const QByteArray played = device->played();
    const auto packet = fskDecode(samplesOf(played));
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, text);
    // The speaker's sound follows the packets, whole (its last piece filled up with silence).
    const auto sound = samplesOf(played);
    const auto found =
        std::search(sound.begin(), sound.end(), expected.begin(), expected.begin() + 800);
    ASSERT_NE(found, sound.end()) << "the speaker's sound was played";
    const auto speaker = speakerDecode(config, sound.subspan(std::size_t(found - sound.begin())));
    ASSERT_TRUE(speaker);
    EXPECT_EQ(*speaker, text);
}

TEST(ModemThroughAudio, TheCountdownEndsThePlaying) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    KXSoundWaveTiming timing;
    timing.countdown = std::chrono::seconds(1);
    timing.tick = std::chrono::milliseconds(100);
    KXSoundWaveSetup setup(device, timing);
    QSignalSpy finished(&setup, &KXSoundWaveSetup::finished);
    ASSERT_TRUE(setup.start(kModemWifiText));
    ASSERT_TRUE(finished.wait(kModemAudioBound));
    EXPECT_FALSE(setup.isRunning());
    EXPECT_GT(setup.piecesPlayed(), 0);
}

TEST(ModemThroughAudio, RefusedTextsPlayNothingAndAStopEndsAtOnce) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    KXSoundWaveSetup setup(device);
    EXPECT_FALSE(setup.start(QByteArray()));
    EXPECT_FALSE(setup.start(QByteArray(300, 'x'))) << "too long for the packet count";
    EXPECT_FALSE(setup.isRunning());

    QSignalSpy finished(&setup, &KXSoundWaveSetup::finished);
    ASSERT_TRUE(setup.start(kModemWifiText));
    ASSERT_TRUE(QTest::qWaitFor([&] { return setup.piecesPlayed() > 0; }, kModemAudioBound));
    setup.stop();
    ASSERT_TRUE(finished.wait(kModemAudioBound)) << "the 9 s pauses do not hold a stop";
    EXPECT_FALSE(setup.isRunning());
    // And it can play again.
    ASSERT_TRUE(setup.start(kModemWifiText));
    setup.stop();
    ASSERT_TRUE(finished.wait(kModemAudioBound));
}
