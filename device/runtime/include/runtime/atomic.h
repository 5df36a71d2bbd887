#pragma once
// Atomic counters: every reference count and instance counter of the device side goes through
// these (one read-modify-write each, acquire and release ordering).
#include <cstdint>

inline int64_t atomic_increment(int64_t* counter) {
    return __atomic_add_fetch(counter, 1, __ATOMIC_ACQ_REL);
}
inline int64_t atomic_decrement(int64_t* counter) {
    return __atomic_sub_fetch(counter, 1, __ATOMIC_ACQ_REL);
}
// A plain atomic read of a counter kept by the two functions above.
inline int64_t atomic_read(const int64_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_ACQUIRE);
}

// Live instances of one class: bio_base_t counts every object it constructs here, so a test can
// check that nothing of a class is left over. Other classes count themselves with count_up/down.
template <class T>
struct type_counter_t {
    static inline int64_t count_ = 0;
    static int64_t count() { return atomic_read(&count_); }
    static void count_up() { atomic_increment(&count_); }
    static void count_down() { atomic_decrement(&count_); }
};
