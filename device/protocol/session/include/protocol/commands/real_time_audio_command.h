#pragma once
// Live audio of one channel (0x201; follow-ups 0x202 frame, 0x203 close). User streams' requests
// go to the session (pu_proxy_t::do_rta_request); the one shared stream per channel and session
// is a working command whose answers and frames the port hands to pu_proxy_t::on_rta_response
// (roles and threads: fan_out_stream.h).
#include <atomic>
#include <cstdint>

#include "protocol/commands/fan_out_stream.h"

struct PROTO_OPEN_RTA_REQ_ {
    uint32_t channel;
};

struct PROTO_OPEN_RTA_RESP_ {
    uint32_t channel;
    int32_t audio_type;
    int32_t sample_rate;
    int32_t audio_channels;
};

enum rta_state_t : int {
    rta_opening = 0,
    rta_open = 1,
    rta_closing = 2,
};

inline constexpr uint32_t k_code_open_audio = 0x201;
inline constexpr uint32_t k_code_audio_frame = 0x202;
inline constexpr uint32_t k_code_close_audio = 0x203;

class real_time_audio_command_t : public fan_out_stream_tt<real_time_audio_command_t> {
public:
    using reply_callback_t = bas::callback<void(PROTO_OPEN_RTA_RESP_, int)>;
    using status_callback_t = bas::callback<void(unsigned int)>;

    // A new user stream (one reference): code 0x201 with Message{Channel}, state 0, running.
    static real_time_audio_command_t* create(const PROTO_OPEN_RTA_REQ_* request,
                                             reply_callback_t reply, frame_callback_t frames);
    ~real_time_audio_command_t() override;

    // --- on the session strand -----------------------------------------------------------
    // Shared stream: runs while a user stream runs; the last one out sends 0x203. A stream the
    // device closed while it stayed on its port sends 0x201 again when a user stream restarts.
    void update_running();
    // Shared stream: hands the open result to a user stream that has none yet.
    void deliver_answer(real_time_audio_command_t* user);
    void on_response(net::net_port_header_t header, retained<buffer*> body);

    // --- stream operations (any thread) ---------------------------------------------------
    // Running; a user stream asks the session (0x201 to its own request), a shared one sends
    // nothing.
    void start();
    // Not running, close callback stored; see the helpers' rta_close.
    void close_stream(status_callback_t done);

    // User stream: it has ended (its caller closed it): a stop still waiting hears 0x40900104 at
    // once instead of waiting out its limit. Any thread.
    void end_waiting_calls();

    reply_callback_t take_reply() { return take_slot(lock_, reply_); }
    status_callback_t take_close_callback() { return take_slot(lock_, close_done_); }

    std::atomic<int> state{rta_opening};
    uint32_t channel = 0;
    // User stream: its open result has been delivered.
    std::atomic<bool> answered{false};

private:
    void answer_user(real_time_audio_command_t* user, const PROTO_OPEN_RTA_RESP_& answer,
                     int status);
    void frame_pass(const net::net_port_header_t& header, const retained<buffer*>& body);
    void error_pass(uint32_t status);

    reply_callback_t reply_;
    status_callback_t close_done_;
};

// Reads a 0x201 answer body (all zero for a missing or broken body).
PROTO_OPEN_RTA_RESP_ parse_rta_answer(const retained<buffer*>& body);

// The audio frame type that the length tells: 5 for 176 or 336 bytes, else 6.
uint16_t audio_frame_type(uint32_t length);
