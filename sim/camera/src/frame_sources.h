#pragma once
// What the camera's pushers send: live video from the H.264 clip (key frames in pieces) or
// synthetic frames, audio frames, and a recording played back with its end signal.
#include "pusher.h"
#include "sim/camera_sim.h"
#include "sim/clip.h"

namespace kx::sim {

struct stream_ids_t {
    int version = 1;
    uint32_t reply_id = 0;  // echoed in every frame (version 2)
    uint16_t channel = 0;
    uint16_t stream_type = 0;
};

// A live video source and its key request: called with the next frame's number, it makes the
// source go on from a key frame there (time stamps keep running), as a camera does when the
// viewer asks for the stream again. Synthetic frames that are never cut in pieces also come
// with `write_frame`, which appends the same frame's wire bytes to a batch without building
// the payload (a window of a pattern made once), for pushers that send back to back.
struct live_video_stream_t {
    frame_source_t source;
    std::function<void(size_t next_frame)> key_request;
    frame_writer_t write_frame;
};
live_video_stream_t live_video_source(const video_t& video, const std::vector<clip_frame_t>& clip,
                                      stream_ids_t ids);
frame_source_t live_audio_source(const audio_t& audio, stream_ids_t ids);
// The recording from play_time_s seconds into it (its frame rate's frames from there on).
frame_source_t playback_source(const playback_t& playback, const std::vector<clip_frame_t>& clip,
                               stream_ids_t ids, long long play_time_s);

// Synthetic payload of frame i: i as a little-endian u32, then bytes (i + k) & 0xFF.
std::string synthetic_payload(size_t index, size_t size);
// 20 ms of a 400 Hz tone at 8 kHz in G.711 A-law, `size` bytes, phase continuing with index.
std::string alaw_tone(size_t index, size_t size);

}  // namespace kx::sim
