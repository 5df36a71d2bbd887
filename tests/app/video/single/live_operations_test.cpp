// The live player's operations against simulated cameras on loopback: camera movement sends
// its directions at speed 5 on the camera's channel; listening and talk-back exclude each other
// and use the camera's own channel; talk frames reach the camera, and a refused talk stop still
// ends the microphone and the talk; a recording names its file after the time and the camera
// and can be read back, a second one of the same second keeps the first and the recording list
// finds both for the camera, and a writer that could not start reports no recording; a picture
// series takes its pictures and stops; a photo sounds the shutter on the audio output; the
// alarm requests reach the camera, refusals included.
#include "video/live_operations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../heard_output.h"
#include "../player/player_fixture.h"
#include "api/local_playback_calls.h"
#include "platform/audio_file.h"
#include "platform/virtual_audio_device.h"
#include "sim/wire.h"
#include "sim/xml.h"
#include "video/record_list.h"

using namespace kx::app;
using namespace kx::app::testing;
namespace sim = kx::sim;
using std::chrono::milliseconds;

namespace {

// Runs a fresh gateway for each test and hands out players wired to a simulated camera. A test
// drives the player, waits on its signals with QSignalSpy, then compares the outcome with the
// requests held in cam.recorder(). The camera is declared before the player in each test that has
// one, so the player is destroyed first.
class LiveOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The spy on snapFinished stores its arguments as QVariant and the test reads the pictures
        // back with value<QList<QImage>>(), so the type is registered before any spy is made.
        qRegisterMetaType<QList<QImage>>();
        gateway.start();
    }
    // The test body has returned by now, so its local player and camera are already destroyed when
    // the gateway stops.
    void TearDown() override { gateway.stop(); }

    // A player of `cam` that is playing, with virtual audio and no talk delay.
    std::unique_ptr<KXLivePlayer> playing(sim::camera_sim_t& cam, const QString& channel = "0") {
        auto player = std::make_unique<KXLivePlayer>(gateway);
        KXLivePlayerTiming timing;
        timing.talkDelay = milliseconds(0);
        player->setTiming(timing);
        player->setAudioDevices(output, input);
        // The channel goes into the device record before the player receives it; the tests then
        // look for the same number in the Channel element of the requests.
        auto device = recordOf(cam);
        device->channelIndex = channel;
        player->setTargetDevice(device);
        player->setVideoSink(&sink);
        // The spy is connected before the start, so a startFinished that comes quickly is not
        // missed.
        QSignalSpy started(player.get(), &KXLivePlayer::startFinished);
        player->startVideoPlay();
        // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile
        // in a function that returns a player. After a failure here the test therefore goes on
        // with a player that may not be playing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return started.count() >= 1; }, kBound));
        EXPECT_TRUE(player->isPlaying());
        return player;
    }

    // Returns the text between the first "<element>" and the next '<', or an empty string when the
    // element is absent. In "<Dir>2</Dir>" the tag is found at 0 and is 5 long, the next '<' is at
    // 6, so one character, "2", is returned. A tag written with attributes is not matched.
    static std::string fieldOf(const sim::received_frame_t& frame, const char* element) {
        const std::string& body = frame.body;
        const std::string open = std::string("<") + element + ">";
        const size_t at = body.find(open);
        if (at == std::string::npos) return {};
        const size_t end = body.find('<', at + open.size());
        return body.substr(at + open.size(), end - at - open.size());
    }

    KXDeviceGateway gateway;
    // The player gets this by address, so it has to outlive every player; as a fixture member it
    // outlives the players local to a test body.
    RecordingSink sink;
    // Shared with the player: the fixture keeps its own reference so that a test can read what was
    // played, or set the microphone's tone, on the very device the player uses.
    std::shared_ptr<platform::VirtualAudioDevice> output =
        std::make_shared<platform::VirtualAudioDevice>();
    std::shared_ptr<platform::VirtualAudioDevice> input =
        std::make_shared<platform::VirtualAudioDevice>();
};

}  // namespace

