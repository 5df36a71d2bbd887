// The live player against simulated cameras on loopback: it logs in, streams the sub or main
// stream, decodes on its own thread and hands the camera's pictures on; a stop at any moment
// (during a slow login, while streaming, twice, with the player gone) closes everything and
// leaves no display thread; failures end in the cover's text and clear "is connecting"; a full
// ring drops to the next key frame and asks the camera for one; four players keep their own
// state.
#include <gtest/gtest.h>

#include "player_fixture.h"
#include "sim/wire.h"
#include "sim/xml.h"
#include "video/i420_packing.h"

using namespace kx::app;
using namespace kx::app::testing;
namespace sim = kx::sim;

namespace {

// Fixture with one gateway shared by the players of a test. Each test builds its camera, then its
// sink, then its player as locals, so they are destroyed in reverse: the player goes before the
// sink it draws into and before the camera it talks to, and the whole test body ends before
// `TearDown` stops the gateway. The tests drive the player from the test thread, wait on its
// signals with `PlayerEvents`, and compare what reached the `RecordingSink` with what the camera's
// recorder saw on the wire.
class LivePlayerTest : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }
    void TearDown() override { gateway.stop(); }

    // Starts `player` on the camera's main stream into `sink`; true once it plays.
    static bool playsMainStream(KXLivePlayer& player, PlayerEvents& events,
                                const sim::camera_sim_t& cam, RecordingSink& sink) {
        // Device, stream and sink are set before the start. The sink is kept by address, so the
        // caller must have it outlive the player.
        player.setTargetDevice(recordOf(cam));
        // 1 is the main stream; a player left alone uses 2, the sub stream.
        player.setCodeStream(1);
        player.setVideoSink(&sink);
        player.startVideoPlay();
        // The order matters: `lastStartPlayed` reads the result of a start that has finished, so
        // it is evaluated once `waitStarted` has succeeded.
        return events.waitStarted() && events.lastStartPlayed();
    }

    KXDeviceGateway gateway;
};

}  // namespace

TEST_F(LivePlayerTest, PlaysTheSubStreamAndHandsOnTheCamerasPictures) {
    sim::camera_sim_t cam(twoStreamCamera("KXLIVE000001"));
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    player.setTargetDevice(recordOf(cam));
    player.setVideoSink(&sink);
    EXPECT_EQ(player.codeStream(), 2) << "the sub stream unless set";
    player.startVideoPlay();
    // Checked before any wait: the flag is already up when `startVideoPlay` returns, and the
    // outcome comes later with the finished signal.
    EXPECT_TRUE(player.isConnecting());
    ASSERT_TRUE(events.waitStarted());
    ASSERT_TRUE(events.lastStartPlayed()) << events.lastFailure().toStdString();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(player.isPhotoSupport());
    EXPECT_TRUE(player.isRecordSupport());
    EXPECT_TRUE(player.isSDHDSupport());
    EXPECT_TRUE(player.isListenSupport());
    EXPECT_TRUE(player.isTalkSupport());
    EXPECT_TRUE(player.isPTZSupport());
    EXPECT_EQ(player.videoSize(), QSize(640, 360));
    // Pictures arrive after the start has finished, so the sink is polled; `qWaitFor` keeps the
    // event loop running meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 10; }, kBound));
    EXPECT_FALSE(player.isConnecting()) << "the first frame ended the connecting";
    int w = 0, h = 0;
    const std::vector<uint8_t> picture = sink.last(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // For 640x360 that is 230,400 luma bytes and two chroma planes of 57,600, 345,600 in all.
    EXPECT_EQ(qint64(picture.size()), i420BufferSize(640, 360));

    // The start sequence's signals, in order.
    ASSERT_EQ(events.connect.count(), 2);
    // The two flags swap between the signals: (true, false) when the start begins, (false, true)
    // when it ends in playing. A failed start also gives two signals, so the count alone does not
    // tell the outcome.
    EXPECT_EQ(events.connect.at(0), (QList<QVariant>{true, false}));
    EXPECT_EQ(events.connect.at(1), (QList<QVariant>{false, true}));
    EXPECT_EQ(events.alarm.count(), 1);
    EXPECT_EQ(events.update.count(), 1);

    // A snapshot taken while the stream still runs, hence a lower bound for `decoded` rather than
    // an exact number.
    const KXLivePlayerStats stats = player.stats();
    EXPECT_GT(stats.decoded, 0u);
    EXPECT_EQ(stats.decodeFailures, 0u) << "decoding starts at a key frame";

    player.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.hasDisplayThread());
    EXPECT_GE(sink.clears(), 1) << "the view goes black when the display thread ends";
    EXPECT_TRUE(cam.recorder().wait_closed(1, std::chrono::milliseconds(kBound)))
        << "the session is logged out";
}

