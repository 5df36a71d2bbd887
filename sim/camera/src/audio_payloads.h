#pragma once
// What a camera's live audio carries, by the channel's audio type: 0 raw 16-bit PCM (20 ms at
// 8000 Hz), 2 Speex narrow band (one 20 ms frame), 4 AAC-LC in ADTS frames (1024 samples at
// 8000 Hz), 5 G.711 A-law and 6 G.711 mu-law (160 bytes, 20 ms). All carry the same 400 Hz
// tone, its phase running on from frame to frame; the coded frames are made once per process.
#include <cstddef>
#include <string>

namespace kx::sim {

// Payload of frame `index` for `type` (another type: A-law). `g711_bytes` sizes the G.711 and
// raw frames (160 bytes of G.711 is 20 ms).
std::string audio_payload(int type, size_t index, size_t g711_bytes);
// Frames per second a camera sends for `type` (AAC frames last 128 ms, the others 20 ms).
int audio_frames_per_second(int type);

}  // namespace kx::sim