// The positions count row by row through a three by three grid: 0 is the top left, 4 the centre, 8
// the bottom right. A corner is sent as two requests, one for each axis.
TEST_F(LiveOperationsTest, MovementSendsItsDirectionsAtSpeedFiveAndTheCentreNothing) {
    sim::camera_sim_t cam(twoStreamCamera("KXOPS0000001"));
    auto player = playing(cam);
    // The centre goes first, so a request sent for it by mistake would shift the directions
    // compared below or raise their number above four.
    player->moveCamera(4);  // the centre
    player->moveCamera(0);  // top left: left, then up
    // Waiting for the first pair before the next move keeps the two pairs from mixing in the
    // record.
    ASSERT_TRUE(cam.recorder().wait_count(sim::code::ptz, 2, milliseconds(kBound)));
    player->moveCamera(8);  // bottom right: down, then right
    ASSERT_TRUE(cam.recorder().wait_count(sim::code::ptz, 4, milliseconds(kBound)));
    const auto sent = cam.recorder().frames_of(sim::code::ptz);
    ASSERT_EQ(sent.size(), 4u) << "the centre sent nothing";
    // Directions in the order of sending: 2 left and 1 up for the top left, then 3 down and 4
    // right for the bottom right.
    const char* dirs[] = {"2", "1", "3", "4"};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(fieldOf(sent[i], "Dir"), dirs[i]) << i;
        EXPECT_EQ(fieldOf(sent[i], "Speed"), "5") << i;
        EXPECT_EQ(fieldOf(sent[i], "Channel"), "0") << i;
    }
}

TEST_F(LiveOperationsTest, ListeningAndTalkExcludeEachOtherOnTheCamerasChannel) {
    sim::camera_config_t cfg = twoStreamCamera("KXOPS0000002");
    // Two channels, so that channel "1" exists; a request that fell back to the default "0" would
    // be told apart.
    cfg.device.channels = {sim::channel_info_t{}, sim::channel_info_t{}};
    sim::camera_sim_t cam(cfg);
    // Gives the microphone something to deliver before talk-back opens it.
    input->setInputTone(400, 8000);
    auto player = playing(cam, QStringLiteral("1"));
    QSignalSpy listen(player.get(), &KXLivePlayer::listenChanged);
    QSignalSpy talk(player.get(), &KXLivePlayer::talkChanged);

    player->startAudioListen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listen.count() >= 1; }, kBound));
    EXPECT_TRUE(listen.last().at(0).toBool());
    EXPECT_TRUE(player->isListening());
    const auto audioOpen = cam.recorder().frames_of(sim::code::live_audio);
    ASSERT_FALSE(audioOpen.empty());
    EXPECT_EQ(fieldOf(audioOpen.back(), "Channel"), "1") << "the camera's own channel";
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->played().size() > 4000; }, kBound))
        << "the camera's audio is played";

    player->startAudioTalk();
    ASSERT_TRUE(QTest::qWaitFor([&] { return talk.count() >= 1; }, kBound));
    EXPECT_TRUE(talk.last().at(0).toBool());
    EXPECT_FALSE(player->isListening()) << "talk-back ended the listening";
    // There is no wait between the talk signal and this check, so the end of listening has to be
    // signalled no later than the start of the talk.
    EXPECT_FALSE(listen.last().at(0).toBool());
    EXPECT_TRUE(player->isTalking());
    const auto talkOpen = cam.recorder().frames_of(sim::code::talk);
    ASSERT_FALSE(talkOpen.empty());
    EXPECT_EQ(fieldOf(talkOpen.back(), "Channel"), "1");
    ASSERT_TRUE(cam.recorder().wait_count(sim::code::talk_frame, 5, milliseconds(kBound)))
        << "the microphone's frames reach the camera";

    player->startAudioListen();
    // Waits on the state and not on the spy, which already holds the signals of the first
    // listening and would satisfy a count at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->isListening(); }, kBound));
    EXPECT_FALSE(player->isTalking()) << "listening ended the talk-back";
    // The count is taken once the talk has ended; a microphone still running would raise it during
    // the following 200 ms.
    const size_t frames = cam.recorder().count(sim::code::talk_frame);
    QTest::qWait(200);
    EXPECT_EQ(cam.recorder().count(sim::code::talk_frame), frames) << "no frame after the talk";
    player->stopAudioListen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isListening(); }, kBound));
}

