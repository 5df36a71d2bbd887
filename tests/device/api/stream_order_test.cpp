// What a device connection carries for its streams is in order, for every stream command (live
// video, live audio, talk, remote playback), against the simulated camera through the call
// interface, in both protocol versions where both apply:
// - opens given up against a device that answers them late: each acceptance is stopped once, on
//   one connection (a version 1 open of a code waits until nothing of that code is on its way
//   out, and needs no further login);
// - a stream switched or sought while the device serves the old stop late: the new stream whole
//   (a version 1 device stops by code alone, so a stop served after the new open would stop it);
//   a playback closed after more of its frames came behind its stop is stopped once;
// - a version 2 device that streams before it answers the open: what it sent first (the key
//   frame) is the stream's first, and nothing when it refuses;
// - stopping, closing and opening again at once: no further connection;
// - a call waiting on a stream that another thread closes ends with the close;
// - an answer that answers nothing (a stop's or another follow-up's never sent or answered
//   already, an open's second) ends no stream;
// - an open held past its bound goes to a connection of its own, and the connections are bounded.
// Every wait is on a condition; the camera's own delays are the device's behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "api/codec_calls.h"
#include "api/picture_calls.h"
#include "protocol/command_codes.h"
#include "protocol/port_header.h"
#include "protocol/pu_proxy.h"
#include "sim/clip.h"
#include "stream_open_session.h"

namespace stream_order_test {
namespace {

using namespace std::chrono_literals;
using kx::test::frames_seen;
using kx::test::k_no_answer;

constexpr auto k_wait = 30s;            // a bound against a hang, never a pause
constexpr int k_not_linked = 0x900104;  // the stream has ended under the call

// What one stream's callback saw: each frame's type and payload (behind the 16 bytes of frame
// information), and the ends of a recording.
struct seen_t {
    struct frame_t {
        uint16_t type;
        std::string payload;
    };
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<frame_t> frames;
    int ends = 0;
    int failures = 0;

