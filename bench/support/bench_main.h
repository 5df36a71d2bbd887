#pragma once
// The main of a benchmark program: with no arguments it adds `defaults` (repetitions, random
// interleaving, aggregates only: whatever the program's rows want by default) to the command
// line; any argument given replaces them all.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kx::bench {

inline int run_benchmarks(int argc, char** argv, std::initializer_list<const char*> defaults) {
    std::vector<char*> args(argv, argv + argc);
    // Google Benchmark takes the arguments as char*; reserved up front so that none moves.
    std::vector<std::string> owned;
    owned.reserve(defaults.size());
    if (argc == 1)
        for (const char* d : defaults) args.push_back(owned.emplace_back(d).data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kx::bench
