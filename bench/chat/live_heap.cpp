// Wraps the C allocator of this benchmark program: each block is counted by its usable size as it
// is handed out and as it comes back, then handed to glibc.
#include "live_heap.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* handed_out(void* p) {
    if (!p) return p;
    const int64_t size = int64_t(malloc_usable_size(p));
    const int64_t now = g_live.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t seen = g_peak.load(std::memory_order_relaxed);
    while (now > seen && !g_peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}

void taken_back(void* p) {
    if (p) g_live.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    return handed_out(__libc_malloc(n));
}
void* calloc(size_t n, size_t size) {
    return handed_out(__libc_calloc(n, size));
}
void* realloc(void* p, size_t n) {
    // A block that moves or shrinks comes back whole and goes out again as it is now.
    const int64_t before = p ? int64_t(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, n);
    if (q || n == 0) g_live.fetch_sub(before, std::memory_order_relaxed);
    return handed_out(q);
}
void* memalign(size_t alignment, size_t n) {
    return handed_out(__libc_memalign(alignment, n));
}
void* aligned_alloc(size_t alignment, size_t n) {
    return handed_out(__libc_memalign(alignment, n));
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = handed_out(p);
    return 0;
}
void* valloc(size_t n) {
    return handed_out(__libc_valloc(n));
}
void* pvalloc(size_t n) {
    return handed_out(__libc_pvalloc(n));
}
void free(void* p) {
    taken_back(p);
    __libc_free(p);
}
}

int64_t live_heap_bytes() {
    return g_live.load(std::memory_order_relaxed);
}

int64_t live_heap_peak_bytes() {
    return g_peak.load(std::memory_order_relaxed);
}

void live_heap_reset_peak() {
    g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
