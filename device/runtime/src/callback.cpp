/*
 * Manages reference-counted callback records, each holding a function pointer, a cleaner for its
 * storage and a strand. A new record starts with one reference; the release that brings the count
 * to zero cleans the storage, gives back the strand and frees the memory. A record must not be
 * touched after that release.
 */
#include "runtime/callback.h"

#include <new>

#include "runtime/atomic.h"
#include "runtime/memory.h"

callback_m* callback_m_create() {
    void* p = mem_alloc_zero(sizeof(callback_m));
    if (!p) return nullptr;
    auto* cb = ::new (p) callback_m{};
    cb->refcount = 1;
    type_counter_t<callback_m>::count_up();
    return cb;
}

int64_t callback_m_retain(callback_m* cb) {
    return atomic_increment(&cb->refcount);
}

int64_t callback_m_release(callback_m* cb) {
    int64_t left = atomic_decrement(&cb->refcount);
    if (left == 0) callback_m_destroy(cb);
    return left;
}

void callback_m_destroy(callback_m* cb) {
    callback_m_clear(cb);
    callback_m_drop_strand(cb);
    cb->~callback_m();
    mem_free(cb);
    type_counter_t<callback_m>::count_down();
}

void callback_m_set_fn(callback_m* cb, callback_fn_t fn) {
    cb->forwarder = fn;
}

void callback_m_set_clr(callback_m* cb, callback_clr_t fn) {
    cb->cleaner = fn;
}

callback_fn_t callback_m_get_fn(callback_m* cb) {
    return cb->forwarder;
}

// Both pointers are nulled before the cleaner runs, so a repeated clear, or one made from inside
// the cleaner, does not clean the storage twice.
void callback_m_clear(callback_m* cb) {
    callback_clr_t cleaner = cb->cleaner;
    cb->cleaner = nullptr;
    cb->forwarder = nullptr;
    if (cleaner) cleaner(cb->storage);
}

void* callback_m_storage(callback_m* cb) {
    return cb->storage;
}

void callback_m_set_strand(callback_m* cb, strand_r s) {
    if (s.valid()) s.retain();  // before the old one goes: s may be the strand held now
    callback_m_drop_strand(cb);
    cb->strand = s;
}

void* callback_m_get_strand(callback_m* cb) {
    return cb->strand.get();
}

void callback_m_drop_strand(callback_m* cb) {
    strand_r old = cb->strand;
    cb->strand = strand_r();
    if (old.valid()) old.reset();
}
