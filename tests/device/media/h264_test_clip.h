#pragma once
// A small H.264 clip made at test time with libx264 through libavcodec, cut into the units a
// camera sends: every unit begins with the 16-byte frame head; a key frame is split into
// pieces, either one per NAL unit (parameter sets, SEI, slice) or pieces of a fixed number of
// bytes cut anywhere; other frames travel whole.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

struct clip_unit_t {
    uint16_t frame_type = 0;     // 1 for the pieces of a key frame, 0 otherwise
    int picture = -1;            // source picture this unit completes; -1 for none
    bool sps_only = false;       // the unit holds a sequence parameter set alone
    std::vector<uint8_t> bytes;  // 16-byte head, then the Annex B payload
};

// What the pictures show.
enum class scene_t {
    pattern,         // a drifting gradient with a bright square moving across it
    moving_texture,  // the pattern under fine texture that moves every picture: the heaviest case
    store,           // a fixed camera on shelves: still detail, three people walking, sensor noise
};

struct clip_options_t {
    int width = 320;
    int height = 240;
    int frames = 12;
    int gop = 6;
    int crf = 20;
    std::string pixel_format = "yuv420p";  // or "yuv422p"
    size_t piece_bytes = 0;  // key frames in pieces of this many bytes; 0: one per NAL unit
    int bitrate_kbps = 0;    // a camera's constant bitrate in place of crf; 0: crf
    scene_t scene = scene_t::pattern;
};

struct test_clip_t {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> sources;  // I420 pictures, tightly packed
    std::vector<clip_unit_t> units;
};

// Encodes a moving test pattern; throws std::runtime_error when the encoder is missing.
test_clip_t make_h264_clip(const clip_options_t& options = {});

// The source picture `index` of a pattern `width` x `height`, tightly packed I420.
std::vector<uint8_t> make_test_picture(int width, int height, int index,
                                       scene_t scene = scene_t::pattern);

// PSNR in dB over all three planes of a decoded picture against a packed I420 source.
double picture_psnr(const std::vector<uint8_t>& source, int width, int height, const uint8_t* y,
                    int y_stride, const uint8_t* u, int u_stride, const uint8_t* v, int v_stride);

}  // namespace kx::test
