// A stream opened again on the same connection takes only what the device sends after the answer
// to its own open. A version 1 device tells streams apart by code alone, so whatever the stream
// being replaced still sends (its frames while the device serves its stop late, an end signal
// that the recorder sends on every stop) reaches the connection before that answer, and belongs
// to the old stream. Live video switched to another channel or opened again on its own, live
// video opened again after a late acceptance's stop, and a recording's playback opened again at
// a later second (a seek), in both protocol versions: the new stream's callback sees its own
// frames, in order from its first, and its own end once. The camera serves a stop late by holding
// it and everything behind it while the old stream pushes on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "stream_open_session.h"

namespace stream_reopen_test {
namespace {

using namespace std::chrono_literals;
using kx::test::k_no_answer;

constexpr auto k_wait = 30s;  // a bound against a hang, never a pause

// What one stream's callback saw: video frames by their number (the payload's first word, behind
// the 16 bytes of frame information), and the ends of the recording.
struct seen_t {
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> frames;
    int ends = 0;

    void note(bool end, const _FRAME_DATA* f, int status) {
        std::lock_guard lk(m);
        if (end) {
            ++ends;
        } else if (status == 0 && f) {
            const void* data = f->data;  // packed fields: read by value
            const uint32_t length = f->length;
            if (data && length >= 20) {
                uint32_t n = 0;
                std::memcpy(&n, static_cast<const char*>(data) + 16, 4);
                frames.push_back(n);
            }
        }
        cv.notify_all();
    }
    static void on_live(void* user, _FRAME_DATA* f, int status) {
        static_cast<seen_t*>(user)->note(false, f, status);
    }
    static void on_playback(void* user, unsigned char end, _FRAME_DATA* f, int status) {
        static_cast<seen_t*>(user)->note(end != 0, f, status);
    }
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, k_wait, done);
    }
    size_t frame_count() const {
        std::lock_guard lk(m);
        return frames.size();
    }
    int end_count() const {
        std::lock_guard lk(m);
        return ends;
    }
};

// The frames a stream saw are exactly first, first + 1, ... (nothing of another stream, none
// twice, none left out).
::testing::AssertionResult consecutive_from(const seen_t& s, uint32_t first) {
    std::lock_guard lk(s.m);
    for (size_t i = 0; i < s.frames.size(); ++i) {
        if (s.frames[i] != first + i)
            return ::testing::AssertionFailure()
                   << "frame " << i << " of the new stream is number " << s.frames[i] << ", not "
                   << first + i << " (" << s.frames.size() << " frames)";
    }
    return ::testing::AssertionSuccess();
}

class reopen_camera : public kx::test::stream_open_session {
protected:
    // Waits until the camera holds a stop (a late acceptance's or the caller's) and, in version
    // 2, has received `opens` opens, the last queued behind that stop (a version 1 session sends
    // an open of the code only once that stop is answered); lets the old stream push more frames
    // meanwhile, then lets the stop go (later stops are served at once).
    void serve_stop_late(int version, uint16_t open_code, uint16_t stop_code, size_t opens) {
        ASSERT_TRUE(eventually([&] { return cam().held_count(stop_code) == 1; }, k_wait));
        if (version == 2) {
            ASSERT_TRUE(cam().recorder().wait_count(open_code, opens, k_wait));
        } else {
            EXPECT_EQ(cam().recorder().count(open_code), opens - 1)
                << "an open went out while the stop of its code was unanswered";
        }
        EXPECT_EQ(cam().stream_stats(open_code).running, 1u) << "the old stream has stopped";
        const size_t pushed = cam().stream_stats(open_code).pushed;
        ASSERT_TRUE(eventually([&] { return cam().stream_stats(open_code).pushed >= pushed + 10; },
                               k_wait));
        cam().update([stop_code](kx::sim::camera_config_t& cfg) { cfg.answers.erase(stop_code); });
        ASSERT_EQ(cam().release_held(stop_code), 1u);
        ASSERT_TRUE(cam().recorder().wait_count(open_code, opens, k_wait));
    }

    // Every open went out on the connection of the first: the case this is about.
    void expect_one_connection(uint16_t open_code) {
        const auto opens = cam().recorder().frames_of(open_code);
        for (const auto& open : opens) EXPECT_EQ(open.connection, opens.front().connection);
    }
};

