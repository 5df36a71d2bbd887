/*
 * Lets a thread wait for an int status from a callback; both hold the same state, so a completion
 * that runs after the waiter is destroyed still writes to live memory.
 */
#include "protocol/async_waiter.h"

namespace bas {

using status_state_t = waiter_detail::state_t<waiter_detail::no_result_t>;

TAsynWaiter<void(int)>::TAsynWaiter() : state_(std::make_shared<status_state_t>()) {}

callback<void(int)> TAsynWaiter<void(int)>::completion() const {
    return callback<void(int)>([s = state_](int status) { cbfunc(*s, status); });
}

int TAsynWaiter<void(int)>::wait(int ms) {
    return state_->event.wait(ms);
}

int TAsynWaiter<void(int)>::code() const {
    std::lock_guard guard(state_->lock);
    return state_->status;
}

void TAsynWaiter<void(int)>::cbfunc(status_state_t& s, int status) {
    {
        std::lock_guard guard(s.lock);
        s.status = status;
    }
    // Signalled after the status is stored, so a thread this wakes finds it in code().
    s.event.set();
}

}  // namespace bas