TEST_F(LiveOperationsTest, RefusedTalkStopStillEndsTheMicrophoneAndTheTalk) {
    sim::camera_config_t cfg = twoStreamCamera("KXOPS0000003");
    sim::answer_t refuse;
    refuse.status = 7;
    // Answers are keyed by the low 16 bits of the request code, hence low16 here. Only the stop is
    // refused; the talk itself opens normally.
    cfg.answers[sim::low16(sim::code::talk_stop)] = refuse;
    sim::camera_sim_t cam(cfg);
    input->setInputTone(400, 8000);
    auto player = playing(cam);
    QSignalSpy talk(player.get(), &KXLivePlayer::talkChanged);
    player->startAudioTalk();
    ASSERT_TRUE(QTest::qWaitFor([&] { return talk.count() >= 1; }, kBound));
    // Proves that the microphone was sending before the stop. Without it, the check that no more
    // frames arrive could pass for a talk that never sent one.
    ASSERT_TRUE(cam.recorder().wait_count(sim::code::talk_frame, 2, milliseconds(kBound)));
    player->stopAudioTalk();
    // The first signal was the start, the second is the stop. Argument 0 is the new state,
    // argument 1 the error, so a refused stop reads as false with a nonzero code.
    ASSERT_TRUE(QTest::qWaitFor([&] { return talk.count() >= 2; }, kBound));
    EXPECT_FALSE(talk.last().at(0).toBool());
    EXPECT_NE(talk.last().at(1).toInt(), 0) << "the refusal is reported";
    EXPECT_FALSE(player->isTalking());
    const size_t frames = cam.recorder().count(sim::code::talk_frame);
    QTest::qWait(200);
    EXPECT_EQ(cam.recorder().count(sim::code::talk_frame), frames) << "the microphone stopped";
}

TEST_F(LiveOperationsTest, TalkOrListenThatCannotOpenLeavesItsFlagOff) {
    sim::camera_config_t cfg = twoStreamCamera("KXOPS0000004");
    sim::answer_t refuse;
    refuse.status = 3;
    cfg.answers[sim::low16(sim::code::talk)] = refuse;
    cfg.answers[sim::low16(sim::code::live_audio)] = refuse;
    sim::camera_sim_t cam(cfg);
    auto player = playing(cam);
    QSignalSpy talk(player.get(), &KXLivePlayer::talkChanged);
    QSignalSpy listen(player.get(), &KXLivePlayer::listenChanged);
    player->startAudioTalk();
    // The talk's failure is awaited before listening starts, because each of the two ends the
    // other and overlapping attempts would blur which one failed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return talk.count() >= 1; }, kBound));
    player->startAudioListen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listen.count() >= 1; }, kBound));
    EXPECT_FALSE(talk.last().at(0).toBool());
    EXPECT_FALSE(listen.last().at(0).toBool());
    EXPECT_FALSE(player->isTalking());
    EXPECT_FALSE(player->isListening());
}

TEST_F(LiveOperationsTest, RecordingIsNamedAfterTheTimeAndCameraAndReadsBack) {
    sim::camera_sim_t cam(twoStreamCamera("KXOPS0000005"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto player = playing(cam);
    QSignalSpy record(player.get(), &KXLivePlayer::recordChanged);
    QSignalSpy seconds(player.get(), &KXLivePlayer::recordTime);
    // A fixed time passed in by the test, which makes the file name predictable: 09:30:05 on 1 May
    // 2016 gives "2016-05-01_09:30:05_" followed by the camera's name.
    const QDateTime at(QDate(2016, 5, 1), QTime(9, 30, 5));
    player->startRecord(folder.path(), at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.count() >= 1; }, kBound));
    const QString path = folder.path() + QStringLiteral("/2016-05-01_09:30:05_Door.kxv");
    EXPECT_TRUE(record.last().at(0).toBool());
    EXPECT_EQ(record.last().at(1).toString(), path);
    EXPECT_TRUE(player->isRecording());
    // Stopping before any length is reported could leave a recording without frames, and the
    // length check after reading back would then fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seconds.count() >= 1; }, kBound))
        << "the recorded length grows";
    player->stopRecord();
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.count() >= 2; }, kBound));
    EXPECT_FALSE(player->isRecording());

    _LOCAL_RECORD_PARAM io{};
    const QByteArray name = path.toUtf8();
    // Copies the bytes without a terminator; the zero-initialised record supplies it, provided the
    // path is shorter than the field.
    memcpy(io.file_name, name.constData(), size_t(name.size()));
    void* reader = nullptr;
    // The same record is input and output: it carries the file name in and comes back with the
    // picture size, audio format, length and device name checked below.
    ASSERT_EQ(local_playback_open(&io, &reader, local_playback_push_mode), 0);
    // The record is packed: its fields are copied out before they are compared.
    const uint32_t width = io.video_width, height = io.video_height;
    const int32_t audioFormat = io.audio_fmt;
    const uint64_t length = io.time_cost;
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 360u);
    // A char array needs no alignment, so unlike the numbers it can be read in place.
    EXPECT_STREQ(io.device_name, "Simulated camera") << "the name the device reports";
    EXPECT_EQ(audioFormat, 0) << "not listening: no audio format";
    EXPECT_GT(length, 0u);
    EXPECT_EQ(local_playback_close(reader), 0);
}