    void note(bool end, const _FRAME_DATA* f, int status) {
        std::lock_guard lk(m);
        if (end) {
            ++ends;
        } else if (status != 0 || !f) {
            ++failures;
        } else {
            const void* data = f->data;  // packed fields: read by value
            const uint32_t length = f->length;
            const uint16_t type = f->info.frame_type;
            if (data && length >= 16)
                frames.push_back(
                    {type, std::string(static_cast<const char*>(data) + 16, length - 16)});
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
    size_t count() const {
        std::lock_guard lk(m);
        return frames.size();
    }
    // The number each synthetic frame carries in its first four bytes.
    std::vector<uint32_t> numbers() const {
        std::lock_guard lk(m);
        std::vector<uint32_t> n;
        for (const auto& f : frames) {
            uint32_t v = 0;
            if (f.payload.size() >= 4) std::memcpy(&v, f.payload.data(), 4);
            n.push_back(v);
        }
        return n;
    }
};

// The frames a stream saw are exactly first, first + 1, ... first + count - 1.
::testing::AssertionResult whole_from(const seen_t& s, uint32_t first, size_t count) {
    const std::vector<uint32_t> n = s.numbers();
    if (n.size() != count)
        return ::testing::AssertionFailure()
               << n.size() << " frames of " << count << (n.empty() ? "" : ", the last number ")
               << (n.empty() ? 0 : n.back());
    for (size_t i = 0; i < n.size(); ++i)
        if (n[i] != first + i)
            return ::testing::AssertionFailure()
                   << "frame " << i << " is number " << n[i] << ", not " << first + i;
    return ::testing::AssertionSuccess();
}

_OPEN_VIDEO_PARAM video_param(uint32_t channel, seen_t& seen) {
    _OPEN_VIDEO_PARAM p{};
    p.channel = channel;
    p.stream_type = 1;
    p.video_type = 1;
    p.frame_fn = &seen_t::on_live;
    p.user = &seen;
    return p;
}

class order_camera : public kx::test::stream_open_session {
public:
    void* session() const { return session_; }

protected:
    int version() const { return version_; }
    void start(int version, const std::function<void(kx::sim::camera_config_t&)>& change) {
        version_ = version;
        frames_seen = 0;
        start_camera(version, change);
        ASSERT_EQ(login(), 0);
    }
    size_t logins() { return cam().recorder().count(0x60D); }

    // Waits until the camera has served every request of this code it delayed.
    void wait_served(uint16_t code) {
        ASSERT_TRUE(eventually([&] { return cam().delayed_count(code) == 0; }, k_wait))
            << cam().delayed_count(code) << " requests 0x" << std::hex << code << " not served";
    }

private:
    int version_ = 0;
};

// --- opens given up against a late device -------------------------------------------------------

// One stream kind: its open and stop codes, and the call that opens it and gives up at the answer
// limit (the handle, for video, still to be closed).
struct given_up_case {
    const char* name;
    uint16_t open_code;
    uint16_t stop_code;
    int (*open)(order_camera& t, void* session, void*& handle, bool& closed);
};

void PrintTo(const given_up_case& c, std::ostream* os) {
    *os << c.name;
}

class given_up_camera : public order_camera {
public:
    int open_video(void*& handle) { return open_and_start_counted_video(handle); }
};

const given_up_case k_given_up_cases[] = {
    {"video", 0x101, 0x103,
     [](order_camera& t, void*, void*& h, bool& closed) {
         const int rc = static_cast<given_up_camera&>(t).open_video(h);
         closed = h != nullptr && pu_close_video(h) == 0;
         return rc;
     }},
    {"audio", 0x201, 0x203,
     [](order_camera&, void* s, void*& h, bool& closed) {
         closed = true;
         return kx::test::open_counted_audio(s, h);
     }},
    {"talk", 0x301, 0x303,
     [](order_camera&, void* s, void*& h, bool& closed) {
         closed = true;
         return kx::test::open_talk(s, h);
     }},
    {"playback", 0x702, 0x705,
     [](order_camera&, void* s, void*& h, bool& closed) {
         closed = true;
         return kx::test::open_counted_playback(s, h);
     }},
};

class given_up_opens : public given_up_camera,
                       public ::testing::WithParamInterface<std::tuple<int, given_up_case>> {};

// 50 opens, each given up at the call's limit (100 ms here) against a device that answers every
// open 3 s after it came, accepting it and streaming, and serves stops half a second late (the
// stream it stops pushes on meanwhile). Every acceptance is stopped exactly once and nothing is
// left streaming; no frame reaches the app; the session keeps one connection. A version 1
// session sends an open only once the previous open of its code is settled (its acceptance
// stopped and that stop answered): the opens and stops alternate on the wire.
TEST_P(given_up_opens, each_acceptance_is_stopped_once_on_one_connection) {
    const given_up_case& c = std::get<1>(GetParam());
    start(std::get<0>(GetParam()), [&](kx::sim::camera_config_t& cfg) {
        cfg.answers[c.open_code].delay = 3s;
        cfg.answers[c.stop_code].delay = 500ms;
        cfg.video.push_fps = 100;
        cfg.playback.push_fps = 100;
        cfg.playback.frames = 100000;
    });
    kx::timing().device_request_wait_ms = 100;

    size_t most_connections = 0;
    for (int i = 0; i < 50; ++i) {
        void* handle = nullptr;
        bool closed = false;
        EXPECT_EQ(c.open(*this, session_, handle, closed), k_no_answer) << "open " << i;
        EXPECT_TRUE(closed) << "open " << i;
        most_connections = std::max(most_connections, cam().open_connections());
    }
    kx::timing().device_request_wait_ms = 20000;

    // Every open the camera received is answered; the session stops what it accepted.
    wait_served(c.open_code);
    round_trip();  // every answer read, the stops they called for out
    wait_served(c.stop_code);
    ASSERT_TRUE(eventually([&] { return cam().stream_stats(c.open_code).running == 0; }, k_wait))
        << "the camera still streams";
    round_trip();

    const auto opens = cam().recorder().frames_of(c.open_code);
    const auto stops = cam().recorder().frames_of(c.stop_code);
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(stops.size(), opens.size()) << "stops for " << opens.size() << " acceptances";
    EXPECT_EQ(most_connections, 1u);
    EXPECT_EQ(logins(), 1u);
    EXPECT_EQ(frames_seen, 0) << "a frame reached the app after its call gave up";
    if (version() == 2) {
        std::map<uint32_t, int> stops_of;
        for (const auto& s : stops) ++stops_of[s.header.reply_id];
        for (const auto& o : opens)
            EXPECT_EQ(stops_of[o.header.reply_id], 1) << "open " << o.header.reply_id;
    } else {
        std::vector<uint16_t> order;
        for (const auto& f : cam().recorder().frames()) {
            const uint16_t code = kx::sim::low16(f.header.code);
            if (code == c.open_code || code == c.stop_code) order.push_back(code);
        }
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(order[i], i % 2 == 0 ? c.open_code : c.stop_code) << "frame " << i;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, given_up_opens,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_given_up_cases)),
    [](const ::testing::TestParamInfo<std::tuple<int, given_up_case>>& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// --- the old stop served late -------------------------------------------------------------------

class late_stop : public order_camera, public ::testing::WithParamInterface<int> {
protected:
    // Waits until the camera has served the delayed stop and pushes nothing any more, and the
    // session has read everything it pushed.
    void wait_quiet(uint16_t open_code, uint16_t stop_code) {
        wait_served(stop_code);
        ASSERT_TRUE(eventually([&] { return cam().stream_stats(open_code).running == 0; }, k_wait));
        round_trip();
    }
};

// Live video switched from channel 0 to channel 1 while the camera serves the old stream's stop
// 1 s late (it goes on streaming channel 0 meanwhile, and serves the new open at once). The new
// stream's 200 frames all reach the app, in order from its first.
TEST_P(late_stop, a_channel_switch_gets_the_new_stream_whole) {
    constexpr size_t k_frames = 200;  // 2 s: longer than the stop's delay
    start(GetParam(), [](kx::sim::camera_config_t& cfg) {
        cfg.video.frame_bytes = 64;  // numbered frames
        cfg.video.push_fps = 100;
        cfg.answers[0x103].delay = 1s;
    });
    seen_t first_seen, second_seen;
    void* first = nullptr;
    _OPEN_VIDEO_PARAM p = video_param(0, first_seen);
    ASSERT_EQ(pu_open_video(session_, &p, &first), 0);
    _OPEN_VIDEO_RES res{};
    ASSERT_EQ(pu_start_video(first, &res), 0);
    ASSERT_TRUE(first_seen.wait([&] { return first_seen.frames.size() >= 5; }));
    cam().update([](kx::sim::camera_config_t& cfg) { cfg.video.max_frames = k_frames; });
    EXPECT_EQ(pu_stop_video(first), 0);
    EXPECT_EQ(pu_close_video(first), 0);

    void* second = nullptr;
    p = video_param(1, second_seen);
    ASSERT_EQ(pu_open_video(session_, &p, &second), 0);
    ASSERT_EQ(pu_start_video(second, &res), 0);
    ASSERT_NO_FATAL_FAILURE(wait_quiet(0x101, 0x103));
    EXPECT_TRUE(whole_from(second_seen, 0, k_frames));
    EXPECT_EQ(second_seen.failures, 0);
    EXPECT_EQ(pu_stop_video(second), 0);
    EXPECT_EQ(pu_close_video(second), 0);
    EXPECT_EQ(logins(), 1u);
}

// A recording sought from its start to second 36 (a stop, a close and a new open) while the
// recorder serves the old stop 1 s late: the new playback's 100 frames and its end all reach the
// app.
TEST_P(late_stop, a_seek_gets_the_new_playback_whole) {
    constexpr int k_fps = 25;
    constexpr int k_seek_second = 36;
    constexpr size_t k_own = (40 - k_seek_second) * k_fps;
    start(GetParam(), [](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = 40 * k_fps;
        cfg.playback.frame_bytes = 64;
        cfg.playback.key_every = k_fps;
        cfg.playback.push_fps = 2 * k_fps;  // the sought part lasts 2 s
        cfg.answers[0x705].delay = 1s;
    });
    seen_t first_seen, second_seen;
    void* first = nullptr;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&seen_t::on_playback, &first_seen);
    _PLAYBACK_RES res{};
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &first), 0);
    ASSERT_TRUE(first_seen.wait([&] { return first_seen.frames.size() >= 5; }));
    EXPECT_EQ(pu_stop_playback(first), 0);
    EXPECT_EQ(pu_close_playback(first), 0);

