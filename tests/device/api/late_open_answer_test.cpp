// A stream open that its call gave up on (the answer limit passed) and that the device accepts
// afterwards streams for no one unless it is stopped: each kind gets its stop as soon as the
// late acceptance comes, exactly once, and a late refusal gets none. Live video (stopped and
// closed, or closed at once), live audio, talk and remote playback, in both protocol versions.
// The camera holds its answer until the call has returned and then answers as it would have,
// streaming; a stream opened again meanwhile keeps running. Every wait is on a condition.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "api/live_video_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "stream_open_session.h"

namespace late_open_answer_test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t k_limit_ms = 200;  // the answer limit here (60 s in the field)

using kx::test::frames_seen;
using kx::test::k_no_answer;

class late_answer_camera : public kx::test::stream_open_session {
public:
    // A camera that holds the opens of one code (and answers them with status, once let go).
    void start_holding(int version, uint16_t open_code, uint32_t status = 0) {
        frames_seen = 0;
        start_camera(version, [open_code, status](kx::sim::camera_config_t& c) {
            c.answers[open_code].held = true;
            c.answers[open_code].status = status;
        });
        ASSERT_EQ(login(), 0);
        kx::timing().device_request_wait_ms = k_limit_ms;
    }

    // The camera holds the one open of that code the session sent.
    void expect_held(uint16_t open_code) {
        ASSERT_TRUE(cam().recorder().wait_count(open_code, 1, 20s));
        EXPECT_EQ(cam().held_count(open_code), 1u);
    }
};

// One stream kind: the codes of its open and stop, the calls that open it and give up on it (0x2
// expected), and what the app does with what the failed call left.
struct late_case {
    const char* name;
    uint16_t open_code;
    uint16_t stop_code;
    std::function<int(late_answer_camera& t, void* session, void*& handle)> open;
    std::function<void(void* handle)> end;
};

int open_and_start_video(late_answer_camera& t, void*, void*& handle) {
    return t.open_and_start_counted_video(handle);
}

// An open that needs nothing of the fixture.
using open_fn = int (*)(void* session, void*& handle);
std::function<int(late_answer_camera&, void*, void*&)> given_up(open_fn open) {
    return
        [open](late_answer_camera&, void* session, void*& handle) { return open(session, handle); };
}

const late_case k_cases[] = {
    {"video_stopped_and_closed", 0x101, 0x103, open_and_start_video,
     [](void* handle) {
         EXPECT_EQ(pu_stop_video(handle), 0);
         EXPECT_EQ(pu_close_video(handle), 0);
     }},
    {"video_closed", 0x101, 0x103, open_and_start_video,
     [](void* handle) { EXPECT_EQ(pu_close_video(handle), 0); }},
    {"audio", 0x201, 0x203, given_up(kx::test::open_counted_audio),
     [](void* handle) { EXPECT_EQ(handle, nullptr); }},
    {"talk", 0x301, 0x303, given_up(kx::test::open_talk),
     [](void* handle) { EXPECT_EQ(handle, nullptr); }},
    {"playback", 0x702, 0x705, given_up(kx::test::open_counted_playback),
     [](void* handle) { EXPECT_EQ(handle, nullptr); }},
};

// Failure messages name the case.
void PrintTo(const late_case& c, std::ostream* os) {
    *os << c.name;
}

class late_open_answer : public late_answer_camera,
                         public ::testing::WithParamInterface<std::tuple<int, late_case, bool>> {
protected:
    // Opens, gives up at the limit, ends what the app holds; the camera holds the open.
    void give_up(const late_case& c) {
        void* handle = nullptr;
        EXPECT_EQ(c.open(*this, session_, handle), k_no_answer);
        c.end(handle);
        expect_held(c.open_code);
        EXPECT_EQ(cam().recorder().count(c.stop_code), 0u) << "a stop for an unanswered open";
        // The session has let go of the open's command: the answer comes after it ended.
        round_trip();
    }
};