// Compares pixels, not just sizes: a picture with swapped rows, a wrong stride or another stream's
// content would pass the size checks but score low against the source pattern.
TEST_F(LivePlayerTest, ThePictureHandedOnIsTheCamerasOwn) {
    sim::camera_sim_t cam(twoStreamCamera("KXLIVE000002"));
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    ASSERT_TRUE(playsMainStream(player, events, cam, sink));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 3; }, kBound));
    // Stopping first freezes the sink, so `last` returns a picture that no later one replaces.
    player.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
    int w = 0, h = 0;
    const std::vector<uint8_t> picture = sink.last(&w, &h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // Some picture of the clip's source pattern: the best match over the clip is close.
    sim::clip_params_t params = *cam.config().stream_video.at(1).clip;
    // Which frame of the clip was shown last depends on timing, so the picture is compared with
    // each source frame and the best score counts.
    double best = 0;
    for (int i = 0; i < params.frames; ++i) {
        const std::vector<uint8_t> source = sim::test_pattern_frame(params, i);
        // The length w * h, 921,600 bytes for 1280x720, covers just the Y plane, which comes first
        // in the I420 layout; chroma does not enter the score.
        best = std::max(best, sim::psnr(source.data(), picture.data(), size_t(w) * h));
    }
    EXPECT_GT(best, 30.0) << "the luma of a decoded picture of the camera's clip";
}

TEST_F(LivePlayerTest, AStopDuringASlowLoginWaitsForItAndOpensNoStream) {
    auto cfg = twoStreamCamera("KXLIVE000003");
    // The camera keeps the login request unanswered until `release_held`, which makes the length
    // of the login the test's choice instead of a matter of timing.
    cfg.hold_login = true;
    sim::camera_sim_t cam(cfg);
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    player.setTargetDevice(recordOf(cam));
    player.setVideoSink(&sink);
    // The stop waits for the login: the start's end (its failure once the login is done)
    // comes before either stop's.
    QStringList ends;
    // Both lambdas append to one list, which records the order between the two signals; separate
    // counters could not show it.
    QObject::connect(&player, &KXLivePlayer::startFinished, [&] { ends << "start"; });
    QObject::connect(&player, &KXLivePlayer::stopFinished, [&] { ends << "stop"; });
    player.startVideoPlay();
    // Waits until the request is in the camera's hands. Without this the stop could come before
    // the login was sent, and a different path would be tested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam.held_count(sim::code::login) == 1; }, kBound));
    player.stopVideoPlay();
    player.stopVideoPlay();  // twice: harmless
    EXPECT_TRUE(player.isOut());
    // Neither stop may finish while the login is pending. The 300 ms are spent in full when the
    // player behaves, so this bound is kept short.
    EXPECT_FALSE(events.waitStoppedWithin(300)) << "a stop while the login is held";
    ASSERT_EQ(cam.release_held(sim::code::login), 1u);
    // Two stops were asked for and both report their end, so a caller waiting on either one is not
    // left hanging.
    ASSERT_TRUE(events.waitStopped(2));
    EXPECT_EQ(ends, (QStringList{"start", "stop", "stop"})) << "the stop waited for the login";
    ASSERT_EQ(events.started.count(), 1);
    EXPECT_FALSE(events.lastStartPlayed());
    EXPECT_EQ(events.lastFailure(), QStringLiteral("加载失败"));
    EXPECT_FALSE(player.isConnecting()) << "a failed start ends the connecting";
    EXPECT_FALSE(player.hasDisplayThread());
    EXPECT_EQ(player.stats().decoded, 0u);
    // 0x101 is the request that opens a stream. The login succeeded after the stop, and the start
    // has to notice the stop before it goes on to this request.
    EXPECT_EQ(cam.recorder().count(0x101), 0u) << "no stream was opened";
    EXPECT_TRUE(cam.recorder().wait_closed(1, std::chrono::milliseconds(kBound)))
        << "the session that the login made is closed";
}

