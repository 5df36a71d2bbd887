/*
 * Creates, polls and destroys an I/O queue built around a Boost.Asio io_context. Handlers run
 * inside pj_ioqueue_poll, on the thread that calls it, at most one per call. No thread may still
 * be using a queue when it is destroyed, since destruction frees it.
 */
#include <chrono>
#include <cstring>
#include <new>

#include "ioqueue_impl.h"

void pj_ioqueue_op_key_init(pj_ioqueue_op_key_t* key, pj_size_t size) {
    if (key) std::memset(key, 0, size < sizeof(*key) ? size : sizeof(*key));
}

pj_status_t pj_ioqueue_create(pj_pool_t* pool, pj_size_t max_fd, pj_ioqueue_t** ioqueue) {
    if (!pool || !ioqueue || max_fd == 0) return PJ_EINVAL;
    auto* q = new (std::nothrow) pj_ioqueue_t{};
    if (!q) return PJ_ENOMEM;
    q->max_handles = max_fd;
    *ioqueue = q;
    return PJ_SUCCESS;
}

pj_status_t pj_ioqueue_destroy(pj_ioqueue_t* ioqueue) {
    if (!ioqueue) return PJ_EINVAL;
    ioqueue->work.reset();
    ioqueue->context.stop();
    delete ioqueue;
    return PJ_SUCCESS;
}

// Returns the number of handlers run, 0 or 1, or a negated status on failure; a null time-out
// waits without limit.
int pj_ioqueue_poll(pj_ioqueue_t* ioqueue, const pj_time_val* timeout) {
    if (!ioqueue) return -PJ_EINVAL;
    if (ioqueue->context.stopped()) return -PJ_ECANCELLED;
    std::size_t ran;
    if (!timeout) {
        ran = ioqueue->context.run_one();
    } else {
        // A time-out of zero or less only checks for a ready handler; 1 s 500 ms waits up to 1500
        // ms.
        const long ms = timeout->sec * 1000 + timeout->msec;
        ran = ms <= 0 ? ioqueue->context.poll_one()
                      : ioqueue->context.run_one_for(std::chrono::milliseconds(ms));
    }
    return static_cast<int>(ran);
}

pj_size_t pj_ioqueue_count(pj_ioqueue_t* ioqueue) {
    return ioqueue ? ioqueue->handles.load() : 0;
}
