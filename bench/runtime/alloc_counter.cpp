// Wraps the C allocator of this benchmark program: each call is counted, then handed to glibc.
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// Entry points glibc exports beside the public names; the wrappers call these because calling
// malloc from malloc would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

namespace {
// Constant-initialised, so allocations made before main by other static constructors are counted
// correctly.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_left_out{0};
// Plain thread-local data of the program itself: reading it allocates nothing.
thread_local bool t_left_out = false;

// Must not allocate itself, or it would re-enter the wrappers. Relaxed order suffices as the
// totals guard no other data.
void count() {
    (t_left_out ? g_left_out : g_allocations).fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
// Counts one per call, even when the block is resized in place.
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    // On 64-bit, 24 passes the first test but fails the second (24 & 23 = 16); rejected calls stay
    // uncounted.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    count();
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n) {
    count();
    return __libc_valloc(n);
}
void* pvalloc(size_t n) {
    count();
    return __libc_pvalloc(n);
}
// Leaves the counters alone: they hold calls made, not live blocks.
void free(void* p) {
    __libc_free(p);
}
}

uint64_t allocations_so_far() {
    return g_allocations.load(std::memory_order_relaxed);
}

uint64_t left_out_allocations_so_far() {
    return g_left_out.load(std::memory_order_relaxed);
}

// One-way, and earlier allocations stay in the main count.
void leave_this_thread_out_of_allocation_count() {
    t_left_out = true;
}
