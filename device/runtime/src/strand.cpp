// The strand class "uid.impl.bas.strand": asio strands on the shared worker pool.
#include <boost/asio/post.hpp>

#include "runtime/active_object.h"
#include "runtime/asio_strand.h"
#include "runtime/callback.h"
#include "runtime/io_service_pool.h"

asio_strand_t::asio_strand_t()
    : pool_(io_service_pool()), strand_(boost::asio::make_strand(pool_->io_service())) {
    atomic_increment(pool_->user_count());
}

asio_strand_t::~asio_strand_t() {
    atomic_decrement(pool_->user_count());
}

void asio_strand_t::post(callback_m* cb) {
    bas::callback<void()> entry(cb);
    // Run with the callback call rule: a callback bound to a strand of its own goes on there.
    boost::asio::post(strand_, [entry = std::move(entry)]() { entry(); });
}

template <class T>
struct _bio_binder_strand_ {
    static int post(void* strand, callback_m* cb) noexcept {
        if (!strand || !cb) return bio_err_invalid_argument;
        return bio_slot_guard_void(bio_err_not_created, [&] { static_cast<T*>(strand)->post(cb); });
    }
    static void set_threads_count(int n) noexcept {
        bio_slot_guard_void(bio_err_not_created, [&] { io_service_pool()->set_threads_count(n); });
    }
    static int stop_service() noexcept {
        return bio_slot_guard(bio_err_not_created, [] { return io_service_pool_stop_service(); });
    }
};

namespace {
bio_class_tables_tt<bas_strand_intf_t> g_strand_tables;

void register_strand_at_load() {
    bio_register_interface(bio_register_bas_strand());
}
}  // namespace

bio_interface_t* bio_register_bas_strand() {
    return bio_fill_class<asio_strand_t>(g_strand_tables, bio_strand_uid, [](bas_strand_intf_t& t) {
        t.post = &_bio_binder_strand_<asio_strand_t>::post;
        t.set_threads_count = &_bio_binder_strand_<asio_strand_t>::set_threads_count;
        t.stop_service = &_bio_binder_strand_<asio_strand_t>::stop_service;
    });
}

BIO_STATIC_REGISTER(bio_bas_strand, register_strand_at_load)
