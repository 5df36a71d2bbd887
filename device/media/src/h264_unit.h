#pragma once
// One unit as the device side hands it to the video decoder: usually the 16-byte frame head
// that every stream frame begins with, then H.264 Annex B bytes. Cameras send a large key frame
// as several units; their pieces may be cut anywhere, even inside a NAL unit, and only the
// first piece of such a frame begins with a start code.
#include <cstddef>
#include <cstdint>

namespace kx {

inline constexpr size_t h264_frame_head_size = 16;

struct h264_unit_t {
    const uint8_t* payload = nullptr;  // the Annex B bytes, without the frame head
    size_t size = 0;
    bool continuation = false;  // no start code first: the rest of the unit before it
};

// A unit that begins with a start code and a valid NAL header is taken as bare Annex B bytes
// (the frame head never does: its first words are the channel and 1); any other unit of at
// least 16 bytes is a frame head and its payload.
h264_unit_t split_h264_unit(const uint8_t* data, size_t length);

}  // namespace kx
