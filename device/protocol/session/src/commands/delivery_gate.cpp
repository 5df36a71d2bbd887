/*
 * Tracks callbacks in progress so that closing a stream can wait for them, up to a configured
 * time. Each scope enters its gate in a per-thread list, and on destruction leaves that list and
 * lowers the gate's locked count. shut() weighs that count against the calling thread's own
 * entries.
 */
#include "protocol/commands/delivery_gate.h"

#include <algorithm>
#include <chrono>

#include "runtime/log.h"
#include "runtime/timing.h"

std::vector<const delivery_gate_t*>& delivery_gate_t::delivering_on_this_thread() {
    thread_local std::vector<const delivery_gate_t*> gates;
    return gates;
}

delivery_gate_t::in_progress_here_t::in_progress_here_t(delivery_gate_t& gate) : gate_(gate) {
    delivering_on_this_thread().push_back(&gate_);
}

delivery_gate_t::in_progress_here_t::~in_progress_here_t() {
    auto& here = delivering_on_this_thread();
    // Scopes nest, so this gate's entry is the last one.
    if (!here.empty()) here.pop_back();
    bool idle = false;
    {
        std::lock_guard guard(gate_.lock_);
        idle = --gate_.in_progress_ == 0;
    }
    if (idle) gate_.idle_.notify_all();
}

int delivery_gate_t::delivering_here() const {
    const auto& here = delivering_on_this_thread();
    // A gate can be listed more than once when its callbacks nest: entries A, B, A give 2 for A.
    return static_cast<int>(std::count(here.begin(), here.end(), this));
}

void delivery_gate_t::open() {
    std::lock_guard guard(lock_);
    open_ = true;
}

bool delivery_gate_t::shut() {
    // Scopes open on this thread cannot end while it waits below, so they are allowed for.
    const int own = delivering_here();
    std::unique_lock guard(lock_);
    open_ = false;
    const int64_t ms = std::max<int64_t>(kx::timing().stream_close_wait_ms, 0);
    if (idle_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return in_progress_ <= own; }))
        return true;
    kx::log(kx::log_level::warning,
            "stream closed while its frame callback has run for more than %lld ms\n",
            static_cast<long long>(ms));
    return false;
}

bool delivery_gate_t::is_open() const {
    std::lock_guard guard(lock_);
    return open_;
}
