#pragma once
// A scripted raw TCP server for the transport's framing cases: it reads each HTTP request (head
// and Content-Length body) and answers it with the next script, step by step: bytes (optionally
// one at a time), a pause, a close, or a stall (it keeps the connection and says nothing more).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx::sim {

struct raw_step_t {
    enum kind_t { send, pause, close, stall } kind = send;
    std::string bytes;                  // send
    std::chrono::milliseconds wait{0};  // pause
    bool dribble = false;               // send: one byte per write
};
using raw_script_t = std::vector<raw_step_t>;

raw_step_t raw_send(std::string bytes, bool dribble = false);
raw_step_t raw_pause(std::chrono::milliseconds wait);
raw_step_t raw_close();
raw_step_t raw_stall();

// A whole "200 OK" HTTP reply around body (with its Content-Length unless length is given: a
// negative length leaves the header out).
std::string raw_http_reply(const std::string& body, long length = -2,
                           const std::string& status = "200 OK",
                           const std::string& extra_headers = "");
// A SOAP 1.2 envelope whose Body holds `inner`.
std::string raw_soap_envelope(const std::string& inner);

class raw_http_sim_t {
public:
    explicit raw_http_sim_t(const std::string& host = "127.0.0.1");
    ~raw_http_sim_t();
    raw_http_sim_t(const raw_http_sim_t&) = delete;
    raw_http_sim_t& operator=(const raw_http_sim_t&) = delete;

    uint16_t port() const;
    // Queues the answer of the next request not yet answered (scripts are used in order; a
    // request with no script left is answered by closing its connection).
    void push(raw_script_t script);
    std::vector<std::string> requests() const;
    size_t connections() const;
    bool wait_requests(size_t n, std::chrono::milliseconds bound) const;
    bool wait_closed(size_t n, std::chrono::milliseconds bound) const;

private:
    struct impl;
    std::shared_ptr<impl> impl_;
};

}  // namespace kx::sim
