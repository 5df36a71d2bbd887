// Live video from the simulated camera through a logged-in session to the frame callbacks of
// one user stream and of four user streams sharing the device stream, in protocol versions 1
// and 2, in turns with a plain Asio reader of the same frames (the reference). 100 KiB frames.
// Reports frames/s, bytes/s, the time ratio and the device side's heap allocations per frame
// (the camera's I/O thread is left out of the count; its share is `peer_allocs/frame`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "alloc_counter.h"
#include "asio_frame_reader.h"
#include "frame_run.h"
#include "interleaved.h"
#include "protocol/async_waiter.h"
#include "protocol/auth_salt.h"
#include "protocol/command_detach.h"
#include "protocol/commands/real_time_video_command.h"
#include "protocol/pu_proxy.h"
#include "quiet_device_log.h"
#include "sim/camera_sim.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t k_frame_bytes = 100 * 1024;
constexpr size_t k_frames = 400;
constexpr char k_serial[] = "KXSIM0000001";

kx::sim::camera_config_t camera_for(int version, bool login) {
    kx::sim::camera_config_t cfg;
    cfg.require_login = login;
    cfg.salt = kx::auth_salt();
    cfg.serial = k_serial;
    cfg.secret = "guest";
    cfg.ver = version == 1 ? "1.0" : "2.0";
    cfg.version = login ? 0 : version;
    cfg.video.frame_bytes = k_frame_bytes;
    cfg.video.push_fps = 0;  // back to back
    cfg.video.max_frames = k_frames;
    cfg.video.gop = 1 << 30;
    cfg.video.key_piece_bytes = 0;
    return cfg;
}

// Counts the frames every user stream received; wakes the reader when all have their share.
struct counts_t {
    std::mutex lock;
    std::condition_variable changed;
    size_t frames = 0, want = 0;
    uint64_t allocations_at_first = 0, allocations_at_last = 0;
};

// A session logged in to the camera with `users` user streams of one key.
class session_reader_t {
public:
    session_reader_t(const kx::sim::camera_sim_t& cam, size_t users) {
        proxy_ = bio_new_object<pu_proxy_t>();
        pu_proxy_t* p = proxy_;
        connect_info_t ci;
        std::strcpy(ci.internet.addr, "127.0.0.1");
        ci.internet.port = cam.port();
        std::strcpy(ci.sn, k_serial);
        ci.way_mask = 1;
        ci.policy = 1;
        ci.connect_mode = 1;
        bas::post(p->strand(), [p] {
            p->i_set_auth_info(std::string("guest"), std::string(), std::string(k_serial),
                               AUTH_TYPE_DEFAULT);
        });
        bas::post(p->strand(), [p, ci] { p->i_set_connect_info(ci); });
        bas::TAsynWaiter<void(int)> w;
        p->begin_login(w.completion());
        if (w.wait(10000) != 0 || w.code() != 0) return;
        for (size_t i = 0; i < users; ++i) {
            auto c = counts_;
            auto* s = real_time_video_command_t::create(
                {0, 1, 1}, {},
                real_time_video_command_t::frame_callback_t([c](PROTO_FRAME_DATA_* f, int) {
                    benchmark::DoNotOptimize(f);
                    std::lock_guard guard(c->lock);
                    ++c->frames;
                    if (c->frames == 1) c->allocations_at_first = allocations_so_far();
                    if (c->frames == c->want) {
                        c->allocations_at_last = allocations_so_far();
                        c->changed.notify_all();
                    }
                }));
            s->retain();
            bas::post_call(p, &pu_proxy_t::i_link_rtv_command,
                           retained<real_time_video_command_t*>(s), PROTO_OPEN_RTV_REQ_{0, 1, 1});
            s->wait_linked(10000);
            streams_.push_back(s);
        }
    }

    // Starts every user stream and waits until each has every frame; returns frames read from
    // the device.
    size_t read(size_t frames) {
        if (streams_.empty()) return 0;
        {
            std::lock_guard guard(counts_->lock);
            counts_->want = frames * streams_.size();
        }
        // All starts from one job on the session's strand: their requests queue back to back
        // there, so every user stream runs before the device stream is placed and sends.
        bas::post(proxy_->strand(), [this] {
            for (auto* s : streams_) s->start({});
        });
        std::unique_lock guard(counts_->lock);
        counts_->changed.wait_for(guard, 120s, [&] { return counts_->frames >= counts_->want; });
        return counts_->frames / streams_.size();
    }

    // Allocations between the first frame's arrival and the last's, per device frame in
    // between: the steady state, without opening the streams.
    double steady_allocations_per_frame() const {
        std::lock_guard guard(counts_->lock);
        const size_t users = streams_.size();
        if (users == 0 || counts_->frames < 2 * users) return 0;
        return static_cast<double>(counts_->allocations_at_last - counts_->allocations_at_first) /
               (static_cast<double>(counts_->frames - 1) / static_cast<double>(users));
    }

    ~session_reader_t() {
        for (auto* s : streams_) {
            net::command_detach(s);
            s->release();
        }
        proxy_->close();
        proxy_->release();
    }

private:
    std::shared_ptr<counts_t> counts_ = std::make_shared<counts_t>();
    pu_proxy_t* proxy_ = nullptr;
    std::vector<real_time_video_command_t*> streams_;
};

using bench_support::frame_run_t;

template <class Make>
frame_run_t run_once(int version, bool login, Make make) {
    return bench_support::read_frames_once(camera_for(version, login), k_frames, make);
}

void BM_SessionToCallbacks_vs_PlainAsio(benchmark::State& state) {
    kx::bench::quiet_device_log_t quiet;
    const int version = static_cast<int>(state.range(0));
    const size_t users = static_cast<size_t>(state.range(1));
    frame_run_t ours_total, ref_total;
    bool lost = false;
    auto add = [&](frame_run_t& total, const frame_run_t& r) {
        lost |= r.frames != k_frames;
        total += r;
        return r.time;
    };
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            return add(ours_total, run_once(version, true, [users](const auto& cam) {
                           return std::make_unique<session_reader_t>(cam, users);
                       }));
        },
        [&] {
            return add(ref_total, run_once(version, false, [version](const auto& cam) {
                           return std::make_unique<bench_support::asio_reader_t>(cam, version);
                       }));
        },
        kx::bench::ratio_clock::wall);
    if (lost) return state.SkipWithError("frames were lost");
    bench_support::report_frame_counters(state, ours_total, ref_total, k_frame_bytes);
}

BENCHMARK(BM_SessionToCallbacks_vs_PlainAsio)
    ->ArgNames({"version", "users"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
