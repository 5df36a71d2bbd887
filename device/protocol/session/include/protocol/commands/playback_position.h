#pragma once
// Where a remote playback stands in its recording, so that the open the session sends again
// after a lost connection goes on where the frames stopped, and no frame reaches the caller
// twice.
//
// A frame's place comes from its own time stamp when the device sends one (version 2: the
// recording's clock, the same in every open of it). Version-1 frames carry no time stamp: their
// place is counted, video frame by video frame at the answer's frame rate, from where the open
// began. A device may answer a later login in the other version: the first stamped frame stands
// for the second its open asked for, whichever open that is, so a playback that began on
// version 1 goes on from where it stood when the device changes to version 2, and back. A recorder
// begins an open at the key frame at or before the second asked for, which need not stand on a
// whole second: an open that begins with a key frame (a version-1 one, or the first stamped one
// after frames counted on version 1) is taken to begin at the last key frame seen at or before
// that second.
//
//   pos.opened(play_time_s);                           // each open
//   if (!pos.admit(frame)) return;                     // handed on before the loss
//   const int64_t s = pos.resume_second();             // connection lost: the second to ask
//   if (s >= 0) pos.opened(s);                         // ... for the open sent again
#include <cstddef>
#include <cstdint>
#include <vector>

struct playback_frame_facts_t {
    bool stamped = false;  // the time stamp is the device's (version 2)
    uint64_t timestamp_ms = 0;
    bool audio = false;
    bool key = false;  // a key frame, or a piece of one
    int32_t fps = 0;   // the open answer's frame rate
};

class playback_position_t {
public:
    // An open at play_time_s begins (the first one, or one sent again).
    void opened(int64_t play_time_s);
    // A frame arrived: false when it was handed on before the connection was lost (it is
    // dropped); otherwise it counts as handed on.
    bool admit(const playback_frame_facts_t& f);
    // The connection was lost: the second of the recording to ask for next, at or before the
    // last video frame handed on; -1 when no place is known (the open is sent as first asked).
    // Frames up to those handed on are dropped from then on.
    int64_t resume_second();

    // Key frame places of a version-1 playback kept at most (one per group of pictures).
    static constexpr std::size_t k_max_key_places = 1 << 16;

private:
    // The place of a frame in milliseconds from the recording's start, on the clock its frames
    // are compared by (time stamps, or counted places).
    int64_t place_of(const playback_frame_facts_t& f);
    int64_t counted_place(const playback_frame_facts_t& f);
    // Version 1: the last key frame place at or before ms, or ms when none was seen.
    int64_t key_place_at_or_before(int64_t ms) const;
    // Keeps the place of the first piece of a key frame.
    void note_key(int64_t place, bool key);

    int64_t open_second_ = 0;
    // Version 2: the first stamped frame's stamp, standing for the second its open asked for.
    bool anchored_ = false;
    uint64_t anchor_stamp_ = 0;
    uint64_t anchor_ms_ = 0;
    // Version 1: where the current open's first video frame stands, and the video frames since.
    bool open_started_ = false;
    int64_t open_base_ms_ = 0;
    uint64_t open_video_frames_ = 0;
    int64_t last_counted_video_ = -1;
    bool previous_key_ = false;
    std::vector<int64_t> key_places_;
    // The last video and audio frames handed on, and after a loss those not to hand on again.
    int64_t last_video_ = -1;
    int64_t last_audio_ = -1;
    int64_t skip_video_ = -1;
    int64_t skip_audio_ = -1;
};
