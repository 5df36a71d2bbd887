// Once a stream's stop or close call has returned, none of its callbacks runs or will run: live
// video (shared with a second stream of the same key), live audio and remote playback, in both
// protocol versions, with a slow callback and with one whose context is freed at once; a
// callback may close its own stream. A start the device answers with an unreadable body leaves
// nothing running and tells the device to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "api/audio_calls.h"
#include "api/live_video_calls.h"
#include "api/playback_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "device_call_fixture.h"

namespace {

using namespace std::chrono_literals;

// What a stream's callback sees; the callback takes its time over each frame. The test frees it
// right after the close when asked to, so a late callback is a use after free under the address
// sanitizer; kept, a late callback counts.
struct watched_t {
    std::chrono::milliseconds delay{0};
    std::atomic<int> frames{0};
    std::atomic<bool> in_callback{false};
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};
    void* own_handle = nullptr;  // closed from inside its own callback when set
    int close_at = 0;
    std::atomic<int> own_close_code{-100};

    void on() {
        in_callback = true;
        if (closed) ++late;
        const int n = ++frames;
        if (delay.count() > 0) std::this_thread::sleep_for(delay);  // the app's slow work
        if (own_handle && n == close_at) {
            own_close_code = pu_close_video(own_handle);
            closed = true;
        }
        in_callback = false;
    }
    static void on_frame(void* user, _FRAME_DATA*, int) { static_cast<watched_t*>(user)->on(); }
    static void on_playback(void* user, unsigned char, _FRAME_DATA*, int) {
        static_cast<watched_t*>(user)->on();
    }
};

// A fast stream whose frames show that the session is still delivering.
struct witness_t {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    static void on_frame(void* user, _FRAME_DATA*, int) {
        auto* self = static_cast<witness_t*>(user);
        std::lock_guard<std::mutex> lk(self->m);
        ++self->frames;
        self->cv.notify_all();
    }
    int count() {
        std::lock_guard<std::mutex> lk(m);
        return frames;
    }
    bool wait_count(int n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 20s, [&] { return frames >= n; });
    }
};

bool wait_for(const std::atomic<int>& value, int n) {
    return eventually([&] { return value >= n; }, 20s);
}

enum class kind_t { video, audio, playback };
enum class ending_t { close, stop_then_close };
enum class context_t { kept, freed_at_once };

struct close_case {
    const char* name;
    kind_t kind;
    ending_t ending;
    context_t context;
};

// Failure messages name the case.
void PrintTo(const close_case& c, std::ostream* os) {
    *os << c.name;
}

_OPEN_VIDEO_PARAM video_param(void* user, stream_frame_fn_t fn) {
    _OPEN_VIDEO_PARAM p{};
    p.stream_type = 1;
    p.video_type = 1;
    p.frame_fn = fn;
    p.user = user;
    return p;
}

class stream_close : public kx::test::call_session,
                     public ::testing::WithParamInterface<std::tuple<int, close_case>> {
protected:
    void SetUp() override {
        call_session::SetUp();
        start_camera(std::get<0>(GetParam()), [](kx::sim::camera_config_t& c) {
            c.video.frame_bytes = 200;
            c.video.push_fps = 250;
            c.audio.push_fps = 250;
            c.playback.frames = 1000000;  // plays on for the whole test
            c.playback.push_fps = 250;
        });
        ASSERT_EQ(login(), 0);
    }

    // Opens (and starts) the watched stream; the handle lands in handle_.
    void open(kind_t kind, watched_t& w) {
        switch (kind) {
            case kind_t::video: {
                _OPEN_VIDEO_PARAM p = video_param(&w, &watched_t::on_frame);
                ASSERT_EQ(pu_open_video(session_, &p, &handle_), 0);
                _OPEN_VIDEO_RES r{};
                ASSERT_EQ(pu_start_video(handle_, &r), 0);
                return;
            }
            case kind_t::audio: {
                _OPEN_AUDIO_PARAM p{0, &watched_t::on_frame, &w};
                _OPEN_AUDIO_RES r{};
                ASSERT_EQ(pu_open_audio(session_, &p, &r, &handle_), 0);
                ASSERT_EQ(pu_start_audio(handle_), 0);
                return;
            }
            case kind_t::playback: {
                _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&watched_t::on_playback, &w);
                _PLAYBACK_RES r{};
                ASSERT_EQ(pu_open_playback(session_, &p, &r, &handle_), 0);
                return;
            }
        }
    }

    int stop(kind_t kind) {
        switch (kind) {
            case kind_t::video:
                return pu_stop_video(handle_);
            case kind_t::audio:
                return pu_stop_audio(handle_);
            case kind_t::playback:
                return pu_stop_playback(handle_);
        }
        return -100;
    }

    int close(kind_t kind) {
        switch (kind) {
            case kind_t::video:
                return pu_close_video(handle_);
            case kind_t::audio:
                return pu_close_audio(handle_);
            case kind_t::playback:
                return pu_close_playback(handle_);
        }
        return -100;
    }

    void* handle_ = nullptr;
};

