#pragma once
// Turns one received stream message into a PROTO_FRAME_DATA_. A version-2 message (reply id not
// 0) carries the device's frame information at the start of its body; a version-1 message
// carries the payload alone, so the information is made here and put in front of a copy.
#include <cstdint>

#include "protocol/commands/frame_data.h"
#include "runtime/buffer.h"
#include "runtime/retained.h"

// The first contiguous run of a received body (null and 0 without a body).
struct body_run_t {
    char* data = nullptr;
    int length = 0;
};
body_run_t first_run(const retained<buffer*>& body);

// The block a stream makes its version-1 frames in, kept from frame to frame: each frame lives
// only during its callbacks, so one block serves them all without an allocation per frame. It
// grows to the largest frame and shrinks again when frames get much smaller.
class frame_scratch_t {
public:
    frame_scratch_t() = default;
    ~frame_scratch_t();
    frame_scratch_t(const frame_scratch_t&) = delete;
    frame_scratch_t& operator=(const frame_scratch_t&) = delete;

    // At least size bytes (their contents undefined), or null without memory.
    char* reserve(uint32_t size);

private:
    char* data_ = nullptr;
    uint32_t capacity_ = 0;
};

class stream_frame_t {
public:
    stream_frame_t() = default;
    stream_frame_t(const stream_frame_t&) = delete;
    stream_frame_t& operator=(const stream_frame_t&) = delete;

    // The body begins with the device's 16 bytes of frame information: the frame points into it
    // (no copy). False for a body shorter than the information (nothing is set).
    bool from_device(body_run_t body);
    // The information is made here: 16 + payload bytes of scratch hold it and a copy of the
    // payload. False without memory.
    bool with_local_info(uint16_t channel, uint16_t info_word, uint16_t stream_type,
                         uint16_t frame_type, body_run_t payload, frame_scratch_t& scratch);

    PROTO_FRAME_DATA_ frame{};
};

// The system clock in milliseconds (the time stamp of locally made information).
uint64_t stream_clock_ms();
