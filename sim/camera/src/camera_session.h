#pragma once
// One accepted connection of the simulated camera: the login stage, then framed commands
// dispatched through the camera's handler table. Runs on the camera's I/O thread only.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pusher.h"
#include "sim/camera_sim.h"
#include "sim/connection.h"

namespace kx::sim {

class camera_core_t;

class camera_connection_t final : public connection_t, public camera_session_t {
public:
    camera_connection_t(tcp::socket socket, int id, camera_core_t& core);

    // camera_session_t
    int id() const override { return connection_t::id(); }
    int version() const override { return parser_.version(); }
    const camera_config_t& config() const override { return *config_; }
    void reply(const received_frame_t& request, uint32_t status, std::string body) override;
    void send(header_t header, std::string body, fault_t fault = fault_t::none) override;
    void send_raw(std::string bytes) override;
    void close() override { connection_t::close(); }

    bool logged_in() const { return logged_in_; }
    camera_core_t& core() { return core_; }
    void inject(fault_t fault);
    void set_silent(bool silent);
    bool silent() const { return silent_; }

    // Streams this connection pushes, by the code that opened them and a key (stream_key).
    void start_stream(uint16_t code, uint32_t key, std::shared_ptr<pusher_t> pusher);
    // Stops the stream of this code with this key (version 2: reply id; version 1: channel).
    void stop_stream(uint16_t code, uint32_t key);
    // Stops every stream of this code.
    void stop_streams(uint16_t code);
    // The stream of this code with this key (version 2), or every one of the code (version 1),
    // goes on pushing apart from the streams a later open starts, until the connection closes.
    void keep_streams(uint16_t code, std::optional<uint32_t> key);
    // Asks every stream of this code for a key frame next.
    void request_key_frames(uint16_t code);
    // Streams of this code that push now.
    size_t running_streams(uint16_t code) const;
    // A pusher of a stream of this code sent n messages.
    void note_pushed(uint16_t code, size_t n);
    // Answers the held requests of this code (see answer_t::held); returns how many.
    size_t release_held(uint16_t code);
    size_t held_count(uint16_t code) const;
    size_t delayed_count(uint16_t code) const;
    // The key of a stream: the reply id in version 2, the channel in version 1.
    uint32_t stream_key(const received_frame_t& request, int channel) const {
        return version() == 2 ? request.header.reply_id : static_cast<uint32_t>(channel);
    }
    // Keeps this heartbeat to be answered later and gives back the one kept before it, if any.
    std::optional<received_frame_t> defer_heartbeat(const received_frame_t& heartbeat) {
        return std::exchange(deferred_heartbeat_, heartbeat);
    }
    // A scripted answer for this code, or null.
    const answer_t* scripted(uint16_t code) const;
    // Answers a request: with the scripted answer of its code when there is one (status, body,
    // fault, silence), else status 0 and `body`. Returns the status sent, or nullopt when the
    // script kept silent.
    std::optional<uint32_t> answer(const received_frame_t& request, std::string body);
    // Reply id of the latest live-video request (for faults that mimic its frames).
    uint32_t video_reply_id() const { return video_reply_id_; }
    void set_video_reply_id(uint32_t id) { video_reply_id_ = id; }
    // Frames the connection sends go through here (pushers use it with a completion).
    void send_frame(header_t header, std::string body, std::function<void()> done = {});
    // Bytes already framed, with a completion (pushers that write frames in batches).
    void send_raw_then(std::string bytes, std::function<void()> done);

protected:
    void on_bytes(std::string_view data, uint64_t read_seq) override;
    void on_closed() override;

private:
    void handle_login(const received_frame_t& frame);
    void answer_login();
    void dispatch(const received_frame_t& frame);
    // Wire bytes of a frame shaped by a fault, and how to write them.
    std::string shape_fault(fault_t fault, header_t header, std::string body, write_shape_t& shape);

    camera_core_t& core_;
    std::shared_ptr<const camera_config_t> config_;
    frame_parser_t parser_;
    bool logged_in_ = false;
    bool login_held_ = false;  // hold_login: the answer waits for release_held(code::login)
    bool silent_ = false;
    std::map<std::pair<uint16_t, uint32_t>, std::shared_ptr<pusher_t>> streams_;
    // Streams whose stop was answered and which push on (keep_streams), by their code.
    std::vector<std::pair<uint16_t, std::shared_ptr<pusher_t>>> kept_;
    // Serves the frames that waited behind a blocking held request, up to the next one.
    void serve_waiting();

    struct held_t {
        received_frame_t frame;
        bool blocks = false;  // kept by a script with blocks_later
    };
    std::vector<held_t> held_;  // requests kept by a held script, in arrival order
    // Serves a request whose script delays it, once its delay has passed.
    void serve_later(const received_frame_t& frame, std::chrono::milliseconds delay);
    // Requests waiting for their delay, by code.
    std::map<uint16_t, size_t> delayed_;
    // Frames received while a blocking request was held, in arrival order.
    std::deque<received_frame_t> waiting_;
    uint32_t video_reply_id_ = 0;
    uint32_t last_info_reply_id_ = 0;
    std::optional<received_frame_t> deferred_heartbeat_;  // heartbeat_reply_t::after_next
};

// Handlers receive the session interface; inside the camera it is always a connection.
inline camera_connection_t& as_connection(camera_session_t& s) {
    return static_cast<camera_connection_t&>(s);
}
// The handler of commands whose answer has no body (status 0 unless scripted).
inline void answer_without_body(camera_session_t& s, const received_frame_t& f) {
    as_connection(s).answer(f, {});
}

}  // namespace kx::sim