    void* second = nullptr;
    p = kx::test::recording_param(&seen_t::on_playback, &second_seen);
    p.play_time = k_seek_second;
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &second), 0);
    ASSERT_NO_FATAL_FAILURE(wait_quiet(0x702, 0x705));
    EXPECT_TRUE(whole_from(second_seen, k_seek_second * k_fps, k_own));
    EXPECT_EQ(second_seen.ends, 1);
    EXPECT_EQ(second_seen.failures, 0);
    EXPECT_EQ(pu_stop_playback(second), 0);
    EXPECT_EQ(pu_close_playback(second), 0);
    EXPECT_EQ(logins(), 1u);
}

// Live audio stopped, closed and opened again while the camera serves the old stop 1 s late: the
// new stream's 100 frames all reach the app.
TEST_P(late_stop, audio_opened_again_gets_the_new_stream_whole) {
    constexpr size_t k_frames = 100;  // 2 s at 50 frames a second
    start(GetParam(), [](kx::sim::camera_config_t& cfg) { cfg.answers[0x203].delay = 1s; });
    void* first = nullptr;
    ASSERT_EQ(kx::test::open_counted_audio(session_, first), 0);
    ASSERT_EQ(pu_start_audio(first), 0);
    ASSERT_TRUE(eventually([] { return frames_seen >= 5; }, k_wait));
    cam().update([](kx::sim::camera_config_t& cfg) { cfg.audio.max_frames = k_frames; });
    EXPECT_EQ(pu_stop_audio(first), 0);
    EXPECT_EQ(pu_close_audio(first), 0);
    const int before = frames_seen;

    void* second = nullptr;
    ASSERT_EQ(kx::test::open_counted_audio(session_, second), 0);
    ASSERT_EQ(pu_start_audio(second), 0);
    ASSERT_NO_FATAL_FAILURE(wait_quiet(0x201, 0x203));
    EXPECT_EQ(frames_seen - before, static_cast<int>(k_frames));
    EXPECT_EQ(pu_stop_audio(second), 0);
    EXPECT_EQ(pu_close_audio(second), 0);
    EXPECT_EQ(logins(), 1u);
}

