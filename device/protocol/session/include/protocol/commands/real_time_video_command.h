#pragma once
// Live video of one channel (0x101; follow-ups 0x102 frame, 0x103 close, 0x104 stream request).
// A user stream's requests go to the session (pu_proxy_t::do_rtv_request), which decides what
// the device sees; the shared stream of a key (channel, stream type, video type) is a working
// command of the session whose answers and frames the port hands to pu_proxy_t::on_rtv_response
// (roles and threads: fan_out_stream.h).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "protocol/commands/fan_out_stream.h"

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

class real_time_video_command_t : public fan_out_stream_tt<real_time_video_command_t> {
public:
    using reply_callback_t = bas::callback<void(PROTO_OPEN_RTV_RESP_, int)>;
    using status_callback_t = bas::callback<void(unsigned int)>;

    // A new stream (one reference) for key, with its callbacks, its 0x101 header and body.
    static real_time_video_command_t* create(PROTO_OPEN_RTV_REQ_ key, reply_callback_t reply,
                                             frame_callback_t frames);
    ~real_time_video_command_t() override;

    // --- on the session strand -----------------------------------------------------------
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

    // User stream: it has ended (its caller closed it, or the session let go of it): a start, a
    // stop or a stream request still waiting for its answer hears 0x40900104 at once instead of
    // waiting out its limit. Any thread; each waiting call is answered once.
    void end_waiting_calls();

    // The session linked the stream (ok) or refused it (the session was closing).
    void mark_linked(bool ok);
    // Waits at most ms for the link; true when the stream is linked.
    bool wait_linked(int64_t ms);

    // Callbacks, read and written under the command's lock.
    reply_callback_t take_reply() { return take_slot(lock_, reply_); }
    status_callback_t take_stream_request_callback() {
        return take_slot(lock_, stream_request_done_);
    }
    status_callback_t take_close_callback() { return take_slot(lock_, close_done_); }

    std::atomic<int> request_kind{rtv_kind_start};
    PROTO_OPEN_RTV_REQ_ key{};
    // User stream: a start waits for its answer. Set by every start, cleared by the answer,
    // so each start is answered exactly once.
    std::atomic<bool> start_pending{false};

private:
    void answer_pass(uint32_t status, retained<buffer*> body);
    void frame_pass(const net::net_port_header_t& header, const retained<buffer*>& body);
    void error_pass(uint32_t status);
    void answer_user(real_time_video_command_t* user, const PROTO_OPEN_RTV_RESP_& answer,
                     int status);
    void resend_open();

    reply_callback_t reply_;
    status_callback_t stream_request_done_;
    status_callback_t close_done_;

    std::mutex link_lock_;
    std::condition_variable link_changed_;
    int link_state_ = 0;  // 0 waiting, 1 linked, 2 refused
};

// Reads a 0x101 answer body (all zero for a missing or broken body).
PROTO_OPEN_RTV_RESP_ parse_rtv_answer(const retained<buffer*>& body);
