/*
 * Turns message bodies into stream frames, either by reading the info at the head of a device body
 * or by writing local info ahead of a bare payload. A frame does not own its data: from_device
 * points it into the body, with_local_info into the scratch block, which a later reserve may free
 * or hand out again.
 */
#include "protocol/commands/stream_frame.h"

#include <cstring>

#include "runtime/memory.h"
#include "runtime/timer.h"

body_run_t first_run(const retained<buffer*>& body) {
    body_run_t run;
    buffer* b = body.get();
    if (!b || b->total <= 0 || !b->first) return run;
    buffer_iterator it(b, 0);
    it.segment(&run.data, &run.length);
    if (!run.data) run.length = 0;
    return run;
}

frame_scratch_t::~frame_scratch_t() {
    if (data_) mem_free(data_);
}

char* frame_scratch_t::reserve(uint32_t size) {
    // Frames far smaller than the block give the memory of one large frame back.
    const bool too_small = size > capacity_;
    // With 100000 bytes held, a request for 20000 replaces the block (100000 > 80000), while one
    // for 30000 keeps it.
    const bool too_large = capacity_ > 4 * static_cast<uint64_t>(size) && capacity_ > 65536;
    if (too_small || too_large) {
        if (data_) mem_free(data_);
        // Zeroed before allocating, so after a failure the next nonzero request counts as too
        // small and tries again.
        capacity_ = 0;
        data_ = static_cast<char*>(mem_alloc(size));
        if (!data_) return nullptr;
        capacity_ = size;
    }
    return data_;
}

bool stream_frame_t::from_device(body_run_t body) {
    if (!body.data || body.length < static_cast<int>(k_frame_info_size)) return false;
    std::memcpy(&frame, body.data, k_frame_info_size);
    // Replaces whatever the copy brought in; the length includes the info, because data starts at
    // the body's first byte.
    frame.length = static_cast<uint32_t>(body.length);
    frame.data = body.data;
    return true;
}

bool stream_frame_t::with_local_info(uint16_t channel, uint16_t info_word, uint16_t stream_type,
                                     uint16_t frame_type, body_run_t payload,
                                     frame_scratch_t& scratch) {
    // The port caps a body at 16 MiB, so the sum cannot wrap.
    const uint32_t payload_length = payload.data ? static_cast<uint32_t>(payload.length) : 0;
    const uint32_t total = payload_length + k_frame_info_size;
    char* block = scratch.reserve(total);
    if (!block) return false;
    frame.channel = channel;
    frame.info_word = info_word;
    frame.stream_type = stream_type;
    frame.frame_type = frame_type;
    frame.timestamp = stream_clock_ms();
    std::memcpy(block, &frame, k_frame_info_size);
    if (payload_length) std::memcpy(block + k_frame_info_size, payload.data, payload_length);
    frame.length = total;
    frame.data = block;
    return true;
}

uint64_t stream_clock_ms() {
    return static_cast<uint64_t>(times_r::get_sys_millseconds());
}
