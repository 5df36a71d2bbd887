#pragma once
// The sizes the company-scale benchmarks run at: 10,000 and 100,000 devices (the largest
// customers are of the second size), each timed by the interleaved loop and shown in
// milliseconds. Register with BENCHMARK(fn)->Apply(kx::bench::at_company_sizes).
#include <benchmark/benchmark.h>

namespace kx::bench {

inline void at_company_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace kx::bench
