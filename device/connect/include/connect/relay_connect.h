#pragma once
// The relay way (ct 3). The client connects to a relay server and sends it the same device login
// that a direct connection carries. The relay answers with the device's own login answer (the
// connection then leads to the device and becomes the session's socket, already logged in) or
// with a redirect to one or two other relay addresses, which are then tried in turn, each with
// a fresh connection and a fresh login request.
//
// Besides the plain exchange the way guards against relays that misbehave: every relay address
// is tried at most once per attempt and at most relay_redirect_limit redirect targets are
// followed (a loop A -> B -> A ends), the exchange after the TCP connect is bounded by
// timing().relay_login_timeout_ms, and answers that do not fit the 512-byte answer buffer are
// refused without reading them.
#include <cstdint>
#include <string>

#include "connect/guarded_connect.h"
#include "connect/sock_info.h"
#include "protocol/auth_info.h"
#include "runtime/active_object.h"
#include "runtime/timer.h"

struct relay_connect_tag;
using relay_connect_manager = guarded_connect_tt<relay_connect_tag>;

// Converts the three words of a 12-byte header between host order and big-endian in place.
void net_header_swap(uint32_t header[3]);

// Writes the device login request (12-byte header {0x60D, length, 0} in network order and the
// "Authentication" text) into out, zeroed first. Returns the bytes to send, or 0 when the
// account cannot be signed or the request does not fit.
size_t kx_login_request(const auth_info_t& login, char* out, size_t out_size);

class relay_target_queue_t;

class relay_connect_t : public bas::active_object_tt<relay_connect_t> {
public:
    static constexpr int buffer_size = 512;

    relay_connect_t();
    ~relay_connect_t();

    // Connects to the relay at host:port with a copy of login (when given) and reports once to
    // done: (0, socket, 3, 0, answer text) or (error, empty socket, 3, 0, null).
    void start(const char* host, uint16_t port, way_callback_t done, const auth_info_t* login);

    // The 172-byte answer used when a relay answers with an empty body.
    static const char* default_answer();

    void on_clean();

private:
    void connect_to(const std::string& host, uint16_t port);
    void i_on_connect(uint64_t gen, int err, socket_r sock);
    void i_on_send(uint64_t gen, retained<socket_r> sock, unsigned err, unsigned bytes);
    void i_on_recv_header(uint64_t gen, retained<socket_r> sock, unsigned err, unsigned bytes);
    void i_on_recv_body(uint64_t gen, retained<socket_r> sock, unsigned err, unsigned bytes);
    void i_on_exchange_timeout(uint64_t gen, retained<socket_r> sock);
    // Decides on a complete answer text: success, redirect or failure.
    void i_handle_answer(const retained<socket_r>& sock);
    // Ends the current connection with error e: the next queued target, or the way's failure.
    void fail(int e, const retained<socket_r>& sock);
    bool try_next();
    void report(int err, socket_r sock, const char* reply);
    void stop_exchange_timer();

    auth_info_t login_;
    uint32_t header_[3] = {0, 0, 0};
    char answer_[buffer_size] = {};
    char request_[buffer_size] = {};
    relay_target_queue_t* targets_;
    way_callback_t done_;
    bool reported_ = false;
    bool timed_out_ = false;
    uint64_t gen_ = 0;  // current connection; stale completions are ignored
    timer_r exchange_timer_;
};
