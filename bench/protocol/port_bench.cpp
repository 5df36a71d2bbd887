// Frames from the simulated camera through the framed command port to a stream handler, beside
// a plain Asio reader of the same frames from the same camera (the reference), for 4 KiB and
// 256 KiB frames, in turns in one benchmark. Reports frames/s, bytes/s, the time ratio and heap
// allocations per frame: the camera's own share is the same for both, so the difference
// (device_allocs/frame) is the device side's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "alloc_counter.h"
#include "asio_frame_reader.h"
#include "protocol/heartbeat.h"
#include "runtime/connector.h"
#include "runtime/memory.h"
#include "sim/camera_sim.h"
#include "strand_call.h"

namespace {

using namespace std::chrono_literals;

using bench_support::k_open_body;

size_t frames_for(size_t bytes) {
    return bytes >= 65536 ? 400 : 20000;
}

kx::sim::camera_config_t camera_for(size_t bytes) {
    kx::sim::camera_config_t cfg;
    cfg.require_login = false;
    cfg.version = 2;
    cfg.video.frame_bytes = bytes;
    cfg.video.push_fps = 0;  // back to back
    cfg.video.max_frames = frames_for(bytes);
    cfg.video.gop = 1 << 30;
    cfg.video.key_piece_bytes = 0;
    return cfg;
}

// The device side: a version 2 port on its own strand, a live-video stream whose handler counts.
class port_reader_t {
public:
    explicit port_reader_t(const kx::sim::camera_sim_t& cam) : strand_(bio_new) {
        port_ = bio_new_object<pu_proxy_tt<kx_v2_protocol>>();
        port_->set_strand(strand_);
        connector_r connector(bio_new);
        socket_r s(bio_new);
        connector.connect_il(s, "127.0.0.1", cam.port());
        connector.reset();
        port_test::call_on_strand(strand_, [&] { port_->attach_socket(retained<socket_r>(s)); });
        s.reset();

        auto* open = bio_new_object<net::net_port_command_t>();
        open_ = retained<net::net_port_command_t*>(open);
        open->release();
        const auto length = static_cast<uint32_t>(k_open_body.size() + 1);
        open->header_ = {net::k_code_open_video, length, 0, 0};
        auto* text = static_cast<char*>(mem_alloc_zero(length));
        std::memcpy(text, k_open_body.data(), k_open_body.size());
        buffer* body = buffer::create(text, static_cast<int>(length));
        open->body_ = retained<buffer*>(body);
        buffer::release(body);
        open->set_on_response([count = count_](net::net_port_header_t h, retained<buffer*> b) {
            if ((h.code & 0xFFFF) != net::k_code_video_frame) return;
            benchmark::DoNotOptimize(b.get());
            std::lock_guard guard(count->lock);
            if (++count->frames == count->want) count->changed.notify_all();
        });
        port_test::call_on_strand(strand_, [&] { port_->i_add_command(open_); });
    }

    size_t read(size_t frames) {
        {
            std::lock_guard guard(count_->lock);
            count_->want = frames;
        }
        open_->request(open_->header_, open_->body_.get());
        std::unique_lock guard(count_->lock);
        count_->changed.wait_for(guard, 120s, [&] { return count_->frames >= frames; });
        return count_->frames;
    }

    ~port_reader_t() {
        port_test::call_on_strand(strand_, [&] {
            port_->cancel_heartbeat();
            port_->on_close();
        });
        port_->release();
        strand_.reset();
    }

private:
    struct count_t {
        std::mutex lock;
        std::condition_variable changed;
        size_t frames = 0, want = 0;
    };
    std::shared_ptr<count_t> count_ = std::make_shared<count_t>();
    strand_r strand_;
    pu_proxy_tt<kx_v2_protocol>* port_ = nullptr;
    retained<net::net_port_command_t*> open_;
};

using bench_support::asio_reader_t;

struct run_t {
    double seconds = 0;
    uint64_t allocations = 0;
    size_t frames = 0;
};

// A fresh camera and reader (not measured), then the timed reading of every frame with the
// allocations the process made meanwhile.
template <class Reader>
run_t run_once(size_t bytes) {
    auto cam = std::make_unique<kx::sim::camera_sim_t>(camera_for(bytes));
    auto reader = std::make_unique<Reader>(*cam);
    run_t r;
    const uint64_t before = allocations_so_far();
    const auto t0 = std::chrono::steady_clock::now();
    r.frames = reader->read(frames_for(bytes));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.allocations = allocations_so_far() - before;
    reader.reset();
    cam->stop();
    return r;
}

// The port and the plain Asio reader in turns, each on a camera of its own sending the same
// frames. The camera's allocations are the same for both, and the plain reader makes none per
// frame, so the difference of the two counts is the device side's.
void BM_PortToHandler_vs_PlainAsio(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    run_t ours_total, ref_total;
    bool ours_first = true;
    for (auto _ : state) {
        run_t ours, ref;
        if (ours_first) {
            ours = run_once<port_reader_t>(bytes);
            ref = run_once<asio_reader_t>(bytes);
        } else {
            ref = run_once<asio_reader_t>(bytes);
            ours = run_once<port_reader_t>(bytes);
        }
        ours_first = !ours_first;
        if (ours.frames != frames_for(bytes) || ref.frames != frames_for(bytes))
            return state.SkipWithError("frames were lost");
        state.SetIterationTime(ours.seconds);
        ours_total.seconds += ours.seconds, ref_total.seconds += ref.seconds;
        ours_total.allocations += ours.allocations, ref_total.allocations += ref.allocations;
        ours_total.frames += ours.frames, ref_total.frames += ref.frames;
    }
    const auto per_frame = [](const run_t& r) {
        return static_cast<double>(r.allocations) / static_cast<double>(r.frames);
    };
    state.SetBytesProcessed(static_cast<int64_t>(ours_total.frames * bytes));
    state.counters["frames/s"] =
        static_cast<double>(ours_total.frames) / std::max(ours_total.seconds, 1e-9);
    state.counters["ratio_to_reference"] = ours_total.seconds / std::max(ref_total.seconds, 1e-9);
    state.counters["allocs/frame"] = per_frame(ours_total);
    state.counters["reference_allocs/frame"] = per_frame(ref_total);
    state.counters["device_allocs/frame"] = per_frame(ours_total) - per_frame(ref_total);
}

BENCHMARK(BM_PortToHandler_vs_PlainAsio)
    ->Arg(4096)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
