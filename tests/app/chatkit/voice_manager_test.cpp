// Voice recording and playback through the voice manager on the testing library's virtual audio
// device: too short, stopping, twice started, cancelled, a received AMR file played, the
// new-message sound and the vibration. "Now" is a clock the tests move; the recorder itself runs
// in real time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "chatkit/vk_cd_device_manager.h"
#include "chatkit/vk_voice_converter.h"
#include "platform/audio_session.h"
#include "platform/date_formatter.h"
#include "platform/virtual_audio_device.h"

namespace kx::app {
namespace {

// Bound in milliseconds for waits on something expected. qWaitFor runs the event loop and returns
// as soon as its condition holds, so only a failing test spends the whole time.
constexpr int kWaitMs = 10000;

// A 440 Hz tone as signed 16-bit samples at 8000 a second, low byte first. Sample 5 is 8000 *
// sin(1.728) = 7901.5, cut to 7901 (0x1EDD) and stored as DD 1E.
QByteArray tonePcm(int samples) {
    QByteArray pcm(samples * 2, 0);
    for (int i = 0; i < samples; ++i) {
        const auto v = qint16(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
        pcm[2 * i] = char(v & 0xFF);
        pcm[2 * i + 1] = char((v >> 8) & 0xFF);
    }
    return pcm;
}

// Each test gets a fresh home folder, a device whose microphone hears a tone, and a manager built
// on both. Recorded durations follow the moved clock, while captured sound takes real time, so a
// test has to advance the two separately.
class VoiceManager : public ::testing::Test {
protected:
    // The tone and the clock are set before the manager is built, so it never sees the real time
    // or a silent input.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        device->setInputTone(440, 8000);
        setNow(start);
        VKCDDeviceManagerOptions options;
        options.homeFolder = home.path();
        options.audioDevice = device;
        manager = std::make_unique<VKCDDeviceManager>(options);
    }
    // The manager goes while the test's clock is still in place. The empty function then replaces
    // the lambda, so the frozen time does not outlive the test.
    void TearDown() override {
        manager.reset();
        platform::setClock({});
    }
    // The time is captured by value and stands still until the next call, which makes durations
    // exact however slow the machine is.
    static void setNow(const QDateTime& now) {
        platform::setClock([now] { return now; });
    }
    // A folder that was never made also gives an empty list, so an empty result does not prove
    // that the folder exists.
    QStringList bufferFiles() const {
        return QDir(manager->chatBufferFolder()).entryList(QDir::Files);
    }
    // An empty result means the recording started. The result is seeded with an error, so a
    // completion that is not called counts as a failure. The completion writes to a local variable
    // and so has to run before this returns.
    VKVoiceResult startRecording(const QString& name) {
        VKVoiceResult result = VKVoiceError{};
        manager->asyncStartRecordingWithFileName(name, [&](VKVoiceResult r) { result = r; });
        return result;
    }
    // Waits until the recorder has really captured `seconds` of sound.
    bool recorded(double seconds) {
        // The recorder is fetched anew at each poll because it may be null. Moving the test clock
        // does not help here: the sound has to be captured in real time.
        return QTest::qWaitFor(
            [&] {
                auto* r = manager->recorderUtil().recorder();
                return r && r->currentTime() >= seconds;
            },
            kWaitMs);
    }
    // A received voice message of `seconds` in the chat buffer.
    QString receivedAmr(const QString& name, double seconds) {
        // A test that has recorded nothing may have no buffer folder yet, and the converter writes
        // its AMR file there.
        QDir().mkpath(manager->chatBufferFolder());
        const QString wav = home.filePath(name + QStringLiteral(".src.wav"));
        QFile f(wav);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // At 8000 samples a second, 0.4 seconds make 3200 samples, or 6400 bytes.
        const QByteArray pcm = tonePcm(int(seconds * 8000));
        QByteArray header("RIFF");
        // Copies the number's bytes as they lie in memory, which on a little-endian host is the
        // order WAV asks for.
        auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
        // The RIFF size leaves out its own first 8 bytes: 44 of header less 8 is 36, plus the
        // data, so 6436 for 0.4 seconds. The format is PCM, one channel, 8000 samples and 16000
        // bytes a second, 2 bytes a sample, 16 bits. The short pieces are given an explicit length
        // because they contain zero bytes, which would otherwise end them early.
        header += le32(36 + quint32(pcm.size())) + "WAVEfmt " + le32(16) +
                  QByteArray("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) +
                  QByteArray("\x02\x00\x10\x00", 4) + "data" + le32(quint32(pcm.size()));
        f.write(header + pcm);
        // Closing flushes the data before the converter opens the file by its path.
        f.close();
        const QString amr = manager->chatBufferFolder() + QLatin1Char('/') + name + ".amr";
        // Zero means success. An ASSERT cannot be used in a function that returns a value, so a
        // failure here is recorded and the test goes on.
        EXPECT_EQ(VKVoiceConverter::wavToAmr(wav, amr), 0);
        return amr;
    }

    // Declared first and so destroyed last: the folder is removed after the other members are
    // gone.
    QTemporaryDir home;
    // Shared with the managers through their options, so a test can read what was played on the
    // same device.
    std::shared_ptr<platform::VirtualAudioDevice> device =
        std::make_shared<platform::VirtualAudioDevice>();
    std::unique_ptr<VKCDDeviceManager> manager;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
};

TEST_F(VoiceManager, AStopHalfASecondAfterTheStartIsTooShort) {
    EXPECT_FALSE(startRecording(QStringLiteral("v1")).has_value());
    ASSERT_TRUE(manager->isRecording());
    EXPECT_EQ(manager->currCategory(), QStringLiteral("record"));
    setNow(start.addMSecs(500));
    // Puts the session into the active record state, so the ambient, inactive state checked at the
    // end has to come from the stop.
    manager->setupAudioSessionCategory(VKCDDeviceManager::record, true);
    // The outer optional tells whether the completion has run, the inner one whether it brought an
    // error. A plain result could not tell "not yet" from "no error".
    std::optional<VKVoiceResult> answer;
    manager->asyncStopRecordingWithCompletion(
        [&](const QString& path, qint64 duration, VKVoiceResult error) {
            EXPECT_TRUE(path.isNull());
            EXPECT_EQ(duration, 0);
            answer = error;
        });
    // At once, and the recorder runs on for the minimum duration.
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->code, -100);
    EXPECT_EQ((*answer)->key, QStringLiteral("error.recordTooShort"));
    EXPECT_TRUE(manager->isRecording());
    // The name is free, but the first recorder is still running out its minimum, so a new start is
    // refused until it has ended.
    EXPECT_EQ(startRecording(QStringLiteral("v2"))->code, -102);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isRecording(); }, kWaitMs));
    EXPECT_EQ(manager->currCategory(), QStringLiteral("ambient"));
    EXPECT_FALSE(manager->currActive());
    // What it wrote is not kept.
    EXPECT_TRUE(bufferFiles().isEmpty()) << bufferFiles().join(' ').toStdString();
}

