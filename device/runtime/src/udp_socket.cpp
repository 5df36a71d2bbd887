// udp_socket_t: opening (broadcast, plain, multicast), one datagram per send or receive, hooks.
#include <cerrno>
#include <string>

#include "net_target.h"
#include "runtime/io_service_pool.h"
#include "runtime/memory.h"
#include "udp_socket_impl.h"

namespace {

using udp = net_asio::ip::udp;

// The sender of a receive as fresh numeric text (mem_free'd by the receiver); empty when the
// address cannot be written.
char* sender_text(const udp::endpoint& sender) {
    net_error_code ec;
    std::string text = sender.address().to_string(ec);
    if (ec) text.clear();
    return mem_strdup(text.c_str());
}

// Sets a group membership option (join or leave) of the group's family: the "any" interface.
template <class Option>
net_error_code set_group_option(udp::socket& socket, const net_asio::ip::address& group) {
    net_error_code ec;
    if (group.is_v4()) {
        socket.set_option(Option(group.to_v4(), net_asio::ip::address_v4::any()), ec);
    } else {
        socket.set_option(Option(group.to_v6(), 0), ec);
    }
    return ec;
}

}  // namespace

std::unique_ptr<udp_socket_t::socket_type> udp_socket_t::make_bound(
    const net_asio::ip::address& address, unsigned short port, bool reuse) {
    auto socket = std::make_unique<socket_type>(shared_io_service());
    endpoint_type local(address, port);
    net_error_code ec;
    socket->open(local.protocol(), ec);
    // Reuse must be on before the bind to let another socket share the address and port.
    if (!ec && reuse) socket->set_option(net_asio::socket_base::reuse_address(true), ec);
    if (!ec) socket->bind(local, ec);
    if (ec) return nullptr;
    return socket;
}

void udp_socket_t::discard_socket() {
    if (!socket_) return;
    net_error_code ignored;
    socket_->close(ignored);
    socket_.reset();
}

bool udp_socket_t::set_broadcast(const char* address, unsigned int port) {
    discard_socket();
    auto local = net_parse_address(address);
    if (!local) return false;
    auto socket = make_bound(*local, static_cast<unsigned short>(port & 0xFFFF), false);
    if (!socket) return false;
    net_error_code ec;
    socket->set_option(net_asio::socket_base::broadcast(true), ec);
    if (ec) return false;
    socket_ = std::move(socket);
    return true;
}

bool udp_socket_t::join_multicast(const char* address, unsigned short port, const char* group) {
    discard_socket();
    auto local = net_parse_address(address);
    auto group_address = net_parse_address(group);
    if (!local || !group_address || local->is_v4() != group_address->is_v4()) return false;
    auto socket = make_bound(*local, port, true);
    if (!socket) return false;
    if (set_group_option<net_asio::ip::multicast::join_group>(*socket, *group_address)) {
        return false;
    }
    socket_ = std::move(socket);
    return true;
}

bool udp_socket_t::leave_multicast(const char* group) {
    if (!socket_) return false;
    auto group_address = net_parse_address(group);
    if (!group_address) return false;
    return !set_group_option<net_asio::ip::multicast::leave_group>(*socket_, *group_address);
}

void udp_socket_t::open_udp(const char* address, unsigned short port) {
    discard_socket();
    net_asio::ip::address local = net_asio::ip::address_v6::any();  // null: every address
    if (address) {
        auto parsed = net_parse_address(address);
        if (!parsed) return;
        local = *parsed;
    }
    socket_ = make_bound(local, port, true);
}

void udp_socket_t::close_udp() {
    if (!socket_) return;
    // Closing cancels a pending receive, whose completion may run on a worker at once and give
    // back the last reference, destroying the socket this call is still closing: the call keeps
    // the object alive until it is done.
    retained<udp_socket_t*> self(this);
    net_error_code ignored;
    socket_->close(ignored);
}

void udp_socket_t::report_send(const bas::callback<void(unsigned int, unsigned int)>& done,
                               int error) {
    if (done.valid()) {
        done(static_cast<unsigned int>(error), 0);
        return;
    }
    bas::callback<void(int, int)> hook = on_send_;
    hook(error, 0);
}

void udp_socket_t::send_to(const char* host, unsigned short port, void* data, unsigned int length,
                           callback_m* done) {
    bas::callback<void(unsigned int, unsigned int)> cb(done);
    auto target = net_resolve_host(host);
    if (!target) {
        if (cb.valid()) cb(static_cast<unsigned int>(net_err_lookup_failed), 0);
        return;
    }
    if (!socket_ || !socket_->is_open()) return report_send(cb, net_err_udp_not_open);
    socket_->async_send_to(
        net_asio::buffer(data, length), endpoint_type(*target, port),
        net_on_strand(get_strand(), [self = retained<udp_socket_t*>(this), cb = std::move(cb)](
                                        const net_error_code& ec, std::size_t n) {
            self->i_on_sended(cb, ec, static_cast<unsigned int>(n));
        }));
}

void udp_socket_t::i_on_sended(const bas::callback<void(unsigned int, unsigned int)>& done,
                               const net_error_code& ec, unsigned int bytes) {
    int error = net_error_value(ec);
    if (done.valid()) {
        done(static_cast<unsigned int>(error), bytes);
        return;
    }
    bas::callback<void(int, int)> hook = on_send_;
    hook(error, static_cast<int>(bytes));
}

void udp_socket_t::recv_from(void* data, unsigned int length, callback_m* done) {
    bas::callback<void(char*, int, unsigned int)> cb(done);
    strand_r s = get_strand();
    // The sender record lives with the pending receive; the completion reads it.
    auto sender = std::make_unique<endpoint_type>(net_asio::ip::address_v4::any(), 0);
    endpoint_type& sender_ref = *sender;
    auto on_done = [self = retained<udp_socket_t*>(this), sender = std::move(sender),
                    cb = std::move(cb)](const net_error_code& ec, std::size_t n) {
        self->i_on_recved(*sender, cb, ec, static_cast<unsigned int>(n));
    };
    if (!socket_) {
        // Never opened, or the opening failed: a completion that cannot pass for a datagram.
        net_asio::post(asio_strand_of(s)->native_strand(), [h = std::move(on_done)]() mutable {
            h(net_asio::error::bad_descriptor, 0);
        });
        return;
    }
    socket_->async_receive_from(net_asio::buffer(data, length), sender_ref,
                                net_on_strand(s, std::move(on_done)));
}

void udp_socket_t::i_on_recved(const endpoint_type& sender,
                               const bas::callback<void(char*, int, unsigned int)>& done,
                               const net_error_code& ec, unsigned int bytes) {
    int error = net_error_value(ec);
    char* text = sender_text(sender);
    if (done.valid()) {
        done(text, error, bytes);
        return;
    }
    bas::callback<void(char*, int, int)> hook = on_recv_;
    if (!hook.valid()) {
        mem_free(text);
        return;
    }
    hook(text, error, static_cast<int>(bytes));
}

callback_m* udp_socket_t::hook_on_send(const bas::callback<void(int, int)>& hook) {
    on_send_ = hook;
    return on_send_.get();
}

callback_m* udp_socket_t::hook_on_recv(const bas::callback<void(char*, int, int)>& hook) {
    on_recv_ = hook;
    return on_recv_.get();
}

void udp_socket_t::on_clean() {
    socket_.reset();  // closes it
    on_send_.reset();
    on_recv_.reset();
}
