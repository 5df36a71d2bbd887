/*
 * Plays a recording back and waits for it to finish, counting the frames by kind. The player's
 * thread calls frame_fn, which fills a replay_counts_t under a mutex and signals a condition
 * variable when the end frame comes. The replaying function sets the callback before it starts the
 * player, so that the counts cover the recording from its beginning, and it prints them after
 * closing the player.
 */
#include "local_replay.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "device_calls.h"
#include "report.h"

namespace demo {
namespace {

// Counts what the player's thread delivers, until the all-zero end frame.
struct replay_counts_t {
    std::mutex lock;
    std::condition_variable ended_cv;
    bool ended = false;
    long long video = 0, key = 0, audio = 0, other = 0;
    uint64_t last_ms = 0;

    static void frame_fn(void* user, _PLAYBACK_FRAME* f) {
        auto* c = static_cast<replay_counts_t*>(user);
        std::lock_guard guard(c->lock);
        // All four tests are needed, since type 0 also marks ordinary video frames. Returning here
        // keeps the end frame's zero time out of last_ms.
        if (f->type == 0 && f->length == 0 && f->time_ms == 0 && !f->data) {
            c->ended = true;
            c->ended_cv.notify_all();
            return;
        }
        c->last_ms = f->time_ms;
        switch (f->type) {
            case 0:
                ++c->video;
                break;
            case 1:
                ++c->key;
                break;
            case 2:
                ++c->audio;
                break;
            default:
                ++c->other;
                break;
        }
    }
};

struct player_t {
    void* handle = nullptr;
    ~player_t() {
        if (handle) local_playback_close(handle);
    }
};

}  // namespace

bool replay_recording(const std::string& path) {
    _LOCAL_RECORD_PARAM io{};
    std::snprintf(io.file_name, sizeof io.file_name, "%s", path.c_str());
    player_t player;
    if (int rc = local_playback_open(&io, &player.handle, local_playback_push_mode))
        return failed("opening the recording", rc);
    std::printf("%s: version %u.%u, %.1f s, video format %d %ux%u %u fps, audio format %d\n",
                path.c_str(), io.ver, io.subver, io.time_cost / 1000.0, io.video_fmt,
                io.video_width, io.video_height, io.video_fps, io.audio_fmt);
    replay_counts_t counts;
    if (int rc = local_playback_set_callback(player.handle, &replay_counts_t::frame_fn, &counts))
        return failed("setting the playback callback", rc);
    const auto start = std::chrono::steady_clock::now();
    if (int rc = local_playback_start(player.handle)) return failed("starting the playback", rc);
    {
        // Played in recorded time: the file's length plus a margin bounds the wait.
        std::unique_lock guard(counts.lock);
        const uint64_t length_ms = io.time_cost;  // a packed field: read it by value
        // A recording of 3200 ms is given 8.2 s.
        const auto limit = std::chrono::milliseconds(length_ms) + std::chrono::seconds(5);
        // The predicate covers an end frame that came before the wait began, as well as spurious
        // wake-ups.
        if (!counts.ended_cv.wait_for(guard, limit, [&] { return counts.ended; }))
            return failed("the playback did not reach its end", -1);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    local_playback_close(player.handle);
    // Null keeps the destructor from closing the player again.
    player.handle = nullptr;
    std::printf(
        "played back in %.1f s: %lld key frame pieces, %lld other video frames, "
        "%lld audio frames, last at %.2f s\n",
        took, counts.key, counts.video, counts.audio, counts.last_ms / 1000.0);
    // Either kind of video frame is enough; a recording with audio alone fails.
    return counts.key + counts.video > 0 || failed("the recording holds no video", -1);
}

}  // namespace demo