// A playback stopped while the recorder holds the stop and plays on, and closed only once the
// session has read more of its frames: the close sends no second stop. Live audio on the same
// connection tells when the session has read them: the camera writes its frames in one order,
// and an audio frame written after them that reached the app was read after them.
TEST_P(late_stop, a_playback_closed_after_frames_that_followed_its_stop_is_stopped_once) {
    start(GetParam(), [](kx::sim::camera_config_t& cfg) {
        cfg.playback.frames = 100000;
        cfg.playback.push_fps = 100;
        cfg.answers[0x705].held = true;
    });
    void* audio = nullptr;
    ASSERT_EQ(kx::test::open_counted_audio(session_, audio), 0);
    ASSERT_EQ(pu_start_audio(audio), 0);
    seen_t seen;
    void* playback = nullptr;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&seen_t::on_playback, &seen);
    _PLAYBACK_RES res{};
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &playback), 0);
    ASSERT_TRUE(seen.wait([&] { return seen.frames.size() >= 5; }));
    EXPECT_EQ(pu_stop_playback(playback), 0);
    ASSERT_TRUE(eventually([&] { return cam().held_count(0x705) == 1; }, k_wait));

    const size_t pushed = cam().stream_stats(0x702).pushed;
    ASSERT_TRUE(eventually([&] { return cam().stream_stats(0x702).pushed >= pushed + 3; }, k_wait));
    const size_t audio_pushed = cam().stream_stats(0x201).pushed;
    ASSERT_TRUE(
        eventually([&] { return cam().stream_stats(0x201).pushed > audio_pushed; }, k_wait));
    ASSERT_TRUE(
        eventually([&] { return frames_seen >= static_cast<int>(audio_pushed) + 1; }, k_wait));
    EXPECT_EQ(pu_close_playback(playback), 0);
    round_trip();  // the camera has seen whatever the close sent
    EXPECT_EQ(cam().recorder().count(0x705), 1u) << "the close stopped the playback again";

    cam().update([](kx::sim::camera_config_t& cfg) { cfg.answers.erase(0x705); });
    EXPECT_EQ(cam().release_held(0x705), cam().recorder().count(0x705));
    EXPECT_EQ(pu_stop_audio(audio), 0);
    EXPECT_EQ(pu_close_audio(audio), 0);
}

INSTANTIATE_TEST_SUITE_P(v, late_stop, kx::test::both_versions, kx::test::version_name);

// --- frames before the answer (version 2) --------------------------------------------------------

class frames_before_answer : public order_camera {};

// The camera sends the first key frame (in pieces) of the H.264 clip, and a frame more, before it
// answers the open. The first access unit that reaches the app is that key frame, whole, and it
// decodes into a picture.
TEST_F(frames_before_answer, the_picture_shows_from_the_first_frame) {
    start(2, [](kx::sim::camera_config_t& cfg) { cfg.answers[0x101].messages_before_answer = 4; });
    const std::string& key = kx::sim::default_clip().at(0).bytes;
    ASSERT_TRUE(kx::sim::default_clip().at(0).key);
    seen_t seen;
    void* stream = nullptr;
    _OPEN_VIDEO_PARAM p = video_param(0, seen);
    ASSERT_EQ(pu_open_video(session_, &p, &stream), 0);
    _OPEN_VIDEO_RES res{};
    ASSERT_EQ(pu_start_video(stream, &res), 0);
    // The key frame's pieces (type 1) up to the first frame of another type.
    ASSERT_TRUE(seen.wait([&] {
        return std::any_of(seen.frames.begin(), seen.frames.end(),
                           [](const seen_t::frame_t& f) { return f.type != 1; });
    }));
    EXPECT_EQ(pu_stop_video(stream), 0);
    EXPECT_EQ(pu_close_video(stream), 0);

    std::string first_unit;
    {
        std::lock_guard lk(seen.m);
        for (const auto& f : seen.frames) {
            if (f.type != 1) break;
            first_unit += f.payload;
        }
    }
    EXPECT_EQ(first_unit.size(), key.size()) << "the first key frame did not reach the app whole";
    EXPECT_TRUE(first_unit == key);
    void* decoder = nullptr;
    ASSERT_EQ(codec_video_open(1, &decoder), 0);
    void* picture = nullptr;
    EXPECT_EQ(codec_video_decode_frame(decoder, first_unit.data(),
                                       static_cast<int>(first_unit.size()), &picture),
              0);
    if (picture) yuv_release(picture);
    EXPECT_EQ(codec_video_close(decoder), 0);
}

// A playback opened at second 10 whose recorder sends the key frame of that second, and four
// frames more, before it answers: the app's first frame is that key frame, and every frame from
// there to the end of the recording follows.
TEST_F(frames_before_answer, a_playback_starts_at_its_own_first_frame) {
    constexpr int k_fps = 25;
    start(2, [](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = 12 * k_fps;
        cfg.playback.frame_bytes = 64;
        cfg.playback.key_every = k_fps;
        cfg.playback.push_fps = 4 * k_fps;
        cfg.answers[0x702].messages_before_answer = 5;
    });
    seen_t seen;
    void* playback = nullptr;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&seen_t::on_playback, &seen);
    p.play_time = 10;
    _PLAYBACK_RES res{};
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &playback), 0);
    ASSERT_TRUE(seen.wait([&] { return seen.ends > 0; }));
    EXPECT_TRUE(whole_from(seen, 10 * k_fps, 2 * k_fps));
    {
        std::lock_guard lk(seen.m);
        ASSERT_FALSE(seen.frames.empty());
        EXPECT_EQ(seen.frames.front().type, 1) << "the first frame is no key frame";
    }
    EXPECT_EQ(pu_stop_playback(playback), 0);
    EXPECT_EQ(pu_close_playback(playback), 0);
}

