/*
 * Hands out memory by advancing an offset through malloc'ed blocks, and frees it only all at once,
 * when the pool is released. Each pool keeps its blocks in a list, adds one when the newest has
 * too little room, and reports its capacity to the factory's counters. No destructors are run for
 * objects placed in a pool. A pool's own fields are updated without a lock, so its users must not
 * allocate from it at the same time.
 */
#include "pj/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr pj_size_t k_align = alignof(std::max_align_t);

// Works because the alignment is a power of two: with 16, a size of 20 becomes 35 and is then
// masked down to 32.
constexpr pj_size_t round_up(pj_size_t n) {
    return (n + k_align - 1) & ~(k_align - 1);
}

// One block of a pool; the memory handed out follows the header.
struct block_t {
    block_t* next;
    pj_size_t size;  // usable bytes after the header
    pj_size_t used;
};

// Rounded so that the memory after the header is aligned as well as malloc's own result.
constexpr pj_size_t k_header = round_up(sizeof(block_t));

block_t* new_block(pj_size_t size) {
    // Keeps the sum of header and size from wrapping round to a small allocation.
    if (size > static_cast<pj_size_t>(-1) / 2) return nullptr;
    auto* b = static_cast<block_t*>(std::malloc(k_header + size));
    if (!b) return nullptr;
    b->next = nullptr;
    b->size = size;
    b->used = 0;
    return b;
}

}  // namespace

struct pj_pool_t {
    char name[32];
    pj_pool_factory* factory;
    pj_size_t increment;
    pj_pool_callback* callback;
    block_t* blocks;  // newest first; allocation tries the newest only
    pj_size_t used;
    pj_size_t capacity;
};

void pj_caching_pool_init(pj_caching_pool* cp, const void*, pj_size_t max_capacity) {
    cp->max_capacity = max_capacity;
}

void pj_caching_pool_destroy(pj_caching_pool*) {}

pj_pool_t* pj_pool_create(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
                          pj_size_t increment_size, pj_pool_callback* callback) {
    if (!factory) return nullptr;
    auto* pool = new (std::nothrow) pj_pool_t{};
    if (!pool) return nullptr;
    pool->factory = factory;
    pool->increment = increment_size;
    pool->callback = callback;
    const char* fmt = name ? name : "pool%p";
    if (const char* p = std::strstr(fmt, "%p")) {
        // Only the first "%p" is a directive; the rest of the name is copied as it stands.
        const int head = static_cast<int>(p - fmt);
        std::snprintf(pool->name, sizeof(pool->name), "%.*s%p%s", head, fmt,
                      static_cast<void*>(pool), p + 2);
    } else {
        std::snprintf(pool->name, sizeof(pool->name), "%s", fmt);
    }
    if (initial_size > 0) {
        pool->blocks = new_block(round_up(initial_size));
        if (!pool->blocks) {
            delete pool;
            return nullptr;
        }
        pool->capacity = pool->blocks->size;
    }
    // Counted only after every step that can fail, so a failed creation leaves the counters alone.
    factory->used_count.fetch_add(1);
    factory->created_count.fetch_add(1);
    factory->used_bytes.fetch_add(pool->capacity);
    return pool;
}

void pj_pool_release(pj_pool_t* pool) {
    if (!pool) return;
    for (block_t* b = pool->blocks; b;) {
        // Read before the block that holds it is freed.
        block_t* next = b->next;
        std::free(b);
        b = next;
    }
    pool->factory->used_count.fetch_sub(1);
    // Takes back the whole capacity, which is what creation and growth added, not the bytes handed
    // out.
    pool->factory->used_bytes.fetch_sub(pool->capacity);
    delete pool;
}

void* pj_pool_alloc(pj_pool_t* pool, pj_size_t size) {
    if (!pool || size > static_cast<pj_size_t>(-1) / 4) return nullptr;
    // A request for zero bytes still takes one aligned unit, so it gets an address of its own.
    const pj_size_t need = round_up(size ? size : 1);
    block_t* b = pool->blocks;
    if (!b || b->size - b->used < need) {
        // With an increment of 100 and 16-byte alignment, a need of 48 makes a block of 112, and a
        // need of 208 makes one of 208. Room left in the former block is not used again.
        const pj_size_t grow = need > pool->increment ? need : round_up(pool->increment);
        block_t* fresh = new_block(grow);
        if (!fresh) {
            if (pool->callback) pool->callback(pool, size);
            return nullptr;
        }
        fresh->next = pool->blocks;
        pool->blocks = fresh;
        pool->capacity += fresh->size;
        pool->factory->used_bytes.fetch_add(fresh->size);
        b = fresh;
    }
    void* at = reinterpret_cast<char*>(b) + k_header + b->used;
    b->used += need;
    pool->used += need;
    return at;
}

void* pj_pool_zalloc(pj_pool_t* pool, pj_size_t size) {
    void* p = pj_pool_alloc(pool, size);
    if (p) std::memset(p, 0, size);
    return p;
}

void* pj_pool_calloc(pj_pool_t* pool, pj_size_t count, pj_size_t elem) {
    // Refuses a product that would wrap and yield too small a piece.
    if (elem != 0 && count > static_cast<pj_size_t>(-1) / elem) return nullptr;
    return pj_pool_zalloc(pool, count * elem);
}

const char* pj_pool_getobjname(const pj_pool_t* pool) {
    return pool ? pool->name : "";
}
pj_size_t pj_pool_get_used_size(const pj_pool_t* pool) {
    return pool ? pool->used : 0;
}
pj_size_t pj_pool_get_capacity(const pj_pool_t* pool) {
    return pool ? pool->capacity : 0;
}
pj_pool_factory* pj_pool_get_factory(const pj_pool_t* pool) {
    return pool ? pool->factory : nullptr;
}

// A null text gives an empty string; a null result means that the pool could not allocate.
char* pj_pool_strdup(pj_pool_t* pool, const char* text) {
    const pj_size_t n = text ? std::strlen(text) : 0;
    auto* copy = static_cast<char*>(pj_pool_alloc(pool, n + 1));
    if (!copy) return nullptr;
    if (n) std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}
