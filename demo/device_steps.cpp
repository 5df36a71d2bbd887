/*
 * Runs two steps on a logged-in session: one moves the camera and switches alarm area 0 on and
 * off, the other lists today's recordings and plays the first. A failure they report goes through
 * failed, which prints the reason and makes the step return false. Playback delivers its frames to
 * a callback that fills a counter object while the calling thread sleeps, and the totals are read
 * after the playback is closed.
 */
#include "device_steps.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "device_calls.h"
#include "report.h"

namespace demo {
namespace {

// Direction codes of the camera movement command (the app's values).
struct move_t {
    const char* name;
    int direction;
};
// The order makes a closed loop: down undoes up and right undoes left, each two entries later.
constexpr move_t k_moves[] = {{"up", 1}, {"left", 2}, {"down", 3}, {"right", 4}};
constexpr int k_speed = 5;

bool read_armed(session_t& s, const char* when) {
    bool armed = false;
    if (int rc = pu_get_area_info(s.handle(), &armed)) return failed("reading the alarm areas", rc);
    std::printf("alarm %s: %s\n", when, armed ? "armed" : "disarmed");
    return true;
}

// Joins today's local date to the given time, so "23:59:59" becomes "yyyy-MM-dd 23:59:59". The
// date takes ten characters and a terminator, which fits the 16 bytes.
std::string today_at(const char* clock) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return std::string(day) + " " + clock;
}

struct playback_counts_t {
    std::atomic<long long> frames{0}, bytes{0};
    std::atomic<bool> ended{false};
    static void frame_fn(void* user, unsigned char end, _FRAME_DATA* frame, int status) {
        auto* c = static_cast<playback_counts_t*>(user);
        // The end signal is tested first, whatever the frame and status are; a frame counts only
        // with status 0.
        if (end) {
            c->ended = true;
        } else if (status == 0 && frame) {
            c->frames.fetch_add(1, std::memory_order_relaxed);
            c->bytes.fetch_add(frame->length, std::memory_order_relaxed);
        }
    }
};

bool play_for_a_second(session_t& s, const options_t& o, const _RECORD_FILE_INFO& file) {
    // The callback holds this object's address through param.user, so an opened playback must be
    // closed before this function returns.
    playback_counts_t counts;
    _OPEN_PLAYBACK_PARAM param{};
    param.channel = o.channel;
    param.play_mode = 1;
    std::snprintf(param.file_name, sizeof param.file_name, "%s", file.file_name);
    param.frame_fn = &playback_counts_t::frame_fn;
    param.user = &counts;
    _PLAYBACK_RES res{};
    void* playback = nullptr;
    if (int rc = pu_open_playback(s.handle(), &param, &res, &playback))
        return failed("opening the remote playback", rc);
    pu_start_playback(playback);
    std::printf("playing %s: %ux%u %u fps, %llu s long\n", file.file_name, res.width, res.height,
                res.fps, static_cast<unsigned long long>(res.duration));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A playback that already ended is not stopped, and rc is then 0. The result is kept until
    // after the close, so a failed stop still releases the handle.
    int rc = counts.ended ? 0 : pu_stop_playback(playback);
    pu_close_playback(playback);
    std::printf("played back %lld frames, %.1f KiB%s\n", counts.frames.load(),
                counts.bytes.load() / 1024.0, counts.ended ? " (to its end)" : "");
    if (rc != 0) return failed("stopping the remote playback", rc);
    return counts.frames.load() > 0 || failed("no playback frame arrived", -1);
}

}  // namespace

bool move_and_arm(session_t& s, const options_t& o) {
    for (const move_t& m : k_moves) {
        if (int rc = pu_ptz_control(s.handle(), o.channel, m.direction, k_speed))
            return failed("moving the camera", rc);
        std::printf("camera moved %s\n", m.name);
    }
    if (!read_armed(s, "before")) return false;
    if (int rc = pu_set_alarm(s.handle(), 0, nullptr)) return failed("arming the alarm", rc);
    std::printf("alarm area 0 armed\n");
    if (!read_armed(s, "now")) return false;
    if (int rc = pu_reset_alarm(s.handle(), 0, nullptr)) return failed("disarming the alarm", rc);
    std::printf("alarm area 0 disarmed\n");
    return true;
}

bool list_and_play(session_t& s, const options_t& o) {
    _RECORD_QUERY_PARAM query{};
    query.channel = o.channel;
    query.record_type = 7;
    query.search_mode = 1;
    std::snprintf(query.start_time, sizeof query.start_time, "%s", today_at("00:00:00").c_str());
    std::snprintf(query.end_time, sizeof query.end_time, "%s", today_at("23:59:59").c_str());
    void* list = nullptr;
    if (int rc = pu_query_records(s.handle(), &query, &list))
        return failed("listing the recordings", rc);
    _RECORD_FILE_INFO first{};
    int count = 0;
    // The count rises after the body, so it is still 0 while the first entry is handled and equals
    // the number of entries once the loop ends. Any nonzero result ends the listing.
    for (_RECORD_FILE_INFO file{}; pu_next_record(list, &file) == 0; ++count) {
        std::printf("  %s .. %s  %s (type %d)\n", file.start_time, file.end_time, file.file_name,
                    file.record_type);
        if (count == 0) first = file;
    }
    int incomplete = 0;
    pu_records_incomplete(list, &incomplete);
    pu_free_records(list);
    std::printf("%d recording%s today%s\n", count, count == 1 ? "" : "s",
                incomplete ? " listed, and more not listed" : "");
    // An empty day counts as success and skips the playback, since first then holds no file name.
    return count == 0 || play_for_a_second(s, o, first);
}

}  // namespace demo
