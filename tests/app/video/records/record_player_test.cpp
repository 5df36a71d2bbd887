// The playback engine against simulated cameras and recorders on loopback and ".kxv" files
// written by the device side's own writer: a camera recording plays its pictures and ends at
// its length; a recorder recording takes the length the device gives (1800 s when it gives
// none); a seek reopens at the chosen second after the pause, off the GUI thread, and leaves one
// display thread; the device's end message reaches the player of that playback only; every stop
// (at once, during a seek, twice, by the player going) leaves no thread and no callback behind.
#include "video/record_player.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "../player/player_fixture.h"
#include "api/local_record_calls.h"
#include "api/sdk.h"
#include "core/device_gateway_playback.h"
#include "sim/xml.h"

using namespace kx::app;
using namespace kx::app::testing;
namespace sim = kx::sim;

namespace {

// The port is read from the running simulator, so several cameras can stand side by side on
// loopback.
KXDeviceLogin loginTo(const sim::camera_sim_t& cam) {
    KXDeviceLogin login;
    login.sn = QString::fromStdString(cam.config().serial);
    login.uri = QStringLiteral("tcp://127.0.0.1:%1").arg(cam.port());
    return login;
}

// "frames" is how much the camera sends and "duration" is the length it announces in seconds; the
// two are independent. At 25 frames a second, 50 frames are 2 s of pictures, which a test may pair
// with an announced length of 1 s.
sim::camera_config_t playbackCamera(size_t frames, long long duration) {
    sim::camera_config_t cfg;
    cfg.serial = "KXREC0000001";
    cfg.secret = "guest";
    cfg.playback.frames = frames;
    cfg.playback.fps = 25;
    cfg.playback.push_fps = 25;
    cfg.playback.continuous_time = duration;
    cfg.playback.audio_every = 5;
    return cfg;
}

// Takes the first run of digits after the word "PlayTime" in a request: if 1234 follows the name,
// stoll reads 1234 and stops at the next character that is not a digit. -1 means that the name or
// the digits are absent; a real value cannot be mistaken for it, since a minus sign would be
// skipped.
long long playTimeOf(const sim::received_frame_t& f) {
    const auto at = f.body.find("PlayTime");
    if (at == std::string::npos) return -1;
    size_t i = f.body.find_first_of("0123456789", at);
    return i == std::string::npos ? -1 : std::stoll(f.body.substr(i));
}

class RecordPlayerTest : public ::testing::Test {
protected:
    // The gateway runs around the whole test body: it starts before any session logs in and stops
    // after the body's players and cameras have been destroyed.
    void SetUp() override { gateway.start(); }
    void TearDown() override { gateway.stop(); }

    // A record of `file` on a session logged in to `cam`.
    KXRecordObject remoteRecord(const sim::camera_sim_t& cam, quint64 type,
                                const char* file = "rec0001.dat") {
        auto session = std::make_shared<KXRecordSession>();
        // EXPECT, because gtest's ASSERT macros return without a value and so cannot stand in a
        // function that returns a record.
        EXPECT_EQ(session->login(loginTo(cam)), 0);
        KXRecordObject record;
        record.fileName = QString::fromUtf8(file);
        record.fileShowName = QStringLiteral("2015-03-01 00:00:00");
        record.recordType = type;
        // The record shares ownership of the session, which therefore stays alive after this
        // helper returns, for as long as some copy of the record holds it.
        record.userId = session;
        return record;
    }

    KXDeviceGateway gateway;
    // A known pause before each open, which the tests compare with the lengths that the player
    // reports.
    KXRecordPlayerTiming fast() {
        KXRecordPlayerTiming t;
        t.openDelay = std::chrono::milliseconds(300);
        return t;
    }

