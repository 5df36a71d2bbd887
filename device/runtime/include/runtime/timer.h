#pragma once
// Timers and time services.
//   timer_r t(bio_new);
//   bas::callback<void()> tick(bas::bind_member(make_retained(this), &my_t::on_tick));
//   tick.set_strand(get_strand());        // delivered on the strand; else on a bare worker
//   t.wait(5000, tick.get());             // one-shot; a new wait replaces (cancels) the old one
//   t.cancel();                           // pending callbacks are released, never called
//   t.reset();                            // an armed timer lives until its wait has ended
// Waits run on the monotonic clock. times_r gives wall-clock seconds and time texts.
#include <cstdint>

#include "runtime/handle.h"

struct callback_m;

inline constexpr const char bio_timer_uid[] = "uid.impl.bas.timer";
inline constexpr const char bio_times_uid[] = "uid.impl.bas.times";

struct bas_timer_intf_t : bio_interface_t {
    // Arms the timer to deliver cb after ms milliseconds (cb may be null). 0, or an error code.
    int (*wait)(void* timer, int ms, callback_m* cb);
    // Cancels every pending wait; their callbacks are released without being called.
    int (*cancel)(void* timer);
};

// A moment in local time.
struct time_info_t {
    int32_t year;   // four digits
    int32_t month;  // 1-12
    int32_t day;    // 1-31
    int32_t hour;
    int32_t minute;
    int32_t second;
};

struct bas_times_intf_t : bio_interface_t {
    // "yyyy-mm-dd hh:mm:ss" of the local time, in a zeroed 20-byte block the caller mem_frees.
    char* (*time2string)(uint64_t seconds);
    // Seconds of the local time written in text (fields split at "- :T./"); -1 when
    // unrepresentable.
    int64_t (*string2time)(const char* text);
    // The current time in seconds since 1970 (not shifted to the local zone).
    int64_t (*get_local_time)();
    // The current time in milliseconds since 1970.
    int64_t (*get_sys_millseconds)();
    time_info_t (*get_time_info)(uint64_t seconds);
};

class timer_r : public bio_handle_tt<bas_timer_intf_t, "uid.impl.bas.timer", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    int wait(int ms, callback_m* cb) const {
        return call_slot(&bas_timer_intf_t::wait, bio_err_no_object, ms, cb);
    }
    int cancel() const { return call_slot(&bas_timer_intf_t::cancel, bio_err_no_object); }
};

// The time functions take no object: call them on the class.
class times_r : public bio_handle_tt<bas_times_intf_t, "uid.impl.bas.times", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    static char* time2string(uint64_t seconds) {
        return call_class_slot(&bas_times_intf_t::time2string, static_cast<char*>(nullptr),
                               seconds);
    }
    static int64_t string2time(const char* text) {
        return call_class_slot(&bas_times_intf_t::string2time, int64_t{-1}, text);
    }
    static int64_t get_local_time() {
        return call_class_slot(&bas_times_intf_t::get_local_time, int64_t{0});
    }
    static int64_t get_sys_millseconds() {
        return call_class_slot(&bas_times_intf_t::get_sys_millseconds, int64_t{0});
    }
    static time_info_t get_time_info(uint64_t seconds) {
        return call_class_slot(&bas_times_intf_t::get_time_info, time_info_t{}, seconds);
    }
};

// Milliseconds of the monotonic clock: for measuring waits and time-outs (never goes back).
int64_t steady_milliseconds();

// Fills and registers the timer and times classes (at program load, and again at start-up).
void bio_register_bas_time();