TEST_F(LiveOperationsTest, RecordingsOfOneSecondKeepEachOtherAndTheListFindsThemByCamera) {
    sim::camera_sim_t cam(twoStreamCamera("KXOPS0000009"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Built by hand instead of through playing(), because this test needs a camera name containing
    // an underscore.
    KXLivePlayer player(gateway);
    player.setAudioDevices(output, input);
    player.setTargetDevice(recordOf(cam, QStringLiteral("Back_Door")));
    player.setVideoSink(&sink);
    QSignalSpy started(&player, &KXLivePlayer::startFinished);
    player.startVideoPlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() >= 1; }, kBound));
    QSignalSpy record(&player, &KXLivePlayer::recordChanged);
    QSignalSpy seconds(&player, &KXLivePlayer::recordTime);
    const QDateTime at(QDate(2016, 5, 1), QTime(9, 30, 5));
    QStringList paths;
    qint64 firstSize = 0;
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        // Counts are taken relative to the round, since the spies keep the signals of both: the
        // second round starts at 2 and waits for 3, then 4.
        const int before = record.count();
        const int secondsBefore = seconds.count();
        // Both rounds pass the same time, so the second would get the first one's name; it is
        // given "#2" before the extension instead.
        player.startRecord(folder.path(), at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return record.count() >= before + 1; }, kBound));
        ASSERT_TRUE(record.last().at(0).toBool());
        paths << record.last().at(1).toString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seconds.count() > secondsBefore; }, kBound))
            << "frames were written";
        player.stopRecord();
        ASSERT_TRUE(QTest::qWaitFor([&] { return record.count() >= before + 2; }, kBound));
        // Measured after the stop was reported, when the first file is complete, to be compared
        // once the second has been written.
        if (n == 1) firstSize = QFileInfo(paths[0]).size();
    }
    // The underscore separates the time from the name, so the one inside "Back_Door" is written as
    // a hyphen.
    EXPECT_EQ(paths, (QStringList{folder.path() + "/2016-05-01_09:30:05_Back-Door.kxv",
                                  folder.path() + "/2016-05-01_09:30:05_Back-Door#2.kxv"}));
    EXPECT_GT(firstSize, 0);
    EXPECT_EQ(QFileInfo(paths[0]).size(), firstSize) << "the first recording is kept whole";
    EXPECT_GT(QFileInfo(paths[1]).size(), 0);

    // The list of the same camera finds both; other cameras find neither.
    const QDateTime from(QDate(2016, 5, 1), QTime(0, 0));
    const QDateTime to(QDate(2016, 5, 2), QTime(0, 0));
    // The lookup takes the camera's name as it is, with its underscore, and still has to match the
    // hyphenated file names.
    const auto listed =
        localFileList(QStringLiteral("kxv"), folder.path(), QStringLiteral("Back_Door"), from, to);
    QStringList names;
    for (const auto& r : listed) names << r.fileName;
    // Sorting makes the check independent of the order of the list. '#' sorts before '.', so the
    // second recording comes first.
    names.sort();
    EXPECT_EQ(names, (QStringList{"2016-05-01_09:30:05_Back-Door#2.kxv",
                                  "2016-05-01_09:30:05_Back-Door.kxv"}));
    // Each is a part of the real name, so a match by prefix, suffix or substring would wrongly
    // find the recordings.
    for (const QString& other : {QStringLiteral("Back"), QStringLiteral("Door")})
        EXPECT_TRUE(localFileList(QStringLiteral("kxv"), folder.path(), other, from, to).isEmpty())
            << other.toStdString();
}

TEST_F(LiveOperationsTest, APhotoSoundsTheShutterOnTheAudioOutput) {
    sim::camera_sim_t cam(twoStreamCamera("KXOPS0000010"));
    auto player = playing(cam);
    HeardOutput heard;
    // The list of played sounds is shared by the whole process; clearing it leaves only this
    // photo's sound to count.
    platform::systemSounds::clearPlayed();
    QSignalSpy photo(player.get(), &KXLivePlayer::photoTaken);
    player->startTakePhoto();
    // Read without waiting, so the shutter has to be requested before startTakePhoto returns, not
    // when the picture arrives.
    const auto sounds = platform::systemSounds::played();
    ASSERT_EQ(sounds.size(), 1);
    EXPECT_TRUE(sounds[0].path.endsWith(QStringLiteral("/snapshot.caf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.heardSound(); }, kBound))
        << "the shutter was heard";
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo.count() >= 1; }, kBound));
}