    // Each pause before an open, with the opens the camera had seen as it began.
    struct OpenPause {
        std::chrono::milliseconds length;
        size_t opensBefore;
        // Lets a test compare the whole list of pauses with the expected one in a single step.
        bool operator==(const OpenPause& o) const {
            return length == o.length && opensBefore == o.opensBefore;
        }
    };
    // One pause may be held (the player's thread waits in it) until the test lets it go, with
    // a bound that only a player waiting for that pause on the test's thread reaches.
    class OpenPauses {
    public:
        // The callback keeps a pointer to this object and a reference to the camera, so both must
        // outlive the player. It has to be installed before the timing is handed to setTiming.
        void watch(KXRecordPlayerTiming& timing, sim::camera_sim_t& cam) {
            timing.openPauseBegins = [this, &cam](std::chrono::milliseconds length) {
                std::unique_lock guard(lock_);
                // Frames of type 0x702 are the opens that the camera has received. Counting them
                // as the pause begins shows that the pause comes before its open: 0 for the first
                // open, 1 for the reopen of a first seek.
                pauses_.push_back({length, cam.recorder().frames_of(0x702).size()});
                // The index of the pause just added is compared with the held one. While waiting,
                // the condition variable releases the lock, so the test's thread can still call
                // taken() and letGo().
                if (pauses_.size() - 1 == held_)
                    changed_.wait_for(guard, std::chrono::seconds(30), [&] { return letGo_; });
            };
        }
        // Counts from 0: pause 0 belongs to the first open and pause 1 to the first seek. It must
        // be called before that pause begins, because the index is looked at once, as the pause
        // starts.
        void hold(size_t pause) {
            std::lock_guard guard(lock_);
            held_ = pause;
        }
        // The flag stays set, so a held pause that begins only after this call passes through
        // without waiting.
        void letGo() {
            std::lock_guard guard(lock_);
            letGo_ = true;
            changed_.notify_all();
        }
        // Returns a copy made under the lock, since the player's thread may add a pause at the
        // same time.
        std::vector<OpenPause> taken() const {
            std::lock_guard guard(lock_);
            return pauses_;
        }

    private:
        mutable std::mutex lock_;
        std::condition_variable changed_;
        std::vector<OpenPause> pauses_;
        // The largest size_t matches no index, so no pause is held until hold() names one.
        size_t held_ = size_t(-1);
        bool letGo_ = false;
    };
};

TEST_F(RecordPlayerTest, TheSessionFindsTheCamerasRecordings) {
    auto cfg = playbackCamera(10, 60);
    cfg.records.files = {
        sim::record_file_t{"2015-03-01 00:00:00", "2015-03-01 00:10:00", "a.dat", 7, true},
        sim::record_file_t{"2015-03-01 02:00:00", "2015-03-01 02:10:00", "/nvs/b.dat", 7, true}};
    sim::camera_sim_t cam(cfg);
    KXRecordSession session;
    ASSERT_EQ(session.login(loginTo(cam)), 0);
    QList<KXDeviceRecordEntry> entries;
    ASSERT_EQ(session.queryRecords(0, QStringLiteral("2015-03-01 00:00:00"),
                                   QStringLiteral("2015-03-02 00:00:00"), entries),
              0);
    // The entries keep the camera's order, older first; putting the newest first is the work of
    // recordsOfEntries, not of the session.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].fileName, QStringLiteral("/nvs/b.dat"));
    EXPECT_EQ(entries[0].startTime, QStringLiteral("2015-03-01 00:00:00"));
    // A range text too long for the request's field is refused, not cut.
    EXPECT_NE(session.queryRecords(0, QString(40, QLatin1Char('1')), QString(), entries), 0);
}

TEST_F(RecordPlayerTest, ACameraRecordingPlaysAndEndsAtItsLength) {
    // 2 s of frames at 25 a second, a length of 1 s: the position reaches the length.
    sim::camera_sim_t cam(playbackCamera(50, 1));
    KXRecordPlayer player(QString{});
    RecordingSink sink;
    player.setVideoSink(&sink);
    QSignalSpy length(&player, &KXRecordPlayer::lengthKnown);
    QSignalSpy end(&player, &KXRecordPlayer::reachedEnd);
    QSignalSpy stopped(&player, &KXRecordPlayer::stopFinished);
    QSignalSpy failed(&player, &KXRecordPlayer::startFailed);
    player.start(remoteRecord(cam, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return length.count() == 1; }, kBound));
    // The second argument of lengthKnown is the length in seconds.
    EXPECT_EQ(length.first().at(1).toInt(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return end.count() == 1; }, kBound));
    EXPECT_EQ(player.currentPlayTime(), 1);
    // Nobody calls stop() here: on reaching the end the player stops by itself and reports it just
    // as it does for a requested stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() == 1; }, kBound));
    EXPECT_FALSE(player.hasDisplayThread());
    EXPECT_GT(sink.count(), 0) << "the clip's pictures were drawn";
    EXPECT_GE(sink.clears(), 1);
    EXPECT_EQ(failed.count(), 0);
    // Frame 0x705 is the request that ends the stream, so the camera too must hear of the end and
    // not only the display.
    ASSERT_TRUE(cam.recorder().wait_count(0x705, 1, std::chrono::seconds(20)));
}