TEST_P(late_open_answer, a_late_acceptance_is_stopped_once_and_a_late_refusal_never) {
    const int version = std::get<0>(GetParam());
    const late_case& c = std::get<1>(GetParam());
    const bool accepted = std::get<2>(GetParam());
    start_holding(version, c.open_code, accepted ? 0 : 1);
    give_up(c);
    ASSERT_EQ(cam().release_held(c.open_code), 1u);
    if (accepted) {
        ASSERT_TRUE(cam().recorder().wait_count(c.stop_code, 1, 20s))
            << "no stop; the camera pushed " << cam().stream_stats(c.open_code).pushed
            << " messages for no one";
    }
    round_trip();
    EXPECT_EQ(cam().recorder().count(c.open_code), 1u);
    EXPECT_EQ(cam().recorder().count(c.stop_code), accepted ? 1u : 0u);
    if (accepted) {
        const auto stop = cam().recorder().frames_of(c.stop_code)[0];
        EXPECT_EQ(stop.header.length, 0u);
        EXPECT_EQ(stop.header.reply_id, cam().recorder().frames_of(c.open_code)[0].header.reply_id);
    }
    EXPECT_EQ(cam().stream_stats(c.open_code).running, 0u) << "the device still streams";
    EXPECT_EQ(frames_seen, 0) << "a frame reached the app after its call gave up";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, late_open_answer,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_cases), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, late_case, bool>>& info) {
        return std::string(std::get<1>(info.param).name) +
               (std::get<2>(info.param) ? "_accepted" : "_refused") + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// The app opens the stream again after giving up on it, and the device never answers the first
// open while the second waits: the new stream runs (on a version 1 device, once its wait for the
// first open's answer has passed its bound, on a connection of its own, since the first one may
// still carry the given-up stream of that code), and the late acceptance of the first open stops
// that one only (on a version 1 device the first connection, which carries nothing of the app's
// any more, is let go, and the device ends what it would stream on it).
struct reopen_case {
    const char* name;
    uint16_t open_code;
    uint16_t stop_code;
    // Opens and starts the stream; the handle for the ending.
    std::function<int(late_answer_camera& t, void* session, void*& handle)> open;
    std::function<void(void* handle)> end;
};

const reopen_case k_reopen_cases[] = {
    {"video", 0x101, 0x103, open_and_start_video,
     [](void* handle) {
         EXPECT_EQ(pu_stop_video(handle), 0);
         EXPECT_EQ(pu_close_video(handle), 0);
     }},
    {"audio", 0x201, 0x203,
     [](late_answer_camera&, void* session, void*& handle) {
         const int rc = kx::test::open_counted_audio(session, handle);
         if (rc == 0) {
             EXPECT_EQ(pu_start_audio(handle), 0);
         }
         return rc;
     },
     [](void* handle) {
         if (!handle) return;
         EXPECT_EQ(pu_stop_audio(handle), 0);
         EXPECT_EQ(pu_close_audio(handle), 0);
     }},
};

void PrintTo(const reopen_case& c, std::ostream* os) {
    *os << c.name;
}

class reopened_stream : public late_answer_camera,
                        public ::testing::WithParamInterface<std::tuple<int, reopen_case>> {
protected:
    // Opens a stream the camera holds the answer of and gives it up, then opens it again with
    // the camera answering new opens at once; the second stream is running when this returns.
    void open_again_while_the_first_is_held(void*& second) {
        const int version = std::get<0>(GetParam());
        const reopen_case& c = std::get<1>(GetParam());
        start_holding(version, c.open_code);
        void* first = nullptr;
        EXPECT_EQ(c.open(*this, session_, first), k_no_answer);
        c.end(first);
        expect_held(c.open_code);
        cam().update([&](kx::sim::camera_config_t& cfg) { cfg.answers.erase(c.open_code); });
        kx::timing().device_request_wait_ms = 20000;  // a version 1 session logs in once more
        kx::timing().stream_reopen_wait_ms = 200;     // and waits this long before it does
        ASSERT_EQ(c.open(*this, session_, second), 0);
        ASSERT_TRUE(eventually([] { return frames_seen >= 5; }, 20s));
        // Later opens wait as long as in the field for a stop answered at once.
        kx::timing().stream_reopen_wait_ms = kx::timing_t{}.stream_reopen_wait_ms;
    }
};

TEST_P(reopened_stream, keeps_running_when_the_given_up_open_is_stopped) {
    const int version = std::get<0>(GetParam());
    const reopen_case& c = std::get<1>(GetParam());
    // The camera answers new opens at once; the given-up one it still holds.
    void* second = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_again_while_the_first_is_held(second));

    const auto opens = cam().recorder().frames_of(c.open_code);
    ASSERT_EQ(opens.size(), 2u);
    if (version == 1) {
        EXPECT_NE(opens[1].connection, opens[0].connection);
        // The first connection carries nothing of the app's: it goes, and with it the device's
        // stream of the given-up open, were it ever accepted.
        ASSERT_TRUE(eventually([&] { return cam().open_connections() == 1; }, 20s));
        EXPECT_EQ(cam().release_held(c.open_code), 0u);
        round_trip();
        EXPECT_EQ(cam().recorder().count(c.stop_code), 0u);
        EXPECT_EQ(cam().recorder().frames_of(0x502).back().connection, opens[1].connection);
    } else {
        ASSERT_EQ(cam().release_held(c.open_code), 1u);
        ASSERT_TRUE(cam().recorder().wait_count(c.stop_code, 1, 20s));
        round_trip();
        const auto stops = cam().recorder().frames_of(c.stop_code);
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].connection, opens[0].connection);
        EXPECT_EQ(stops[0].header.reply_id, opens[0].header.reply_id);
        EXPECT_NE(stops[0].header.reply_id, opens[1].header.reply_id);
    }
    EXPECT_EQ(cam().stream_stats(c.open_code).running, 1u);
    const int seen = frames_seen;
    EXPECT_TRUE(eventually([seen] { return frames_seen >= seen + 5; }, 20s))
        << "the stream opened again stopped with the given-up one";
    c.end(second);
}

