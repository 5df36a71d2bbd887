#pragma once
// Live video of one channel (0x101; follow-ups 0x102 frame, 0x103 close, 0x104 stream request).
//
// One class, two roles. A user stream is what a caller holds: it never reaches a port; its
// requests go to the session (do_request_ is bound to pu_proxy_t::do_rtv_request), which decides
// what the device sees. A shared stream is what the device sees: one per key (channel, stream
// type, video type) and session, a working command of the session; the port hands it the
// answers and frames of its stream and it fans them out to its running user streams.
//
// Threads: the shared stream's fields and the user-stream lists are touched only on the session
// strand. A caller's thread writes a user stream's flags (atomics) and callbacks (under the
// command's lock) before it posts the request through do_request_; the post orders them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "protocol/commands/frame_data.h"
#include "protocol/commands/stream_frame.h"
#include "protocol/port_command.h"
#include "runtime/callback.h"

// The stream key.
struct PROTO_OPEN_RTV_REQ_ {
    uint32_t channel;
    uint32_t stream_type;
    uint32_t video_type;
};

// The device's answer to 0x101.
struct PROTO_OPEN_RTV_RESP_ {
    int32_t channel;
    int32_t encoding;
    int32_t width;
    int32_t height;
    int32_t fps;
    int32_t gop;
};

// What a stream asked last (request kind).
enum rtv_request_kind_t : int {
    rtv_kind_start = 0,    // an open (start) is outstanding
    rtv_kind_done = 1,     // answered, or a stream request handed on
    rtv_kind_request = 2,  // 0x104 sent
    rtv_kind_close = 3,    // 0x103 sent
};

class real_time_video_command_t : public net::net_port_command_t {
public:
    using reply_callback_t = bas::callback<void(PROTO_OPEN_RTV_RESP_, int)>;
    using frame_callback_t = bas::callback<void(PROTO_FRAME_DATA_*, int)>;
    using status_callback_t = bas::callback<void(unsigned int)>;

    // A new stream (one reference) for key, with its callbacks, its 0x101 header and body.
    static real_time_video_command_t* create(PROTO_OPEN_RTV_REQ_ key, reply_callback_t reply,
                                             frame_callback_t frames);
    ~real_time_video_command_t() override;

    // --- on the session strand -----------------------------------------------------------
    // User stream: leaves its shared stream (the last one out detaches it) and joins `shared`
    // (none: stays alone).
    void attach_to(real_time_video_command_t* shared);
    // Shared stream: runs while any user stream runs; the last stop sends 0x103. A stream
    // that the device closed (0x103 sent, or a failed open) while it stayed on its port sends
    // its 0x101 again when a user stream starts it.
    void update_running();
    // Shared stream: hands its answer (status, or the cached answer) to a user stream whose
    // start waits for one; nothing while no answer has come.
    void deliver_answer(real_time_video_command_t* user);
    // Shared stream: the port's messages (answers, frames, failures).
    void on_response(net::net_port_header_t header, retained<buffer*> body);

    // --- stream operations (any thread) ---------------------------------------------------
    // A start: the reply callback waits for this start's answer; running, kind 0. A user
    // stream sends its 0x101 to the session; a shared stream sends nothing (see update_running).
    void start(reply_callback_t reply);
    // 0x104 with Message{Channel, StreamType}; the callback gets the result.
    void send_stream_request(status_callback_t done);
    // 0x103: not running, cached answer dropped; the callback gets the result.
    void close_stream(status_callback_t done);

    // The session linked the stream (ok) or refused it (the session was closing).
    void mark_linked(bool ok);
    // Waits at most ms for the link; true when the stream is linked.
    bool wait_linked(int64_t ms);

    // Callbacks, read and written under the command's lock.
    reply_callback_t take_reply();
    frame_callback_t frame_callback() const;
    status_callback_t take_stream_request_callback();
    status_callback_t take_close_callback();
    void set_close_callback(status_callback_t cb);
    void set_stream_request_callback(status_callback_t cb);

    // Fields (see the roles above).
    std::atomic<int> request_kind{rtv_kind_start};
    PROTO_OPEN_RTV_REQ_ key{};
    std::atomic<bool> running{false};
    std::atomic<int> open_status{0};
    // User stream: a start waits for its answer. Set by every start, cleared by the answer,
    // so each start is answered exactly once.
    std::atomic<bool> start_pending{false};
    // Shared stream: the device closed its stream (0x103 sent or a failed open) while it stayed
    // on its port; the next start sends 0x101 again.
    bool device_closed = false;
    retained<buffer*> cached_answer;
    retained<real_time_video_command_t*> shared_link;
    std::vector<real_time_video_command_t*> user_streams;

    // True for a shared stream (set by the session when it makes one).
    bool shared_role = false;
    // User stream: the session has let go of it (its link reference is given back once).
    std::atomic<bool> unlinked{false};
    // Shared stream: a successful answer has come (with or without a body) and is cached.
    bool answer_ready = false;

private:
    void answer_pass(uint32_t status, retained<buffer*> body);
    void frame_pass(const net::net_port_header_t& header, const retained<buffer*>& body);
    void error_pass(uint32_t status);
    void answer_user(real_time_video_command_t* user, const PROTO_OPEN_RTV_RESP_& answer,
                     int status);
    void resend_open();
    bool any_user_running() const;

    reply_callback_t reply_;
    frame_callback_t frames_;
    status_callback_t stream_request_done_;
    status_callback_t close_done_;
    frame_scratch_t scratch_;  // version-1 frames are made here

    std::mutex link_lock_;
    std::condition_variable link_changed_;
    int link_state_ = 0;  // 0 waiting, 1 linked, 2 refused
};

// Reads a 0x101 answer body (all zero for a missing or broken body).
PROTO_OPEN_RTV_RESP_ parse_rtv_answer(const retained<buffer*>& body);
