// Registration of the mutex and event classes.
#include "ipc_impl.h"

// Adapts the mutex methods to plain functions taking void*, as the table's slots need. The first
// argument of bio_slot_guard is the result given when the method throws, as
// std::recursive_mutex::lock may.
template <class T>
struct _bio_binder_mutex_ {
    static int lock(void* m) noexcept {
        return bio_slot_guard(bio_err_not_created, [&] { return static_cast<T*>(m)->lock(); });
    }
    static bool try_lock(void* m) noexcept {
        // An exception reads the same as a mutex held by another thread.
        return bio_slot_guard(false, [&] { return static_cast<T*>(m)->try_lock(); });
    }
    static int unlock(void* m) noexcept {
        return bio_slot_guard(bio_err_not_created, [&] { return static_cast<T*>(m)->unlock(); });
    }
};

// The fallback values match what event_t returns without its state: 1 from wait, as for a timeout,
// and true from set and reset, where false from set means the signal went out.
template <class T>
struct _bio_binder_event2_ {
    static int wait(void* e, int ms) noexcept {
        return bio_slot_guard(1, [&] { return static_cast<T*>(e)->wait(ms); });
    }
    static bool set(void* e) noexcept {
        return bio_slot_guard(true, [&] { return static_cast<T*>(e)->set(); });
    }
    static bool reset(void* e) noexcept {
        return bio_slot_guard(true, [&] { return static_cast<T*>(e)->reset(); });
    }
};

namespace {
bio_class_tables_tt<bas_mutex_intf_t> g_mutex_tables;
bio_class_tables_tt<bas_event2_intf_t> g_event2_tables;
}  // namespace

void bio_register_bas_ipc() {
    // The lambda binds the slots to the same class that is published.
    bio_publish_class<mutex_t>(g_mutex_tables, bio_mutex_uid, [](bas_mutex_intf_t& t) {
        t.lock = &_bio_binder_mutex_<mutex_t>::lock;
        t.try_lock = &_bio_binder_mutex_<mutex_t>::try_lock;
        t.unlock = &_bio_binder_mutex_<mutex_t>::unlock;
    });
    bio_publish_class<event_t>(g_event2_tables, bio_event2_uid, [](bas_event2_intf_t& t) {
        t.wait = &_bio_binder_event2_<event_t>::wait;
        t.set = &_bio_binder_event2_<event_t>::set;
        t.reset = &_bio_binder_event2_<event_t>::reset;
    });
}

BIO_STATIC_REGISTER(bio_bas_ipc, bio_register_bas_ipc)