TEST_F(LivePlayerTest, AStopWhilePlayingSendsTheStreamStopBeforeTheClose) {
    sim::camera_sim_t cam(twoStreamCamera("KXLIVE000004"));
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    player.setTargetDevice(recordOf(cam));
    player.setVideoSink(&sink);
    player.startVideoPlay();
    ASSERT_TRUE(events.waitStarted());
    // Two pictures prove that the stream is really running, so the stop has something to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 2; }, kBound));
    player.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
    ASSERT_TRUE(cam.recorder().wait_closed(1, std::chrono::milliseconds(kBound)));
    const auto stops = cam.recorder().frames_of(0x103);
    ASSERT_EQ(stops.size(), 1u);
    const auto events_ = cam.recorder().events();
    // The recorder's events hold both openings and closings; the first one that is not an opening
    // is the close of the session.
    const auto closed = std::find_if(events_.begin(), events_.end(),
                                     [](const sim::connection_event_t& e) { return !e.opened; });
    ASSERT_NE(closed, events_.end());
    // Equal times are accepted, since the stop and the close may fall on the same clock reading.
    EXPECT_LE(stops.front().at, closed->at) << "0x103 reached the camera before the close";
    const int drawn = sink.count();
    // The wait runs the event loop, so a picture still queued for delivery would reach the sink
    // and change the count.
    QTest::qWait(200);
    EXPECT_EQ(sink.count(), drawn) << "nothing is handed on after the stop";
}

TEST_F(LivePlayerTest, FramesAheadOfTheStreamsAnswerReachThePlayerFromTheFirst) {
    sim::camera_sim_t cam(twoStreamCamera("KXLIVE000005"));
    // The camera pushes three frames ahead of its answer to the stream request (a device that
    // sends its key frame before it answers), then the answer and three frames of the stream,
    // then nothing. The device side keeps what came before the answer for the stream it
    // accepts: the player receives all six, from the first, each queued, or dropped when it came
    // before the start returned.
    cam.on(0x101, [](sim::camera_session_t& s, const sim::received_frame_t& f) {
        // Sends one 0x102 frame: the frame info followed by the picture bytes. Each of the six
        // carries the same first picture of the default clip; they differ in the last info value,
        // i * 40, which runs from 0 to 200. The request's own `reply_id` goes into the header,
        // which ties frames sent ahead of the answer to that request.
        auto frame = [&](int i) {
            std::string body = sim::encode_frame_info({0, 1, 2, 1, uint64_t(i) * 40});
            body.append(sim::default_clip().front().bytes);
            s.send({0x102, 0, 1, f.header.reply_id}, body);
        };
        for (int i = 0; i < 3; ++i) frame(i);
        sim::xml_message_t answer;
        answer.add("Channel", 0);
        TiXmlElement* video = answer.add_empty("Video");
        video->SetAttribute("Encoding", 1);
        video->SetAttribute("ImageWidth", 320);
        video->SetAttribute("ImageHeight", 240);
        video->SetAttribute("Fps", 25);
        video->SetAttribute("GopSize", 50);
        // The reply sits between frames 2 and 3. Moving it before the first loop would leave no
        // early frames and the test would prove nothing.
        s.reply(f, 0, answer.str());
        for (int i = 3; i < 6; ++i) frame(i);
    });
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    player.setTargetDevice(recordOf(cam));
    player.setVideoSink(&sink);
    player.startVideoPlay();
    ASSERT_TRUE(events.waitStarted());
    ASSERT_TRUE(events.lastStartPlayed());
    // The start ends with a key-frame request and its answer, which the camera sent after all
    // six frames: whatever of them reaches the player has reached it by now.
    const KXLivePlayerStats stats = player.stats();
    EXPECT_EQ(stats.framesReceived, 6u) << "frames ahead of the stream's answer were lost";
    // How the six split depends on how soon the start returns, for example 3 dropped and 3 queued,
    // or 0 and 6. The sum is what must hold: no frame goes uncounted.
    EXPECT_EQ(stats.framesDropped + stats.framesQueued, 6u);
    EXPECT_FALSE(player.isConnecting()) << "the stream's frames did not end the connecting";
    player.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
}

