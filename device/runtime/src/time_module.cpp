// Registration of the timer and times classes.
#include "runtime/callback.h"
#include "timer_impl.h"

// Adapts the timer's methods to the plain function pointers of its interface table. The untyped
// pointer must be a T, since the cast checks nothing, and calls go through the slot guard because
// the entries are noexcept.
template <class T>
struct _bio_binder_timer_ {
    static int wait(void* timer, int ms, callback_m* cb) noexcept {
        return bio_slot_guard(bio_err_not_created,
                              [&] { return static_cast<T*>(timer)->wait(ms, cb); });
    }
    static int cancel(void* timer) noexcept {
        return bio_slot_guard(bio_err_not_created,
                              [&] { return static_cast<T*>(timer)->cancel(); });
    }
};

// These entries take no object: they forward to static functions of T.
template <class T>
struct _bio_binder_times_ {
    static char* time2string(uint64_t seconds) noexcept {
        return bio_slot_guard<char*>(nullptr, [&] { return T::time2string(seconds); });
    }
    static int64_t string2time(const char* text) noexcept {
        // The fallback is spelled int64_t{-1} so that its type matches the function's result.
        return bio_slot_guard(int64_t{-1}, [&] { return T::string2time(text); });
    }
    // This and the two entries below run without the slot guard; an exception leaving T here would
    // meet noexcept and end the process.
    static int64_t get_local_time() noexcept { return T::get_local_time(); }
    static int64_t get_sys_millseconds() noexcept { return T::get_sys_millseconds(); }
    static time_info_t get_time_info(uint64_t seconds) noexcept {
        return T::get_time_info(seconds);
    }
};

namespace {
// Static storage keeps the tables in place after the registration function returns.
bio_class_tables_tt<bas_timer_intf_t> g_timer_tables;
bio_class_tables_tt<bas_times_intf_t> g_times_tables;
}  // namespace

// Fills one table per class, each under its own id. A method added to either interface needs its
// binder assigned here as well.
void bio_register_bas_time() {
    bio_publish_class<bas::timer_t>(g_timer_tables, bio_timer_uid, [](bas_timer_intf_t& t) {
        t.wait = &_bio_binder_timer_<bas::timer_t>::wait;
        t.cancel = &_bio_binder_timer_<bas::timer_t>::cancel;
    });
    bio_publish_class<bas::times_t>(g_times_tables, bio_times_uid, [](bas_times_intf_t& t) {
        t.time2string = &_bio_binder_times_<bas::times_t>::time2string;
        t.string2time = &_bio_binder_times_<bas::times_t>::string2time;
        t.get_local_time = &_bio_binder_times_<bas::times_t>::get_local_time;
        t.get_sys_millseconds = &_bio_binder_times_<bas::times_t>::get_sys_millseconds;
        t.get_time_info = &_bio_binder_times_<bas::times_t>::get_time_info;
    });
}

BIO_STATIC_REGISTER(bio_bas_time, bio_register_bas_time)
