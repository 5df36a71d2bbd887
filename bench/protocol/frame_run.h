// One timed reading of a simulated camera's frames, with the allocations the device side made
// meanwhile (the camera's own thread left out), summed over the runs of a benchmark and
// reported as the same counters by every frame-path benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "alloc_counter.h"
#include "interleaved.h"
#include "sim/camera_sim.h"

namespace bench_support {

struct frame_run_t {
    kx::bench::interval_t time;
    uint64_t allocations = 0, peer_allocations = 0;
    size_t frames = 0;
    double steady_per_frame = 0;  // ours: between the first frame and the last
    int runs = 0;

    frame_run_t& operator+=(const frame_run_t& r) {
        allocations += r.allocations;
        peer_allocations += r.peer_allocations;
        frames += r.frames;
        time.wall += r.time.wall;
        steady_per_frame += r.steady_per_frame;
        ++runs;
        return *this;
    }
};

// A fresh camera and reader (not measured), then the timed reading of `frames` frames with the
// allocations made meanwhile, the camera's apart. `make` builds the reader on the camera.
template <class Make>
frame_run_t read_frames_once(kx::sim::camera_config_t config, size_t frames, Make make) {
    auto cam = std::make_unique<kx::sim::camera_sim_t>(std::move(config));
    // A change of the configuration runs on the camera's I/O thread and is waited for.
    cam->update([](kx::sim::camera_config_t&) { leave_this_thread_out_of_allocation_count(); });
    auto reader = make(*cam);
    frame_run_t r;
    const uint64_t before = allocations_so_far(), peer_before = left_out_allocations_so_far();
    auto read = [&] { r.frames = reader->read(frames); };
    r.time = kx::bench::timed(read);
    r.allocations = allocations_so_far() - before;
    r.peer_allocations = left_out_allocations_so_far() - peer_before;
    if constexpr (requires { reader->steady_allocations_per_frame(); })
        r.steady_per_frame = reader->steady_allocations_per_frame();
    reader.reset();
    cam->stop();
    return r;
}

// Frames per second and allocations per frame of both sides. The work runs on the device
// side's and the camera's threads while the benchmark's thread waits: its own CPU time says
// nothing, so only the wall-time ratio stays.
inline void report_frame_counters(benchmark::State& state, const frame_run_t& ours,
                                  const frame_run_t& reference, size_t frame_bytes) {
    state.counters.erase("ratio_cpu");
    const auto per_frame = [](uint64_t n, const frame_run_t& r) {
        return r.frames ? static_cast<double>(n) / static_cast<double>(r.frames) : 0.0;
    };
    state.SetBytesProcessed(static_cast<int64_t>(ours.frames * frame_bytes));
    state.counters["frames/s"] = static_cast<double>(ours.frames) / std::max(ours.time.wall, 1e-9);
    // Everything from the first request to the last frame, and the steady state alone.
    state.counters["device_allocs/frame"] = per_frame(ours.allocations, ours);
    state.counters["device_allocs/frame_steady"] =
        ours.runs ? ours.steady_per_frame / ours.runs : 0.0;
    state.counters["reference_allocs/frame"] = per_frame(reference.allocations, reference);
    state.counters["peer_allocs/frame"] = per_frame(ours.peer_allocations, ours);
}

}  // namespace bench_support
