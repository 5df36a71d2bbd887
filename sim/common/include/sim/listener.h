#pragma once
// A listening socket on a loopback address, served on an io_thread_t: every accepted socket is
// handed to a callback on the I/O thread.
#include <functional>
#include <string>

#include "sim/connection.h"

namespace kx::sim {

class listener_t {
public:
    using on_accept_t = std::function<void(tcp::socket)>;
    // Binds and listens at once (port 0: any free port); throws std::invalid_argument for a
    // non-loopback host and boost::system::system_error when the port cannot be bound.
    listener_t(io_thread_t& io, const std::string& host, uint16_t port);

    uint16_t port() const { return port_; }
    std::string host() const { return host_; }
    // Starts accepting (call once).
    void start(on_accept_t on_accept);
    // Stops accepting; on the I/O thread.
    void close();

private:
    void accept();

    io_thread_t& io_;
    tcp::acceptor acceptor_;
    on_accept_t on_accept_;
    uint16_t port_ = 0;
    std::string host_;
};

}  // namespace kx::sim
