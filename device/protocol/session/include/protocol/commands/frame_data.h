#pragma once
// One media frame as the stream commands hand it to their frame callbacks: the 16-byte frame
// information (channel, info word, stream type, frame type, time stamp), the length of what
// `data` points at, and `data`, which points at the frame information followed by the payload.
// A frame is valid only during the callback.
#include <cstdint>

#pragma pack(push, 1)
struct PROTO_FRAME_DATA_ {
    uint16_t channel;
    uint16_t info_word;  // 1 live video made here, 3 playback made here, 4 audio; else the device's
    uint16_t stream_type;
    uint16_t frame_type;
    uint64_t timestamp;  // milliseconds
    uint32_t length;     // 16 bytes of frame information plus the payload
    void* data;
};
#pragma pack(pop)

static_assert(sizeof(PROTO_FRAME_DATA_) == 20 + sizeof(void*));

// A stream operation on a stream that no session links (or links no more).
inline constexpr int k_stream_not_linked = 0x40900104;

// Size of the frame information at the start of every frame.
inline constexpr uint32_t k_frame_info_size = 16;