// Live audio whose camera sends five frames before it answers: all of the stream's frames reach
// the app.
TEST_F(frames_before_answer, audio_keeps_its_first_frames) {
    start(2, [](kx::sim::camera_config_t& cfg) {
        cfg.audio.max_frames = 20;
        cfg.answers[0x201].messages_before_answer = 5;
    });
    void* audio = nullptr;
    ASSERT_EQ(kx::test::open_counted_audio(session_, audio), 0);
    ASSERT_EQ(pu_start_audio(audio), 0);
    ASSERT_TRUE(eventually([&] { return cam().stream_stats(0x201).running == 0; }, k_wait));
    round_trip();
    EXPECT_EQ(frames_seen, 20);
    EXPECT_EQ(pu_stop_audio(audio), 0);
    EXPECT_EQ(pu_close_audio(audio), 0);
}

// A device that streams and then refuses the open: the start fails with its status and nothing of
// what it sent reaches the app.
TEST_F(frames_before_answer, a_refusal_drops_what_came_before_it) {
    start(2, [](kx::sim::camera_config_t& cfg) {
        cfg.video.frame_bytes = 64;
        cfg.answers[0x101].messages_before_answer = 5;
        cfg.answers[0x101].status = 7;
        cfg.answers[0x702].messages_before_answer = 5;
        cfg.answers[0x702].status = 7;
    });
    void* stream = nullptr;
    _OPEN_VIDEO_PARAM p = kx::test::counted_video_param();
    ASSERT_EQ(pu_open_video(session_, &p, &stream), 0);
    _OPEN_VIDEO_RES res{};
    EXPECT_EQ(pu_start_video(stream, &res), 7);
    EXPECT_EQ(pu_close_video(stream), 0);
    void* playback = nullptr;
    EXPECT_EQ(kx::test::open_counted_playback(session_, playback), 7);
    EXPECT_EQ(playback, nullptr);
    round_trip();
    EXPECT_EQ(cam().stream_stats(0x101).pushed, 5u);
    EXPECT_EQ(cam().stream_stats(0x702).pushed, 5u);
    EXPECT_EQ(frames_seen, 0);
}

// --- stopping, closing and opening again at once
// ----------------------------------------------------

struct again_case {
    const char* name;
    uint16_t open_code;
    // Opens (and starts) the stream; the handle for the ending.
    int (*open)(order_camera& t, void*& handle);
    // Stops and closes it.
    void (*end)(void* handle);
};

void PrintTo(const again_case& c, std::ostream* os) {
    *os << c.name;
}

class again_camera : public order_camera {
public:
    int open_video(void*& handle) {
        _OPEN_VIDEO_PARAM p = kx::test::counted_video_param();
        if (pu_open_video(session_, &p, &handle) != 0) return -100;
        _OPEN_VIDEO_RES r{};
        return pu_start_video(handle, &r);
    }
};

const again_case k_again_cases[] = {
    {"audio", 0x201,
     [](order_camera& t, void*& h) {
         const int rc = kx::test::open_counted_audio(t.session(), h);
         return rc != 0 ? rc : pu_start_audio(h);
     },
     [](void* h) {
         EXPECT_EQ(pu_stop_audio(h), 0);
         EXPECT_EQ(pu_close_audio(h), 0);
     }},
    {"video", 0x101,
     [](order_camera& t, void*& h) { return static_cast<again_camera&>(t).open_video(h); },
     [](void* h) {
         EXPECT_EQ(pu_stop_video(h), 0);
         EXPECT_EQ(pu_close_video(h), 0);
     }},
    {"playback", 0x702,
     [](order_camera& t, void*& h) { return kx::test::open_counted_playback(t.session(), h); },
     [](void* h) {
         EXPECT_EQ(pu_stop_playback(h), 0);
         EXPECT_EQ(pu_close_playback(h), 0);
     }},
    {"talk", 0x301, [](order_camera& t, void*& h) { return kx::test::open_talk(t.session(), h); },
     [](void* h) {
         EXPECT_EQ(pu_stop_talk(h), 0);
         EXPECT_EQ(pu_close_talk(h), 0);
     }},
};

class opened_again : public again_camera,
                     public ::testing::WithParamInterface<std::tuple<int, again_case>> {};

