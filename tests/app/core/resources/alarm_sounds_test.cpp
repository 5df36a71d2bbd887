// The app's bundle: the alarm sound list, every listed sound found in the sound bundle and
// decoded from MP3 to audio of its length, played through the file player; the photo sound (CAF)
// and the sound-wave introduction (MP3) of their lengths; the MP3 decoder on damaged files.
#include "alarm_sounds.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "platform/audio_device.h"
#include "platform/audio_file.h"
#include "platform/bundle.h"
#include "platform/caf_file.h"
#include "platform/mp3_file.h"
#include "platform/property_list.h"
#include "platform/virtual_audio_device.h"

namespace platform {
namespace {

// Checks the shipped sounds by turning the bundled files into PCM and holding the result against
// the names and durations in alarm_sounds. A case takes a path from a Bundle, then either reads
// the bytes and decodes them itself or lets an AudioPlayer load the path over a virtual device.
// The MP3 damage case keeps one good decode as its yardstick and compares decodes of altered
// copies with it. Each case builds its own players and devices, so none depends on another having
// run first.
constexpr int bound = 5000;  // ms any awaited condition has to come true in
// The encoder's delay and its padding of the last frame lengthen a sound by under 0.1 s.
constexpr double kMp3Slack = 0.1;

// A file that cannot be opened gives the same empty array as an empty file, so callers learn of it
// from an emptiness check or from the decoder's refusal.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Bundle soundBundle() {
    const QString path = Bundle::mainBundle().pathForResource(QStringLiteral("AlarmSounds"),
                                                              QStringLiteral("bundle"));
    EXPECT_TRUE(path.isNull());  // a folder, not a file
    std::optional<Bundle> sounds =
        Bundle::withPath(Bundle::mainBundle().bundlePath() + QStringLiteral("/AlarmSounds.bundle"));
    // ASSERT_TRUE needs a function returning void, so the failure is recorded here and the main
    // bundle handed back. The caller goes on with a usable Bundle and the test still counts as
    // failed.
    if (!sounds) ADD_FAILURE() << "no sound bundle";
    return sounds ? *sounds : Bundle::mainBundle();
}

// Root mean square of the 16-bit samples between two byte offsets. Both offsets have to be even
// and `to` greater than `from`, as an empty range divides zero by zero. Samples 300 and -400 in
// bytes 0 to 4 sum to 250000 squared, halve to 125000 and give about 353.6.
double rms(const QByteArray& pcm, qsizetype from, qsizetype to) {
    double sum = 0;
    for (qsizetype i = from; i < to; i += 2) {
        int16_t s;
        // Copied rather than read through an int16_t pointer, since a byte array promises no
        // alignment for wider types.
        std::memcpy(&s, pcm.constData() + i, 2);
        sum += double(s) * s;
    }
    return std::sqrt(sum / double((to - from) / 2));
}

TEST(AlarmSounds, EveryListedSoundIsInTheBundleAndDecodesToItsLength) {
    const QString listPath =
        Bundle::mainBundle().pathForResource(QStringLiteral("soundsFile"), QStringLiteral("plist"));
    ASSERT_FALSE(listPath.isNull());
    QString why;
    const std::optional<QVariant> list = readPropertyListFile(listPath, &why);
    ASSERT_TRUE(list) << why.toStdString();
    // Each row's name is Chinese and names one shipped sound file; only the siren is chosen.
    const QVariantMap entries = list->toMap();
    QStringList expected;
    for (const auto& s : alarm_sounds::kSounds) expected << QString::fromLatin1(s.name);
    QStringList files, chosen;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // One Latin letter, digit or space lies outside this range of ideographs and fails the
        // row.
        EXPECT_TRUE(std::all_of(it.key().cbegin(), it.key().cend(), [](QChar c) {
            return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff;
        })) << "a name in Chinese";
        const QVariantMap entry = it.value().toMap();
        files << entry.value(QStringLiteral("file")).toString();
        if (entry.value(QStringLiteral("chosen")).toBool()) chosen << files.last();
    }
    // The map is walked in the order of its Chinese keys, which is not the order of kSounds, so
    // both lists are sorted before comparing. They stay lists rather than sets so that a file
    // named by two rows still shows as a difference.
    files.sort();
    expected.sort();
    EXPECT_EQ(files, expected);
    EXPECT_EQ(chosen, QStringList{"Siren"});

