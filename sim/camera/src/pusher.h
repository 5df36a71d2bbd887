#pragma once
// Pushes the messages of one stream (live video, audio, playback) to a connection, at a set
// rate or back to back. Runs on the camera's I/O thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/connection.h"

namespace kx::sim {

class camera_connection_t;

struct push_message_t {
    header_t header;
    std::string body;
};

// Messages of frame number i (a key frame may come in several pieces); empty: the stream ends.
using frame_source_t = std::function<std::vector<push_message_t>(size_t frame)>;
// Appends the wire bytes of frame number i, one message, to `out` (the same bytes the source
// would send for it).
using frame_writer_t = std::function<void(size_t frame, std::string& out)>;

struct push_pace_t {
    int fps = 25;             // frames per second; 0: back to back
    size_t max_messages = 0;  // 0: no limit
    size_t close_after = 0;   // close the connection after this many messages (0: never)
};

class pusher_t : public std::enable_shared_from_this<pusher_t> {
public:
    pusher_t(std::weak_ptr<camera_connection_t> connection, frame_source_t source,
             push_pace_t pace);
    void start();
    void stop();
    void pause(bool paused);
    // What asking for a key frame does (live video sources); without one it does nothing.
    void set_key_request(std::function<void(size_t next_frame)> request) {
        key_request_ = std::move(request);
    }
    // Back to back, frames from `writer` go out a few to a write (the source serves paced
    // sending). Only for sources of one message per frame and no close_after.
    void set_frame_writer(frame_writer_t writer) { writer_ = std::move(writer); }
    void request_key() {
        if (key_request_) key_request_(next_frame_);
    }
    // Calls fn once, right after the stream's message number `messages` went out (a device that
    // answers its open after it started streaming). fn may stop the stream.
    void call_after(size_t messages, std::function<void()> fn) {
        after_messages_ = messages;
        after_ = std::move(fn);
    }
    bool running() const { return running_; }
    size_t sent() const { return sent_; }
    // The code that opened the stream: the connection counts its messages under it.
    void count_as(uint16_t code) { counted_as_ = code; }

private:
    void tick();
    void pump();
    // Sends frame next_frame_; false when the stream has ended.
    bool send_one_frame(bool with_done);
    // Sends the next few frames from writer_ in one write; false when the stream has ended.
    bool send_batch();

    std::weak_ptr<camera_connection_t> connection_;
    frame_source_t source_;
    frame_writer_t writer_;
    std::function<void(size_t)> key_request_;
    push_pace_t pace_;
    std::unique_ptr<asio::steady_timer> timer_;
    std::chrono::steady_clock::time_point next_at_;
    size_t next_frame_ = 0;
    size_t batch_hint_ = 0;
    size_t sent_ = 0;
    uint16_t counted_as_ = 0;
    size_t after_messages_ = 0;
    std::function<void()> after_;
    int in_flight_ = 0;
    bool running_ = false;
    bool paused_ = false;
};

}  // namespace kx::sim
