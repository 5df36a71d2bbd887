/*
 * Wraps POSIX threads in records that live in memory the caller supplies, a pool or a descriptor
 * buffer. A new thread enters through run, which stores its record in a thread-local pointer,
 * names the thread and calls the caller's proc; a thread started elsewhere gets the same pointer
 * by registering itself. The joinable flag lets a single join or detach through for a created
 * thread.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "pj/errno.h"
#include "pj/os.h"

struct pj_thread_t {
    char name[32];
    pthread_t handle;
    pj_thread_proc* proc;
    void* arg;
    std::atomic<bool> joinable;  // made here, neither joined nor detached
};

namespace {

// Null on a thread that was neither started through run nor registered.
thread_local pj_thread_t* t_this = nullptr;

void set_name(pj_thread_t* t, const char* name) {
    std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "thread");
}

void* run(void* arg) {
    auto* t = static_cast<pj_thread_t*>(arg);
    t_this = t;
    char shown[16];  // the system keeps 15 characters of a thread's name
    // A 20-character name shows its first 15; a shorter one brings its own terminator along.
    std::memcpy(shown, t->name, sizeof(shown) - 1);
    shown[sizeof(shown) - 1] = '\0';
    pthread_setname_np(pthread_self(), shown);
    // The record may be gone once proc returns (a detached thread releases its own pool), so
    // nothing here reads it afterwards.
    t->proc(t->arg);
    t_this = nullptr;
    return nullptr;
}

}  // namespace

pj_status_t pj_thread_create(pj_pool_t* pool, const char* name, pj_thread_proc* proc, void* arg,
                             pj_size_t stack_size, unsigned flags, pj_thread_t** thread) {
    if (!pool || !proc || !thread || flags != 0) return PJ_EINVAL;
    void* mem = pj_pool_zalloc(pool, sizeof(pj_thread_t));
    if (!mem) return PJ_ENOMEM;
    auto* t = new (mem) pj_thread_t{};
    set_name(t, name);
    t->proc = proc;
    t->arg = arg;
    // Set before pthread_create, since the new thread may use its record before that call returns
    // here.
    t->joinable = true;
    *thread = t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max<pj_size_t>(stack_size, PJ_THREAD_MIN_STACK_SIZE));
    const int e = pthread_create(&t->handle, &attr, &run, t);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        // No thread exists, so a later join or detach of this record must be refused.
        t->joinable = false;
        *thread = nullptr;
        return PJ_STATUS_FROM_OS(e);
    }
    return PJ_SUCCESS;
}

pj_status_t pj_thread_join(pj_thread_t* thread) {
    if (!thread) return PJ_EINVAL;
    // Tested before the flag is taken, so a thread that tries to join itself can still be joined
    // by another.
    if (thread == t_this) return PJ_EINVALIDOP;
    bool expected = true;
    // The exchange lets one caller through when joins and detaches race; joining a handle twice is
    // undefined in POSIX.
    if (!thread->joinable.compare_exchange_strong(expected, false)) return PJ_EINVALIDOP;
    return PJ_STATUS_FROM_OS(pthread_join(thread->handle, nullptr));
}

pj_status_t pj_thread_detach(pj_thread_t* thread) {
    if (!thread) return PJ_EINVAL;
    bool expected = true;
    if (!thread->joinable.compare_exchange_strong(expected, false)) return PJ_EINVALIDOP;
    return PJ_STATUS_FROM_OS(pthread_detach(thread->handle));
}

pj_status_t pj_thread_destroy(pj_thread_t* thread) {
    if (!thread) return PJ_EINVAL;
    // Gives up the handle without stopping the thread or freeing its record. The result is dropped
    // because the thread may already be joined or detached.
    pj_thread_detach(thread);
    return PJ_SUCCESS;
}

pj_status_t pj_thread_register(const char* name, pj_thread_desc desc, pj_thread_t** thread) {
    static_assert(sizeof(pj_thread_desc) >= sizeof(pj_thread_t));
    if (!desc || !thread) return PJ_EINVAL;
    // The record is built inside the caller's desc, which must stay valid for as long as the
    // thread's record is used.
    auto* t = new (static_cast<void*>(desc)) pj_thread_t{};
    set_name(t, name);
    t->handle = pthread_self();
    t->joinable = false;
    t_this = t;
    *thread = t;
    return PJ_SUCCESS;
}

pj_bool_t pj_thread_is_registered() {
    return t_this ? PJ_TRUE : PJ_FALSE;
}
pj_thread_t* pj_thread_this() {
    return t_this;
}
const char* pj_thread_get_name(const pj_thread_t* thread) {
    return thread ? thread->name : "";
}

pj_status_t pj_thread_sleep(unsigned msec) {
    std::this_thread::sleep_for(std::chrono::milliseconds(msec));
    return PJ_SUCCESS;
}
