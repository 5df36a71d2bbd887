#pragma once
// Helpers for the stream command tests: a thread-safe log of delivered frames with bounded
// waits, and the request bodies the device should see.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../connect/way_results.h"
#include "protocol/commands/frame_data.h"
#include "protocol/port_command.h"

namespace kx::test {

// One delivered frame, copied out of the callback.
struct seen_frame_t {
    bool present = false;  // false: the callback got no frame (a failure notice)
    bool end = false;      // playback's end flag
    int status = 0;
    PROTO_FRAME_DATA_ head{};
    std::string bytes;  // what data pointed at (frame information and payload)

    // The payload's first four bytes as a little-endian number (the simulator's frame index).
    uint32_t index() const {
        uint32_t v = 0;
        if (bytes.size() >= k_frame_info_size + 4)
            std::memcpy(&v, bytes.data() + k_frame_info_size, 4);
        return v;
    }
};

class frame_log_t {
public:
    void add(bool end, PROTO_FRAME_DATA_* f, int status) {
        seen_frame_t s;
        s.end = end;
        s.status = status;
        if (f) {
            s.present = true;
            s.head = *f;
            if (f->data && f->length) s.bytes.assign(static_cast<const char*>(f->data), f->length);
        }
        // Notified under the lock: a waiter that sees the frame may destroy this record at once.
        std::lock_guard<std::mutex> lk(m_);
        frames_.push_back(std::move(s));
        cv_.notify_all();
    }
    size_t size() const {
        std::lock_guard<std::mutex> lk(m_);
        return frames_.size();
    }
    std::vector<seen_frame_t> frames() const {
        std::lock_guard<std::mutex> lk(m_);
        return frames_;
    }
    bool wait_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] { return frames_.size() >= n; });
    }
    // Waits for a delivery without a frame (a failure notice).
    bool wait_notice(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] {
            for (const auto& f : frames_)
                if (!f.present) return true;
            return false;
        });
    }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<seen_frame_t> frames_;
};

// The text of a request body as the device side writes it (declaration, one element per line).
inline std::string message_text(const std::vector<std::pair<std::string, std::string>>& children) {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n";
    for (const auto& [name, value] : children)
        s += "    <" + name + ">" + value + "</" + name + ">\n";
    s += "</Message>\n";
    s.push_back('\0');
    return s;
}

// True when every command has gone (the session, the ports and the callers let go of them).
inline bool no_command_left() {
    return eventually([] { return type_counter_t<net::net_port_command_t>::count() == 0; });
}

}  // namespace kx::test