    const Bundle sounds = soundBundle();
    for (const auto& s : alarm_sounds::kSounds) {
        SCOPED_TRACE(s.name);
        const QString path =
            sounds.pathForResource(QString::fromLatin1(s.name), QStringLiteral("mp3"));
        ASSERT_FALSE(path.isNull());
        const QByteArray bytes = readAll(path);
        EXPECT_TRUE(looksLikeMp3(bytes));
        EXPECT_LT(bytes.size(), 16 * 1024);
        const std::optional<WavSound> sound = decodeMp3(bytes, &why);
        ASSERT_TRUE(sound) << why.toStdString();
        EXPECT_EQ(sound->format.sampleRate, alarm_sounds::kSampleRate);
        EXPECT_EQ(sound->format.channels, 1);
        // One channel of two-byte samples: at a rate of 16000, 48000 bytes would be 48000 / 32000
        // = 1.5 s.
        const double seconds = double(sound->pcm.size()) / (sound->format.sampleRate * 2);
        // The lower limit has no tolerance because encoding only adds samples; a shorter result
        // means that part of the sound was lost.
        EXPECT_GE(seconds, s.milliseconds / 1000.0);
        EXPECT_LT(seconds, s.milliseconds / 1000.0 + kMp3Slack);
        // Sound, not silence, in the middle of it.
        const qsizetype middle = sound->pcm.size() / 2 & ~qsizetype(1);
        // The window is 2000 samples around the middle, so the sound needs at least 4000 bytes of
        // PCM. The middle was rounded down to an even offset to start on a sample: 10006 bytes
        // halve to 5003, become 5002, and the window runs from 3002 to 7002.
        EXPECT_GT(rms(sound->pcm, middle - 2000, middle + 2000), 1000.0);

        AudioPlayer player(std::make_shared<VirtualAudioDevice>());
        ASSERT_TRUE(player.load(path, &why)) << why.toStdString();
        // The player has to arrive at the length of the direct decode above, not merely at one
        // within the slack.
        EXPECT_DOUBLE_EQ(player.duration(), seconds);
    }
}

TEST(AlarmSounds, APreviewPlaysToItsEnd) {
    const QString path =
        soundBundle().pathForResource(QStringLiteral("Chirp"), QStringLiteral("mp3"));
    auto device = std::make_shared<VirtualAudioDevice>();
    AudioPlayer player(device);
    // The spy has to be connected before play(), or an early signal would go uncounted.
    QSignalSpy finished(&player, &AudioPlayer::finished);
    ASSERT_TRUE(player.load(path));
    ASSERT_TRUE(player.play());
    // Turns the event loop until the signal comes or the limit passes. Only a signal emitted
    // during the wait counts, so finished must not be emitted from inside play().
    ASSERT_TRUE(finished.wait(bound));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_DOUBLE_EQ(player.currentTime(), player.duration());
    const std::optional<WavSound> sound = decodeMp3(readAll(path));
    ASSERT_TRUE(sound);
    // Looks for 512 bytes from the second half of the decoded sound anywhere in what the device
    // received. A match shows that the samples arrived unaltered and that playback got past the
    // start.
    EXPECT_TRUE(device->played().contains(sound->pcm.mid(sound->pcm.size() / 2, 512)));
}

TEST(AlarmSounds, TheScannersBeepIsAPlainWav) {
    const QString path =
        Bundle::mainBundle().pathForResource(QStringLiteral("beep"), QStringLiteral("wav"));
    ASSERT_FALSE(path.isNull());
    AudioPlayer player(std::make_shared<VirtualAudioDevice>());
    QString why;
    ASSERT_TRUE(player.load(path, &why)) << why.toStdString();
    // WAV has no encoder padding, so one sample period is all the difference allowed.
    EXPECT_NEAR(player.duration(), alarm_sounds::kBeepMilliseconds / 1000.0,
                1.0 / alarm_sounds::kSampleRate);
}

