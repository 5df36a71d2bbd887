/*
 * Defines a minimal counted class and publishes it as "uid.test.probe". A call on probe_r goes
 * through a slot of the published table to a static binder function, which casts self back and
 * calls the member. register_probe_class must have run before a handle can create an object.
 */
#pragma once
// A small class published in the registry the way every device-side class is, for the tests.
#include <boost/system/system_error.hpp>

#include "runtime/handle.h"
#include "runtime/object.h"

// The object table is expected directly behind the last slot, explode.
struct probe_intf_t : bio_interface_t {
    int (*add)(void* self, int x);
    int (*explode)(void* self);  // throws a Boost exception inside the member
};

class probe_t : public bio_base_t<probe_t> {
public:
    int add(int x) { return total_ += x; }
    int explode() {
        throw boost::system::system_error(
            boost::system::errc::make_error_code(boost::system::errc::connection_refused));
    }

private:
    int total_ = 0;
};

template <class T>
struct _bio_binder_probe_ {
    // The guard turns an exception from the member into bio_err_not_created, so nothing is thrown
    // through the noexcept slot.
    static int add(void* self, int x) noexcept {
        return bio_slot_guard(bio_err_not_created, [&] { return static_cast<T*>(self)->add(x); });
    }
    static int explode(void* self) noexcept {
        return bio_slot_guard(bio_err_not_created,
                              [&] { return static_cast<T*>(self)->explode(); });
    }
};

inline bio_class_tables_tt<probe_intf_t> g_probe_tables;

inline probe_intf_t* register_probe_class() {
    return bio_publish_class<probe_t>(g_probe_tables, "uid.test.probe", [](probe_intf_t& t) {
        t.add = &_bio_binder_probe_<probe_t>::add;
        t.explode = &_bio_binder_probe_<probe_t>::explode;
    });
}

class probe_r : public bio_handle_tt<probe_intf_t, "uid.test.probe", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    // An empty handle answers bio_err_no_object without reaching a slot.
    int add(int x) const { return call_slot(&probe_intf_t::add, bio_err_no_object, x); }
    int explode() const { return call_slot(&probe_intf_t::explode, bio_err_no_object); }
};