TEST_F(VoiceManager, AStopLongEnoughAfterTheStartGivesTheAmrFile) {
    ASSERT_FALSE(startRecording(QStringLiteral("v3")).has_value());
    // The clock alone would satisfy the duration; this wait makes sure there is real sound in the
    // file to convert.
    ASSERT_TRUE(recorded(0.3));
    setNow(start.addMSecs(2700));
    std::optional<std::tuple<QString, qint64, VKVoiceResult>> answer;
    manager->asyncStopRecordingWithCompletion(
        [&](const QString& path, qint64 duration, VKVoiceResult error) {
            answer.emplace(path, duration, error);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
    const auto& [path, duration, error] = *answer;
    EXPECT_FALSE(error.has_value());
    // The duration is in whole seconds, cut and not rounded: 2700 ms give 2. It follows the clock,
    // not the roughly 0.3 seconds of sound captured.
    EXPECT_EQ(duration, 2);
    EXPECT_EQ(path, manager->chatBufferFolder() + QStringLiteral("/v3.amr"));
    EXPECT_EQ(VKVoiceConverter::isAMRFile(path), 1);
    // The WAV file that was recorded into is gone once its AMR file is made.
    EXPECT_EQ(bufferFiles(), QStringList{QStringLiteral("v3.amr")});
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(manager->currCategory(), QStringLiteral("ambient"));
    EXPECT_EQ(manager->recorderEndDate(), start.addMSecs(2700));
}

// A voice message is no longer than the longest recording (what its receivers take): a longer
// recording keeps its beginning, that long, and says so in its duration.
TEST_F(VoiceManager, ARecordingPastTheLongestKeepsItsBeginningThatLong) {
    VKCDDeviceManagerOptions options;
    options.homeFolder = home.path();
    options.audioDevice = device;
    options.limits.maxVoiceSeconds = 1;
    // Replaces the manager from SetUp with one that has the one-second limit, on the same folder
    // and device.
    manager = std::make_unique<VKCDDeviceManager>(options);
    ASSERT_FALSE(startRecording(QStringLiteral("long")).has_value());
    // The captured sound has to pass the limit as well as the clock. With less than a second of
    // it, the size check below could not show that the file was cut.
    ASSERT_TRUE(recorded(1.5));
    setNow(start.addSecs(5));
    std::optional<std::tuple<QString, qint64, VKVoiceResult>> answer;
    manager->asyncStopRecordingWithCompletion(
        [&](const QString& path, qint64 duration, VKVoiceResult error) {
            answer.emplace(path, duration, error);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
    const auto& [path, duration, error] = *answer;
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(duration, 1);
    // One second of frames of the 12.2 kbit/s mode, after the file's magic.
    EXPECT_EQ(QFileInfo(path).size(), kAmrMagicSize + 50 * 32);
}

TEST_F(VoiceManager, ASecondStartIsRefusedAndTheFirstRecordingGoesOn) {
    ASSERT_FALSE(startRecording(QStringLiteral("v4")).has_value());
    const auto second = startRecording(QStringLiteral("v5"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->code, -102);
    EXPECT_EQ(second->key, QStringLiteral("error.recordStoping"));
    EXPECT_TRUE(recorded(0.1));
    // While recording, the buffer holds the WAV file. The refused start has left no file of its
    // own, and the first one's is still there.
    EXPECT_EQ(bufferFiles(), QStringList{QStringLiteral("v4.wav")});
}

// None of these calls needs a wait, since each is answered before it returns. A name that leads
// out of the buffer folder is refused just as a missing one is, though with a different error.
TEST_F(VoiceManager, StopWithNothingRecordedAndStartWithoutAName) {
    std::optional<VKVoiceResult> answer;
    manager->asyncStopRecordingWithCompletion(
        [&](const QString&, qint64, VKVoiceResult error) { answer = error; });
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ((*answer)->code, -103);
    EXPECT_EQ(startRecording(QString())->key, QStringLiteral("error.notFound"));
    EXPECT_EQ(startRecording(QStringLiteral("../outside"))->code, -1);
    EXPECT_FALSE(manager->isRecording());
}

TEST_F(VoiceManager, ARecorderThatCannotWriteItsFileFailsTheStart) {
    // The chat buffer cannot be made: a file stands where its folder would be.
    QDir().mkpath(home.filePath(QStringLiteral("Library/appdata")));
    // Opening a file at the folder's own path works only because the parent was just made and no
    // recording has yet made the folder.
    QFile blocker(manager->chatBufferFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto result = startRecording(QStringLiteral("v11"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->code, -1);
    EXPECT_EQ(result->key, QStringLiteral("error.initRecorderFail"));
    EXPECT_FALSE(manager->isRecording());
}

// The file is already gone when the cancel returns, so the check needs no wait, unlike a cancel
// that comes while a stop is under way.
TEST_F(VoiceManager, ACancelledRecordingLeavesNoFile) {
    ASSERT_FALSE(startRecording(QStringLiteral("v6")).has_value());
    ASSERT_TRUE(recorded(0.1));
    manager->cancelCurrentRecording();
    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(bufferFiles().isEmpty());
    // A new recording may start at once.
    EXPECT_FALSE(startRecording(QStringLiteral("v7")).has_value());
}

TEST_F(VoiceManager, ACancelWhileTheRecorderStopsKeepsNothingAndAnswersNothing) {
    ASSERT_FALSE(startRecording(QStringLiteral("v9")).has_value());
    ASSERT_TRUE(recorded(0.1));
    // With two seconds on the clock the stop is not refused as too short; such an answer would
    // come within the call and set the flag.
    setNow(start.addSecs(2));
    bool answered = false;
    manager->asyncStopRecordingWithCompletion(
        [&](const QString&, qint64, VKVoiceResult) { answered = true; });
    manager->cancelCurrentRecording();
    EXPECT_FALSE(manager->isRecording());
    // The stop is already under way, so its file may disappear only after the cancel has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bufferFiles().isEmpty(); }, kWaitMs));
    // Here the wait is expected to run out: it keeps the event loop going for 200 ms so that a
    // late answer would be caught.
    EXPECT_FALSE(QTest::qWaitFor([&] { return answered; }, 200));
}

// A microphone that never delivers a sample.
class DeafDevice : public platform::AudioDevice {
public:
    class Stream : public platform::AudioStream {
    public:
        // Reports success and counts as active, so the recorder believes it is running. The
        // callbacks given to openInput and openOutput are dropped, and no data ever moves.
        bool start() override { return active = true; }
        void stop() override { active = false; }
        bool isActive() const override { return active; }
        void setVolume(double) override {}
        bool active = false;
    };
    QString name() const override { return QStringLiteral("deaf"); }
    std::unique_ptr<platform::AudioStream> openOutput(const platform::PcmFormat&, Pull) override {
        return std::make_unique<Stream>();
    }
    std::unique_ptr<platform::AudioStream> openInput(const platform::PcmFormat&, Push) override {
        return std::make_unique<Stream>();
    }
};

// The start succeeds and three seconds pass on the clock, so the stop is not too short. The
// failure shows only at the conversion, with its own code, -104 and not -100.
TEST_F(VoiceManager, ARecordingThatCannotBeConvertedIsReportedAndNotKept) {
    VKCDDeviceManagerOptions options;
    options.homeFolder = home.path();
    options.audioDevice = std::make_shared<DeafDevice>();
    VKCDDeviceManager deaf(options);
    std::optional<VKVoiceResult> started;
    deaf.asyncStartRecordingWithFileName(QStringLiteral("v10"),
                                         [&](VKVoiceResult r) { started = r; });
    ASSERT_TRUE(started && !started->has_value());
    setNow(start.addSecs(3));
    std::optional<std::tuple<QString, qint64, VKVoiceResult>> answer;
    deaf.asyncStopRecordingWithCompletion(
        [&](const QString& path, qint64 duration, VKVoiceResult error) {
            answer.emplace(path, duration, error);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWaitMs));
    const auto& [path, duration, error] = *answer;
    EXPECT_TRUE(path.isNull());
    EXPECT_EQ(duration, 0);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, -104);
    EXPECT_TRUE(QDir(deaf.chatBufferFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(VoiceManager, TheLevelIsZeroWithoutRecordingAndSoundWhileRecording) {
    EXPECT_EQ(manager->emPeekRecorderVoiceMeter(), 0);
    ASSERT_FALSE(startRecording(QStringLiteral("v8")).has_value());
    ASSERT_TRUE(recorded(0.1));
    const double level = manager->emPeekRecorderVoiceMeter();
    // The bounds are loose on purpose of the check: the device's tone has to read clearly above
    // silence and stay within the scale, whatever its exact level.
    EXPECT_GT(level, 0.1);
    EXPECT_LE(level, 1.0);
}

TEST_F(VoiceManager, AReceivedVoiceMessagePlaysThroughTheAudioDevice) {
    const QString amr = receivedAmr(QStringLiteral("in1"), 0.4);
    std::optional<VKVoiceResult> done;
    manager->asyncPlayingWithPath(amr, [&](VKVoiceResult r) { done = r; });
    // Playing is reported as soon as the call returns, before the completion has come.
    EXPECT_TRUE(manager->isPlaying());
    EXPECT_EQ(manager->currCategory(), QStringLiteral("playback"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, kWaitMs));
    EXPECT_FALSE(done->has_value());
    EXPECT_FALSE(manager->isPlaying());
    EXPECT_EQ(manager->currCategory(), QStringLiteral("ambient"));
    // The decoded tone reached the device.
    const QByteArray played = device->played();
    // Samples are put together again from low and high byte; the high byte keeps its sign. The
    // source tone has 3200 samples, about nine in ten of them beyond 1000 in size, so asking for
    // more than 1000 loud ones leaves room for what the coding changes.
    qint64 loud = 0;
    for (int i = 0; i + 1 < played.size(); i += 2)
        if (std::abs(qint16(quint8(played[i]) | played[i + 1] << 8)) > 1000) ++loud;
    EXPECT_GT(loud, 1000);
    // The WAV twin stays and is played the second time without the AMR file.
    const QString twin = manager->chatBufferFolder() + QStringLiteral("/in1.wav");
    EXPECT_TRUE(QFile::exists(twin));
    QFile::remove(amr);
    // Without the reset the next wait would end at once on the first play's result.
    done.reset();
    manager->asyncPlayingWithPath(amr, [&](VKVoiceResult r) { done = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, kWaitMs));
    EXPECT_FALSE(done->has_value());
}

// The first message lasts two seconds and the second is started right after it, with no event loop
// in between, so the first cannot have finished by itself. Its completion is dropped, not called
// with an error.
TEST_F(VoiceManager, PlayingASecondFileStopsTheFirstSilently) {
    const QString first = receivedAmr(QStringLiteral("in2"), 2.0);
    const QString second = receivedAmr(QStringLiteral("in3"), 0.2);
    bool firstAnswered = false;
    std::optional<VKVoiceResult> secondDone;
    manager->asyncPlayingWithPath(first, [&](VKVoiceResult) { firstAnswered = true; });
    manager->asyncPlayingWithPath(second, [&](VKVoiceResult r) { secondDone = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondDone.has_value(); }, kWaitMs));
    EXPECT_FALSE(secondDone->has_value());
    EXPECT_FALSE(firstAnswered);
}

TEST_F(VoiceManager, AFileThatCannotBeConvertedIsNotPlayed) {
    std::optional<VKVoiceResult> done;
    manager->asyncPlayingWithPath(home.filePath(QStringLiteral("missing.amr")),
                                  [&](VKVoiceResult r) { done = r; });
    // A missing file is answered within the call, so no wait is needed here.
    ASSERT_TRUE(done && done->has_value());
    EXPECT_EQ((*done)->code, -101);
    QDir().mkpath(manager->chatBufferFolder());
    const QString broken = manager->chatBufferFolder() + QStringLiteral("/broken.amr");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The magic is right, so a look at the head of the file is not enough to reject it.
    f.write(QByteArray("#!AMR\n") + QByteArray(40, char(0x4C)));
    f.close();
    done.reset();
    // A damaged file is found out by its conversion, off the main thread.
    manager->asyncPlayingWithPath(broken, [&](VKVoiceResult r) { done = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, kWaitMs));
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ((*done)->code, -101);
    // A failed conversion must leave no WAV file behind, or a later play could take it for the
    // finished twin.
    EXPECT_FALSE(QFile::exists(manager->chatBufferFolder() + QStringLiteral("/broken.wav")));
    EXPECT_EQ(bufferFiles(), QStringList{QStringLiteral("broken.amr")});
}

// A received file past the limits is not played: one larger than the byte bound is not even
// converted, one holding more sound than the longest voice message stops converting there.
TEST_F(VoiceManager, AFilePastTheLimitsIsNotPlayed) {
    const QString amr = receivedAmr(QStringLiteral("long"), 3.0);
    struct Case {
        const char* name;
        VKVoiceLimits limits;
    };
    // Each case breaks one limit only. The first allows one byte less than the file has, but 600
    // seconds; the second allows 1048576 bytes, far more than the file's roughly 4800, but only 2
    // of its 3 seconds.
    const Case cases[] = {{"bytes", {QFileInfo(amr).size() - 1, 600}}, {"seconds", {1 << 20, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VKCDDeviceManagerOptions options;
        options.homeFolder = home.path();
        options.audioDevice = device;
        options.limits = c.limits;
        // Uses the same home folder and so the same buffer as the fixture's manager, which made
        // the AMR file.
        VKCDDeviceManager bounded(options);
        std::optional<VKVoiceResult> done;
        bounded.asyncPlayingWithPath(amr, [&](VKVoiceResult r) { done = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, kWaitMs));
        ASSERT_TRUE(done->has_value());
        EXPECT_EQ((*done)->code, -101);
        EXPECT_FALSE(bounded.isPlaying());
        // Also keeps the cases apart: a WAV file left by the first would be played in the second
        // without any conversion.
        EXPECT_EQ(bufferFiles(), QStringList{QStringLiteral("long.amr")});
    }
}

// The conversion of a received file does not hold the main thread: the play counts as playing
// at once, and a stop before the conversion is done drops the play and its answer.
TEST_F(VoiceManager, AStopDuringTheConversionDropsThePlay) {
    const QString amr = receivedAmr(QStringLiteral("slow"), 2.0);
    bool answered = false;
    manager->asyncPlayingWithPath(amr, [&](VKVoiceResult) { answered = true; });
    EXPECT_TRUE(manager->isPlaying());
    manager->stopPlaying();
    EXPECT_FALSE(manager->isPlaying());
    // Gives the conversion time to end and deliver its result, which must then be ignored.
    EXPECT_FALSE(QTest::qWaitFor([&] { return answered; }, 300));
    // The player itself is asked, since the manager already said no before the conversion could
    // end.
    EXPECT_FALSE(manager->playerUtil().isPlaying());
}

TEST_F(VoiceManager, StoppingPlaybackDropsItsCompletion) {
    const QString amr = receivedAmr(QStringLiteral("in4"), 1.0);
    bool answered = false;
    manager->asyncPlayingWithPath(amr, [&](VKVoiceResult) { answered = true; });
    manager->stopPlaying();
    EXPECT_FALSE(manager->isPlaying());
    // The stop gives the session back at once, without waiting for a completion that will not
    // come.
    EXPECT_EQ(manager->currCategory(), QStringLiteral("ambient"));
    EXPECT_FALSE(QTest::qWaitFor([&] { return answered; }, 300));
}

TEST_F(VoiceManager, NewMessageSoundAndVibrationAreRecorded) {
    // The list of played sounds is shared by the whole process, so sounds from earlier tests are
    // cleared first.
    platform::systemSounds::clearPlayed();
    const auto id = manager->playNewMessageSound();
    EXPECT_NE(id, 0u);
    manager->playVibration();
    const auto played = platform::systemSounds::played();
    ASSERT_EQ(played.size(), 2);
    EXPECT_EQ(played[0].id, id);
    EXPECT_TRUE(played[0].path.endsWith(QStringLiteral("Veskora.bundle/in.caf")));
    EXPECT_EQ(played[1].id, platform::systemSounds::kVibrate);
}

// Keeps the states in the order they were announced, so a test can check both their values and how
// many came.
class ProximityDelegate : public VKCDDeviceManagerDelegate {
public:
    void proximitySensorChanged(bool close) override { states.push_back(close); }
    std::vector<bool> states;
};

TEST_F(VoiceManager, WithoutAProximitySensorTheDelegateHearsNothing) {
    ProximityDelegate delegate;
    manager->setDelegate(&delegate);
    EXPECT_FALSE(manager->isSupportProximitySensor());
    EXPECT_FALSE(manager->enableProximitySensor());
    // The change is reported by hand, as a sensor would; it is not passed on, because monitoring
    // could not be enabled.
    manager->proximityStateDidChange(true);
    EXPECT_TRUE(delegate.states.empty());
    EXPECT_FALSE(manager->isProximitySensorEnabled());
}

TEST_F(VoiceManager, WithASensorTheDelegateHearsWhileMonitoring) {
    VKCDDeviceManagerOptions options;
    options.homeFolder = home.path();
    options.hasProximitySensor = true;
    VKCDDeviceManager withSensor(options);
    ProximityDelegate delegate;
    withSensor.setDelegate(&delegate);
    // A change before monitoring is enabled is dropped, not kept for later.
    withSensor.proximityStateDidChange(true);
    EXPECT_TRUE(delegate.states.empty());
    EXPECT_TRUE(withSensor.enableProximitySensor());
    withSensor.proximityStateDidChange(true);
    EXPECT_TRUE(withSensor.isCloseToUser());
    EXPECT_TRUE(withSensor.disableProximitySensor());
    EXPECT_FALSE(withSensor.isCloseToUser());
    // Disabling resets the close state without telling the delegate, so it has heard only the one
    // change.
    EXPECT_EQ(delegate.states, std::vector<bool>{true});
}

// The session is shared, and each step starts from the state the last one left. A kind without a
// category of its own, such as 7, falls back to ambient, and the second argument decides whether
// the session is active.
TEST_F(VoiceManager, SessionCategoriesByKind) {
    auto& session = platform::AudioSession::shared();
    EXPECT_FALSE(manager->setupAudioSessionCategory(2, true).has_value());
    EXPECT_EQ(session.category(), platform::AudioSession::Category::record);
    EXPECT_TRUE(session.isActive());
    EXPECT_FALSE(manager->setupAudioSessionCategory(1, true).has_value());
    EXPECT_EQ(session.category(), platform::AudioSession::Category::playback);
    EXPECT_FALSE(manager->setupAudioSessionCategory(7, false).has_value());
    EXPECT_EQ(session.category(), platform::AudioSession::Category::ambient);
    EXPECT_FALSE(session.isActive());
}

TEST_F(VoiceManager, MicrophonePermissionIsFalseUntilAnswered) {
    // The answer is set before the first check, which still says false: the check does not wait
    // for the answer, so a caller has to ask again.
    platform::AudioSession::shared().setRecordPermissionAnswer(true);
    EXPECT_FALSE(manager->emCheckMicrophoneAvailability());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->emCheckMicrophoneAvailability(); }, kWaitMs));
}

}  // namespace
}  // namespace kx::app
