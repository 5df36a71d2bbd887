#pragma once
// The most the process's heap grew by while a piece of work ran, counted by the sanitizer's
// allocator hooks (every malloc and free of every thread, whatever library makes it): how a
// test tells what a decoder really held, rather than trusting what it is said to hold. Only the
// sanitized build has the hooks; elsewhere `available()` is false and a test says it skipped.
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_TEST_HEAP_HOOKS 1
#endif
#endif
#if !defined(KX_TEST_HEAP_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define KX_TEST_HEAP_HOOKS 1
#endif

#ifdef KX_TEST_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace kx::test {

class heap_peak {
public:
    static bool available() {
#ifdef KX_TEST_HEAP_HOOKS
        return installed();
#else
        return false;
#endif
    }

    // Starts counting from what the heap holds now.
    heap_peak() {
        state().current.store(0);
        state().peak.store(0);
    }
    // How far above the start the heap went, in bytes.
    std::int64_t peak() const {
        return state().peak.load();
    }

private:
    struct counts_t {
        std::atomic<std::int64_t> current{0};
        std::atomic<std::int64_t> peak{0};
    };
    static counts_t& state() {
        static counts_t counts;
        return counts;
    }
#ifdef KX_TEST_HEAP_HOOKS
    static void allocated(const volatile void*, std::size_t size) {
        const std::int64_t now = state().current.fetch_add(std::int64_t(size)) + std::int64_t(size);
        std::int64_t seen = state().peak.load();
        while (now > seen && !state().peak.compare_exchange_weak(seen, now)) {
        }
    }
    static void freed(const volatile void* p) {
        state().current.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)));
    }
    static bool installed() {
        static const bool done = __sanitizer_install_malloc_and_free_hooks(allocated, freed) > 0;
        return done;
    }
#endif
};

}  // namespace kx::test