// --- live video -------------------------------------------------------------------------------

struct live_case {
    const char* name;
    uint32_t second_channel;
    // The first open is given up and accepted late: the stop is the session's own.
    bool late_acceptance;
};

void PrintTo(const live_case& c, std::ostream* os) {
    *os << c.name;
}

const live_case k_live_cases[] = {
    {"channel_switch", 1, false},
    {"same_channel", 0, false},
    {"after_a_late_acceptance", 1, true},
    {"same_channel_after_a_late_acceptance", 0, true},
};

class live_reopen : public reopen_camera,
                    public ::testing::WithParamInterface<std::tuple<int, live_case>> {
protected:
    static _OPEN_VIDEO_PARAM param(uint32_t channel, seen_t& seen) {
        _OPEN_VIDEO_PARAM p{};
        p.channel = channel;
        p.stream_type = 1;
        p.video_type = 1;
        p.frame_fn = &seen_t::on_live;
        p.user = &seen;
        return p;
    }
};

TEST_P(live_reopen, the_new_stream_gets_none_of_the_old_streams_frames) {
    const live_case& c = std::get<1>(GetParam());
    start_camera(std::get<0>(GetParam()), [&](kx::sim::camera_config_t& cfg) {
        cfg.video.frame_bytes = 64;  // numbered frames
        cfg.video.push_fps = 100;
        cfg.answers[0x103].held = true;
        cfg.answers[0x103].blocks_later = true;
        if (c.late_acceptance) cfg.answers[0x101].held = true;
    });
    ASSERT_EQ(login(), 0);

    seen_t first_seen, second_seen;
    void* first = nullptr;
    _OPEN_VIDEO_PARAM p = param(0, first_seen);
    ASSERT_EQ(pu_open_video(session_, &p, &first), 0);
    _OPEN_VIDEO_RES res{};
    if (c.late_acceptance) {
        round_trip();  // the stream is placed, its open out
        kx::timing().device_request_wait_ms = 200;
        EXPECT_EQ(pu_start_video(first, &res), k_no_answer);
        kx::timing().device_request_wait_ms = 20000;
        EXPECT_EQ(pu_stop_video(first), 0);
        EXPECT_EQ(pu_close_video(first), 0);
        ASSERT_TRUE(cam().recorder().wait_count(0x101, 1, k_wait));
        round_trip();  // the session has let go of the open
        cam().update([](kx::sim::camera_config_t& cfg) { cfg.answers.erase(0x101); });
        // Accepted now: the session sends the stop, which the camera is slow to serve.
        ASSERT_EQ(cam().release_held(0x101), 1u);
        ASSERT_TRUE(cam().recorder().wait_count(0x103, 1, k_wait));
    } else {
        ASSERT_EQ(pu_start_video(first, &res), 0);
        ASSERT_TRUE(first_seen.wait([&] { return first_seen.frames.size() >= 5; }));
        EXPECT_EQ(pu_stop_video(first), 0);
        EXPECT_EQ(pu_close_video(first), 0);
    }

    void* second = nullptr;
    p = param(c.second_channel, second_seen);
    ASSERT_EQ(pu_open_video(session_, &p, &second), 0);
    auto started = std::async(std::launch::async, [second] {
        _OPEN_VIDEO_RES r{};
        return pu_start_video(second, &r);
    });
    serve_stop_late(std::get<0>(GetParam()), 0x101, 0x103, 2);
    ASSERT_EQ(started.get(), 0);
    ASSERT_TRUE(second_seen.wait([&] { return second_seen.frames.size() >= 20; }))
        << second_seen.frame_count() << " frames";
    EXPECT_EQ(pu_stop_video(second), 0);
    EXPECT_EQ(pu_close_video(second), 0);

    EXPECT_TRUE(consecutive_from(second_seen, 0));
    expect_one_connection(0x101);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, live_reopen,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_live_cases)),
    [](const ::testing::TestParamInfo<std::tuple<int, live_case>>& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// --- remote playback ------------------------------------------------------------------------

constexpr int k_fps = 25;
constexpr int k_seek_second = 36;
constexpr size_t k_frames = 40 * k_fps;  // a recording of 40 s

struct seek_case {
    const char* name;
    bool slow_stop;    // the recorder serves the stop late, the old playback pushing on
    bool end_on_stop;  // the recorder sends the end signal on every stop
    bool stop_call;    // the app stops before it closes (else the close alone stops)
};

void PrintTo(const seek_case& c, std::ostream* os) {
    *os << c.name;
}

const seek_case k_seek_cases[] = {
    {"slow_stop", true, false, true},
    {"end_signal_on_stop", false, true, true},
    {"slow_stop_and_end_signal", true, true, true},
    {"closed_without_a_stop_slow", true, false, false},
    {"closed_without_a_stop_end_signal", false, true, false},
};

class playback_seek : public reopen_camera,
                      public ::testing::WithParamInterface<std::tuple<int, seek_case>> {
protected:
    int open(int64_t second, seen_t& seen, void*& handle) {
        _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&seen_t::on_playback, &seen);
        p.play_time = static_cast<uint64_t>(second);
        _PLAYBACK_RES res{};
        return pu_open_playback(session_, &p, &res, &handle);
    }
};

