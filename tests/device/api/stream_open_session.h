#pragma once
// What the tests of opens the camera answers late, or never, share: a count of the frames that
// reach the app, the open requests that feed it, and a round trip that orders the session's
// traffic against the camera's.
#include <gtest/gtest.h>

#include <atomic>

#include "api/audio_calls.h"
#include "api/live_video_calls.h"
#include "api/playback_calls.h"
#include "api/talk_calls.h"
#include "device_call_fixture.h"

namespace kx::test {

// The call interface's "the device did not answer in time".
inline constexpr int k_no_answer = 2;

// Frames that reached the app; each test sets it to 0 when it starts its camera.
inline std::atomic<int> frames_seen{0};

inline void count_frame(void*, _FRAME_DATA*, int) {
    ++frames_seen;
}
inline void count_playback_frame(void*, unsigned char, _FRAME_DATA*, int) {
    ++frames_seen;
}

// Live video of channel 0, its frames counted.
inline _OPEN_VIDEO_PARAM counted_video_param() {
    _OPEN_VIDEO_PARAM p{};
    p.stream_type = 1;
    p.video_type = 1;
    p.frame_fn = &count_frame;
    return p;
}

// The opens of live audio, talk and a recording's playback with the app's parameters, frames
// counted; the handle is the call's.
inline int open_counted_audio(void* session, void*& handle) {
    _OPEN_AUDIO_PARAM p{0, &count_frame, nullptr};
    _OPEN_AUDIO_RES r{};
    return pu_open_audio(session, &p, &r, &handle);
}
inline int open_talk(void* session, void*& handle) {
    _OPEN_TALK_PARAM p{0, 5, 8000, 1};
    return pu_open_talk(session, &p, &handle);
}
inline int open_counted_playback(void* session, void*& handle) {
    _OPEN_PLAYBACK_PARAM p = recording_param(&count_playback_frame, nullptr);
    _PLAYBACK_RES r{};
    return pu_open_playback(session, &p, &r, &handle);
}

class stream_open_session : public call_session {
public:
    // A request that goes out after everything sent so far, and its answer: once it is back,
    // the camera has seen whatever the session sent before it, and the session whatever the
    // camera sent before the answer.
    void round_trip() {
        const int64_t limit = kx::timing().device_request_wait_ms;
        kx::timing().device_request_wait_ms = 20000;
        const size_t before = cam().recorder().count(0x502);
        _DEVICE_INFO info{};
        ASSERT_EQ(pu_get_device_info(session_, &info), 0);
        for (int32_t i = 0; i < info.channel_count && i < k_device_info_max_channels; ++i)
            sdk_free(info.channels[i]);
        ASSERT_EQ(cam().recorder().count(0x502), before + 1);
        kx::timing().device_request_wait_ms = limit;
    }

    // Opens and starts counted live video of channel 0 (-100 when the open fails). The session
    // places the linked stream, its open with it, at its next working-command check (here the
    // round trip's): with the open out, the start waits for its answer however long a loaded
    // machine takes to get there.
    int open_and_start_counted_video(void*& handle) {
        _OPEN_VIDEO_PARAM p = counted_video_param();
        if (pu_open_video(session_, &p, &handle) != 0) return -100;
        round_trip();
        _OPEN_VIDEO_RES r{};
        return pu_start_video(handle, &r);
    }
};

}  // namespace kx::test
