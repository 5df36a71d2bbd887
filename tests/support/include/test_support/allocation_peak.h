#pragma once
// The most the process's allocator held at once since a mark: where a sanitizer's allocator
// serves the process, its malloc and free hooks count every block as it comes and goes, so a
// peak is seen however briefly it lasted and however loaded the machine is (nothing is sampled).
// Elsewhere (the plain build) nothing is measured and available() says so.
#include <atomic>
#include <cstddef>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*))
    __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace kx_test {

namespace detail {

inline std::atomic<long long>& allocated_now() {
    static std::atomic<long long> bytes{0};
    return bytes;
}

inline std::atomic<long long>& allocated_peak() {
    static std::atomic<long long> bytes{0};
    return bytes;
}

inline void count_malloc(const volatile void*, size_t size) {
    const long long now =
        allocated_now().fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
        static_cast<long long>(size);
    long long most = allocated_peak().load(std::memory_order_relaxed);
    while (now > most &&
           !allocated_peak().compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}

inline void count_free(const volatile void* block) {
    // The block is still the allocator's when the hook runs: its size can be asked.
    if (block)
        allocated_now().fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(block)),
                                  std::memory_order_relaxed);
}

inline bool install_allocation_hooks() {
    if (!__sanitizer_install_malloc_and_free_hooks || !__sanitizer_get_allocated_size) return false;
    allocated_now();
    allocated_peak();
    return __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
}

}  // namespace detail

class allocation_peak_t {
public:
    // Hooks are installed once per process, at the first meter.
    allocation_peak_t() {
        static const bool installed = detail::install_allocation_hooks();
        available_ = installed;
        mark();
    }
    bool available() const { return available_; }
    // From now on: the peak is what is held now.
    void mark() {
        base_ = detail::allocated_now().load();
        detail::allocated_peak().store(base_);
    }
    // The most held at once since the mark, beyond what was held at it (blocks freed meanwhile
    // that were allocated before the mark count against it: never more than the truth).
    long long peak_since_mark() const { return detail::allocated_peak().load() - base_; }

private:
    bool available_ = false;
    long long base_ = 0;
};

}  // namespace kx_test
