// acceptor_t: listening, the accept loop and the delivery of accepted sockets.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "acceptor_impl.h"
#include "net_lookup.h"
#include "runtime/io_service_pool.h"
#include "socket_impl.h"

namespace {

constexpr int listen_backlog = 128;

}  // namespace

acceptor_t::acceptor_t() : pending_(bio_new) {}

acceptor_t::~acceptor_t() {
    if (pending_.valid()) pending_.reset();
}

void acceptor_t::on_open() {
    acceptor_ = std::make_unique<net_asio::ip::tcp::acceptor>(shared_io_service());
}

void acceptor_t::on_close() {
    stop();
    acceptor_.reset();
}

bool acceptor_t::start(const char* address, unsigned short port) {
    if (port == 0) return false;
    net_asio::ip::tcp::endpoint endpoint(net_asio::ip::address_v4::any(), port);
    if (address) {
        char service[20] = {};
        std::snprintf(service, sizeof service, "%u", static_cast<unsigned int>(port));
        net_lookup_query_t query;
        query.host = address;
        query.service = service;
        query.family = AF_UNSPEC;
        query.socktype = SOCK_STREAM;
        query.flags = AI_ADDRCONFIG;
        auto answer = net_lookup_first(query);
        if (!answer) return false;
        endpoint = {answer->address, answer->port};
    }
    if (!acceptor_ || !pending_.valid()) return false;  // not opened, or no socket to accept into
    net_error_code ec;
    acceptor_->open(endpoint.protocol(), ec);
    if (ec) return false;
    acceptor_->set_option(net_asio::socket_base::reuse_address(false), ec);
    if (ec) return false;
    acceptor_->bind(endpoint, ec);
    if (ec) return false;
    acceptor_->listen(listen_backlog, ec);
    if (ec) return false;
    accept_next();
    return true;
}

void acceptor_t::accept_next() {
    auto* socket = static_cast<socket_t*>(pending_.get());
    acceptor_->async_accept(
        socket->get_socket(),
        net_on_strand(get_strand(), [self = retained<acceptor_t*>(this)](const net_error_code& ec) {
            self->i_handle_accept(ec);
        }));
}

void acceptor_t::i_handle_accept(const net_error_code& ec) {
    if (ec) return;  // cancelled by stop or close, or a failure: the loop ends either way
    if (hook_.valid()) {
        // The delivery carries its own reference on the socket, so the socket is alive when a
        // hook posted to its own strand runs, after the acceptor has let go of it below.
        bas::callback<void()> delivery(
            [hook = hook_, socket = retained<socket_r>(pending_)] { hook.i_call(socket.get()); });
        delivery.call(hook_.strand());
    }
    if (pending_.valid()) pending_.reset();
    pending_ = socket_r(bio_new);
    if (!acceptor_ || !acceptor_->is_open() || !pending_.valid()) return;
    accept_next();
}

void acceptor_t::stop() {
    if (!acceptor_) return;
    net_error_code ignored;
    acceptor_->cancel(ignored);
    acceptor_->close(ignored);
}

callback_m* acceptor_t::hook_on_accept(const bas::callback<void(socket_r)>& hook) {
    hook_ = hook;
    return hook_.get();
}
