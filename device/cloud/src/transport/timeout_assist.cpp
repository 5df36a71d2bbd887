/*
 * Limits one network step with a timer whose expiry sets a flag, closes the socket and calls the
 * hook; a counter shared by start, cancel and expiry discards outdated expiries.
 */
#include "transport/timeout_assist.h"

timeout_assist_t::timeout_assist_t() : timer_(bio_new) {}

void timeout_assist_t::start(int ms, callback_m* hook, socket_r socket) {
    hook_ = hook;
    timed_out_ = 0;
    ++generation_;
    bas::callback<void()> expire(bas::bind_member(make_retained(this),
                                                  &timeout_assist_t::on_timeout,
                                                  retained<socket_r>(socket), generation_));
    expire.set_strand(get_strand());
    timer_.wait(ms, expire.get());
}

void timeout_assist_t::cancel() {
    ++generation_;
    timer_.cancel();
}

void timeout_assist_t::on_timeout(retained<socket_r> socket, uint32_t generation) {
    if (generation != generation_) return;
    // Set before the close, so that the handler of the operation this ends already sees
    // timed_out().
    timed_out_ = 1;
    if (socket.get().valid()) socket.get().close_socket();
    if (hook_.valid()) hook_.i_call();
}

void timeout_assist_t::on_clean() {
    hook_.reset();
    timer_.cancel();
    timer_.reset();
}
