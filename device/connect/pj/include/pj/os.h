#pragma once
// Threads, mutexes and locks of the pjlib layer.
//
// Threads carry a name (shown by the system, cut to 15 characters) and are either made here or
// registered: a thread made elsewhere registers once before it calls code that asks
// pj_thread_this(). Mutexes live in the pool given at creation; destroy them before the pool is
// released.
#include "pj/pool.h"
#include "pj/types.h"

struct pj_thread_t;
struct pj_mutex_t;
struct pj_lock_t;

using pj_thread_proc = int(void* arg);

// Storage for the record of a registered thread; it must outlive the thread's use of the layer.
using pj_thread_desc = long[64];

constexpr unsigned PJ_THREAD_DEFAULT_STACK_SIZE = 0;
// The least stack a thread is given, whatever the caller asks (system libraries and the
// sanitizers need more than the small stacks the traversal code names).
constexpr pj_size_t PJ_THREAD_MIN_STACK_SIZE = 256 * 1024;

// Starts a thread running proc(arg); its record comes from the pool. Flags must be 0 (suspended
// threads are not supported). *thread is set before the thread runs.
pj_status_t pj_thread_create(pj_pool_t* pool, const char* name, pj_thread_proc* proc, void* arg,
                             pj_size_t stack_size, unsigned flags, pj_thread_t** thread);
// Waits for the thread to end; PJ_EINVALIDOP for the calling thread itself or a detached one.
pj_status_t pj_thread_join(pj_thread_t* thread);
// Lets the thread end on its own: no join is needed (or possible) afterwards.
pj_status_t pj_thread_detach(pj_thread_t* thread);
// Ends the record's use: a thread neither joined nor detached is detached. The memory stays
// with the pool.
pj_status_t pj_thread_destroy(pj_thread_t* thread);

// Registers the calling thread under a name, its record kept in desc.
pj_status_t pj_thread_register(const char* name, pj_thread_desc desc, pj_thread_t** thread);
pj_bool_t pj_thread_is_registered();
// The calling thread's record (null for a thread neither made here nor registered).
pj_thread_t* pj_thread_this();
const char* pj_thread_get_name(const pj_thread_t* thread);
pj_status_t pj_thread_sleep(unsigned msec);

// Mutexes: simple ones fail a second lock by the same thread (PJ_EINVALIDOP); recursive ones
// count it.
enum pj_mutex_type_e { PJ_MUTEX_DEFAULT, PJ_MUTEX_SIMPLE, PJ_MUTEX_RECURSE };
pj_status_t pj_mutex_create(pj_pool_t* pool, const char* name, int type, pj_mutex_t** mutex);
pj_status_t pj_mutex_create_simple(pj_pool_t* pool, const char* name, pj_mutex_t** mutex);
pj_status_t pj_mutex_create_recursive(pj_pool_t* pool, const char* name, pj_mutex_t** mutex);
pj_status_t pj_mutex_lock(pj_mutex_t* mutex);
pj_status_t pj_mutex_trylock(pj_mutex_t* mutex);  // PJ_EBUSY when held by another thread
pj_status_t pj_mutex_unlock(pj_mutex_t* mutex);
pj_status_t pj_mutex_destroy(pj_mutex_t* mutex);

// Locks: the generic face over a mutex.
pj_status_t pj_lock_create_simple_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock);
pj_status_t pj_lock_create_recursive_mutex(pj_pool_t* pool, const char* name, pj_lock_t** lock);
pj_status_t pj_lock_acquire(pj_lock_t* lock);
pj_status_t pj_lock_tryacquire(pj_lock_t* lock);
pj_status_t pj_lock_release(pj_lock_t* lock);
pj_status_t pj_lock_destroy(pj_lock_t* lock);
