/*
 * Implements mutexes, and locks that wrap one, in memory taken from a caller's pool. Every mutex
 * is a std::recursive_mutex underneath; the simple kind comes from comparing the recorded owner
 * with the calling thread before locking. The pj_lock functions forward to the mutex functions.
 * Destroying runs the destructor but returns no memory, so the pool must outlive its mutexes.
 */
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "pj/os.h"

// A recursive mutex that knows its owner, so a simple one can refuse a second lock by the same
// thread instead of deadlocking.
struct pj_mutex_t {
    std::recursive_mutex m;
    std::atomic<std::thread::id> owner{};
    int depth = 0;  // written by the owner only
    bool recursive = false;
};

struct pj_lock_t {
    pj_mutex_t* mutex;
};

pj_status_t pj_mutex_create(pj_pool_t* pool, const char*, int type, pj_mutex_t** mutex) {
    if (!pool || !mutex) return PJ_EINVAL;
    void* mem = pj_pool_alloc(pool, sizeof(pj_mutex_t));
    if (!mem) return PJ_ENOMEM;
    // The pool hands out raw bytes, so the members must be constructed in place.
    auto* m = new (mem) pj_mutex_t{};
    m->recursive = type == PJ_MUTEX_RECURSE;
    *mutex = m;
    return PJ_SUCCESS;
}

pj_status_t pj_mutex_create_simple(pj_pool_t* pool, const char* name, pj_mutex_t** mutex) {
    return pj_mutex_create(pool, name, PJ_MUTEX_SIMPLE, mutex);
}

pj_status_t pj_mutex_create_recursive(pj_pool_t* pool, const char* name, pj_mutex_t** mutex) {
    return pj_mutex_create(pool, name, PJ_MUTEX_RECURSE, mutex);
}

pj_status_t pj_mutex_lock(pj_mutex_t* m) {
    if (!m) return PJ_EINVAL;
    // Only a thread itself stores its own id as owner, so this test is reliable without holding
    // the mutex; a match means this thread already has it.
    if (!m->recursive && m->owner.load() == std::this_thread::get_id()) return PJ_EINVALIDOP;
    m->m.lock();
    m->owner = std::this_thread::get_id();
    ++m->depth;
    return PJ_SUCCESS;
}

pj_status_t pj_mutex_trylock(pj_mutex_t* m) {
    if (!m) return PJ_EINVAL;
    if (!m->recursive && m->owner.load() == std::this_thread::get_id()) return PJ_EBUSY;
    if (!m->m.try_lock()) return PJ_EBUSY;
    m->owner = std::this_thread::get_id();
    ++m->depth;
    return PJ_SUCCESS;
}

pj_status_t pj_mutex_unlock(pj_mutex_t* m) {
    if (!m) return PJ_EINVAL;
    if (m->owner.load() != std::this_thread::get_id()) return PJ_EINVALIDOP;
    // The owner is cleared while the mutex is still held; after the unlock, this could wipe the id
    // of the next holder. Locked twice, depth goes 2, 1, 0, and the owner stays until 0.
    if (--m->depth == 0) m->owner = std::thread::id{};
    m->m.unlock();
    return PJ_SUCCESS;
}

// No thread may hold the mutex or be waiting for it at this point.
pj_status_t pj_mutex_destroy(pj_mutex_t* m) {
    if (!m) return PJ_EINVAL;
    m->~pj_mutex_t();
    return PJ_SUCCESS;
}

namespace {

pj_status_t make_lock(pj_pool_t* pool, const char* name, int type, pj_lock_t** lock) {
    if (!pool || !lock) return PJ_EINVAL;
    auto* l = PJ_POOL_ZALLOC_T(pool, pj_lock_t);
    if (!l) return PJ_ENOMEM;
    // On failure the caller's pointer stays unwritten, and the small record remains in the pool
    // until the pool is released.
    if (pj_status_t s = pj_mutex_create(pool, name, type, &l->mutex); s != PJ_SUCCESS) return s;
    *lock = l;
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t pj_lock_create_simple_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock) {
    return make_lock(pool, name, PJ_MUTEX_SIMPLE, lock);
}

pj_status_t pj_lock_create_recursive_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock) {
    return make_lock(pool, name, PJ_MUTEX_RECURSE, lock);
}

pj_status_t pj_lock_acquire(pj_lock_t* l) {
    return l ? pj_mutex_lock(l->mutex) : PJ_EINVAL;
}
pj_status_t pj_lock_tryacquire(pj_lock_t* l) {
    return l ? pj_mutex_trylock(l->mutex) : PJ_EINVAL;
}
pj_status_t pj_lock_release(pj_lock_t* l) {
    return l ? pj_mutex_unlock(l->mutex) : PJ_EINVAL;
}
pj_status_t pj_lock_destroy(pj_lock_t* l) {
    return l ? pj_mutex_destroy(l->mutex) : PJ_EINVAL;
}
