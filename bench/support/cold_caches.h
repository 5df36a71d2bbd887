#pragma once
// Emptying the processor's caches before a timed call, so that a small data set is measured as
// a large one always is: read from memory. A benchmark that calls the same work again and again
// on a data set smaller than the last-level cache (a server's holds tens of megabytes and more,
// a phone's a few) times it from the cache, and its growth to a set that does not fit then says
// more about the cache than about the code. Emptying costs a walk over a buffer twice the
// last-level cache, which is why the rows that use it run a fixed, small number of iterations.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "company_sizes.h"

namespace kx::bench {

class cache_emptier {
public:
    cache_emptier() : buffer_(buffer_size()) {}

    // Writes one byte of every line of the buffer: every line the caches held before is evicted.
    void empty() {
        for (std::size_t i = 0; i < buffer_.size(); i += 64) ++buffer_[i];
        benchmark::ClobberMemory();
    }

private:
    static std::size_t buffer_size() {
        constexpr std::size_t least = std::size_t(64) << 20, most = std::size_t(1) << 30;
        const long last_level = sysconf(_SC_LEVEL3_CACHE_SIZE);
        return std::clamp(last_level > 0 ? 2 * std::size_t(last_level) : least, least, most);
    }
    std::vector<unsigned char> buffer_;
};

// Registers `fn` at the company sizes twice: as `name` with warm caches, and as `name`_cold with
// the caches emptied before each timed call (which `fn` does when told `cold`), for a few calls a
// repetition since emptying takes longer than the call.
inline void register_warm_and_cold(const std::string& name,
                                   void (*fn)(benchmark::State&, bool cold)) {
    benchmark::RegisterBenchmark(name.c_str(), fn, false)->Apply(at_company_sizes);
    benchmark::RegisterBenchmark((name + "_cold").c_str(), fn, true)
        ->Apply(at_company_sizes)
        ->Iterations(12);
}

}  // namespace kx::bench