namespace {
// One way for a start to fail. `script` alters the configuration before the camera is built from
// it; the two flags say how far the start gets, and so which checks apply.
struct FailureCase {
    const char* name;
    std::function<void(sim::camera_config_t&)> script;
    bool loginFails;
    bool asksForStream;
};
// Adds the parameter to the existing fixture through `WithParamInterface`, because `TestWithParam`
// would bring in a second `::testing::Test` base.
class LivePlayerFailure : public LivePlayerTest,
                          public ::testing::WithParamInterface<FailureCase> {};
}  // namespace

TEST_P(LivePlayerFailure, EndsInTheCoversTextWithNothingLeftOpen) {
    auto cfg = twoStreamCamera("KXLIVE000006");
    GetParam().script(cfg);
    sim::camera_sim_t cam(cfg);
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    player.setTargetDevice(recordOf(cam));
    player.setVideoSink(&sink);
    player.startVideoPlay();
    ASSERT_TRUE(events.waitStarted());
    EXPECT_FALSE(events.lastStartPlayed());
    EXPECT_EQ(events.lastFailure(), QStringLiteral("加载失败"));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isConnecting()) << "pages waiting for the pane go on";
    EXPECT_FALSE(player.isPhotoSupport());
    EXPECT_FALSE(player.isRecordSupport());
    EXPECT_FALSE(player.isSDHDSupport());
    EXPECT_FALSE(player.hasDisplayThread());
    // With a refused login there is no session. The other cases do log in, and what they support
    // then is left unchecked here.
    if (GetParam().loginFails) {
        EXPECT_FALSE(player.isListenSupport()) << "no session to probe";
        EXPECT_FALSE(player.isAlarmSupport());
    }
    ASSERT_EQ(events.connect.count(), 2);
    EXPECT_EQ(events.update.count(), 1);
    // A stop after a failed start must still report its end, though there is no stream to close.
    player.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
    EXPECT_TRUE(QTest::qWaitFor([&] { return cam.open_connections() == 0; }, kBound));
    EXPECT_EQ(sink.count(), 0) << "no picture was shown";
    // Tells the cases apart on the wire: a refused stream was asked for once, while a refused
    // login or a device without channels ends the start before that request.
    EXPECT_EQ(cam.recorder().count(0x101), GetParam().asksForStream ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LivePlayerFailure,
    ::testing::Values(FailureCase{"RefusedLogin",
                                  [](sim::camera_config_t& c) { c.secret = "not the key"; }, true,
                                  false},
                      FailureCase{"RefusedStream",
                                  [](sim::camera_config_t& c) {
                                      sim::answer_t refused;
                                      refused.status = 5;
                                      c.answers[0x101] = refused;
                                  },
                                  false, true},
                      FailureCase{"NoChannels",
                                  [](sim::camera_config_t& c) {
                                      // The list and the count are changed together, so the camera
                                      // does not announce a channel that it fails to list.
                                      c.device.channels.clear();
                                      c.device.total_channel = "0";
                                  },
                                  false, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Forces the ring to overflow by blocking its consumer, then checks that the player recovers. The
// frames after a gap depend on ones that were dropped, so decoding may resume only at a key frame.
TEST_F(LivePlayerTest, AFullRingDropsToTheNextKeyFrameAndAsksForOne) {
    auto cfg = twoStreamCamera("KXLIVE000007");
    cfg.stream_video[2].push_fps = 200;  // faster than a held display thread takes them
    sim::camera_sim_t cam(cfg);
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    player.setTargetDevice(recordOf(cam));
    player.setVideoSink(&sink);
    player.startVideoPlay();
    ASSERT_TRUE(events.waitStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 1; }, kBound));
    // The start itself already sends a key-frame request (0x104), so the later check needs this
    // baseline and looks for one more.
    const size_t requestsBefore = cam.recorder().count(0x104);
    sink.hold(true);  // the display thread stops in the view; the ring fills
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.stats().keyRequests >= 1; }, kBound));
    EXPECT_TRUE(
        cam.recorder().wait_count(0x104, requestsBefore + 1, std::chrono::milliseconds(kBound)))
        << "the camera was asked for a key frame";
    // Read while the display thread is still held, so failures that the loss causes after the
    // release count against it.
    const quint64 failuresBefore = player.stats().decodeFailures;
    sink.hold(false);
    const int shown = sink.count();
    // Twenty further pictures give the decoder time to run on past the release; a decode inside a
    // broken group would raise the failure count by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= shown + 20; }, kBound));
    EXPECT_EQ(player.stats().decodeFailures, failuresBefore)
        << "after the loss decoding went on at a key frame, not inside a group of pictures";
    player.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
}

