#pragma once
// The timer and times classes behind "uid.impl.bas.timer" and "uid.impl.bas.times".
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

#include "runtime/object.h"
#include "runtime/timer.h"

struct callback_m;

namespace bas {

// A one-shot timer on the shared worker pool, on the monotonic clock.
class timer_t : public bio_base_t<timer_t> {
public:
    timer_t();
    virtual ~timer_t();
    int wait(int ms, callback_m* cb);
    int cancel();
    // The deadline the last wait asked of the monotonic clock (its start plus its delay).
    std::chrono::steady_clock::time_point expiry() const { return timer_.expiry(); }
    // Completion of a wait (on a worker, outside any strand): delivers cb unless the wait was
    // cancelled or replaced, then gives back the reference that wait took.
    void OnTimer(const boost::system::error_code& error, callback_m* cb);

private:
    boost::asio::steady_timer timer_;
};

// Stateless time functions; the object holds only its count.
class times_t : public bio_base_t<times_t> {
public:
    static char* time2string(uint64_t seconds);
    static int64_t string2time(const char* text);
    static int64_t get_local_time();
    static int64_t get_sys_millseconds();
    static time_info_t get_time_info(uint64_t seconds);
};

}  // namespace bas