// A version 1 device tells streams apart by code alone, so the stream opened again while the
// given-up open's answer was awaited (past the wait's bound) needed a connection (and a login) of
// its own. Once the first connection carries nothing of the app's, one connection carries the
// session again, and a further open goes on it without a login.
TEST_P(reopened_stream, the_extra_connection_goes_once_it_carries_nothing) {
    const int version = std::get<0>(GetParam());
    const reopen_case& c = std::get<1>(GetParam());
    void* second = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_again_while_the_first_is_held(second));
    EXPECT_EQ(cam().recorder().opened(), version == 1 ? 2u : 1u);
    if (version == 2) {
        ASSERT_EQ(cam().release_held(c.open_code), 1u);
        ASSERT_TRUE(cam().recorder().wait_count(c.stop_code, 1, 20s));
    }
    c.end(second);

    ASSERT_TRUE(eventually([&] { return cam().open_connections() == 1; }, 20s))
        << cam().open_connections() << " connections";
    const size_t logins = cam().recorder().count(0x60D);
    void* third = nullptr;
    const int seen = frames_seen;
    ASSERT_EQ(c.open(*this, session_, third), 0);
    EXPECT_TRUE(eventually([seen] { return frames_seen >= seen + 5; }, 20s));
    c.end(third);
    EXPECT_EQ(cam().recorder().count(0x60D), logins) << "a login for the further open";
    EXPECT_EQ(cam().open_connections(), 1u);
}