// Stop, close and open again with nothing in between, five times: the session keeps its one
// connection and logs in no further, and the last stream runs.
TEST_P(opened_again, at_once_keeps_one_connection) {
    const again_case& c = std::get<1>(GetParam());
    start(std::get<0>(GetParam()), [](kx::sim::camera_config_t& cfg) {
        cfg.playback.frames = 1000000;
        cfg.playback.push_fps = 100;
    });
    void* handle = nullptr;
    ASSERT_EQ(c.open(*this, handle), 0);
    size_t most_connections = cam().open_connections();
    for (int i = 0; i < 5; ++i) {
        c.end(handle);
        handle = nullptr;
        ASSERT_EQ(c.open(*this, handle), 0) << "open " << i + 2;
        most_connections = std::max(most_connections, cam().open_connections());
    }
    if (c.open_code != 0x301) {
        const int seen = frames_seen;
        EXPECT_TRUE(eventually([seen] { return frames_seen >= seen + 5; }, k_wait));
    }
    round_trip();
    most_connections = std::max(most_connections, cam().open_connections());
    c.end(handle);
    EXPECT_EQ(logins(), 1u);
    EXPECT_EQ(most_connections, 1u);
    EXPECT_EQ(cam().recorder().count(c.open_code), 6u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, opened_again,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_again_cases)),
    [](const ::testing::TestParamInfo<std::tuple<int, again_case>>& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// --- a close ends the calls waiting on the stream
// ----------------------------------------------------

class closed_under_a_call : public order_camera, public ::testing::WithParamInterface<int> {};

// A live-video start waits for an answer the camera gives 3 s late; another thread closes the
// stream: the start returns 0x900104 at once, with the answer still to come.
TEST_P(closed_under_a_call, a_waiting_start_ends_with_the_close) {
    start(GetParam(), [](kx::sim::camera_config_t& cfg) { cfg.answers[0x101].delay = 3s; });
    kx::timing().device_request_wait_ms = 60000;  // the field's limit
    void* stream = nullptr;
    _OPEN_VIDEO_PARAM p = kx::test::counted_video_param();
    ASSERT_EQ(pu_open_video(session_, &p, &stream), 0);
    auto started = std::async(std::launch::async, [stream] {
        _OPEN_VIDEO_RES r{};
        return pu_start_video(stream, &r);
    });
    ASSERT_TRUE(cam().recorder().wait_count(0x101, 1, k_wait));
    EXPECT_EQ(pu_close_video(stream), 0);
    ASSERT_EQ(started.wait_for(k_wait), std::future_status::ready);
    const size_t answers_to_come = cam().delayed_count(0x101);
    EXPECT_EQ(started.get(), k_not_linked);
    EXPECT_EQ(answers_to_come, 1u) << "the start waited for the device's answer";
    // The late acceptance is stopped as ever.
    ASSERT_TRUE(cam().recorder().wait_count(0x103, 1, k_wait));
}

// A talk's stop waits for the camera's answer, given 3 s late; another thread closes the talk: the
// stop returns 0x900104 at once, with the answer still to come.
TEST_P(closed_under_a_call, a_waiting_talk_stop_ends_with_the_close) {
    start(GetParam(), [](kx::sim::camera_config_t& cfg) { cfg.answers[0x303].delay = 3s; });
    kx::timing().device_request_wait_ms = 60000;
    void* talk = nullptr;
    ASSERT_EQ(kx::test::open_talk(session_, talk), 0);
    auto stopped = std::async(std::launch::async, [talk] { return pu_stop_talk(talk); });
    ASSERT_TRUE(cam().recorder().wait_count(0x303, 1, k_wait));
    EXPECT_EQ(pu_close_talk(talk), 0);
    ASSERT_EQ(stopped.wait_for(k_wait), std::future_status::ready);
    const size_t answers_to_come = cam().delayed_count(0x303);
    EXPECT_EQ(stopped.get(), k_not_linked);
    EXPECT_EQ(answers_to_come, 1u) << "the stop waited for the device's answer";
}

INSTANTIATE_TEST_SUITE_P(v, closed_under_a_call, kx::test::both_versions, kx::test::version_name);

// --- answers that answer nothing: a stop's never sent or answered already, an open's second
// ------------------------------------------------------------------------------------------

class answers_to_nothing : public order_camera, public ::testing::WithParamInterface<int> {};

// The camera answers a talk's stop that was never sent, then once more a stop it has answered
// already: the talk goes on (its frames reach the camera) and its own stop is answered as ever.
TEST_P(answers_to_nothing, leaves_the_talk_open) {
    start(GetParam(), [](kx::sim::camera_config_t&) {});
    void* talk = nullptr;
    ASSERT_EQ(kx::test::open_talk(session_, talk), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x301, 1, k_wait));
    const uint32_t id = cam().recorder().frames_of(0x301).front().header.reply_id;
    ASSERT_TRUE(cam().send({0x80000303, 0, 0, id}, ""));
    round_trip();
    std::vector<char> pcm(320, 1);
    _FRAME_DATA frame{};
    frame.info.frame_type = 5;
    frame.length = 320;
    frame.data = pcm.data();
    EXPECT_EQ(pu_send_talk_frame(talk, &frame), 0);
    EXPECT_TRUE(cam().recorder().wait_count(0x302, 1, k_wait))
        << "a stop's answer nobody asked for ended the talk";
    EXPECT_EQ(pu_stop_talk(talk), 0);
    ASSERT_TRUE(cam().send({0x80000303, 0, 0, id}, ""));  // the same stop, answered again
    round_trip();
    EXPECT_EQ(pu_close_talk(talk), 0);
    EXPECT_EQ(cam().recorder().count(0x303), 1u);
}

