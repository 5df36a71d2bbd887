/*
 * Holds the callbacks that join a command to its port. Outgoing frames go through request to
 * do_request_, incoming ones through deliver to on_response_, and both paths stamp active_time_
 * first. The getters copy a callback under lock_ and the copy is invoked after the lock is
 * released, so a running handler does not block other threads that rebind or unbind.
 */
#include "protocol/port_command.h"

#include <utility>

#include "runtime/timer.h"

namespace net {

int command_local_time() {
    return static_cast<int>(times_r::get_local_time());
}

net_port_command_tt<net_port_header_t>::net_port_command_tt() {
    touch();
}

net_port_command_tt<net_port_header_t>::~net_port_command_tt() {
    do_request_.reset();
    do_close_.reset();
    on_response_.reset();
}

void net_port_command_tt<net_port_header_t>::touch() {
    // The stamp stands alone and publishes no other data, so relaxed ordering is enough.
    active_time_.store(command_local_time(), std::memory_order_relaxed);
}

void net_port_command_tt<net_port_header_t>::request(net_port_header_t header, buffer* body) {
    touch();
    // Sending through a local copy lets the call finish even if unbind_port empties do_request_
    // meanwhile.
    frame_callback send = do_request();
    send(header, retained<buffer*>(body));
}

void net_port_command_tt<net_port_header_t>::deliver(net_port_header_t header,
                                                     retained<buffer*> body) {
    touch();
    frame_callback handler = on_response();
    handler(header, std::move(body));
}

// Feeds the frame to the sender callback instead of on_response_, and leaves active_time_ as it
// was.
void net_port_command_tt<net_port_header_t>::deliver_to_request(net_port_header_t header,
                                                                retained<buffer*> body) {
    frame_callback handler = do_request();
    handler(header, std::move(body));
}

void net_port_command_tt<net_port_header_t>::bind_port(const frame_callback& send,
                                                       const close_callback& close) {
    // One lock spans both assignments, so a reader holding lock_ cannot see the new sender paired
    // with the old close callback.
    std::lock_guard guard(lock_);
    do_request_ = send;
    do_close_ = close;
}

void net_port_command_tt<net_port_header_t>::unbind_port() {
    // These locals outlive the guard's block, so the old callbacks are destroyed after lock_ is
    // released; their destruction may run cleanup code that must not run under the lock.
    frame_callback send;
    close_callback close;
    {
        std::lock_guard guard(lock_);
        send = std::move(do_request_);
        close = std::move(do_close_);
    }
}

// Removes the sender alone, with the same deferred destruction as unbind_port; do_close_ stays
// bound.
void net_port_command_tt<net_port_header_t>::drop_sender() {
    frame_callback send;
    {
        std::lock_guard guard(lock_);
        send = std::move(do_request_);
    }
}

void net_port_command_tt<net_port_header_t>::set_on_response(const frame_callback& cb) {
    std::lock_guard guard(lock_);
    on_response_ = cb;
}

void net_port_command_tt<net_port_header_t>::set_do_request(const frame_callback& cb) {
    std::lock_guard guard(lock_);
    do_request_ = cb;
}

void net_port_command_tt<net_port_header_t>::set_do_close(const close_callback& cb) {
    std::lock_guard guard(lock_);
    do_close_ = cb;
}

net_port_command_t::frame_callback net_port_command_tt<net_port_header_t>::on_response() const {
    std::lock_guard guard(lock_);
    return on_response_;
}

net_port_command_t::frame_callback net_port_command_tt<net_port_header_t>::do_request() const {
    std::lock_guard guard(lock_);
    return do_request_;
}

bool net_port_command_tt<net_port_header_t>::has_do_request() const {
    std::lock_guard guard(lock_);
    // A callback object whose forwarder is null counts as no sender.
    return do_request_.valid() && do_request_.forwarder() != nullptr;
}

}  // namespace net
