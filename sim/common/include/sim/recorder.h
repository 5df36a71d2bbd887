#pragma once
// A thread-safe log of everything a simulated peer received, for tests to inspect and to wait
// on. The peer's I/O thread appends; test threads read snapshots or block with a bound until a
// condition over the log holds (condition variable, no polling).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/wire.h"

namespace kx::sim {

using steady_clock_t = std::chrono::steady_clock;
using time_point_t = std::chrono::steady_clock::time_point;
using duration_t = std::chrono::steady_clock::duration;

struct received_frame_t {
    int connection = 0;  // connection number, from 1 in accept order
    int version = 0;     // 0 for a login frame (12-byte header), else the framing version 1 or 2
    header_t header;     // host order
    std::string body;
    time_point_t at;        // arrival of the frame's last byte (steady clock)
    uint64_t read_seq = 0;  // number of the socket read that completed the frame; frames written
                            // together usually share it
};

struct connection_event_t {
    int connection = 0;
    bool opened = false;  // true: accepted; false: closed (by either side)
    time_point_t at;
};

class frame_recorder_t {
public:
    using predicate_t = std::function<bool(const std::vector<received_frame_t>&)>;

    void record(received_frame_t frame);
    void record_open(int connection);
    void record_close(int connection);

    std::vector<received_frame_t> frames() const;
    // Frames whose code has these low 16 bits (login frames included for 0x60D).
    std::vector<received_frame_t> frames_of(uint16_t code) const;
    size_t count(uint16_t code) const;
    std::vector<connection_event_t> events() const;
    size_t opened() const;
    size_t closed() const;

    // Block until pred(frames) holds or the timeout passes; true when it held.
    bool wait_for(const predicate_t& pred, duration_t timeout) const;
    // Block until at least n frames with these low 16 bits have arrived.
    bool wait_count(uint16_t code, size_t n, duration_t timeout) const;
    // Block until at least n connections were accepted / have closed.
    bool wait_opened(size_t n, duration_t timeout) const;
    bool wait_closed(size_t n, duration_t timeout) const;

    void clear();

private:
    template <class F>
    bool wait_until_(F&& f, duration_t timeout) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<received_frame_t> frames_;
    std::vector<connection_event_t> events_;
};

}  // namespace kx::sim
