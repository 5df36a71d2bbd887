// A device that never answers an open streams nothing, so the call that gives up on it sends
// no stop: live video (its stop and close after the failed start), live audio, talk and remote
// playback, in both protocol versions. Should the device accept the open after all while no
// one wants the stream any more, the stop follows its answer. The answer limit is made short
// through the timing record; every wait is on a condition.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "api/live_video_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "stream_open_session.h"

namespace {

using namespace std::chrono_literals;

using kx::test::frames_seen;
using kx::test::k_no_answer;

// One stream kind: the code of its open and of its stop, and the calls that open it (and, for
// video, start it) and end what the open left.
struct silent_case {
    const char* name;
    uint16_t open_code;
    uint16_t stop_code;
    std::function<int(void* session, void*& handle)> open;
    std::function<void(void* handle)> end;
};

const silent_case k_cases[] = {
    {"video", 0x101, 0x103,
     [](void* session, void*& handle) {
         _OPEN_VIDEO_PARAM p = kx::test::counted_video_param();
         if (pu_open_video(session, &p, &handle) != 0) return -100;
         _OPEN_VIDEO_RES r{};
         return pu_start_video(handle, &r);
     },
     [](void* handle) {
         // What an app does after a failed start: stop, then close.
         EXPECT_EQ(pu_stop_video(handle), 0);
         EXPECT_EQ(pu_close_video(handle), 0);
     }},
    {"audio", 0x201, 0x203, kx::test::open_counted_audio,
     [](void* handle) { EXPECT_EQ(handle, nullptr); }},
    {"talk", 0x301, 0x303, kx::test::open_talk, [](void* handle) { EXPECT_EQ(handle, nullptr); }},
    {"playback", 0x702, 0x705, kx::test::open_counted_playback,
     [](void* handle) { EXPECT_EQ(handle, nullptr); }},
};

// The camera leaves the opens of one code unanswered; the answer limit is short.
// Failure messages name the case.
void PrintTo(const silent_case& c, std::ostream* os) {
    *os << c.name;
}

class silent_camera : public kx::test::stream_open_session {
protected:
    void start_silent(int version, uint16_t open_code) {
        frames_seen = 0;
        start_camera(version, [open_code](kx::sim::camera_config_t& c) {
            c.answers[open_code].silent = true;
        });
        ASSERT_EQ(login(), 0);
        kx::timing().device_request_wait_ms = 200;  // the answer limit (60 s in the field)
    }

    // The device's late answer to the last open of that code: status 0 and the body.
    void answer_late(uint16_t open_code, const std::string& body) {
        const auto opens = cam().recorder().frames_of(open_code);
        ASSERT_FALSE(opens.empty());
        kx::sim::header_t h{};
        h.code = kx::sim::reply_bit | open_code;
        h.reply_id = opens.back().header.reply_id;
        ASSERT_TRUE(cam().send(h, body));
    }
};

class silent_open : public silent_camera,
                    public ::testing::WithParamInterface<std::tuple<int, silent_case>> {};

TEST_P(silent_open, an_open_the_device_never_answers_is_followed_by_no_stop) {
    const silent_case& c = std::get<1>(GetParam());
    start_silent(std::get<0>(GetParam()), c.open_code);
    void* handle = nullptr;
    EXPECT_EQ(c.open(session_, handle), k_no_answer);
    c.end(handle);
    round_trip();
    EXPECT_EQ(cam().recorder().count(c.open_code), 1u);
    EXPECT_EQ(cam().recorder().count(c.stop_code), 0u) << "a stop for a stream never opened";
    EXPECT_EQ(frames_seen, 0);
}

// Live video keeps its device stream on the session while the caller holds the stopped
// stream: an open the device accepts after all is stopped as soon as its answer comes.
class late_video_answer : public silent_camera, public ::testing::WithParamInterface<int> {};

TEST_P(late_video_answer, an_open_accepted_after_the_caller_gave_up_is_stopped_then) {
    start_silent(GetParam(), 0x101);
    _OPEN_VIDEO_PARAM p = kx::test::counted_video_param();
    void* handle = nullptr;
    ASSERT_EQ(pu_open_video(session_, &p, &handle), 0);
    // The session places its waiting commands, the linked stream's open among them, before
    // the next request: with the open out, the start below waits for its answer (however long
    // a loaded machine takes to get there).
    round_trip();
    ASSERT_EQ(cam().recorder().count(0x101), 1u);
    _OPEN_VIDEO_RES r{};
    EXPECT_EQ(pu_start_video(handle, &r), k_no_answer);
    EXPECT_EQ(pu_stop_video(handle), 0);
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x103), 0u);
    answer_late(0x101,
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><Message><Channel>0</Channel>"
                "<Video Encoding=\"1\" ImageWidth=\"320\" ImageHeight=\"240\" Fps=\"25\" "
                "GopSize=\"50\"/></Message>");
    EXPECT_TRUE(cam().recorder().wait_count(0x103, 1, 20s));
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x103), 1u);
    EXPECT_EQ(cam().recorder().count(0x101), 1u);
    EXPECT_EQ(frames_seen, 0);
    EXPECT_EQ(pu_close_video(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(v, late_video_answer, kx::test::both_versions, kx::test::version_name);

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, silent_open,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_cases)),
    [](const ::testing::TestParamInfo<std::tuple<int, silent_case>>& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

}  // namespace
