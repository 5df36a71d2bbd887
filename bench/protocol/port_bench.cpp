// Frames from the simulated camera through the framed command port to a stream handler, beside
// a plain Asio reader of the same frames from the same camera (the reference), for 4 KiB and
// 256 KiB frames in both protocol versions, in turns in one benchmark. The camera sends
// whole synthetic frames a few to a write from a pattern built once, and its I/O thread is left
// out of the allocation count, so `device_allocs/frame` is the device side's own (the camera's
// share is reported apart as `peer_allocs/frame`). Reports frames/s, bytes/s and the time ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "alloc_counter.h"
#include "asio_frame_reader.h"
#include "frame_run.h"
#include "interleaved.h"
#include "protocol/heartbeat.h"
#include "quiet_device_log.h"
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

kx::sim::camera_config_t camera_for(size_t bytes, int version) {
    kx::sim::camera_config_t cfg;
    cfg.require_login = false;
    cfg.version = version;
    cfg.video.frame_bytes = bytes;
    cfg.video.push_fps = 0;  // back to back
    cfg.video.max_frames = frames_for(bytes);
    cfg.video.gop = 1 << 30;
    cfg.video.key_piece_bytes = 0;
    return cfg;
}

// The device side: a port on its own strand, a live-video stream whose handler counts.
template <class Protocol>
class port_reader_t {
public:
    explicit port_reader_t(const kx::sim::camera_sim_t& cam) : strand_(bio_new) {
        port_ = bio_new_object<pu_proxy_tt<Protocol>>();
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
            ++count->frames;
            if (count->frames == 1) count->allocations_at_first = allocations_so_far();
            if (count->frames == count->want) {
                count->allocations_at_last = allocations_so_far();
                count->changed.notify_all();
            }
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

    // Allocations between the first frame's arrival and the last's, per frame in between: the
    // steady state, without opening the stream.
    double steady_allocations_per_frame() const {
        std::lock_guard guard(count_->lock);
        if (count_->frames < 2) return 0;
        return static_cast<double>(count_->allocations_at_last - count_->allocations_at_first) /
               static_cast<double>(count_->frames - 1);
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
        uint64_t allocations_at_first = 0, allocations_at_last = 0;
    };
    std::shared_ptr<count_t> count_ = std::make_shared<count_t>();
    strand_r strand_;
    pu_proxy_tt<Protocol>* port_ = nullptr;
    retained<net::net_port_command_t*> open_;
};

using bench_support::asio_reader_t;
using bench_support::frame_run_t;

template <class Reader>
frame_run_t run_once(size_t bytes, int version) {
    return bench_support::read_frames_once(camera_for(bytes, version), frames_for(bytes),
                                           [version](auto& cam) {
                                               if constexpr (std::is_same_v<Reader, asio_reader_t>)
                                                   return std::make_unique<Reader>(cam, version);
                                               else
                                                   return std::make_unique<Reader>(cam);
                                           });
}

template <class Protocol>
void port_vs_plain_asio(benchmark::State& state, int version) {
    kx::bench::quiet_device_log_t quiet;
    const size_t bytes = static_cast<size_t>(state.range(0));
    frame_run_t ours_total, ref_total;
    bool lost = false;
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            const frame_run_t r = run_once<port_reader_t<Protocol>>(bytes, version);
            lost |= r.frames != frames_for(bytes);
            ours_total += r;
            return r.time;
        },
        [&] {
            const frame_run_t r = run_once<asio_reader_t>(bytes, version);
            lost |= r.frames != frames_for(bytes);
            ref_total += r;
            return r.time;
        },
        kx::bench::ratio_clock::wall);
    if (lost) return state.SkipWithError("frames were lost");
    bench_support::report_frame_counters(state, ours_total, ref_total, bytes);
}

void BM_PortToHandler_vs_PlainAsio_v1(benchmark::State& state) {
    port_vs_plain_asio<kx_v1_protocol>(state, 1);
}
void BM_PortToHandler_vs_PlainAsio_v2(benchmark::State& state) {
    port_vs_plain_asio<kx_v2_protocol>(state, 2);
}

BENCHMARK(BM_PortToHandler_vs_PlainAsio_v1)
    ->Arg(4096)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_PortToHandler_vs_PlainAsio_v2)
    ->Arg(4096)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