TEST_F(RecordPlayerTest, ARecorderRecordingTakesTheDevicesLengthOrHalfAnHour) {
    // A length of 120 is taken as it is; 0 means that the device gave none, and the player falls
    // back to 1800 s.
    for (long long given : {120LL, 0LL}) {
        sim::camera_sim_t cam(playbackCamera(500, given));
        KXRecordPlayer player(QString{});
        QSignalSpy length(&player, &KXRecordPlayer::lengthKnown);
        QSignalSpy stopped(&player, &KXRecordPlayer::stopFinished);
        player.start(remoteRecord(cam, 2, "/nvs/r.dat"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return length.count() == 1; }, kBound));
        EXPECT_EQ(length.first().at(1).toInt(), given > 0 ? int(given) : 1800) << given;
        player.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() == 1; }, kBound));
    }
}

TEST_F(RecordPlayerTest, ASeekReopensAtTheChosenSecondAfterThePauseOffTheGuiThread) {
    // 100000 frames at 25 a second last 4000 s, more than the announced 3600, so the stream cannot
    // run dry during the test.
    sim::camera_sim_t cam(playbackCamera(100000, 3600));
    OpenPauses pauses;  // outlives the player, which tells it
    KXRecordPlayer player(QString{});
    KXRecordPlayerTiming timing = fast();
    pauses.watch(timing, cam);
    player.setTiming(timing);
    RecordingSink sink;
    player.setVideoSink(&sink);
    QSignalSpy length(&player, &KXRecordPlayer::lengthKnown);
    QSignalSpy seeked(&player, &KXRecordPlayer::seekFinished);
    QSignalSpy stopped(&player, &KXRecordPlayer::stopFinished);
    player.start(remoteRecord(cam, 1));
    // Pictures on the sink prove that the first open is complete, so pause 0 is over and the next
    // pause can only be the seek's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 3; }, kBound));
    // The reopen's pause is held until the GUI thread has looked: back on the GUI thread while
    // the reopen still waits on the player's own.
    pauses.hold(1);
    player.seek(1234);
    // The held reopen has not been sent, so the camera still knows one open. If seek() waited for
    // the reopen on this thread, letGo() could not run, the pause would end at its 30 s bound, and
    // a second open would be counted here.
    EXPECT_EQ(cam.recorder().frames_of(0x702).size(), 1u) << "the GUI thread waited for the reopen";
    pauses.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seeked.count() == 1; }, kBound));
    EXPECT_TRUE(seeked.first().at(0).toBool());
    const std::vector<OpenPause> waited{{std::chrono::milliseconds(300), 0},
                                        {std::chrono::milliseconds(300), 1}};
    EXPECT_TRUE(pauses.taken() == waited) << "the open and the reopen each wait their pause";
    const auto opens = cam.recorder().frames_of(0x702);
    ASSERT_EQ(opens.size(), 2u);
    // The first open starts at second 0, and the reopen carries the second given to seek().
    EXPECT_EQ(playTimeOf(opens[0]), 0);
    EXPECT_EQ(playTimeOf(opens[1]), 1234);
    EXPECT_GE(cam.recorder().frames_of(0x705).size(), 1u) << "the old stream was stopped";
    EXPECT_TRUE(player.hasDisplayThread());
    // Counted anew after the seek, so the pictures awaited next come from the reopened stream and
    // not from the first one.
    const int before = sink.count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() > before + 3; }, kBound));
    player.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() == 1; }, kBound));
    EXPECT_FALSE(player.hasDisplayThread());
}

