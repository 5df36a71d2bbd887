// Remote playback against the camera simulator, in both protocol versions: the open request
// and answer, frames with their heads, the audio frame-type remap, the end of the recording,
// the stop, and nothing after the command has ended.
#include "protocol/commands/playback_command.h"

#include <gtest/gtest.h>

#include "protocol/command_detach.h"
#include "protocol/commands/device_info_command.h"
#include "session_fixture.h"
#include "stream_test_support.h"

namespace {

using namespace std::chrono_literals;
using kx::test::frame_log_t;
using answer_waiter_t = bas::TAsynWaiter<void(PROTO_PLAYBACK_RESP_, int)>;

PROTO_PLAYBACK_REQ_ request(int channel, const char* file) {
    PROTO_PLAYBACK_REQ_ r{};
    r.channel = channel;
    std::snprintf(r.file_name, sizeof r.file_name, "%s", file);
    r.play_time = 5;
    r.play_mode = 1;
    r.start_time = 6;
    r.end_time = 7;
    std::snprintf(r.key, sizeof r.key, "%s", "k&y");
    r.frame_type = 0;
    return r;
}

class playback : public kx::test::versioned_session {
protected:
    void TearDown() override {
        for (auto* c : commands_) {
            net::command_detach(c);
            c->release();
        }
        commands_.clear();
        versioned_session::TearDown();
        EXPECT_TRUE(kx::test::no_command_left()) << "a command outlived its test";
    }
    // Opens and waits for the answer; returns its status.
    int open(const PROTO_PLAYBACK_REQ_& req, std::shared_ptr<frame_log_t>& log,
             playback_command_t*& out, PROTO_PLAYBACK_RESP_* answer = nullptr) {
        log = std::make_shared<frame_log_t>();
        auto l = log;
        answer_waiter_t w;
        out = playback_command_t::create(
            &req, w.completion(),
            playback_command_t::frame_callback_t(
                [l](bool end, PROTO_FRAME_DATA_* f, int s) { l->add(end, f, s); }));
        commands_.push_back(out);
        add(out);
        EXPECT_EQ(w.wait(5000), 0) << "the playback open was not answered";
        if (answer) *answer = w.take_result();
        return w.code();
    }
    int stop(playback_command_t* c) {
        bas::TAsynWaiter<void(int)> w;
        c->stop(w.completion());
        EXPECT_EQ(w.wait(5000), 0) << "the stop was not answered";
        return w.code();
    }
    std::vector<playback_command_t*> commands_;
};

TEST_P(playback, plays_a_recording_to_its_end) {
    // The request plays from second 5: the recording's frames from 125 on (25 fps), 40 of them.
    start_and_login([](kx::sim::camera_config_t& c) { c.playback.frames = 125 + 40; });
    std::shared_ptr<frame_log_t> log;
    playback_command_t* c = nullptr;
    PROTO_PLAYBACK_RESP_ a{};
    ASSERT_EQ(open(request(2, "R1"), log, c, &a), 0);
    const auto sent = cam().recorder().frames_of(0x702).at(0);
    EXPECT_EQ(sent.body, kx::test::message_text({{"Channel", "2"},
                                                 {"FileName", "R1"},
                                                 {"PlayTime", "5"},
                                                 {"PlayMode", "1"},
                                                 {"StartTime", "6"},
                                                 {"EndTime", "7"},
                                                 {"Key", "k&amp;y"},
                                                 {"FrameType", "0"}}));
    EXPECT_EQ(sent.header.length, sent.body.size());
    EXPECT_EQ(a.video_format, 1);
    EXPECT_EQ(a.fps, 25);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 240);
    EXPECT_EQ(a.audio_format, 5);
    EXPECT_EQ(a.audio_channels, 1);
    EXPECT_EQ(a.sample_rate, 8000);
    EXPECT_EQ(a.continuous_time, 3600);
    EXPECT_EQ(a.basetime, 0);
    ASSERT_TRUE(log->wait_count(41));
    auto frames = log->frames();
    for (size_t i = 0; i < 40; ++i) {
        const auto& f = frames[i];
        ASSERT_TRUE(f.present);
        EXPECT_FALSE(f.end);
        EXPECT_EQ(f.head.channel, 2);
        EXPECT_EQ(f.head.info_word, 3);
        EXPECT_EQ(f.head.stream_type, 1);
        EXPECT_GT(f.head.length, 16u);
        EXPECT_EQ(std::memcmp(f.bytes.data(), &f.head, 16), 0);
    }
    // The end of the recording: one call with the flag and an all-zero frame.
    EXPECT_TRUE(frames[40].end);
    EXPECT_TRUE(frames[40].present);
    EXPECT_EQ(frames[40].head.length, 0u);
    const void* end_data = frames[40].head.data;  // packed field: read by value
    EXPECT_EQ(end_data, nullptr);
    EXPECT_EQ(frames.size(), 41u);
    EXPECT_EQ(c->state, playback_state_open);
}