TEST_P(stream_close, no_callback_runs_once_the_call_has_returned) {
    const close_case& c = std::get<1>(GetParam());
    witness_t witness;
    void* witness_stream = nullptr;
    _OPEN_VIDEO_PARAM wp = video_param(&witness, &witness_t::on_frame);
    ASSERT_EQ(pu_open_video(session_, &wp, &witness_stream), 0);
    _OPEN_VIDEO_RES wr{};
    ASSERT_EQ(pu_start_video(witness_stream, &wr), 0);

    auto watched = std::make_unique<watched_t>();
    watched->delay = 8ms;  // the app's work per frame: frames queue up behind it
    open(c.kind, *watched);
    ASSERT_TRUE(wait_for(watched->frames, 3));
    if (c.ending == ending_t::stop_then_close) {
        EXPECT_EQ(stop(c.kind), 0);
        EXPECT_FALSE(watched->in_callback);
    }
    EXPECT_EQ(close(c.kind), 0);
    EXPECT_FALSE(watched->in_callback);
    watched->closed = true;
    if (c.context == context_t::freed_at_once) watched.reset();

    // The session goes on delivering the frames that were on their way.
    ASSERT_TRUE(witness.wait_count(witness.count() + 30));
    if (watched) {
        EXPECT_EQ(watched->late, 0);
    }
    EXPECT_EQ(pu_stop_video(witness_stream), 0);
    EXPECT_EQ(pu_close_video(witness_stream), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, stream_close, ::testing::Combine(::testing::Values(1, 2), ::testing::Values(
    close_case{"video_closed_slow", kind_t::video, ending_t::close, context_t::kept},
    close_case{"video_closed_freed", kind_t::video, ending_t::close, context_t::freed_at_once},
    close_case{"video_stopped_slow", kind_t::video, ending_t::stop_then_close, context_t::kept},
    close_case{"video_stopped_freed", kind_t::video, ending_t::stop_then_close, context_t::freed_at_once},
    close_case{"audio_closed_slow", kind_t::audio, ending_t::close, context_t::kept},
    close_case{"audio_closed_freed", kind_t::audio, ending_t::close, context_t::freed_at_once},
    close_case{"audio_stopped_slow", kind_t::audio, ending_t::stop_then_close, context_t::kept},
    close_case{"audio_stopped_freed", kind_t::audio, ending_t::stop_then_close, context_t::freed_at_once},
    close_case{"playback_closed_slow", kind_t::playback, ending_t::close, context_t::kept},
    close_case{"playback_closed_freed", kind_t::playback, ending_t::close, context_t::freed_at_once},
    close_case{"playback_stopped_slow", kind_t::playback, ending_t::stop_then_close, context_t::kept},
    close_case{"playback_stopped_freed", kind_t::playback, ending_t::stop_then_close, context_t::freed_at_once})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// Whether the app stopped it first or only closed it, a stream the device plays is told to stop
// once its last user has closed it, and once only.
class device_stop_on_close : public stream_close {};

uint16_t open_code_of(kind_t kind) {
    return kind == kind_t::video ? 0x101 : kind == kind_t::audio ? 0x201 : 0x702;
}
uint16_t stop_code_of(kind_t kind) {
    return kind == kind_t::video ? 0x103 : kind == kind_t::audio ? 0x203 : 0x705;
}

TEST_P(device_stop_on_close, the_device_streams_no_more_once_the_stream_is_closed) {
    const close_case& c = std::get<1>(GetParam());
    watched_t watched;
    open(c.kind, watched);
    ASSERT_TRUE(wait_for(watched.frames, 3));
    if (c.ending == ending_t::stop_then_close) {
        EXPECT_EQ(stop(c.kind), 0);
    }
    EXPECT_EQ(close(c.kind), 0);
    const uint16_t stop_code = stop_code_of(c.kind);
    ASSERT_TRUE(cam().recorder().wait_count(stop_code, 1, 20s))
        << "no stop; the camera pushed " << cam().stream_stats(open_code_of(c.kind)).pushed
        << " messages";
    EXPECT_TRUE(
        eventually([&] { return cam().stream_stats(open_code_of(c.kind)).running == 0; }, 20s));
    // A request sent after everything else comes back after the camera has seen it all.
    _DEVICE_INFO info{};
    ASSERT_EQ(pu_get_device_info(session_, &info), 0);
    for (int32_t i = 0; i < info.channel_count && i < k_device_info_max_channels; ++i)
        sdk_free(info.channels[i]);
    EXPECT_EQ(cam().recorder().count(stop_code), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, device_stop_on_close, ::testing::Combine(::testing::Values(1, 2), ::testing::Values(
    close_case{"video_closed", kind_t::video, ending_t::close, context_t::kept},
    close_case{"video_stopped", kind_t::video, ending_t::stop_then_close, context_t::kept},
    close_case{"audio_closed", kind_t::audio, ending_t::close, context_t::kept},
    close_case{"audio_stopped", kind_t::audio, ending_t::stop_then_close, context_t::kept},
    close_case{"playback_closed", kind_t::playback, ending_t::close, context_t::kept},
    close_case{"playback_stopped", kind_t::playback, ending_t::stop_then_close, context_t::kept})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

class stream_self_close : public kx::test::versioned_call_session {};

// A callback that closes its own stream does not wait for itself, and is the last one.
TEST_P(stream_self_close, a_callback_closes_its_own_stream) {
    start_and_login([](kx::sim::camera_config_t& c) {
        c.video.frame_bytes = 200;
        c.video.push_fps = 250;
    });
    witness_t witness;
    void* witness_stream = nullptr;
    _OPEN_VIDEO_PARAM wp = video_param(&witness, &witness_t::on_frame);
    ASSERT_EQ(pu_open_video(session_, &wp, &witness_stream), 0);
    _OPEN_VIDEO_RES r{};
    ASSERT_EQ(pu_start_video(witness_stream, &r), 0);
    watched_t watched;
    watched.close_at = 5;
    _OPEN_VIDEO_PARAM p = video_param(&watched, &watched_t::on_frame);
    ASSERT_EQ(pu_open_video(session_, &p, &watched.own_handle), 0);
    ASSERT_EQ(pu_start_video(watched.own_handle, &r), 0);
    ASSERT_TRUE(wait_for(watched.own_close_code, 0));
    EXPECT_EQ(watched.own_close_code, 0);
    ASSERT_TRUE(witness.wait_count(witness.count() + 30));
    EXPECT_EQ(watched.late, 0);
    EXPECT_EQ(watched.frames, 5);
    EXPECT_EQ(pu_close_video(watched.own_handle), -1);  // closed already
    EXPECT_EQ(pu_stop_video(witness_stream), 0);
    EXPECT_EQ(pu_close_video(witness_stream), 0);
}

INSTANTIATE_TEST_SUITE_P(v, stream_self_close, kx::test::both_versions, kx::test::version_name);

// The device answers a start with status 0 and a body that is no document, and streams: the
// start fails, no frame reaches the callback, and the device is sent the stream's stop.
struct failed_start_case {
    const char* name;
    kind_t kind;
    uint16_t open_code;
    uint16_t stop_code;
};

void PrintTo(const failed_start_case& c, std::ostream* os) {
    *os << c.name;
}

class failed_start : public kx::test::call_session,
                     public ::testing::WithParamInterface<std::tuple<int, failed_start_case>> {
protected:
    // Starts the camera, whose answer to the case's open the change sets, and logs in.
    void start(const std::function<void(kx::sim::camera_config_t&)>& change) {
        start_camera(std::get<0>(GetParam()), [&](kx::sim::camera_config_t& cfg) {
            cfg.video.frame_bytes = 200;
            cfg.video.push_fps = 250;
            cfg.audio.push_fps = 250;
            cfg.playback.frames = 1000000;
            cfg.playback.push_fps = 250;
            change(cfg);
        });
        ASSERT_EQ(login(), 0);
    }

    // Opens (and for video starts) the case's stream; the call's code.
    int open(watched_t& watched, void*& handle) {
        switch (std::get<1>(GetParam()).kind) {
            case kind_t::video: {
                _OPEN_VIDEO_PARAM p = video_param(&watched, &watched_t::on_frame);
                EXPECT_EQ(pu_open_video(session_, &p, &handle), 0);
                _OPEN_VIDEO_RES r{};
                return pu_start_video(handle, &r);
            }
            case kind_t::audio: {
                _OPEN_AUDIO_PARAM p{0, &watched_t::on_frame, &watched};
                _OPEN_AUDIO_RES r{};
                return pu_open_audio(session_, &p, &r, &handle);
            }
            case kind_t::playback: {
                _OPEN_PLAYBACK_PARAM p =
                    kx::test::recording_param(&watched_t::on_playback, &watched);
                _PLAYBACK_RES r{};
                return pu_open_playback(session_, &p, &r, &handle);
            }
        }
        return -100;
    }
};

TEST_P(failed_start, an_unreadable_answer_stops_the_device_and_delivers_nothing) {
    const failed_start_case& c = std::get<1>(GetParam());
    start(
        [&](kx::sim::camera_config_t& cfg) { cfg.answers[c.open_code].body = "<Message><Video"; });
    watched_t watched;
    void* handle = nullptr;
    const int rc = open(watched, handle);
    EXPECT_EQ(rc, 0x900105);
    EXPECT_FALSE(watched.in_callback);
    watched.closed = true;
    ASSERT_TRUE(cam().recorder().wait_count(c.stop_code, 1, 20s));
    EXPECT_EQ(watched.late, 0);
    EXPECT_EQ(watched.frames, 0);
    if (c.kind == kind_t::video) {
        EXPECT_EQ(pu_close_video(handle), 0);
    } else {
        EXPECT_EQ(handle, nullptr);
    }
}

// The device refuses the open with a failure status: no stream exists, so the failed call sends
// no stop. The request the session sends next comes right after the open.
TEST_P(failed_start, a_refused_open_sends_no_stop) {
    const failed_start_case& c = std::get<1>(GetParam());
    start([&](kx::sim::camera_config_t& cfg) { cfg.answers[c.open_code].status = 0x40000007; });
    watched_t watched;
    void* handle = nullptr;
    EXPECT_EQ(open(watched, handle), 0x7);
    if (c.kind == kind_t::video) {
        EXPECT_EQ(pu_close_video(handle), 0);
    }
    _DEVICE_INFO info{};
    ASSERT_EQ(pu_get_device_info(session_, &info), 0);
    for (int32_t i = 0; i < info.channel_count && i < k_device_info_max_channels; ++i)
        sdk_free(info.channels[i]);
    ASSERT_EQ(cam().recorder().count(0x502), 1u);
    EXPECT_EQ(cam().recorder().count(c.stop_code), 0u);
    EXPECT_EQ(watched.frames, 0);
}

// The device answers the open under another request's code (with the open's reply id in version
// 2) and streams: that is no answer of the open, so the call gives up at its limit; no frame
// reaches the callback, and the device, which streams for no one, is sent the stream's stop.
TEST_P(failed_start, an_answer_under_another_code_is_none_and_the_device_is_stopped) {
    const failed_start_case& c = std::get<1>(GetParam());
    start([&](kx::sim::camera_config_t& cfg) { cfg.answers[c.open_code].answer_code = 0x701; });
    kx::timing().device_request_wait_ms = 500;
    watched_t watched;
    void* handle = nullptr;
    EXPECT_EQ(open(watched, handle), 2);
    watched.closed = true;
    if (c.kind == kind_t::video) {
        EXPECT_EQ(pu_close_video(handle), 0);
    } else {
        EXPECT_EQ(handle, nullptr);
    }
    ASSERT_TRUE(cam().recorder().wait_count(c.stop_code, 1, 20s))
        << "never stopped; the camera pushed " << cam().stream_stats(c.open_code).pushed
        << " messages";
    EXPECT_TRUE(eventually([&] { return cam().stream_stats(c.open_code).running == 0; }, 20s));
    EXPECT_EQ(watched.frames, 0);
    EXPECT_EQ(watched.late, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, failed_start, ::testing::Combine(::testing::Values(1, 2), ::testing::Values(
    failed_start_case{"video", kind_t::video, 0x101, 0x103},
    failed_start_case{"audio", kind_t::audio, 0x201, 0x203},
    failed_start_case{"playback", kind_t::playback, 0x702, 0x705})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

}  // namespace
