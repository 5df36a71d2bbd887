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

namespace {

// Places the strand queue's entry for a record in the record's own queue node (while the node is
// free), so a post allocates nothing more than the record. Whatever lives in the node holds a
// reference on the record, so the node outlives it whichever of Asio's operations took it.
template <class T>
struct queue_node_allocator {
    using value_type = T;
    callback_m* record;

    explicit queue_node_allocator(callback_m* r) noexcept : record(r) {}
    template <class U>
    queue_node_allocator(const queue_node_allocator<U>& other) noexcept : record(other.record) {}

    T* allocate(std::size_t n) {
        const bool fits =
            n * sizeof(T) <= sizeof record->queue_node && alignof(T) <= callback_queue_node_align;
        if (fits && !record->queue_node_taken.exchange(true, std::memory_order_acquire)) {
            callback_m_retain(record);
            return reinterpret_cast<T*>(record->queue_node);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept {
        if (static_cast<void*>(p) != record->queue_node) {
            ::operator delete(p);
            return;
        }
        record->queue_node_taken.store(false, std::memory_order_release);
        callback_m_release(record);
    }
    template <class U>
    bool operator==(const queue_node_allocator<U>& other) const noexcept {
        return record == other.record;
    }
    template <class U>
    bool operator!=(const queue_node_allocator<U>& other) const noexcept {
        return record != other.record;
    }
};

struct queued_record_t {
    bas::callback<void()> entry;
    const asio_strand_t* strand;

    using allocator_type = queue_node_allocator<void>;
    allocator_type get_allocator() const noexcept { return allocator_type(entry.get()); }

    void operator()() const {
        // The callback call rule: a record bound to another strand goes on there; one bound to
        // this strand (or to none) runs now.
        if (entry.strand().get() == strand)
            entry.i_call();
        else
            entry();
    }
};

}  // namespace

void asio_strand_t::post(callback_m* cb) {
    boost::asio::post(strand_, queued_record_t{bas::callback<void()>(cb), this});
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