// The stop reports 0 at once, whatever the device answers later or if it never answers.
TEST_P(playback, the_stop_sends_0x705_and_reports_0_without_waiting) {
    start_and_login([](kx::sim::camera_config_t& c) {
        c.playback.frames = 100000;
        c.playback.push_fps = 100;
        c.answers[0x705].status = 7;
        c.answers[0x705].silent = true;
    });
    std::shared_ptr<frame_log_t> log;
    playback_command_t* c = nullptr;
    ASSERT_EQ(open(request(0, "R1"), log, c), 0);
    ASSERT_TRUE(log->wait_count(3));
    bas::TAsynWaiter<void(int)> w;
    c->stop(w.completion());
    EXPECT_EQ(w.wait(0), 0) << "the stop waited";
    EXPECT_EQ(w.code(), 0);
    ASSERT_TRUE(eventually([&] { return cam().recorder().count(0x705) == 1u; }));
    const auto stops = cam().recorder().frames_of(0x705);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].header.length, 0u);
    if (GetParam() == 2) {
        EXPECT_EQ(stops[0].header.reply_id, cam().recorder().frames_of(0x702)[0].header.reply_id);
    }
}

TEST_P(playback, nothing_arrives_after_the_command_has_ended) {
    start_and_login([](kx::sim::camera_config_t& c) {
        c.playback.frames = 100000;
        c.playback.push_fps = 200;
    });
    std::shared_ptr<frame_log_t> log;
    playback_command_t* c = nullptr;
    ASSERT_EQ(open(request(0, "R1"), log, c), 0);
    ASSERT_TRUE(log->wait_count(3));
    // Ended on the session's strand, as the call interface ends a command: a frame the strand
    // was handing on meanwhile reaches the log before the end, none after it.
    bas::TAsynWaiter<void(int)> ended;
    bas::post(proxy_->strand(), [c, done = ended.completion()] {
        net::command_detach(c);
        done(0);
    });
    ASSERT_EQ(ended.wait(5000), 0);
    const size_t at = log->size();
    // Nothing stopped the device, which plays on. Messages are handled in the order they come:
    // once it has sent more of the recording and then answered a later request on the same
    // connection, every one of those frames has been seen (and dropped). The later request is
    // no playback: on version 1 a second one would wait until this recording's code goes quiet.
    const size_t pushed = cam().stream_stats(0x702).pushed;
    ASSERT_TRUE(eventually([&] { return cam().stream_stats(0x702).pushed >= pushed + 10; }));
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> info;
    ASSERT_EQ(run(get_device_info_command_t::create(info.completion()), info), 0);
    EXPECT_EQ(log->size(), at);
    EXPECT_EQ(stop(c), 0x40900104);
}

TEST_P(playback, a_lost_connection_while_playing_is_reported) {
    start_and_login([](kx::sim::camera_config_t& c) {
        c.playback.frames = 100000;
        c.playback.push_fps = 100;
    });
    std::shared_ptr<frame_log_t> log;
    playback_command_t* c = nullptr;
    ASSERT_EQ(open(request(0, "R1"), log, c), 0);
    ASSERT_TRUE(log->wait_count(2));
    cam().close_connection(-1);
    ASSERT_TRUE(log->wait_notice());
    for (const auto& f : log->frames())
        if (!f.present) {
            EXPECT_GE(static_cast<unsigned>(f.status), 0x40900100u);
        }
}

TEST_P(playback, a_silent_device_leaves_the_open_to_the_sessions_close) {
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x702].silent = true; });
    answer_waiter_t w;
    PROTO_PLAYBACK_REQ_ req = request(0, "R1");
    auto* c = playback_command_t::create(&req, w.completion(), {});
    commands_.push_back(c);
    add(c);
    ASSERT_TRUE(cam().recorder().wait_count(0x702, 1, 5s));
    logout();  // the session closes once; the command outlives it
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.code(), kx_err_session_closed);
    EXPECT_FALSE(c->alive());
}

INSTANTIATE_TEST_SUITE_P(v, playback, kx::test::both_versions, kx::test::version_name);

// Version 2: audio frames (info word 4) get the frame type that the recording's audio format
// selects.
class playback_v2 : public playback {};

TEST_P(playback_v2, audio_frames_take_their_type_from_the_audio_format) {
    for (const auto& [format, type] : {std::pair{2, 6}, std::pair{9, 100}, std::pair{0, 5}}) {
        start_and_login([format = format](kx::sim::camera_config_t& c) {
            c.playback.frames = 125 + 20;  // from second 5 of the recording: 20 frames
            c.playback.audio_every = 2;
            c.playback.audio_format = format;
        });
        std::shared_ptr<frame_log_t> log;
        playback_command_t* c = nullptr;
        ASSERT_EQ(open(request(0, "R1"), log, c), 0);
        ASSERT_TRUE(log->wait_count(31));
        size_t audio = 0;
        for (const auto& f : log->frames()) {
            if (!f.present || f.head.info_word != 4) continue;
            ++audio;
            EXPECT_EQ(f.head.frame_type, type) << "format " << format;
        }
        EXPECT_EQ(audio, 10u);
        for (auto* x : commands_) {
            net::command_detach(x);
            x->release();
        }
        commands_.clear();
        logout();
    }
}

