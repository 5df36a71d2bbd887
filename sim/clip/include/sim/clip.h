#pragma once
// The H.264 test clip the simulated cameras stream: a deterministic moving test pattern
// (320x240, 25 fps, 4 s, a key frame every 2 s, no B-frames, SPS/PPS before every key frame),
// encoded with libx264 through libavcodec. The build writes it once (kx_clip_gen); every source
// picture can be re-created with test_pattern_frame(), so decoders can be checked by PSNR.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::sim {

struct clip_params_t {
    int width = 320;
    int height = 240;
    int fps = 25;
    int frames = 100;  // 4 s
    int gop = 50;      // a key frame every 2 s
    int bitrate_kbps = 300;
};

// One access unit of the clip, in decode order (= display order: there are no B-frames).
struct clip_frame_t {
    std::string bytes;  // Annex B, start codes included
    bool key = false;   // an IDR picture (with its SPS and PPS)
};

// Source picture `index` of the test pattern in I420 layout (Y plane, then U, then V).
std::vector<uint8_t> test_pattern_frame(const clip_params_t& params, int index);

// Encodes params.frames pictures of the test pattern; throws std::runtime_error on failure.
std::string encode_test_clip(const clip_params_t& params);

// Cuts an Annex B stream into access units (a new unit starts at an SPS, an AUD, an SEI or a
// slice that follows a slice of the current unit).
std::vector<clip_frame_t> split_access_units(std::string_view annexb);

// The clip the build wrote, or when that file is missing, one encoded now; cached, thread-safe.
const std::vector<clip_frame_t>& default_clip();
const clip_params_t& default_clip_params();
// A clip of these parameters, encoded at its first use and kept for the process (thread-safe):
// the cameras' main and sub streams at their own sizes.
// Callers of other parameters never wait for an encode.
const std::vector<clip_frame_t>& clip_for(const clip_params_t& params);
// True once the clip of these parameters is encoded and cached.
bool clip_ready(const clip_params_t& params);
// Where the build writes the clip.
std::string default_clip_path();
// Reads an Annex B file and splits it; throws std::runtime_error when it cannot be read.
std::vector<clip_frame_t> load_clip(const std::string& path);

// PSNR in dB of two 8-bit planes of equal size (100 for identical planes).
double psnr(const uint8_t* a, const uint8_t* b, size_t size);

}  // namespace kx::sim