TEST_F(LiveOperationsTest, AWriterThatCouldNotStartIsNotRecording) {
    sim::camera_sim_t cam(twoStreamCamera("KXOPS0000006"));
    auto player = playing(cam);
    QSignalSpy record(player.get(), &KXLivePlayer::recordChanged);
    player->startRecord(QStringLiteral("/nonexistent/folder/for/recordings"),
                        QDateTime::currentDateTime());
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.count() >= 1; }, kBound));
    // The first signal already has to say false: a start reported as true and withdrawn later
    // would fail here. Argument 2 carries the error.
    EXPECT_FALSE(record.last().at(0).toBool());
    EXPECT_NE(record.last().at(2).toInt(), 0);
    EXPECT_FALSE(player->isRecording());
}

TEST_F(LiveOperationsTest, PictureSeriesTakesItsCountThenStops) {
    sim::camera_sim_t cam(twoStreamCamera("KXOPS0000007"));
    auto player = playing(cam);
    // Playing does not yet mean that a picture was shown, so the series waits until the sink has
    // received one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 1; }, kBound));
    QSignalSpy done(player.get(), &KXLivePlayer::snapFinished);
    ASSERT_TRUE(player->startSnap(4, milliseconds(50)));
    EXPECT_TRUE(player->isSnaping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() >= 1; }, kBound));
    const auto images = done.last().at(0).value<QList<QImage>>();
    ASSERT_EQ(images.size(), 4);
    for (const QImage& image : images) {
        EXPECT_EQ(image.size(), QSize(640, 360));
        // The test pattern is not one flat colour.
        EXPECT_NE(image.pixel(10, 10), image.pixel(630, 350));
    }
    EXPECT_FALSE(player->isSnaping());
    // Longer than the whole series, 4 pictures at 50 ms or about 200 ms, so a series that ran
    // again would have signalled a second time.
    QTest::qWait(300);
    EXPECT_EQ(done.count(), 1) << "the series stopped";

    // A single photo after the series shows that ending the series leaves the player able to take
    // pictures.
    QSignalSpy photo(player.get(), &KXLivePlayer::photoTaken);
    player->startTakePhoto();
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo.count() >= 1; }, kBound));
    EXPECT_FALSE(photo.last().at(0).value<QImage>().isNull());
}

// This player has no camera and was never started. The refusal is the return value alone: no
// snapFinished follows, even after 100 ms, well beyond the 40 ms that four pictures would take.
TEST_F(LiveOperationsTest, ASeriesOfAPlayerNotPlayingTakesNothing) {
    KXLivePlayer player(gateway);
    QSignalSpy done(&player, &KXLivePlayer::snapFinished);
    EXPECT_FALSE(player.startSnap(4, milliseconds(10)));
    EXPECT_FALSE(player.isSnaping());
    QTest::qWait(100);
    EXPECT_EQ(done.count(), 0);
}

TEST_F(LiveOperationsTest, AlarmRequestsReachTheCameraAndRefusalsComeBack) {
    sim::camera_sim_t cam(twoStreamCamera("KXOPS0000008"));
    auto player = playing(cam);
    QSignalSpy alarm(player.get(), &KXLivePlayer::alarmRequestFinished);
    player->startAlarm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarm.count() >= 1; }, kBound));
    // The arguments are whether arming was asked for and the error, 0 for success; disarming below
    // therefore gives false and 0.
    EXPECT_EQ(alarm.last(), (QList<QVariant>{true, 0}));
    EXPECT_EQ(cam.config().alarm.area_started, 1);
    player->startDisAlarm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarm.count() >= 2; }, kBound));
    EXPECT_EQ(alarm.last(), (QList<QVariant>{false, 0}));
    EXPECT_EQ(cam.config().alarm.area_started, 0);

    // Changes the answers of the running camera, so the same connection that armed successfully
    // now meets a refusal.
    cam.update([](sim::camera_config_t& c) {
        sim::answer_t refuse;
        refuse.status = 9;
        c.answers[sim::low16(sim::code::alarm_arm)] = refuse;
    });
    player->startAlarm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarm.count() >= 3; }, kBound));
    EXPECT_NE(alarm.last().at(1).toInt(), 0);
    // The disarming above had set this to 0, so a camera that armed in spite of its refusal would
    // show 1.
    EXPECT_EQ(cam.config().alarm.area_started, 0) << "a refused arming changes nothing";
}