TEST_P(playback_seek, the_new_playback_gets_its_own_frames_and_end_only) {
    const seek_case& c = std::get<1>(GetParam());
    start_camera(std::get<0>(GetParam()), [&](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = k_frames;
        cfg.playback.frame_bytes = 64;
        cfg.playback.key_every = k_fps;
        cfg.playback.push_fps = 4 * k_fps;
        cfg.playback.end_on_stop = c.end_on_stop;
        if (c.slow_stop) {
            cfg.answers[0x705].held = true;
            cfg.answers[0x705].blocks_later = true;
        }
    });
    ASSERT_EQ(login(), 0);

    seen_t first_seen, second_seen;
    void* first = nullptr;
    ASSERT_EQ(open(0, first_seen, first), 0);
    ASSERT_TRUE(first_seen.wait([&] { return first_seen.frames.size() >= 5; }));
    if (c.stop_call) {
        EXPECT_EQ(pu_stop_playback(first), 0);
    }
    EXPECT_EQ(pu_close_playback(first), 0);

    void* second = nullptr;
    int ends_when_opened = -1;
    auto opened = std::async(std::launch::async, [&] {
        const int rc = open(k_seek_second, second_seen, second);
        ends_when_opened = second_seen.end_count();
        return rc;
    });
    if (c.slow_stop) serve_stop_late(std::get<0>(GetParam()), 0x702, 0x705, 2);
    ASSERT_EQ(opened.get(), 0);
    EXPECT_EQ(ends_when_opened, 0) << "the playback ended before its open returned";

    const size_t own = k_frames - k_seek_second * k_fps;
    ASSERT_TRUE(second_seen.wait([&] { return second_seen.ends > 0; }))
        << "the recording's end never came; " << second_seen.frame_count() << " frames";
    EXPECT_EQ(pu_stop_playback(second), 0);
    EXPECT_EQ(pu_close_playback(second), 0);

    EXPECT_EQ(second_seen.end_count(), 1);
    EXPECT_EQ(second_seen.frame_count(), own);
    EXPECT_TRUE(consecutive_from(second_seen, k_seek_second * k_fps));
    expect_one_connection(0x702);
    // One stop for each playback.
    ASSERT_TRUE(cam().recorder().wait_count(0x705, 2, k_wait));
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x705), 2u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, playback_seek,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_seek_cases)),
    [](const ::testing::TestParamInfo<std::tuple<int, seek_case>>& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// --- a device that streams on after answering its stop ----------------------------------------
//
// The camera answers every stop with status 0 and keeps the stream it names pushing until its
// connection closes. A version 2 frame names its stream: what the old one sends reaches nobody. A
// version 1 frame names none: the connection stays busy with the code while the old stream's
// frames come, so the next open of that code waits there and, past its bound, goes on a
// connection of its own; the busy one, carrying nothing of the app's, then goes, and with it the
// old stream.

class kept_after_stop : public reopen_camera {
protected:
    void start(int version, const std::function<void(kx::sim::camera_config_t&)>& change = {}) {
        start_camera(version, [&](kx::sim::camera_config_t& cfg) {
            cfg.video.frame_bytes = 64;  // numbered frames
            cfg.video.push_fps = 100;
            for (uint16_t stop : {0x103, 0x203, 0x705}) cfg.answers[stop].keeps_streaming = true;
            if (change) change(cfg);
        });
        ASSERT_EQ(login(), 0);
        kx::timing().device_request_wait_ms = 20000;
        kx::timing().stream_reopen_wait_ms = 200;
    }

    static _OPEN_VIDEO_PARAM live_param(uint32_t channel, seen_t& seen) {
        _OPEN_VIDEO_PARAM p{};
        p.channel = channel;
        p.stream_type = 1;
        p.video_type = 1;
        p.frame_fn = &seen_t::on_live;
        p.user = &seen;
        return p;
    }

    // Opens live video of the channel and waits for `frames` of it; stops and closes it.
    void play_live(uint32_t channel, seen_t& seen, size_t frames) {
        void* handle = nullptr;
        _OPEN_VIDEO_PARAM p = live_param(channel, seen);
        ASSERT_EQ(pu_open_video(session_, &p, &handle), 0);
        _OPEN_VIDEO_RES res{};
        EXPECT_EQ(pu_start_video(handle, &res), 0);
        EXPECT_TRUE(seen.wait([&] { return seen.frames.size() >= frames; }))
            << seen.frames.size() << " frames";
        EXPECT_EQ(pu_stop_video(handle), 0);
        EXPECT_EQ(pu_close_video(handle), 0);
    }

    // The stop of the last stream has been answered and its stream still pushes.
    void expect_stopped_stream_kept(uint16_t open_code, uint16_t stop_code, size_t stops) {
        ASSERT_TRUE(cam().recorder().wait_count(stop_code, stops, k_wait));
        round_trip();
        const size_t pushed = cam().stream_stats(open_code).pushed;
        ASSERT_TRUE(
            eventually([&] { return cam().stream_stats(open_code).pushed >= pushed + 5; }, k_wait))
            << "the camera stopped the stream";
    }
};

class live_kept_after_stop : public kept_after_stop,
                             public ::testing::WithParamInterface<std::tuple<int, uint32_t>> {};

TEST_P(live_kept_after_stop, the_next_stream_gets_none_of_the_stopped_streams_frames) {
    const int version = std::get<0>(GetParam());
    const uint32_t second_channel = std::get<1>(GetParam());
    start(version);
    seen_t first_seen, second_seen;
    ASSERT_NO_FATAL_FAILURE(play_live(0, first_seen, 5));
    ASSERT_NO_FATAL_FAILURE(expect_stopped_stream_kept(0x101, 0x103, 1));

    ASSERT_NO_FATAL_FAILURE(play_live(second_channel, second_seen, 100));
    EXPECT_TRUE(consecutive_from(second_seen, 0));
    if (version == 1) {
        const auto opens = cam().recorder().frames_of(0x101);
        ASSERT_EQ(opens.size(), 2u);
        EXPECT_NE(opens[1].connection, opens[0].connection);
        EXPECT_TRUE(eventually([&] { return cam().open_connections() == 1; }, k_wait))
            << "the connection that carried the stopped stream stayed";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, live_kept_after_stop,
    ::testing::Combine(kx::test::both_versions, ::testing::Values(1u, 0u)),
    [](const ::testing::TestParamInfo<std::tuple<int, uint32_t>>& info) {
        return std::string(std::get<1>(info.param) == 1 ? "channel_switch" : "same_channel") +
               "_v" + std::to_string(std::get<0>(info.param));
    });
// clang-format on

class kept_after_stop_v : public kept_after_stop, public ::testing::WithParamInterface<int> {};

// Short live opens one after the other, each stopped after a few frames: each gets only its own.
TEST_P(kept_after_stop_v, short_live_opens_in_a_row_each_get_only_their_own_frames) {
    start(GetParam());
    constexpr int k_opens = 12;
    for (int i = 0; i < k_opens; ++i) {
        seen_t seen;
        ASSERT_NO_FATAL_FAILURE(play_live(0, seen, 5)) << "open " << i;
        ASSERT_TRUE(cam().recorder().wait_count(0x103, static_cast<size_t>(i) + 1, k_wait));
        round_trip();  // the stop's answer is in: the stopped stream pushes on from here
        EXPECT_TRUE(consecutive_from(seen, 0)) << "open " << i;
    }
    EXPECT_EQ(cam().recorder().count(0x101), static_cast<size_t>(k_opens));
}

// A camera of few frames a second keeps its stopped stream pushing, each frame further apart
// than a fast camera's: the next stream of the code still gets none of them.
TEST_P(kept_after_stop_v, a_slow_stream_kept_after_its_stop_gives_the_next_none_of_its_frames) {
    start(GetParam(), [](kx::sim::camera_config_t& cfg) { cfg.video.push_fps = 2; });
    seen_t first_seen, second_seen;
    ASSERT_NO_FATAL_FAILURE(play_live(0, first_seen, 3));
    ASSERT_TRUE(cam().recorder().wait_count(0x103, 1, k_wait));
    round_trip();  // the stop's answer is in: the stopped stream pushes on from here
    ASSERT_NO_FATAL_FAILURE(play_live(1, second_seen, 6));
    EXPECT_TRUE(consecutive_from(second_seen, 0));
}

// A camera that streams before it answers, refuses the open and streams on: the next stream of
// the code gets none of the refused one's frames.
TEST_P(kept_after_stop_v, a_stream_kept_after_its_refusal_gives_the_next_none_of_its_frames) {
    start(GetParam(), [](kx::sim::camera_config_t& cfg) {
        kx::sim::answer_t& open = cfg.answers[0x101];
        open.status = 0x40000007;
        open.messages_before_answer = 3;
        open.keeps_streaming = true;
    });
    seen_t refused_seen, next_seen;
    void* refused = nullptr;
    _OPEN_VIDEO_PARAM p = live_param(0, refused_seen);
    ASSERT_EQ(pu_open_video(session_, &p, &refused), 0);
    _OPEN_VIDEO_RES res{};
    EXPECT_NE(pu_start_video(refused, &res), 0);
    EXPECT_EQ(pu_close_video(refused), 0);
    const size_t pushed = cam().stream_stats(0x101).pushed;
    ASSERT_TRUE(eventually([&] { return cam().stream_stats(0x101).pushed >= pushed + 5; }, k_wait))
        << "the camera stopped the refused stream";
    cam().update([](kx::sim::camera_config_t& cfg) { cfg.answers.erase(0x101); });

    ASSERT_NO_FATAL_FAILURE(play_live(1, next_seen, 50));
    EXPECT_TRUE(consecutive_from(next_seen, 0));
    EXPECT_EQ(refused_seen.frame_count(), 0u);
}

// A playback opened again at a later second (a seek) gets its own frames, from that second on,
// and no end but its own.
TEST_P(kept_after_stop_v, a_playback_opened_again_gets_none_of_the_stopped_ones_frames) {
    constexpr int k_second = 20;
    start(GetParam(), [](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = k_frames;
        cfg.playback.frame_bytes = 64;
        cfg.playback.key_every = k_fps;
        cfg.playback.push_fps = 2 * k_fps;
    });
    auto open = [this](int64_t second, seen_t& seen, void*& handle) {
        _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&seen_t::on_playback, &seen);
        p.play_time = static_cast<uint64_t>(second);
        _PLAYBACK_RES res{};
        return pu_open_playback(session_, &p, &res, &handle);
    };
    seen_t first_seen, second_seen;
    void* first = nullptr;
    ASSERT_EQ(open(0, first_seen, first), 0);
    ASSERT_TRUE(first_seen.wait([&] { return first_seen.frames.size() >= 5; }));
    EXPECT_EQ(pu_stop_playback(first), 0);
    EXPECT_EQ(pu_close_playback(first), 0);
    ASSERT_NO_FATAL_FAILURE(expect_stopped_stream_kept(0x702, 0x705, 1));

    void* second = nullptr;
    ASSERT_EQ(open(k_second, second_seen, second), 0);
    ASSERT_TRUE(second_seen.wait([&] { return second_seen.frames.size() >= 100; }))
        << second_seen.frame_count() << " frames";
    EXPECT_EQ(pu_stop_playback(second), 0);
    EXPECT_EQ(pu_close_playback(second), 0);
    EXPECT_TRUE(consecutive_from(second_seen, k_second * k_fps));
    EXPECT_EQ(second_seen.end_count(), 0) << "an end of the recording that the playback never had";
}

INSTANTIATE_TEST_SUITE_P(v, kept_after_stop_v, kx::test::both_versions, kx::test::version_name);

}  // namespace
}  // namespace stream_reopen_test