// The sweep that lets the extra connection go may come while the stop of the stream opened again
// is still on its way (here the camera holds it): the connection let go is the one that awaits
// the given-up open's answer, which may never come, not the one whose stop is answered soon, so
// that the next open goes without a login whichever comes first.
TEST_P(reopened_stream, the_connection_kept_is_the_one_an_open_goes_on_soonest) {
    const int version = std::get<0>(GetParam());
    const reopen_case& c = std::get<1>(GetParam());
    void* second = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_again_while_the_first_is_held(second));
    if (version == 2) {
        ASSERT_EQ(cam().release_held(c.open_code), 1u);
        ASSERT_TRUE(cam().recorder().wait_count(c.stop_code, 1, 20s));
    }
    const size_t stops = cam().recorder().count(c.stop_code);
    cam().update([&](kx::sim::camera_config_t& cfg) { cfg.answers[c.stop_code].held = true; });
    c.end(second);
    ASSERT_TRUE(cam().recorder().wait_count(c.stop_code, stops + 1, 20s));
    ASSERT_TRUE(eventually([&] { return cam().open_connections() == 1; }, 20s))
        << cam().open_connections() << " connections";
    EXPECT_EQ(cam().held_count(c.stop_code), 1u)
        << "the connection whose stop was on its way went; the one awaiting the given-up open "
           "stayed";

    cam().update([&](kx::sim::camera_config_t& cfg) { cfg.answers.erase(c.stop_code); });
    cam().release_held(c.stop_code);
    const size_t logins = cam().recorder().count(0x60D);
    void* third = nullptr;
    const int seen = frames_seen;
    ASSERT_EQ(c.open(*this, session_, third), 0);
    EXPECT_TRUE(eventually([seen] { return frames_seen >= seen + 5; }, 20s));
    c.end(third);
    EXPECT_EQ(cam().recorder().count(0x60D), logins) << "a login for the further open";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, reopened_stream,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_reopen_cases)),
    [](const ::testing::TestParamInfo<std::tuple<int, reopen_case>>& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// The connection drops while a recording plays: the session logs in again and sends the open
// again, and the app stops the playback (and closes it) before the device has answered that open.
// A device that serves the stop first has nothing to stop yet; its acceptance that follows is
// sent a stop of its own, so nothing plays until the logout. A device that serves the open first
// ends it with the stop it serves next: no further stop goes.
class stop_before_the_resent_open : public late_answer_camera,
                                    public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(stop_before_the_resent_open, leaves_nothing_playing) {
    const int version = std::get<0>(GetParam());
    const bool stop_served_first = std::get<1>(GetParam());
    frames_seen = 0;
    start_camera(version, [](kx::sim::camera_config_t& cfg) {
        cfg.playback.frames = 1000000;  // plays on for the whole test
        cfg.playback.frame_bytes = 64;
        cfg.playback.push_fps = 100;
    });
    ASSERT_EQ(login(), 0);
    void* playback = nullptr;
    ASSERT_EQ(kx::test::open_counted_playback(session_, playback), 0);
    ASSERT_TRUE(eventually([] { return frames_seen >= 5; }, 20s));

    cam().update([&](kx::sim::camera_config_t& cfg) {
        cfg.answers[0x702].held = true;
        // Served in order, the stop waits behind the open.
        cfg.answers[0x702].blocks_later = !stop_served_first;
    });
    ASSERT_TRUE(cam().close_connection());
    ASSERT_TRUE(cam().recorder().wait_count(0x702, 2, 20s));
    EXPECT_EQ(cam().held_count(0x702), 1u);
    EXPECT_EQ(pu_stop_playback(playback), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x705, 1, 20s));
    if (stop_served_first) round_trip();  // the stop's answer is in before the open's
    EXPECT_EQ(pu_close_playback(playback), 0);
    const int seen = frames_seen;

    cam().update([](kx::sim::camera_config_t& cfg) { cfg.answers.erase(0x702); });
    ASSERT_EQ(cam().release_held(0x702), 1u);
    if (stop_served_first) {
        ASSERT_TRUE(cam().recorder().wait_count(0x705, 2, 20s))
            << "the accepted open was never stopped; the camera pushed "
            << cam().stream_stats(0x702).pushed << " messages";
    }
    EXPECT_TRUE(eventually([&] { return cam().stream_stats(0x702).running == 0; }, 20s))
        << "the recorder still plays";
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x705), stop_served_first ? 2u : 1u);
    const auto stops = cam().recorder().frames_of(0x705);
    const auto opens = cam().recorder().frames_of(0x702);
    for (const auto& stop : stops) {
        EXPECT_EQ(stop.connection, opens.back().connection);
        EXPECT_EQ(stop.header.reply_id, opens.back().header.reply_id);
    }
    EXPECT_EQ(frames_seen, seen) << "a frame reached the app after its stop";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, stop_before_the_resent_open,
    ::testing::Combine(kx::test::both_versions, ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
        return std::string(std::get<1>(info.param) ? "stop_served_first" : "open_served_first") +
               "_v" + std::to_string(std::get<0>(info.param));
    });
// clang-format on

}  // namespace
}  // namespace late_open_answer_test
