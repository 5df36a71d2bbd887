// The LAN search endpoints (see search_server.h).
#include "search_server.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "connect/lan_search_messages.h"
#include "runtime/memory.h"
#include "runtime/timing.h"

namespace {

// (address AND mask) OR (NOT mask), as dotted text; empty when either is not an IPv4 text.
std::string directed_broadcast(const char* address, const char* mask) {
    in_addr a{}, m{};
    if (inet_pton(AF_INET, address, &a) != 1 || inet_pton(AF_INET, mask, &m) != 1) return {};
    in_addr b{};
    b.s_addr = (a.s_addr & m.s_addr) | ~m.s_addr;
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &b, text, sizeof(text)) ? std::string(text) : std::string();
}

struct sender_text_free {
    void operator()(char* p) const { mem_free(p); }
};

void close_socket(udp_socket_r& socket) {
    if (!socket) return;
    socket.close_udp();
    socket.close();
    socket.reset();
    socket.forget();
}

}  // namespace

void search_server_t::start_server(std::string request) {
    bas::post_call(this, &search_server_t::i_open_server, std::move(request));
}

void search_server_t::init_server(const _LOCAL_NET_INFO& net, int64_t interval_ms) {
    bas::post_call(this, &search_server_t::i_init_server, net, interval_ms);
}

void search_server_t::i_init_server(_LOCAL_NET_INFO net, int64_t interval_ms) {
    net_ = net;
    interval_ms_ = interval_ms;
}

void search_server_t::receive(const udp_socket_r& socket) {
    // No strand on the completion: the socket runs on this endpoint's strand already.
    bas::callback<void(char*, int, unsigned int)> done(
        [self = retained<search_server_t*>(this)](char* sender, int error, unsigned int length) {
            self->i_on_received(sender, error, length);
        });
    socket.recv_from(buffer_, sizeof(buffer_), done.get());
}

void search_server_t::send(const udp_socket_r& socket, const char* host, unsigned short port,
                           std::shared_ptr<const std::string> text) {
    const std::string& bytes = *text;
    bas::callback<void(unsigned int, unsigned int)> done(
        [self = retained<search_server_t*>(this), text = std::move(text)](
            unsigned int error, unsigned int) { self->i_on_sent(error); });
    socket.send_to(host, port, const_cast<char*>(bytes.data()),
                   static_cast<unsigned int>(bytes.size()), done.get());
}

void search_server_t::report_answer(const char* sender, unsigned int length) {
    _DEVICE_SEARCH_RES_INL rec{};
    int status = 0;
    try {
        // The buffer may hold more than the answer text takes: only a bounded prefix is read.
        const std::string text =
            lan_answer_text(buffer_, length < sizeof(buffer_) ? length : sizeof(buffer_));
        parse_search_answer(text.c_str(), rec);
        if (sender) std::strncpy(rec.ip, sender, sizeof(rec.ip) - 1);
    } catch (const std::bad_alloc&) {
        status = 1;
    }
    answer_(rec, status);
}

// ---- broadcast ----

int broadcast_server::server_type() const {
    return lan_server_broadcast;
}

void broadcast_server::i_open_server(const std::string& request) {
    if (closed_) return;  // a reopened endpoint would resend, holding itself, for ever
    if (!timer_) {
        timer_ = timer_r(bio_new);
        resend_ = bas::callback<void()>(
            bas::bind_member(retained<broadcast_server*>(this), &broadcast_server::on_send_packet));
        resend_.set_strand(strand());
    }
    if (!socket_) {
        udp_socket_r socket(bio_new);
        if (!socket) return;
        socket.open(strand());
        if (!socket.set_broadcast(net_.ip, lan_broadcast_port)) {
            // Not usable: a later start tries again.
            close_socket(socket);
            return;
        }
        socket_ = socket;
        broadcast_address_ = directed_broadcast(net_.ip, net_.mask);
    }
    auto text = std::make_shared<const std::string>(request);
    // The first request is the one the timer repeats; a later different one (a reset or a
    // configuration) goes out once.
    if (!request_) request_ = text;
    const char* target =
        broadcast_address_.empty() ? lan_broadcast_fallback : broadcast_address_.c_str();
    send(socket_, target, lan_broadcast_port, std::move(text));
    if (timer_) timer_.wait(static_cast<int>(interval_ms_), resend_.get());
}

void broadcast_server::on_send_packet() {
    if (request_) start_server(*request_);
}

void broadcast_server::i_on_sent(unsigned int) {
    if (!socket_ || receiving_) return;
    receiving_ = true;
    receive(socket_);
}

void broadcast_server::i_on_received(char* sender, int error, unsigned int length) {
    std::unique_ptr<char, sender_text_free> owner(sender);
    if (!socket_) return;  // closed: the loop ends here
    if (error == 0 && length > lan_broadcast_min_answer) report_answer(sender, length);
    receive(socket_);
}

void broadcast_server::i_close_server() {
    close_socket(socket_);
    receiving_ = false;
    if (timer_) {
        resend_.clear();  // drops the handler's reference to this endpoint
        timer_.cancel();
        timer_.reset();
        timer_.forget();
    }
}

// ---- multicast ----

int multicast_server::server_type() const {
    return lan_server_multicast;
}

void multicast_server::i_open_server(const std::string& request) {
    if (closed_) return;
    if (!send_socket_) {
        udp_socket_r socket(bio_new);
        if (!socket) return;
        socket.open(strand());
        socket.open_udp(net_.ip, lan_multicast_send_port);
        send_socket_ = socket;
    }
    if (!recv_socket_) {
        // The any-address: datagrams to the group are delivered only to sockets bound to it or
        // to the group itself.
        udp_socket_r socket(bio_new);
        if (!socket) return;
        socket.open(strand());
        if (!socket.join_multicast("0.0.0.0", lan_multicast_listen_port,
                                   lan_multicast_answer_group)) {
            close_socket(socket);  // never received on; a later start tries again
            return;
        }
        recv_socket_ = socket;
    }
    send(send_socket_, lan_multicast_send_group, lan_multicast_send_port,
         std::make_shared<const std::string>(request));
}

void multicast_server::i_on_sent(unsigned int) {
    if (!recv_socket_ || receiving_) return;
    receiving_ = true;
    receive(recv_socket_);
}

void multicast_server::i_on_received(char* sender, int error, unsigned int length) {
    std::unique_ptr<char, sender_text_free> owner(sender);
    if (!recv_socket_) return;
    if (error == 0) report_answer(sender, length);
    receive(recv_socket_);
}

void multicast_server::i_close_server() {
    close_socket(send_socket_);
    close_socket(recv_socket_);
    receiving_ = false;
}