// A live stream whose camera answers a stop never sent with a failing status: the stream's frames
// go on, and no failure reaches its caller.
TEST_P(answers_to_nothing, leaves_live_video_streaming) {
    start(GetParam(), [](kx::sim::camera_config_t&) {});
    seen_t seen;
    void* stream = nullptr;
    _OPEN_VIDEO_PARAM p = video_param(0, seen);
    ASSERT_EQ(pu_open_video(session_, &p, &stream), 0);
    round_trip();
    _OPEN_VIDEO_RES r{};
    ASSERT_EQ(pu_start_video(stream, &r), 0);
    ASSERT_TRUE(seen.wait([&] { return !seen.frames.empty(); }));
    const uint32_t id = cam().recorder().frames_of(0x101).front().header.reply_id;
    ASSERT_TRUE(cam().send({0x80000103, 0, 0x40900101, id}, ""));
    round_trip();
    size_t now = 0;
    {
        std::lock_guard lk(seen.m);
        now = seen.frames.size();
    }
    EXPECT_TRUE(seen.wait([&] { return seen.frames.size() >= now + 3; }))
        << "the stream stopped at a stop's answer nobody asked for";
    {
        std::lock_guard lk(seen.m);
        EXPECT_EQ(seen.failures, 0);
    }
    EXPECT_EQ(pu_close_video(stream), 0);
}

// A playback whose recorder answers its open a second time, refusing: the playback plays on to
// the recording's end.
TEST_P(answers_to_nothing, a_second_open_answer_leaves_the_playback_playing) {
    constexpr int k_fps = 25;
    start(GetParam(), [](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = 2 * k_fps;
        cfg.playback.frame_bytes = 64;
        cfg.playback.push_fps = k_fps;
    });
    seen_t seen;
    void* playback = nullptr;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&seen_t::on_playback, &seen);
    _PLAYBACK_RES res{};
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &playback), 0);
    ASSERT_TRUE(seen.wait([&] { return !seen.frames.empty(); }));
    const uint32_t id = cam().recorder().frames_of(0x702).front().header.reply_id;
    ASSERT_TRUE(cam().send({0x80000702, 0, 7, id}, ""));
    EXPECT_TRUE(seen.wait([&] { return seen.ends > 0; }))
        << "the playback shut at a second answer to its open";
    {
        std::lock_guard lk(seen.m);
        EXPECT_EQ(seen.frames.size(), static_cast<size_t>(2 * k_fps));
        EXPECT_EQ(seen.failures, 0);
    }
    EXPECT_EQ(pu_close_playback(playback), 0);
}

// The follow-ups a stream of this open code sends and the device answers, other than its stop,
// walked from the command codes.
std::vector<uint32_t> follow_up_requests_of(uint32_t open_code) {
    std::vector<uint32_t> codes;
    for (uint32_t code = 1; code <= 0xFFFF; ++code) {
        if (!net::is_stream_follow_up_request(code) || net::follow_up_owner(code) != open_code)
            continue;
        if (net::stop_code_of(open_code) != code) codes.push_back(code);
    }
    return codes;
}

// A live stream whose camera answers, with a failing status, every follow-up of live video it
// was never sent (the stream request), then a stream request it was sent a second time: the
// stream's frames go on, and no failure reaches its caller.
TEST_P(answers_to_nothing, a_follow_ups_failing_answer_leaves_live_video_streaming) {
    start(GetParam(), [](kx::sim::camera_config_t&) {});
    seen_t seen;
    void* stream = nullptr;
    _OPEN_VIDEO_PARAM p = video_param(0, seen);
    ASSERT_EQ(pu_open_video(session_, &p, &stream), 0);
    round_trip();
    _OPEN_VIDEO_RES r{};
    ASSERT_EQ(pu_start_video(stream, &r), 0);
    ASSERT_TRUE(seen.wait([&] { return !seen.frames.empty(); }));
    const uint32_t id = cam().recorder().frames_of(0x101).front().header.reply_id;
    const std::vector<uint32_t> codes = follow_up_requests_of(0x101);
    ASSERT_FALSE(codes.empty());
    auto streams_on = [&](const char* after) {
        round_trip();
        size_t now = 0;
        {
            std::lock_guard lk(seen.m);
            now = seen.frames.size();
        }
        EXPECT_TRUE(seen.wait([&] { return seen.frames.size() >= now + 3; }))
            << "the stream stopped at " << after;
        std::lock_guard lk(seen.m);
        EXPECT_EQ(seen.failures, 0) << after;
    };
    for (const uint32_t f : codes) {
        SCOPED_TRACE(::testing::Message() << "follow-up 0x" << std::hex << f);
        ASSERT_TRUE(cam().send({net::k_reply_bit | f, 0, 0x40900101, id}, ""));
        streams_on("an answer to a follow-up never sent");
    }
    EXPECT_EQ(pu_send_stream_request(stream), 0);
    // The camera's own answer first (the call does not wait for it; the camera answers as it
    // records the request): a version 1 answer names no stream, so one that came before it would
    // be the answer of the request in flight.
    ASSERT_TRUE(cam().recorder().wait_count(0x104, 1, k_wait));
    ASSERT_TRUE(cam().send({net::k_reply_bit | 0x104, 0, 0x40900101, id}, ""));
    streams_on("a stream request's second answer");
    EXPECT_EQ(pu_close_video(stream), 0);
}

