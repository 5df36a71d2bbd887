#pragma once
// An auto-reset event ("uid.impl.bas.ipc.event2"): set() wakes one wait(), which consumes it.
//   event2_r e(bio_new);
//   e.set();                  // from a worker: returns false when the wake-up went out
//   if (e.wait(5000) == 0)    // 0: was set; 1: 5000 ms passed (monotonic clock); -1 waits on
//   e.reset_handle();         // gives the handle's reference back
#include "runtime/handle.h"
#include "runtime/mutex.h"

inline constexpr const char bio_event2_uid[] = "uid.impl.bas.ipc.event2";

struct bas_event2_intf_t : bio_interface_t {
    int (*wait)(void* event, int ms);
    bool (*set)(void* event);
    bool (*reset)(void* event);  // clears the event; true
};

class event2_r
    : public bio_handle_tt<bas_event2_intf_t, "uid.impl.bas.ipc.event2", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    // 0 when the event was (or became) set, 1 when ms passed; -1 for an empty handle.
    int wait(int ms) const { return call_slot(&bas_event2_intf_t::wait, bio_err_no_object, ms); }
    // False when the wake-up succeeded (true for an empty handle).
    bool set() const { return call_slot(&bas_event2_intf_t::set, true); }
    // Clears the event (the handle keeps its object).
    bool reset_event() const { return call_slot(&bas_event2_intf_t::reset, false); }
    // Gives the handle's reference back.
    int32_t reset_handle() { return reset(); }
};