INSTANTIATE_TEST_SUITE_P(v, playback_v2, ::testing::Values(2), kx::test::version_name);

// The remap table itself.
TEST(playback_audio_type, maps_every_format) {
    const uint16_t expected[] = {5, 8, 6, 10, 7, 11, 12};
    for (int f = 0; f < 7; ++f) EXPECT_EQ(playback_audio_frame_type(f), expected[f]);
    EXPECT_EQ(playback_audio_frame_type(-1), 100);
    EXPECT_EQ(playback_audio_frame_type(7), 100);
}

TEST(playback_answer, missing_elements_stay_zero_and_missing_attributes_are_minus_one) {
    PROTO_PLAYBACK_RESP_ r{}, copy{};
    parse_playback_answer(
        "<Message><Video Format=\"1\" Weight=\"704\" Height=\"576\"/>"
        "<ContinuousTime>3600</ContinuousTime></Message>",
        r, copy);
    EXPECT_EQ(r.video_format, 1);
    EXPECT_EQ(r.fps, -1);
    EXPECT_EQ(r.width, 704);
    EXPECT_EQ(r.height, 576);
    EXPECT_EQ(r.audio_format, 0);
    EXPECT_EQ(r.continuous_time, 3600);
    EXPECT_EQ(r.basetime, 0);
    EXPECT_EQ(copy.width, 704);
    PROTO_PLAYBACK_RESP_ broken{}, c2{};
    parse_playback_answer("<Message><Video", broken, c2);
    EXPECT_EQ(broken.video_format, 0);
}

}  // namespace

namespace {

// Audio is told by info word 4, and on version 1 (info word 3 on every frame) by its type.
TEST(playback_audio_frames, told_apart_in_both_versions) {
    struct audio_case {
        uint16_t info_word, frame_type;
        bool version1, audio;
    };
    const audio_case cases[] = {
        {4, 0, false, true}, {3, 0, false, false}, {3, 5, false, false}, {3, 0, true, false},
        {3, 1, true, false}, {3, 5, true, true},   {3, 8, true, true},   {3, 9, true, false},
        {3, 10, true, true}, {3, 12, true, true},  {3, 13, true, false}, {4, 0, true, true},
    };
    for (const auto& c : cases) {
        PROTO_FRAME_DATA_ f{};
        f.info_word = c.info_word;
        f.frame_type = c.frame_type;
        EXPECT_EQ(is_playback_audio(f, c.version1), c.audio)
            << c.info_word << "/" << c.frame_type << " v1 " << c.version1;
    }
}

playback_frame_facts_t video(bool key, uint64_t stamp = 0, bool stamped = false) {
    playback_frame_facts_t f;
    f.stamped = stamped;
    f.timestamp_ms = stamp;
    f.key = key;
    f.fps = 20;
    return f;
}

// Version 1 counts frames: an open sent again that begins with a key frame begins at the last
// key frame seen at or before the second asked for, so the frames up to the last handed on are
// dropped and the next one is handed on.
TEST(playback_position, a_counted_resume_begins_at_the_key_frame_before_its_second) {
    playback_position_t pos;
    pos.opened(0);
    for (int i = 0; i < 110; ++i) ASSERT_TRUE(pos.admit(video(i % 50 == 0)));  // to 5.45 s
    EXPECT_EQ(pos.resume_second(), 5);
    pos.opened(5);
    // The device begins again at frame 100 (5 s is a key frame place itself) ...
    for (int i = 100; i < 110; ++i) EXPECT_FALSE(pos.admit(video(i % 50 == 0))) << i;
    EXPECT_TRUE(pos.admit(video(false)));  // frame 110
    // ... and after a second loss at 6.5 s, at the key frame of 5 s again.
    for (int i = 111; i < 130; ++i) ASSERT_TRUE(pos.admit(video(false)));
    EXPECT_EQ(pos.resume_second(), 6);
    pos.opened(6);
    for (int i = 100; i < 130; ++i) EXPECT_FALSE(pos.admit(video(i % 50 == 0))) << i;
    EXPECT_TRUE(pos.admit(video(false)));
}

TEST(playback_position, stamped_frames_are_placed_by_their_stamps) {
    playback_position_t pos;
    pos.opened(0);
    const uint64_t base = 1425168000000;
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(pos.admit(video(i % 50 == 0, base + i * 50, true)));
    EXPECT_EQ(pos.resume_second(), 4);  // the last frame stands at 4.9 s
    pos.opened(4);
    for (int i = 50; i < 99; ++i) EXPECT_FALSE(pos.admit(video(i % 50 == 0, base + i * 50, true)));
    EXPECT_TRUE(pos.admit(video(false, base + 99 * 50, true)));
    // Nothing known before the first frame, and hostile stamps are only numbers.
    playback_position_t fresh;
    fresh.opened(-5);
    EXPECT_EQ(fresh.resume_second(), -1);
    EXPECT_TRUE(fresh.admit(video(true, UINT64_MAX, true)));
    EXPECT_TRUE(fresh.admit(video(false, 0, true)));
    EXPECT_GE(fresh.resume_second(), 0);
}

}  // namespace
