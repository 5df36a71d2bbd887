#include "protocol/commands/playback_position.h"

#include <algorithm>

namespace {

// Places are worked out in unsigned arithmetic (a hostile stamp or play time wraps instead of
// overflowing) and compared as signed milliseconds.
int64_t as_place(uint64_t ms) {
    return static_cast<int64_t>(ms & 0x7FFFFFFFFFFFFFFFull);
}

uint64_t second_to_ms(int64_t second) {
    return static_cast<uint64_t>(second < 0 ? 0 : second) * 1000u;
}

}  // namespace

void playback_position_t::opened(int64_t play_time_s) {
    open_second_ = play_time_s < 0 ? 0 : play_time_s;
    open_started_ = false;
    open_video_frames_ = 0;
    last_counted_video_ = -1;
    previous_key_ = false;
}

int64_t playback_position_t::key_place_at_or_before(int64_t ms) const {
    auto it = std::upper_bound(key_places_.begin(), key_places_.end(), ms);
    return it == key_places_.begin() ? ms : *(it - 1);
}

int64_t playback_position_t::counted_place(const playback_frame_facts_t& f) {
    if (f.fps <= 0) return -1;
    if (f.audio) {
        // Audio stands with the video frame before it.
        return open_started_ ? last_counted_video_ : as_place(second_to_ms(open_second_));
    }
    if (!open_started_) {
        open_started_ = true;
        const int64_t asked = as_place(second_to_ms(open_second_));
        // An open that begins with a key frame began at the last one at or before the second.
        open_base_ms_ = f.key ? key_place_at_or_before(asked) : asked;
    }
    const int64_t place = as_place(static_cast<uint64_t>(open_base_ms_) +
                                   open_video_frames_ * 1000u / static_cast<uint64_t>(f.fps));
    ++open_video_frames_;
    note_key(place, f.key);
    last_counted_video_ = place;
    return place;
}

// Key frame places of either clock: a version-1 open sent again after frames stamped on version 2
// begins at one of them too.
void playback_position_t::note_key(int64_t place, bool key) {
    if (key && !previous_key_ && key_places_.size() < k_max_key_places &&
        (key_places_.empty() || place > key_places_.back()))
        key_places_.push_back(place);
    previous_key_ = key;
}

int64_t playback_position_t::place_of(const playback_frame_facts_t& f) {
    if (!f.stamped) return counted_place(f);
    if (!anchored_) {
        // The first stamped frame stands for the second its open asked for (the first open's,
        // or, after frames counted on version 1, the one the open sent again asked for); one
        // that begins with a key frame, for the last key frame counted at or before it.
        anchored_ = true;
        anchor_stamp_ = f.timestamp_ms;
        const int64_t asked = as_place(second_to_ms(open_second_));
        anchor_ms_ = static_cast<uint64_t>(f.key ? key_place_at_or_before(asked) : asked);
    }
    const int64_t place = as_place(anchor_ms_ + (f.timestamp_ms - anchor_stamp_));
    if (!f.audio) note_key(place, f.key);
    return place;
}

bool playback_position_t::admit(const playback_frame_facts_t& f) {
    const int64_t place = place_of(f);
    if (place < 0) return true;  // no place known: everything is handed on
    int64_t& skip = f.audio ? skip_audio_ : skip_video_;
    int64_t& last = f.audio ? last_audio_ : last_video_;
    if (skip >= 0 && place <= skip) return false;
    last = std::max(last, place);
    return true;
}

int64_t playback_position_t::resume_second() {
    if (last_video_ < 0) return -1;
    skip_video_ = last_video_;
    skip_audio_ = last_audio_;
    return last_video_ / 1000;
}
