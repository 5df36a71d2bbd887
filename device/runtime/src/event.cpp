/*
 * An auto-reset event: set raises a flag under the mutex, and the wait that sees the flag lowers
 * it and returns 0, so two sets before one wait count once.
 */
#include <chrono>
#include <new>

#include "ipc_impl.h"

event_t::event_t() : state_(new (std::nothrow) event_state_t()) {}

event_t::~event_t() = default;

int event_t::wait(int ms) {
    if (!state_) return 1;
    const bool endless = ms == -1;
    // An endless wait sleeps in 100 ms slices; values below -1 are taken as 0.
    const auto slice = std::chrono::milliseconds(endless ? 100 : (ms < 0 ? 0 : ms));
    std::unique_lock lock(state_->mutex);
    for (;;) {
        // Tested before sleeping, so an earlier set is not lost: wait(0) after a set returns 0 at
        // once.
        if (state_->signalled) {
            state_->signalled = false;
            return 0;
        }
        auto deadline = std::chrono::steady_clock::now() + slice;
        // A timed-out slice ends only a bounded wait.
        if (state_->cond.wait_until(lock, deadline) == std::cv_status::timeout && !endless)
            return 1;
    }
}

bool event_t::set() {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    state_->signalled = true;
    state_->cond.notify_one();
    return false;  // the wake-up went out
}

bool event_t::reset() {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    state_->signalled = false;
    return true;
}
