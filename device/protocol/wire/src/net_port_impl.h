#pragma once
// Member definitions of the framed command port; instantiated once per protocol version in
// net_port.cpp.
#include "protocol/net_port.h"

namespace net {

template <class P>
net_port_tt<P>::~net_port_tt() {
    on_close();
}

// Binds the five own callbacks (raw port pointer: the port clears them before it dies). The
// commands' senders and close requests carry the port's strand, so calls from any thread land
// there; the commands share these records, so a new strand re-targets every command as well.
// The socket's hooks carry none: attach_socket puts the socket on the port's strand, so its
// completions already run there and are handled without a second hop.
template <class P>
void net_port_tt<P>::on_strand() {
    if (!read_hook_.forwarder()) read_hook_ = bas::bind_member(this, &net_port_tt::on_socket_read);
    if (!write_hook_.forwarder())
        write_hook_ = bas::bind_member(this, &net_port_tt::on_socket_write);
    if (!error_hook_.forwarder()) error_hook_ = bas::bind_member(this, &net_port_tt::on_error);
    if (!send_request_.forwarder())
        send_request_ = bas::bind_member(this, &net_port_tt::do_send_request);
    if (!close_request_.forwarder())
        close_request_ = bas::bind_member(this, &net_port_tt::do_close_request);
    strand_r s = this->get_strand();
    send_request_.set_strand(s);
    close_request_.set_strand(s);
    if (socket_) socket_.get().set_strand(s);
}

template <class P>
void net_port_tt<P>::on_clean() {
    read_hook_.clear();
    write_hook_.clear();
    error_hook_.clear();
    send_request_.clear();
    close_request_.clear();
}

template <class P>
void net_port_tt<P>::attach_socket(retained<socket_r> s) {
    if (!s) return;
    on_close();
    socket_ = std::move(s);
    strand_r strand = this->get_strand();
    const socket_r& sock = socket_.get();
    sock.set_strand(strand);
    sock.hook_on_recv()(read_hook_);
    sock.hook_on_send()(write_hook_);
    sock.hook_on_error()(error_hook_);
    socket_bound_();
    closed_ = false;
    bas::post_call(this, &net_port_tt::i_read_commands);
}

template <class P>
void net_port_tt<P>::i_read_commands() {
    if (!socket_) return;
    read_state_ = 0;
    on_socket_read(0, 0);
}

template <class P>
void net_port_tt<P>::read_header() {
    std::memset(&read_header_, 0, sizeof read_header_);
    read_state_ = 2;
    socket_.get().recv(&read_header_, P::header_size, nullptr);
}

template <class P>
void net_port_tt<P>::on_socket_read(unsigned int error, unsigned int) {
    if (error != 0) return;  // the socket's error hook follows
    if (!is_open()) return;
    switch (read_state_) {
        case 0:
            read_header();
            return;
        case 1:
            dispatch();
            if (is_open()) read_header();
            return;
        case 2: {
            swap_header(read_header_);
            if (P::header_size < 16) read_header_.reply_id = 0;
            // Every length is checked before anything is allocated for it.
            if (!is_valid_header(read_header_)) {
                on_error(k_port_error_bad_header);
                return;
            }
            body_length_ = read_header_.length;
            read_state_ = 1;
            if (body_length_ == 0) {
                on_socket_read(0, 0);
                return;
            }
            // Head, block record and body in one allocation; one byte more for the terminator.
            body_buffer_ = buffer::create_embedded(static_cast<int>(body_length_), 1, &body_data_);
            if (!body_buffer_) {
                on_error(k_port_error_no_memory);
                return;
            }
            body_data_[body_length_] = '\0';  // the body reads as a C string
            socket_.get().recv(body_data_, body_length_, nullptr);
            return;
        }
        default:
            return;
    }
}

template <class P>
void net_port_tt<P>::dispatch() {
    const net_port_header_t h = read_header_;
    retained<buffer*> body;
    if (body_buffer_) {
        // The body was received into its buffer: no copy, nothing more to allocate.
        body_data_ = nullptr;
        buffer* b = std::exchange(body_buffer_, nullptr);
        body = retained<buffer*>(b);
        buffer::release(b);  // the retained copy keeps the one reference
    }
    if (offer_answer(h, body)) return;
    if (offer_device_exchange(h, body)) return;
    if (is_device_request(h.code)) {
        list_device_request(h, body);
        return;
    }
    unclaimed_frame_(h, body.get());
}

template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_in(const std::vector<command_t*>& list,
                                                            const net_port_header_t& h) {
    for (command_t* c : list)
        if (c && P::is_reply_of(h, c->header_)) return c;
    return nullptr;
}

template <class P>
bool net_port_tt<P>::offer_answer(const net_port_header_t& h, const retained<buffer*>& body) {
    if (is_device_request(h.code)) return false;
    command_t* c = find_in(open_streams_, h);
    if (!c) c = find_in(pending_, h);
    if (!c) return false;
    retained<command_t*> hold(c);  // the handler may drop it from the lists
    c->deliver(h, body);
    return true;
}

template <class P>
bool net_port_tt<P>::offer_device_exchange(const net_port_header_t& h,
                                           const retained<buffer*>& body) {
    if (!is_device_request(h.code)) return false;
    command_t* c = find_in(device_streams_, h);
    if (!c) c = find_in(device_requests_, h);
    if (!c) return false;
    retained<command_t*> hold(c);
    c->deliver_to_request(h, body);
    return true;
}

// A request the device started. With nobody to take it (device_command_ empty) it is dropped
// at once: nothing could ever answer it, and keeping it would let a device pile requests up
// without limit. A taker's lists keep at most k_max_device_commands entries.
template <class P>
void net_port_tt<P>::list_device_request(const net_port_header_t& h,
                                         const retained<buffer*>& body) {
    if (!device_command_.forwarder()) return;
    command_t* c = bio_new_object<command_t>();
    c->header_ = h;
    c->body_ = body;
    c->set_on_response(send_request_);
    c->bind_port(frame_callback(), close_request_);
    std::vector<command_t*>& list = is_stream_code(h.code) ? device_streams_ : device_requests_;
    if (list.size() >= k_max_device_commands) {
        command_t* oldest = list.front();
        list.erase(list.begin());
        oldest->unbind_port();
        oldest->release();
    }
    list.push_back(c);  // the list keeps the construction reference
    device_command_(c);
}

template <class P>
void net_port_tt<P>::i_add_command(retained<command_t*> command) {
    command_t* c = command.get();
    if (!c) return;
    c->header_.reply_id = P::next_reply_id(reply_counter_);
    c->bind_port(send_request_, close_request_);
    (is_stream_code(c->header_.code) ? open_streams_ : pending_).push_back(c);
    c->retain();
}

template <class P>
void net_port_tt<P>::i_send_command_ex(retained<command_t*> command) {
    if (command) command->request(command->header_, nullptr);
}

template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_open_stream(uint32_t code) const {
    const net_port_header_t h{code, 0, 0, 0};
    for (command_t* c : open_streams_)
        if (c && kx_v1_protocol::is_reply_of(h, c->header_)) return c;
    return nullptr;
}

// Reached through send_request_, which carries the port's strand, so this already runs there.
template <class P>
void net_port_tt<P>::do_send_request(net_port_header_t header, retained<buffer*> body) {
    i_send_command(header, std::move(body));
}

template <class P>
void net_port_tt<P>::i_send_command(net_port_header_t header, retained<buffer*> body) {
    if (!is_open()) return;
    send_item item;
    item.header = header;
    if (buffer* b = body.get()) {
        buffer::retain(b);
        item.body = b;
    }
    if (sending_.frame) {
        send_queue_.push_back(item);
        return;
    }
    sending_ = item;
    start_write();
}

template <class P>
void net_port_tt<P>::start_write() {
    if (!is_open()) return;
    sending_.frame = buffer::create_empty();
    if (!sending_.frame) {
        on_error(k_port_error_no_memory);
        return;
    }
    // A live-video open goes out behind a heartbeat header, in the same write.
    if (sending_.header.code == k_code_open_video) {
        write_header({k_code_heartbeat, 0, 0, 0}, prefix_, P::header_size);
        buffer::append_bytes(sending_.frame, prefix_, P::header_size);
    }
    swap_header(sending_.header);
    buffer::append_bytes(sending_.frame, &sending_.header, P::header_size);
    if (sending_.body) buffer::append_buffer(sending_.frame, sending_.body);
    socket_.get().send_buffer(sending_.frame, nullptr);
}

template <class P>
void net_port_tt<P>::release_item(send_item& item) {
    if (item.frame) buffer::release(item.frame);
    if (item.body) buffer::release(item.body);
    item = send_item();
}

template <class P>
void net_port_tt<P>::on_socket_write(unsigned int error, unsigned int) {
    release_item(sending_);
    if (error != 0) return;  // the socket's error hook follows; on_close clears the queue
    if (!is_open() || send_queue_.empty()) return;
    sending_ = send_queue_.front();
    send_queue_.pop_front();
    start_write();
}

template <class P>
void net_port_tt<P>::on_error(unsigned int error) {
    if (closed_) return;
    on_close();
    error_report_(error);
}

template <class P>
bool net_port_tt<P>::contains(const std::vector<command_t*>& list, command_t* c) {
    for (command_t* x : list)
        if (x == c) return true;
    return false;
}

template <class P>
bool net_port_tt<P>::remove_first(std::vector<command_t*>& list, command_t* c) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == c) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

