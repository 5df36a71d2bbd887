/*
 * Runs one-shot waits on a shared I/O service and reports each expiry through a callback. A wait
 * takes a reference on the callback and holds the timer object; OnTimer runs on expiry and abort
 * alike and gives the callback's reference back.
 */
#include <boost/asio/error.hpp>
#include <chrono>

#include "runtime/callback.h"
#include "runtime/io_service_pool.h"
#include "runtime/retained.h"
#include "timer_impl.h"

namespace bas {

timer_t::timer_t() : timer_(shared_io_service(), std::chrono::seconds(1)) {}

timer_t::~timer_t() = default;

int timer_t::wait(int ms, callback_m* cb) {
    if (ms < 0) ms = 0;
    // Taken before the wait is armed, since the completion may run on a worker before this call
    // returns. If arming throws, no completion follows, so the catch releases it.
    if (cb) callback_m_retain(cb);
    try {
        timer_.expires_after(std::chrono::milliseconds(ms));  // ends a pending wait, aborted
        timer_.async_wait([self = retained<timer_t*>(this),
                           cb](const boost::system::error_code& e) { self->OnTimer(e, cb); });
    } catch (...) {
        if (cb) callback_m_release(cb);
        throw;
    }
    return bio_ok;
}

int timer_t::cancel() {
    timer_.cancel();
    return bio_ok;
}

void timer_t::OnTimer(const boost::system::error_code& error, callback_m* cb) {
    if (!cb) return;
    if (error != boost::asio::error::operation_aborted) {
        bas::callback<void()> deliver(cb);
        deliver();  // posted to cb's strand when it has one, else run here
    }
    callback_m_release(cb);
}

}  // namespace bas

int64_t steady_milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
