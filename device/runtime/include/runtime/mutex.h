#pragma once
// A recursive mutex shared through the registry ("uid.impl.bas.ipc.mutex").
//   mutex_r m(bio_new);  m.lock();  ...  m.unlock();  m.reset();
#include "runtime/handle.h"

inline constexpr const char bio_mutex_uid[] = "uid.impl.bas.ipc.mutex";

struct bas_mutex_intf_t : bio_interface_t {
    int (*lock)(void* mutex);       // 0 once the calling thread holds it (again)
    bool (*try_lock)(void* mutex);  // false at once when another thread holds it
    int (*unlock)(void* mutex);     // gives up one level; 0
};

class mutex_r
    : public bio_handle_tt<bas_mutex_intf_t, "uid.impl.bas.ipc.mutex", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    int lock() const { return call_slot(&bas_mutex_intf_t::lock, bio_err_no_object); }
    bool try_lock() const { return call_slot(&bas_mutex_intf_t::try_lock, false); }
    int unlock() const { return call_slot(&bas_mutex_intf_t::unlock, bio_err_no_object); }
};

// Fills and registers the mutex and event classes (at program load, and again at start-up).
void bio_register_bas_ipc();