template <class P>
void net_port_tt<P>::do_close_request(command_t* c) {
    if (!c) return;
    if (!contains(open_streams_, c) && !contains(pending_, c) && !contains(device_requests_, c) &&
        !contains(device_streams_, c))
        return;
    c->unbind_port();
    if (is_stream_code(c->header_.code)) {
        remove_first(open_streams_, c);
        remove_first(device_streams_, c);
    } else {
        remove_first(pending_, c);
        remove_first(device_requests_, c);
    }
    command_closed_(c);
    c->release();
}

template <class P>
void net_port_tt<P>::release_all(std::vector<command_t*>& list) {
    std::vector<command_t*> taken;
    taken.swap(list);
    for (command_t* c : taken)
        if (c) c->release();
}

template <class P>
void net_port_tt<P>::on_close() {
    closed_ = true;
    if (socket_) {
        const socket_r& sock = socket_.get();
        sock.hook_on_recv()(nullptr);
        sock.hook_on_send()(nullptr);
        sock.hook_on_error()(nullptr);
        sock.close_socket();
        socket_ = retained<socket_r>();
    }
    for (auto* list : {&device_requests_, &device_streams_, &pending_, &open_streams_})
        for (command_t* c : *list)
            if (c) c->drop_sender();
    release_all(device_requests_);
    release_all(device_streams_);
    release_all(open_streams_);
    release_all(pending_);
    while (!send_queue_.empty()) {
        release_item(send_queue_.front());
        send_queue_.pop_front();
    }
    release_item(sending_);
    body_data_ = nullptr;
    if (body_buffer_) buffer::release(std::exchange(body_buffer_, nullptr));
    read_state_ = 0;
    on_connection_closed();
}

}  // namespace net
