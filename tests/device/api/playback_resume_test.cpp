// A remote playback whose connection drops every few seconds of the recording goes on where its
// frames stopped: every video frame reaches the app once and in order, the end once, and each
// open sent again asks for a second at or before the last frame handed on. In both protocol
// versions, with audio between the video frames and with key frames that do not stand on whole
// seconds (the recorder begins each open at the key frame before the second asked for).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "../protocol/xml_body.h"
#include "api/playback_calls.h"
#include "device_call_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int k_fps = 20;
constexpr size_t k_frames = 30 * k_fps;  // a recording of 30 s

// The recording's frames as the app sees them: video frames by their number (the payload's
// first word), audio frames counted, the ends counted.
struct received_t {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> video;
    size_t audio = 0;
    int ends = 0;

    static void on_playback(void* user, unsigned char end, _FRAME_DATA* f, int status) {
        auto* self = static_cast<received_t*>(user);
        std::lock_guard<std::mutex> lk(self->m);
        if (end) {
            ++self->ends;
        } else if (status == 0 && f) {
            const void* data = f->data;  // packed fields: read by value
            const uint32_t length = f->length;
            const uint16_t type = f->info.frame_type;
            if (data && type <= 1 && length >= 20) {
                uint32_t n = 0;
                std::memcpy(&n, static_cast<const char*>(data) + 16, 4);
                self->video.push_back(n);
            } else if (data && type >= 5) {
                ++self->audio;
            }
        }
        self->cv.notify_all();
    }
    bool wait(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 30s, done);
    }
};

struct resume_case {
    const char* name;
    size_t audio_every;  // an audio frame after every n video frames (0: none)
    size_t key_every;    // 0: a key frame on every second
};

class playback_resume : public kx::test::call_session,
                        public ::testing::WithParamInterface<std::tuple<int, resume_case>> {};

TEST_P(playback_resume, every_frame_once_across_connection_drops) {
    const resume_case& c = std::get<1>(GetParam());
    start_camera(std::get<0>(GetParam()), [&](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = k_frames;
        cfg.playback.frame_bytes = 64;
        cfg.playback.push_fps = 10 * k_fps;  // ten times the recording's pace
        cfg.playback.audio_every = c.audio_every;
        cfg.playback.key_every = c.key_every ? c.key_every : k_fps;
        cfg.playback.restart_at_key = true;
        cfg.playback.continuous_time = 30;
    });
    ASSERT_EQ(login(), 0);
    received_t r;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&received_t::on_playback, &r);
    _PLAYBACK_RES res{};
    void* pb = nullptr;
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &pb), 0);
    // A drop after every 5 s of the recording handed on.
    for (size_t at = 5 * k_fps; at < k_frames; at += 5 * k_fps) {
        ASSERT_TRUE(r.wait([&] { return r.video.size() >= at || r.ends > 0; }));
        ASSERT_TRUE(cam().close_connection());
    }
    ASSERT_TRUE(r.wait([&] { return r.ends > 0; }));
    EXPECT_EQ(pu_stop_playback(pb), 0);
    EXPECT_EQ(pu_close_playback(pb), 0);

    std::lock_guard<std::mutex> lk(r.m);
    EXPECT_EQ(r.ends, 1);
    ASSERT_EQ(r.video.size(), k_frames);
    for (uint32_t i = 0; i < r.video.size(); ++i) ASSERT_EQ(r.video[i], i) << "frame " << i;
    if (c.audio_every) {
        EXPECT_EQ(r.audio, k_frames / c.audio_every);
    }
    // Each open sent again asks for a later second, none past the recording.
    const auto opens = cam().recorder().frames_of(0x702);
    ASSERT_GE(opens.size(), 2u);
    int last = -1;
    for (const auto& open : opens) {
        const auto play_time = kx::test::xml_children(open.body)[2];
        ASSERT_EQ(play_time.first, "PlayTime");
        const int second = std::stoi(play_time.second);
        EXPECT_GT(second, last);
        EXPECT_LT(second, 30);
        last = second;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, playback_resume, ::testing::Combine(::testing::Values(1, 2), ::testing::Values(
    resume_case{"video_only", 0, 0},
    resume_case{"audio_after_each_frame", 1, 0},
    resume_case{"key_frames_every_2_5_s", 0, 50},
    resume_case{"audio_and_key_frames_every_2_5_s", 2, 50})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) + "_v" +
               std::to_string(std::get<0>(info.param));
    });
// clang-format on

// A device may answer a later login in the other protocol version (logins answered 1, 2, 1, 2 ...
// or 2, 1, 2, 1 ...): the playback follows the version answered now, as live video does, and
// still goes on where its frames stopped, every frame once and in order; also where the
// recorder's key frames stand further apart than a second, so that an open sent again begins
// before the second it asked for.
class playback_resume_across_versions : public kx::test::call_session,
                                        public ::testing::WithParamInterface<std::tuple<int, int>> {
};

TEST_P(playback_resume_across_versions, every_frame_once_in_whichever_version_the_device_answers) {
    int version = std::get<0>(GetParam());
    const int key_seconds = std::get<1>(GetParam());
    start_camera(version, [&](kx::sim::camera_config_t& cfg) {
        cfg.playback.fps = k_fps;
        cfg.playback.frames = k_frames;
        cfg.playback.frame_bytes = 64;
        cfg.playback.push_fps = 10 * k_fps;
        cfg.playback.key_every = key_seconds * k_fps;
        cfg.playback.restart_at_key = true;
        cfg.playback.continuous_time = 30;
    });
    ASSERT_EQ(login(), 0);
    received_t r;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&received_t::on_playback, &r);
    _PLAYBACK_RES res{};
    void* pb = nullptr;
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &pb), 0);
    // After every 5 s of the recording handed on, the next login is answered in the other
    // version and the connection drops.
    for (size_t at = 5 * k_fps; at < k_frames; at += 5 * k_fps) {
        ASSERT_TRUE(r.wait([&] { return r.video.size() >= at || r.ends > 0; }))
            << r.video.size() << " frames on version " << version;
        version = 3 - version;
        cam().update(
            [version](kx::sim::camera_config_t& cfg) { cfg.ver = version == 1 ? "1.0" : "2.0"; });
        ASSERT_TRUE(cam().close_connection());
    }
    ASSERT_TRUE(r.wait([&] { return r.ends > 0; })) << r.video.size() << " frames";
    EXPECT_EQ(pu_stop_playback(pb), 0);
    EXPECT_EQ(pu_close_playback(pb), 0);

    std::lock_guard<std::mutex> lk(r.m);
    EXPECT_EQ(r.ends, 1);
    ASSERT_EQ(r.video.size(), k_frames);
    for (uint32_t i = 0; i < r.video.size(); ++i) ASSERT_EQ(r.video[i], i) << "frame " << i;
    // Each open sent again asks for a later second: the place moved on in both versions.
    const auto opens = cam().recorder().frames_of(0x702);
    ASSERT_GE(opens.size(), 2u);
    int last = -1;
    for (const auto& open : opens) {
        const int second = std::stoi(kx::test::xml_children(open.body)[2].second);
        EXPECT_GT(second, last);
        last = second;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(v, playback_resume_across_versions,
    ::testing::Combine(::testing::Values(1, 2), ::testing::Values(1, 3)),
    [](const auto& info) {
        return "first_v" + std::to_string(std::get<0>(info.param)) + "_key_every_" +
               std::to_string(std::get<1>(info.param)) + "_s";
    });
// clang-format on

}  // namespace
