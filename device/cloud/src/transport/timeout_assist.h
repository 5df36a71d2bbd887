#pragma once
// The time limit of one network step: when it expires before the step's completion it marks
// itself and closes the socket, so that the pending operation ends and its handler reports a
// time-out instead of an I/O error. Runs on the transport's strand.
#include <cstdint>

#include "runtime/active_object.h"
#include "runtime/callback.h"
#include "runtime/retained.h"
#include "runtime/socket.h"
#include "runtime/timer.h"

class timeout_assist_t : public bas::active_object_tt<timeout_assist_t> {
public:
    timeout_assist_t();
    // Arms the limit for ms milliseconds (replacing any armed one) and clears the flag; hook (may
    // be null) runs after the socket was closed on expiry.
    void start(int ms, callback_m* hook, socket_r socket);
    void cancel();
    bool timed_out() const { return timed_out_ != 0; }

    void on_timeout(retained<socket_r> socket, uint32_t generation);
    void on_clean();

private:
    bas::callback<void()> hook_;
    timer_r timer_;
    int32_t timed_out_ = 0;
    // Each start counts up, so that an expiry already queued for an earlier step does nothing.
    uint32_t generation_ = 0;
};
