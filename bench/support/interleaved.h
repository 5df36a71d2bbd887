#pragma once
// Our code and its reference measured in one loop: each iteration runs both, one after the other
// (the order alternates, so neither always runs on a warm cache), and times each call alone. The
// row's time is ours; the counter `ratio_to_reference` is our total time over the reference's
// (below 1 is faster), so a script reads it from --benchmark_format=json. Register the benchmark
// with ->UseManualTime().
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

namespace kx::bench {

// Which clock the ratio uses: the calling thread's CPU time suits work done on this thread alone
// (conversion, decoding) on a loaded machine; wall time suits work spread over threads or waiting
// on I/O. Both are always reported.
enum class ratio_clock { thread_cpu, wall };

inline double clock_seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct interval_t {
    double wall = 0, cpu = 0;
};

template <class Fn>
interval_t timed(Fn& fn) {
    const double w0 = clock_seconds(CLOCK_MONOTONIC), c0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
    fn();
    const double c1 = clock_seconds(CLOCK_THREAD_CPUTIME_ID), w1 = clock_seconds(CLOCK_MONOTONIC);
    return {w1 - w0, c1 - c0};
}

// As interleaved() below, for work whose setup is not measured: `ours` and `reference` time
// their measured part themselves (with timed()) and return it.
template <class Ours, class Reference>
void interleaved_self_timed(benchmark::State& state, Ours ours, Reference reference,
                            ratio_clock clock = ratio_clock::thread_cpu) {
    interval_t our_total, ref_total;
    bool ours_first = true;
    for (auto _ : state) {
        interval_t o, r;
        if (ours_first) {
            o = ours();
            r = reference();
        } else {
            r = reference();
            o = ours();
        }
        ours_first = !ours_first;
        our_total.wall += o.wall, our_total.cpu += o.cpu;
        ref_total.wall += r.wall, ref_total.cpu += r.cpu;
        state.SetIterationTime(clock == ratio_clock::wall ? o.wall : o.cpu);
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const double n = static_cast<double>(state.iterations());
    const bool wall = clock == ratio_clock::wall;
    state.counters["ratio_to_reference"] =
        wall ? ratio(our_total.wall, ref_total.wall) : ratio(our_total.cpu, ref_total.cpu);
    state.counters["ratio_wall"] = ratio(our_total.wall, ref_total.wall);
    state.counters["ratio_cpu"] = ratio(our_total.cpu, ref_total.cpu);
    if (n > 0) {
        state.counters["ours_us"] = (wall ? our_total.wall : our_total.cpu) / n * 1e6;
        state.counters["reference_us"] = (wall ? ref_total.wall : ref_total.cpu) / n * 1e6;
    }
}

// `ours` and `reference` do the same work once per call and check their own results (a failed
// check should call state.SkipWithError and return false).
template <class Ours, class Reference>
void interleaved(benchmark::State& state, Ours ours, Reference reference,
                 ratio_clock clock = ratio_clock::thread_cpu) {
    interleaved_self_timed(
        state, [&] { return timed(ours); }, [&] { return timed(reference); }, clock);
}

}  // namespace kx::bench