// A decoder slower than the stream (a loaded phone; here a camera that pushes back to back)
// always finds newer frames waiting: pictures still reach the view, not only when it catches up.
TEST_F(LivePlayerTest, ADecoderBehindTheStreamStillHandsOnPictures) {
    auto cfg = twoStreamCamera("KXLIVE000010");
    // Stream 1 is the 1280x720 main stream, the costlier of the two to decode, which helps to keep
    // the decoder behind.
    cfg.stream_video[1].push_fps = 0;  // back to back: faster than any decoder
    sim::camera_sim_t cam(cfg);
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    ASSERT_TRUE(playsMainStream(player, events, cam, sink));
    // Three pictures are enough: the point is that some get through under constant backlog, not at
    // what rate. The message prints the counters that show where frames went.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.count() >= 3; }, kBound))
        << "pictures handed on: " << sink.count() << ", decoded: " << player.stats().decoded
        << ", dropped: " << player.stats().framesDropped;
    player.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
}

TEST_F(LivePlayerTest, ARestartOpensANewSessionAndStreamOnTheSameRing) {
    sim::camera_sim_t cam(twoStreamCamera("KXLIVE000008"));
    RecordingSink sink;
    KXLivePlayer player(gateway);
    PlayerEvents events(player);
    player.setTargetDevice(recordOf(cam));
    player.setVideoSink(&sink);
    for (int round = 1; round <= 2; ++round) {
        player.startVideoPlay();
        // The signal counts run on across rounds, so the second round waits for the second signal;
        // waiting for one would return at once with the first round's result.
        ASSERT_TRUE(events.waitStarted(round));
        ASSERT_TRUE(events.lastStartPlayed());
        // The sink also keeps counting across rounds. The baseline makes the second round prove
        // pictures of its own.
        const int before = sink.count();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sink.count() >= before + 3; }, kBound));
        player.stopVideoPlay();
        ASSERT_TRUE(events.waitStopped(round));
    }
    // One login (0x60D), one stream request and one stream stop per round: nothing is reused from
    // the first session and nothing is sent twice.
    EXPECT_EQ(cam.recorder().count(0x60D), 2u);
    EXPECT_EQ(cam.recorder().count(0x101), 2u);
    EXPECT_EQ(cam.recorder().count(0x103), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cam.open_connections() == 0; }, kBound));
}