TEST_F(RecordPlayerTest, TheFirstRemoteOpenWaitsThePauseAsEverySeekDoes) {
    sim::camera_sim_t cam(playbackCamera(100000, 3600));
    OpenPauses pauses;  // outlives the player, which tells it
    KXRecordPlayer player(QString{});
    KXRecordPlayerTiming timing = fast();
    pauses.watch(timing, cam);
    player.setTiming(timing);
    QSignalSpy length(&player, &KXRecordPlayer::lengthKnown);
    QSignalSpy stopped(&player, &KXRecordPlayer::stopFinished);
    const KXRecordObject record = remoteRecord(cam, 1);
    player.start(record);
    // The length becomes known through the open, so by now the pause has been taken and the open
    // has reached the camera.
    ASSERT_TRUE(QTest::qWaitFor([&] { return length.count() == 1; }, kBound));
    const std::vector<OpenPause> waited{{std::chrono::milliseconds(300), 0}};
    EXPECT_TRUE(pauses.taken() == waited) << "the open waited its pause";
    ASSERT_EQ(cam.recorder().frames_of(0x702).size(), 1u);
    player.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() == 1; }, kBound));
}

TEST_F(RecordPlayerTest, TheEndMessageReachesThePlayerOfThatPlaybackOnly) {
    // Ten frames last 0.4 s against an announced 3600 s, so the position cannot reach the length
    // and deviceEnded can only come from the device's message. Both cameras have the same serial
    // from playbackCamera, so the serial cannot tell the two playbacks apart.
    sim::camera_sim_t shortOne(playbackCamera(10, 3600));
    sim::camera_sim_t longOne(playbackCamera(100000, 3600));
    KXRecordPlayer first(QString{});
    KXRecordPlayer second(QString{});
    QSignalSpy firstEnded(&first, &KXRecordPlayer::deviceEnded);
    QSignalSpy secondEnded(&second, &KXRecordPlayer::deviceEnded);
    QSignalSpy secondLength(&second, &KXRecordPlayer::lengthKnown);
    QSignalSpy firstStopped(&first, &KXRecordPlayer::stopFinished);
    // The second player loads last; the first one's recording ends.
    first.start(remoteRecord(shortOne, 1));
    second.start(remoteRecord(longOne, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondLength.count() == 1; }, kBound));
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstEnded.count() == 1; }, kBound));
    // Checked after the first player has had its message, so a message delivered to the wrong
    // player, or to both, would show.
    EXPECT_EQ(secondEnded.count(), 0);
    first.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstStopped.count() == 1; }, kBound));
    EXPECT_FALSE(first.hasDisplayThread());
    EXPECT_TRUE(second.isPlaying());
}

// Stops at every moment: before the start has run, during the pause of a seek, twice, and by the
// player going while frames flow. Run under the sanitizers, any callback left using freed state
// shows.
TEST_F(RecordPlayerTest, NoStopOrderLeavesACallbackBehind) {
    sim::camera_sim_t cam(playbackCamera(100000, 3600));
    {
        KXRecordPlayer player(QString{});
        QSignalSpy stopped(&player, &KXRecordPlayer::stopFinished);
        player.start(remoteRecord(cam, 1));
        // No event loop runs between start() and these calls, so the stop is asked for while the
        // start is still under way.
        player.stop();
        player.stop();
        // Each stop() gets its own stopFinished, the second one too although there is nothing left
        // to stop. A caller may therefore wait for the signal after any call.
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() == 2; }, kBound));
        EXPECT_FALSE(player.hasDisplayThread());
    }
    {
        KXRecordPlayer player(QString{});
        player.setTiming(fast());
        RecordingSink sink;
        player.setVideoSink(&sink);
        QSignalSpy stopped(&player, &KXRecordPlayer::stopFinished);
        player.start(remoteRecord(cam, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 2; }, kBound));
        // The seek begins with its 300 ms pause and the stop follows at once, so it arrives before
        // the reopen. No display thread may come up afterwards.
        player.seek(10);
        player.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() == 1; }, kBound));
        EXPECT_FALSE(player.hasDisplayThread());
    }
    {
        // Both are held by pointer so that the test can choose the order: the player goes first,
        // without a stop(), and the sink after it.
        auto sink = std::make_unique<RecordingSink>();
        auto player = std::make_unique<KXRecordPlayer>(QString{});
        player->setVideoSink(sink.get());
        player->start(remoteRecord(cam, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sink->count() >= 2; }, kBound));
        player.reset();  // the view may go now: the player let go of it
        const int drawn = sink->count();
        sink.reset();
        QTest::qWait(100);  // nothing comes: no frame is drawn into the sink that is gone
        EXPECT_GT(drawn, 0);
    }
}

