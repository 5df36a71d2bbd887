#pragma once
// The login handshake of one login attempt. The connection manager hands it a record for every
// way that has an outcome; for each socket it sends the device login (code 0x60D with the
// "Authentication" XML), reads the answer, picks protocol version 1 or 2 from its "Ver" element
// and asks the connect policy whether the outcome reaches the session, and whether it is final
// (is_auth cleared). Relay sockets arrive already logged in, with the device's answer.
//
// Records are handled one at a time, in arrival order. All of the handshake's work runs on its
// own strand, which its sockets share, so the reply time-out never races a reply.
#include <cstdint>
#include <deque>
#include <memory>

#include "connect/connect_manager.h"
#include "connect/connect_policy.h"
#include "connect/sock_info.h"
#include "protocol/auth_info.h"
#include "runtime/active_object.h"
#include "runtime/timer.h"

class authenticate_t : public bas::active_object_tt<authenticate_t> {
public:
    static constexpr int buffer_size = 512;

    authenticate_t();
    ~authenticate_t();

    // Filled by the session's login set-up before start. The handshake owns manager and policy.
    auth_info_t login;
    connect_manager_t* manager = nullptr;
    int manager_kind = 1;
    connect_policy_t* policy = nullptr;
    int way_count = 0;
    int is_auth = 1;

    // Asks the manager for sockets by every allowed way; outcomes go to done as
    // (error, socket, protocol version, is_auth, ct).
    void start(const authenticate::auth_callback_t& done);

    // The answer body assumed when a device answers with an empty body (147 characters).
    static const char* default_reply();

private:
    using record_ptr = std::shared_ptr<authenticate::kx_sock_info_t>;

    void i_on_connect(record_ptr rec);
    void i_handle_current();
    void i_send_login();
    void i_on_send(uint64_t seq, unsigned err);
    void i_on_recv_header(uint64_t seq, unsigned err);
    void i_on_recv_body(uint64_t seq, unsigned err);
    void i_do_timeout(uint64_t seq);
    void i_report_body();
    void i_fail(int code);
    void i_next();
    void close_current_socket();
    template <class M>
    bas::callback<void(unsigned, unsigned)> completion(M member);

    std::deque<record_ptr> queue_;
    record_ptr current_;
    uint64_t seq_ = 0;  // the record being handled; completions of earlier ones are stale
    uint32_t header_[3] = {0, 0, 0};
    char recv_buf_[buffer_size] = {};
    char send_buf_[buffer_size] = {};
    int received_ = 0;
    timer_r timer_;
    bool body_done_ = false;
};
