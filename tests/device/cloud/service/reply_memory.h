#pragma once
// What the hostile-reply tests measure: the process's peak memory, the bytes the allocator has
// handed out and not taken back, and replies in the service's envelope.
#include <malloc.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>

#include "runtime/io_service_pool.h"

// Defined when a sanitizer's allocator serves the process.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace cloud_test {

// The process's peak resident memory so far.
inline std::size_t peak_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

namespace detail {

// The C library's heap keeps a few freed blocks of each small size aside for the thread that
// freed them (its thread cache: seven blocks of each of 64 sizes) and counts them as in use. Taking
// every one of them out again, and leaving out what was taken, tells what the program holds.
class thread_cache_drain_t {
public:
    thread_cache_drain_t() {
        std::size_t n = 0;
        for (std::size_t size_class = 0; size_class < k_sizes; ++size_class)
            for (std::size_t i = 0; i < k_kept_each; ++i) {
                void* block = std::malloc(16 * size_class + 24);  // a block of each size
                blocks_[n++] = block;
                if (block) bytes_ += malloc_usable_size(block) + sizeof(std::size_t);
            }
    }
    ~thread_cache_drain_t() {
        for (void* block : blocks_) std::free(block);
    }
    thread_cache_drain_t(const thread_cache_drain_t&) = delete;
    thread_cache_drain_t& operator=(const thread_cache_drain_t&) = delete;
    // What the taken blocks count for in the heap's figures (their sizes and headers).
    std::size_t bytes() const { return bytes_; }

private:
    static constexpr std::size_t k_sizes = 64, k_kept_each = 7;
    std::array<void*, k_sizes * k_kept_each> blocks_{};
    std::size_t bytes_ = 0;
};

// The C library's count over all its arenas, with the thread caches of this thread and of the
// device side's workers (where the client's readers free what they read) emptied meanwhile.
inline std::size_t heap_bytes_in_use() {
    io_service_pool_t* pool = io_service_pool();
    const int workers = pool->threads_count();
    // Shared with the workers, which may still be leaving it when this call returns.
    struct state_t {
        explicit state_t(int workers) : drained(workers) {}
        std::latch drained;
        std::latch measured{1};
        std::atomic<std::size_t> taken{0};
    };
    auto state = std::make_shared<state_t>(workers);
    // Each worker waits for the others: every one of them runs one of these.
    for (int i = 0; i < workers; ++i)
        boost::asio::post(pool->io_service(), [state] {
            thread_cache_drain_t drain;
            state->taken += drain.bytes();
            state->drained.count_down();
            state->measured.wait();
        });
    state->drained.wait();
    std::size_t in_use = 0;
    {
        thread_cache_drain_t drain;
        const struct mallinfo2 m = mallinfo2();
        const std::size_t taken = drain.bytes() + state->taken.load();
        const std::size_t all = m.uordblks + m.hblkhd;
        in_use = all > taken ? all - taken : 0;
    }
    state->measured.count_down();
    return in_use;
}

}  // namespace detail

// The bytes allocated and not freed: the sanitizer's count (the blocks as asked for) or the C
// library's over all its arenas (blocks with their headers, none it keeps aside for reuse).
inline std::size_t allocated_bytes() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    return detail::heap_bytes_in_use();
}

// What the allocator holds more than it held at `before`; none when it holds less (other threads
// of the process, a client of an earlier test still going away, free blocks meanwhile).
inline std::size_t allocated_since(std::size_t before) {
    const std::size_t now = allocated_bytes();
    return now > before ? now - before : 0;
}

// op's reply with result as its result element's content; before_body goes in the envelope
// ahead of the body (an instruction there leaves the reply to the XML module's document).
inline std::string soap_reply(const std::string& op, const std::string& result,
                              const std::string& before_body = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope>" + before_body +
           "<soap:Body><" + op + "Response><" + op + "Result>" + result + "</" + op + "Result></" +
           op + "Response></soap:Body></soap:Envelope>";
}

// n copies of element.
inline std::string repeated(const std::string& element, std::size_t n) {
    std::string s;
    s.reserve(element.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += element;
    return s;
}

}  // namespace cloud_test
