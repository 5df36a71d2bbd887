#pragma once
// Pools: arenas that hand out memory in growing blocks and give it all back at once when the pool
// is released. Objects of the traversal code live in their own pool, so freeing an object is
// releasing its pool. A pool is used by one thread at a time.
//
// Pools are made by a factory; the caching pool is the factory of the process's traversal
// client and counts the pools alive, so tests can check that every pool made was released.
#include <atomic>

#include "pj/types.h"

struct pj_pool_t;
struct pj_pool_factory;

// Called when an allocation cannot be satisfied (the system is out of memory); may be null.
using pj_pool_callback = void(pj_pool_t* pool, pj_size_t size);

struct pj_pool_factory {
    std::atomic<long> used_count{0};       // pools made and not yet released
    std::atomic<long> created_count{0};    // pools made since the factory's start
    std::atomic<pj_size_t> used_bytes{0};  // bytes held by live pools' blocks
};

struct pj_caching_pool {
    pj_pool_factory factory;
    pj_size_t max_capacity = 0;  // kept for the callers' sake; blocks are not cached
};

// Sets the factory up. The capacity is the most memory the factory keeps cached; this layer
// caches nothing, so only the bookkeeping remains.
void pj_caching_pool_init(pj_caching_pool* cp, const void* policy, pj_size_t max_capacity);
// Ends the factory; pools still alive stay usable until they are released.
void pj_caching_pool_destroy(pj_caching_pool* cp);

// Makes a pool of initial_size bytes that grows by increment_size (or by more, for a larger
// request). A "%p" in the name is replaced by the pool's address. Null when out of memory.
pj_pool_t* pj_pool_create(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
                          pj_size_t increment_size, pj_pool_callback* callback);
// Gives every block back; nothing allocated from the pool may be used afterwards. Null is ignored.
void pj_pool_release(pj_pool_t* pool);

// Memory aligned for any object; null (after the pool's callback) when out of memory.
void* pj_pool_alloc(pj_pool_t* pool, pj_size_t size);
void* pj_pool_zalloc(pj_pool_t* pool, pj_size_t size);
void* pj_pool_calloc(pj_pool_t* pool, pj_size_t count, pj_size_t elem);

const char* pj_pool_getobjname(const pj_pool_t* pool);
pj_size_t pj_pool_get_used_size(const pj_pool_t* pool);       // bytes handed out
pj_size_t pj_pool_get_capacity(const pj_pool_t* pool);        // bytes held in blocks
pj_pool_factory* pj_pool_get_factory(const pj_pool_t* pool);  // the factory that made it

// A zero-filled object of type T from the pool (T must be trivially destructible or destroyed
// by its owner before the pool is released).
#define PJ_POOL_ZALLOC_T(pool, type) static_cast<type*>(pj_pool_zalloc(pool, sizeof(type)))
#define PJ_POOL_ALLOC_T(pool, type) static_cast<type*>(pj_pool_alloc(pool, sizeof(type)))

// Copies a text into the pool (terminated); null when out of memory.
char* pj_pool_strdup(pj_pool_t* pool, const char* text);