// A playback whose recorder answers, with a failing status, every playback control it was never
// sent: the playback plays on to the recording's end.
TEST_P(answers_to_nothing, a_controls_failing_answer_leaves_the_playback_playing) {
    constexpr int k_fps = 25;
    start(GetParam(), [](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = 2 * k_fps;
        cfg.playback.frame_bytes = 64;
        cfg.playback.push_fps = k_fps;
    });
    seen_t seen;
    void* playback = nullptr;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&seen_t::on_playback, &seen);
    _PLAYBACK_RES res{};
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &playback), 0);
    ASSERT_TRUE(seen.wait([&] { return !seen.frames.empty(); }));
    const uint32_t id = cam().recorder().frames_of(0x702).front().header.reply_id;
    const std::vector<uint32_t> codes = follow_up_requests_of(0x702);
    ASSERT_FALSE(codes.empty());
    for (const uint32_t f : codes)
        ASSERT_TRUE(cam().send({net::k_reply_bit | f, 0, 0x40900101, id}, ""));
    EXPECT_TRUE(seen.wait([&] { return seen.ends > 0; }))
        << "the playback shut at an answer to a control never sent";
    {
        std::lock_guard lk(seen.m);
        EXPECT_EQ(seen.frames.size(), static_cast<size_t>(2 * k_fps));
        EXPECT_EQ(seen.failures, 0);
    }
    EXPECT_EQ(pu_close_playback(playback), 0);
}

INSTANTIATE_TEST_SUITE_P(v, answers_to_nothing, kx::test::both_versions, kx::test::version_name);

// --- version 1: an open held past its bound; the connections are bounded
// -----------------------------

class held_past_its_bound : public order_camera {};

// The camera never serves the old stream's stop: the new open waits its bound (200 ms here), then
// goes on a connection of its own and runs; the old connection, which carries nothing of the
// app's any more, is let go, and the device ends the old stream with it.
TEST_F(held_past_its_bound, the_open_goes_where_nothing_of_its_code_is_pending) {
    start(1, [](kx::sim::camera_config_t& cfg) {
        cfg.video.frame_bytes = 64;
        cfg.answers[0x103].held = true;
    });
    kx::timing().stream_reopen_wait_ms = 200;
    seen_t first_seen, second_seen;
    void* first = nullptr;
    _OPEN_VIDEO_PARAM p = video_param(0, first_seen);
    ASSERT_EQ(pu_open_video(session_, &p, &first), 0);
    _OPEN_VIDEO_RES res{};
    ASSERT_EQ(pu_start_video(first, &res), 0);
    EXPECT_EQ(pu_stop_video(first), 0);
    EXPECT_EQ(pu_close_video(first), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x103, 1, k_wait));

    void* second = nullptr;
    p = video_param(1, second_seen);
    ASSERT_EQ(pu_open_video(session_, &p, &second), 0);
    ASSERT_EQ(pu_start_video(second, &res), 0);
    const auto opens = cam().recorder().frames_of(0x101);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_NE(opens[1].connection, opens[0].connection);
    EXPECT_EQ(logins(), 2u);
    EXPECT_TRUE(second_seen.wait([&] { return second_seen.frames.size() >= 5; }));

    EXPECT_TRUE(eventually([&] { return cam().open_connections() == 1; }, k_wait));
    EXPECT_TRUE(eventually([&] { return cam().stream_stats(0x101).running == 1; }, k_wait))
        << "the old stream outlived its connection";
    const size_t seen = second_seen.count();
    EXPECT_TRUE(second_seen.wait([&] { return second_seen.frames.size() >= seen + 5; }));
    EXPECT_TRUE(whole_from(second_seen, 0, second_seen.count()));
    EXPECT_EQ(pu_stop_video(second), 0);
    EXPECT_EQ(pu_close_video(second), 0);
}

// Live video of more channels at once than a session keeps version 1 connections: the streams
// beyond the bound find no connection, and their starts end at their limit.
TEST_F(held_past_its_bound, the_connections_are_bounded) {
    start(1, [](kx::sim::camera_config_t& cfg) { cfg.video.frame_bytes = 64; });
    constexpr size_t k_streams = k_max_v1_connections + 1;
    std::vector<void*> streams(k_streams, nullptr);
    std::vector<int> results;
    for (size_t i = 0; i < k_streams; ++i) {
        _OPEN_VIDEO_PARAM p = kx::test::counted_video_param();
        p.channel = static_cast<uint32_t>(i);
        ASSERT_EQ(pu_open_video(session_, &p, &streams[i]), 0);
        if (i + 1 == k_streams) kx::timing().device_request_wait_ms = 500;
        _OPEN_VIDEO_RES res{};
        results.push_back(pu_start_video(streams[i], &res));
    }
    for (size_t i = 0; i + 1 < k_streams; ++i) EXPECT_EQ(results[i], 0) << "stream " << i;
    EXPECT_EQ(results.back(), k_no_answer);
    EXPECT_EQ(cam().open_connections(), k_max_v1_connections);
    EXPECT_EQ(logins(), k_max_v1_connections);
    for (void* s : streams) EXPECT_EQ(pu_close_video(s), 0);
}

}  // namespace
}  // namespace stream_order_test