TEST(AppSounds, ThePhotoAndIntroductionSoundsAreInTheBundleOfTheirLengths) {
    struct Case {
        const char* name;
        const char* type;
        int milliseconds;
        double slack;
    };
    const Case cases[] = {
        {"snapshot", "caf", alarm_sounds::kSnapshotMilliseconds, 1.0 / alarm_sounds::kSampleRate},
        {"wifiaddDev", "mp3", alarm_sounds::kWifiIntroMilliseconds, kMp3Slack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Bundle::mainBundle().pathForResource(QString::fromLatin1(c.name),
                                                                  QString::fromLatin1(c.type));
        ASSERT_FALSE(path.isNull());
        const QByteArray bytes = readAll(path);
        // Checks both directions in one line: the CAF row must be recognised and the MP3 row must
        // not be.
        EXPECT_EQ(looksLikeCaf(bytes), std::strcmp(c.type, "caf") == 0);
        AudioPlayer player(std::make_shared<VirtualAudioDevice>());
        QString why;
        ASSERT_TRUE(player.load(path, &why)) << why.toStdString();
        // A duration in milliseconds need not be a whole number of samples, hence one sample of
        // grace below. At a rate of 44100, for example, 5 ms is 220.5 samples, and 220 of them
        // last slightly less than 5 ms.
        EXPECT_GE(player.duration(), c.milliseconds / 1000.0 - 1.0 / alarm_sounds::kSampleRate);
        EXPECT_LT(player.duration(), c.milliseconds / 1000.0 + c.slack);
    }
}

TEST(Bundle, FindsOnlyFilesInsideItself) {
    const Bundle main = Bundle::mainBundle();
    EXPECT_TRUE(main.pathForResource(QStringLiteral("soundsFile"), QStringLiteral("plist"))
                    .startsWith(QStringLiteral(":/bundle/")));
    EXPECT_TRUE(main.pathForResource(QStringLiteral("absent"), QStringLiteral("plist")).isNull());
    EXPECT_TRUE(main.pathForResource(QString(), QStringLiteral("plist")).isNull());
    EXPECT_TRUE(
        main.pathForResource(QStringLiteral("AlarmSounds.bundle/Bell"), QStringLiteral("mp3"))
            .isNull());
    // Resolved as a plain path, this name would climb out and come back to the very file found at
    // the top of this test. It must still give null, as must the name above that leads down into
    // the nested bundle.
    EXPECT_TRUE(
        main.pathForResource(QStringLiteral("../bundle/soundsFile"), QStringLiteral("plist"))
            .isNull());
    EXPECT_FALSE(Bundle::withPath(QStringLiteral(":/bundle/nothing.bundle")));
    EXPECT_FALSE(Bundle::withPath(QString()));
}

TEST(Mp3, DamagedFilesDecodeWhatIsThereOrFailWithAReason) {
    const QByteArray whole =
        readAll(soundBundle().pathForResource(QStringLiteral("Siren"), QStringLiteral("mp3")));
    ASSERT_FALSE(whole.isEmpty());
    const std::optional<WavSound> full = decodeMp3(whole);
    ASSERT_TRUE(full);

    // Cut in the middle of a frame: the frames before the cut.
    const std::optional<WavSound> half = decodeMp3(whole.left(whole.size() / 2 + 37));
    ASSERT_TRUE(half);
    // Half the bytes should give roughly half the samples. A third leaves room for what is lost at
    // the cut, and staying below the full size shows that the missing part is not made up.
    EXPECT_GT(half->pcm.size(), full->pcm.size() / 3);
    EXPECT_LT(half->pcm.size(), full->pcm.size());

    // A run of zeros over some frames: the rest still decodes.
    QByteArray holed = whole;
    // The copy shares its bytes with `whole` until the non-const begin() detaches it, so the
    // original stays intact for the steps below.
    std::fill(holed.begin() + holed.size() / 3, holed.begin() + holed.size() / 3 + 300, '\0');
    const std::optional<WavSound> patched = decodeMp3(holed);
    ASSERT_TRUE(patched);
    EXPECT_GT(patched->pcm.size(), full->pcm.size() / 2);

    // A tag in front is stepped over.
    QByteArray tagged("ID3\x04\x00\x00\x00\x00\x00\x0a", 10);
    // The tag's size field says 10, which does not include the ten-byte header, so these ten bytes
    // are its body. They are 0xff, the byte a frame sync starts with, so a decoder that searched
    // for a sync instead of skipping by size would meet them first.
    tagged += QByteArray(10, '\xff') + whole;
    const std::optional<WavSound> afterTag = decodeMp3(tagged);
    ASSERT_TRUE(afterTag);
    EXPECT_EQ(afterTag->pcm.size(), full->pcm.size());

    // Bytes changed at random all over the file: whatever decodes stays within the file's length
    // (a frame decodes to at most its samples), and nothing breaks.
    std::mt19937 random(7);
    // The generator's seed is fixed, so each run makes the same variants and the round number in a
    // failure leads back to the same bytes.
    for (int round = 0; round < 300; ++round) {
        QByteArray bent = whole;
        const int changes = 1 + int(random() % 40);
        for (int i = 0; i < changes; ++i)
            bent[int(random() % uint32_t(bent.size()))] = char(random());
        // Every third round is also cut to a random length, from nothing at all to one byte short
        // of the whole.
        if (round % 3 == 0) bent.truncate(int(random() % uint32_t(bent.size())));
        const std::optional<WavSound> out = decodeMp3(bent);
        // A refusal is a valid outcome for a damaged file; only a decode that claims success is
        // held to the limits.
        if (out) {
            EXPECT_GT(out->pcm.size(), 0);
            // A changed header can alter the channel count or frame size, so the result may exceed
            // the original; four times is the ceiling.
            EXPECT_LE(out->pcm.size(), full->pcm.size() * 4) << "round " << round;
        }
    }

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The tag's size bytes carry seven bits each, so four of 0x7f claim 268435455 bytes, far
    // beyond the end of the data, even though a whole sound follows.
    const Case refused[] = {
        {"empty", QByteArray()},
        {"a tag claiming more than the file",
         QByteArray("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + whole},
        {"a sync and noise", QByteArray("\xff\xfb", 2) + QByteArray(64, '\x55')},
        {"WAV bytes", QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Declared anew for each case, so a reason left by the previous one cannot satisfy the
        // check.
        QString why;
        EXPECT_FALSE(decodeMp3(c.bytes, &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

}  // namespace
}  // namespace platform
