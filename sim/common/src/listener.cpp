/*
 * Accepts TCP connections on one endpoint and hands each socket to a callback: the constructor
 * binds, start() stores the callback before arming the first accept, and each completion arms the
 * next until the acceptor is closed.
 */
#include "sim/listener.h"

namespace kx::sim {

listener_t::listener_t(io_thread_t& io, const std::string& host, uint16_t port)
    : io_(io), acceptor_(io.io()) {
    tcp::endpoint endpoint(loopback_address(host), port);
    io_.run_sync([&] {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        // Given port 0, the system picks one at bind, so the number is read back.
        port_ = acceptor_.local_endpoint().port();
    });
    host_ = endpoint.address().to_string();
}

void listener_t::start(on_accept_t on_accept) {
    on_accept_ = std::move(on_accept);
    io_.run_sync([this] { accept(); });
}

void listener_t::close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

void listener_t::accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (!acceptor_.is_open() || ec == asio::error::operation_aborted) return;
        if (!ec) on_accept_(std::move(socket));
        accept();
    });
}

}  // namespace kx::sim