TEST_F(RecordPlayerTest, AFailedOpenIsReported) {
    sim::camera_sim_t cam(playbackCamera(10, 60));
    KXRecordPlayer player(QString{});
    QSignalSpy failed(&player, &KXRecordPlayer::startFailed);
    KXRecordObject record = remoteRecord(cam, 1);
    record.fileName = QString(300, QLatin1Char('x'));  // longer than the request's field
    // The same player is used for all three failures, so a failed start must leave it able to take
    // the next one and to report again.
    player.start(record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, kBound));
    KXRecordObject none;
    none.recordType = 1;  // no session
    player.start(none);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 2; }, kBound));
    // Without a type or a session the record counts as a local file, and this name does not exist
    // in the folder.
    KXRecordObject missing;
    missing.fileName = QStringLiteral("no-such-file.kxv");
    player.start(missing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 3; }, kBound));
    EXPECT_FALSE(player.hasDisplayThread());
}

// ".kxv" files written through the device side's own writer: synthetic video every 40 ms and
// G.711 audio between, for `ms` milliseconds.
void writeKxv(const QString& path, uint64_t ms, int audioSample) {
    // Zeroed first, so the fields not set below are 0. snprintf cuts a path that is too long and
    // still ends it with a zero byte.
    _LOCAL_RECORD_PARAM p{};
    std::snprintf(p.file_name, sizeof(p.file_name), "%s", path.toUtf8().constData());
    p.video_fmt = 1;
    p.video_fps = 25;
    p.video_width = 320;
    p.video_height = 240;
    p.audio_fmt = 5;
    p.audio_channel = 1;
    p.audio_sample = uint32_t(audioSample);
    p.record_type = 1;
    std::strcpy(p.device_sn, "KXREC0000001");
    std::strcpy(p.device_name, "Door");
    // local_record_start fills in this handle; the writes need it, and local_record_stop ends its
    // use.
    void* recorder = nullptr;
    ASSERT_EQ(local_record_start(&p, &recorder), 0);
    auto write = [&](uint16_t type, uint64_t ts, size_t payload) {
        // A frame is a 16-byte header followed by the payload, which is filler. The header goes
        // into the bytes as well as into frame.info, so both must say the same.
        std::vector<uint8_t> bytes(16 + payload, 0x55);
        _FRAME_DATA frame{};
        frame.info = {0, 1, 1, type, ts};
        std::memcpy(bytes.data(), &frame.info, 16);
        // Types 0 and 1 are video: a start code and one more byte replace the first five filler
        // bytes, so a video payload needs at least five. Audio, type 5, keeps plain filler.
        if (type <= 1) {
            const uint8_t start[] = {0, 0, 0, 1, uint8_t(type == 1 ? 0x65 : 0x41)};
            std::memcpy(bytes.data() + 16, start, sizeof start);
        }
        // The length covers the header too: 216 bytes for a video frame with 200 bytes of payload,
        // 176 for audio with 160.
        frame.length = uint32_t(bytes.size());
        frame.data = bytes.data();
        uint32_t seconds = 0;
        EXPECT_EQ(local_record_write(recorder, &frame, &seconds), 0);
    };
    // Timestamps are milliseconds and start far from zero, so a file's length has to come from the
    // difference between them.
    const uint64_t base = 1700000000000ull;
    // For 2200 ms, t runs from 0 to 2160 in 55 steps, with audio 20 ms after each picture. The
    // first frame alone is of type 1; the last timestamp is 2180 ms after the base.
    for (uint64_t t = 0; t < ms; t += 40) {
        write(t == 0 ? 1 : 0, base + t, 200);
        write(5, base + t + 20, 160);
    }
    // The file is closed before anyone plays it. A failing ASSERT leaves this function only; the
    // calling test goes on.
    ASSERT_EQ(local_record_stop(recorder), 0);
}