TEST_F(LivePlayerTest, APlayerThatGoesDuringALoginLeavesNothingOpen) {
    auto cfg = twoStreamCamera("KXLIVE000009");
    // A delay instead of a held login: the player is destroyed at the end of the inner block,
    // before the test could release anything.
    cfg.login_delay = std::chrono::milliseconds(500);
    sim::camera_sim_t cam(cfg);
    {
        RecordingSink sink;
        KXLivePlayer player(gateway);
        player.setTargetDevice(recordOf(cam));
        player.setVideoSink(&sink);
        player.startVideoPlay();
        // The login has reached the camera but its answer is up to 500 ms away, so the block ends,
        // and the player with it, in the middle of the login. No stop is called; the destructor
        // has to do the cleaning up.
        ASSERT_TRUE(cam.recorder().wait_count(0x60D, 1, std::chrono::milliseconds(kBound)));
    }
    EXPECT_TRUE(cam.recorder().wait_closed(1, std::chrono::milliseconds(kBound)));
    // Leaves time for a late stream request to show up before the count is taken.
    QTest::qWait(200);
    EXPECT_EQ(cam.recorder().count(0x101), 0u);
    EXPECT_EQ(cam.open_connections(), 0u);
}

TEST_F(LivePlayerTest, FourPlayersEachClearOnlyTheirOwnConnecting) {
    // Objects are held by pointer so that their addresses stay the same as the vectors grow;
    // players and event recorders refer to them. The vectors are destroyed in reverse order, so
    // players go before their sinks and cameras.
    std::vector<std::unique_ptr<sim::camera_sim_t>> cams;
    for (int i = 0; i < 4; ++i) {
        auto cfg = twoStreamCamera("KXFOUR00000" + std::to_string(i + 1));
        if (i == 3) {
            sim::answer_t quiet;  // answers the stream request, then sends no frame
            quiet.start_stream = false;
            cfg.answers[0x101] = quiet;
        }
        cams.push_back(std::make_unique<sim::camera_sim_t>(cfg));
    }
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    std::vector<std::unique_ptr<KXLivePlayer>> players;
    std::vector<std::unique_ptr<PlayerEvents>> events;
    for (int i = 0; i < 4; ++i) {
        sinks.push_back(std::make_unique<RecordingSink>());
        players.push_back(std::make_unique<KXLivePlayer>(gateway));
        events.push_back(std::make_unique<PlayerEvents>(*players[i]));
        players[i]->setTargetDevice(recordOf(*cams[i], QStringLiteral("Pane %1").arg(i)));
        players[i]->setVideoSink(sinks[i].get());
        players[i]->startVideoPlay();
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(events[i]->waitStarted());
        // Pane 3 counts as played too: the start succeeds on the stream's answer, without waiting
        // for a frame.
        EXPECT_TRUE(events[i]->lastStartPlayed()) << "pane " << i;
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(QTest::qWaitFor([&] { return sinks[i]->count() >= 5; }, kBound));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(players[i]->isConnecting()) << "pane " << i;
    // Checked after the other three have shown pictures: a connecting flag shared between players
    // would have been cleared by now.
    EXPECT_TRUE(players[3]->isConnecting()) << "no frame of its own came";
    EXPECT_EQ(sinks[3]->count(), 0);
    // All stops are issued before the first wait, so the four closings may overlap.
    for (auto& p : players) p->stopVideoPlay();
    for (auto& e : events) ASSERT_TRUE(e->waitStopped());
}
