#pragma once
// Strands: ordered execution domains on the process-wide worker pool (io_service_pool.h).
// Entries posted to one strand run one at a time, in the order posted; different strands may
// run at the same time on the (at most two) workers.
//   strand_r s(bio_new);                       // a new strand (count 1)
//   bas::post(s, [] { ... });                  // run a function object on it (callback.h)
//   s.reset();                                 // give the reference back
#include "runtime/handle.h"

struct callback_m;

inline constexpr const char bio_strand_uid[] = "uid.impl.bas.strand";

// The strand class table.
struct bas_strand_intf_t : bio_interface_t {
    // Queues cb on the strand (the queue takes its own reference); 0, or an error code.
    int (*post)(void* strand, callback_m* cb);
    // Class-level: raise the pool to n workers (at most 2).
    void (*set_threads_count)(int n);
    // Class-level: stops and forgets the pool; 0, or an error code when it could not stop.
    int (*stop_service)();
};

class strand_r
    : public bio_handle_tt<bas_strand_intf_t, "uid.impl.bas.strand", bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;
    int post(callback_m* cb) const {
        return call_slot(&bas_strand_intf_t::post, bio_err_no_object, cb);
    }
    static void set_threads_count(int n) {
        call_class_slot_void(&bas_strand_intf_t::set_threads_count, n);
    }
    static int stop_service() {
        return call_class_slot(&bas_strand_intf_t::stop_service, bio_err_not_created);
    }
};

// Asks the pool for n workers through the strand table (the SDK's start-up keeps one with n = 2).
struct strand_threads_init_t {
    explicit strand_threads_init_t(int n) { strand_r::set_threads_count(n); }
};

// Fills the strand tables and returns the head (registered at program load).
bio_interface_t* bio_register_bas_strand();
