#include "protocol/heartbeat.h"

#include "protocol/command_detach.h"

template <class P>
pu_proxy_tt<P>::pu_proxy_tt() : heart_timer_(bio_new) {
    // A raw pointer: the port calls it inside its own attach, and a reference here would keep
    // every port alive for ever.
    this->socket_bound_ = bas::bind_member(this, &pu_proxy_tt::on_socket_bind);
}

template <class P>
pu_proxy_tt<P>::~pu_proxy_tt() {
    if (heart_timer_.valid()) {
        heart_timer_.cancel();
        heart_timer_.reset();
    }
    drop_heart_command();
    heart_callback_.reset();
}

template <class P>
void pu_proxy_tt<P>::drop_heart_command() {
    if (!heart_command_) return;
    heartbeat_command_t* c = std::exchange(heart_command_, nullptr);
    net::command_detach(c);
    c->release();
}

template <class P>
bool pu_proxy_tt<P>::silent_too_long(int64_t silent_ms, int unanswered, const kx::timing_t& t) {
    const int64_t allowance =
        t.heartbeat_interval_ms > 0 ? t.heartbeat_dead_ms / t.heartbeat_interval_ms : 0;
    return silent_ms > t.heartbeat_dead_ms && unanswered >= allowance;
}

template <class P>
void pu_proxy_tt<P>::on_socket_bind() {
    heart_time_ = steady_milliseconds();
    unanswered_ = 0;
    heart_callback_ = bas::bind_member(retained<pu_proxy_tt*>(this), &pu_proxy_tt::heartbeat);
    heart_timer_.wait(static_cast<int>(kx::timing().heartbeat_interval_ms), heart_callback_.get());
}

template <class P>
void pu_proxy_tt<P>::cancel_heartbeat() {
    stop_ticking();
}

template <class P>
void pu_proxy_tt<P>::on_connection_closed() {
    stop_ticking();
    drop_heart_command();
}

template <class P>
void pu_proxy_tt<P>::heartbeat() {
    this->get_strand();
    bas::post_call(this, &pu_proxy_tt::iheartbeat);
}

// Stops until the next attach. The tick callback holds a reference on the port; letting it go
// here means a closed port that its owner dropped is freed.
template <class P>
void pu_proxy_tt<P>::stop_ticking() {
    heart_timer_.cancel();
    heart_callback_.reset();
}

template <class P>
void pu_proxy_tt<P>::iheartbeat() {
    // The previous heartbeat is over; an answer handled from now on is not counted.
    drop_heart_command();
    if (!this->is_open()) {
        stop_ticking();
        return;
    }
    const auto& t = kx::timing();
    if (silent_too_long(steady_milliseconds() - heart_time_, unanswered_, t)) {
        stop_ticking();
        if (const auto& s = this->socket()) s.get().close_socket();
        return;
    }

    auto* command = bio_new_object<heartbeat_command_t>();
    heart_command_ = command;
    ++unanswered_;
    // No strand of its own: the answer is handled inside the port's dispatch, on the port's
    // strand, so once the next tick has detached the command a late answer is never counted.
    command->set_on_response(
        bas::bind_member(retained<pu_proxy_tt*>(this), &pu_proxy_tt::on_heart_response));
    retained<net::net_port_command_t*> held(command);
    bas::post_call(static_cast<net::net_port_tt<P>*>(this), &net::net_port_tt<P>::i_add_command,
                   held);
    bas::post_call(static_cast<net::net_port_tt<P>*>(this), &net::net_port_tt<P>::i_send_command_ex,
                   held);
    heart_timer_.wait(static_cast<int>(t.heartbeat_interval_ms), heart_callback_.get());
}

template <class P>
void pu_proxy_tt<P>::on_heart_response(net::net_port_header_t header, retained<buffer*>) {
    if (header.status != 0) return;
    heart_time_ = steady_milliseconds();
    unanswered_ = 0;
}

template class pu_proxy_tt<kx_v1_protocol>;
template class pu_proxy_tt<kx_v2_protocol>;