TEST_F(RecordPlayerTest, ALocalFilePlaysToItsEndWithItsLengthAndAFixedSlider) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int rate : {8000, 16000}) {
        // The rate in the name keeps the two files apart in the shared folder.
        const QString name = QStringLiteral("2016-05-01_10:00:00_Door%1.kxv").arg(rate);
        writeKxv(dir.filePath(name), 2200, rate);
        KXRecordPlayer player(dir.path());
        QSignalSpy length(&player, &KXRecordPlayer::lengthKnown);
        QSignalSpy end(&player, &KXRecordPlayer::reachedEnd);
        QSignalSpy stopped(&player, &KXRecordPlayer::stopFinished);
        QSignalSpy failed(&player, &KXRecordPlayer::startFailed);
        KXRecordObject record;
        record.fileName = name;
        record.fileShowName = name;
        player.start(record);
        ASSERT_TRUE(QTest::qWaitFor([&] { return length.count() == 1; }, kBound)) << rate;
        // About 2.2 s of frames are reported as 2 whole seconds, and the position at the end must
        // agree with that.
        EXPECT_EQ(length.first().at(1).toInt(), 2) << rate;
        player.seek(1);  // a local file cannot be sought: nothing happens
        ASSERT_TRUE(QTest::qWaitFor([&] { return end.count() == 1; }, kBound)) << rate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() == 1; }, kBound));
        EXPECT_EQ(player.currentPlayTime(), 2);
        EXPECT_EQ(failed.count(), 0);
        EXPECT_FALSE(player.hasDisplayThread());
    }
}

TEST_F(RecordPlayerTest, ALocalNameThatLeavesTheFolderIsRefused) {
    KXRecordPlayer player(QStringLiteral("/tmp"));
    QSignalSpy failed(&player, &KXRecordPlayer::startFailed);
    KXRecordObject record;
    // On a Unix system this path leads to a file that exists, so the failed start cannot be put
    // down to a missing file.
    record.fileName = QStringLiteral("../etc/passwd");
    player.start(record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, kBound));
}

// A format number and the four values expected for it; "local" and "remote" are the priming values
// for a file and for a device's stream.
struct AudioCase {
    const char* name;
    int format;
    int decodeBytes, local, remote, channels;
};

class AudioFormats : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioFormats, DecodeBufferPrimingAndChannels) {
    const auto& c = GetParam();
    const auto f = recordAudioFormat(c.format);
    EXPECT_EQ(f.decodeBytes, c.decodeBytes);
    EXPECT_EQ(f.primingLocal, c.local);
    EXPECT_EQ(f.primingRemote, c.remote);
    EXPECT_EQ(f.channels, c.channels);
}

// Format 3 is the one row whose local and remote priming differ, 200 against 320, so swapping the
// two would show there. Format 4 alone has two channels. An unknown number such as 9 is no error:
// it gets the same values as format 1, with 0 decode bytes.
INSTANTIATE_TEST_SUITE_P(Table, AudioFormats,
                         ::testing::Values(AudioCase{"raw", 0, 320, 320, 320, 1},
                                           AudioCase{"one", 1, 0, 200, 200, 1},
                                           AudioCase{"speex", 2, 320, 200, 200, 1},
                                           AudioCase{"three", 3, 0, 200, 320, 1},
                                           AudioCase{"aac", 4, 4096, 320, 320, 2},
                                           AudioCase{"alaw", 5, 640, 160, 160, 1},
                                           AudioCase{"mulaw", 6, 640, 160, 160, 1},
                                           AudioCase{"other", 9, 0, 200, 200, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
