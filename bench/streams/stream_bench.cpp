// Live video from the simulated camera through a logged-in session to the frame callbacks of
// one user stream and of four user streams sharing the device stream, in protocol versions 1
// and 2, beside a plain Asio reader of the same frames (the reference). 100 KiB frames.
// Reports frames/s, bytes/s and heap allocations per frame of the whole process (the camera's
// own share is the same for every row, so differences are the device side's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "alloc_counter.h"
#include "asio_frame_reader.h"
#include "protocol/async_waiter.h"
#include "protocol/auth_salt.h"
#include "protocol/command_detach.h"
#include "protocol/commands/real_time_video_command.h"
#include "protocol/pu_proxy.h"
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
                    if (++c->frames == c->want) c->changed.notify_all();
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

// Per iteration a fresh camera and reader (not timed), then the timed reading of every frame.
template <class Make>
void measure(benchmark::State& state, int version, bool login, Make make) {
    uint64_t allocations = 0;
    size_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cam = std::make_unique<kx::sim::camera_sim_t>(camera_for(version, login));
        auto reader = make(*cam);
        const uint64_t before = allocations_so_far();
        state.ResumeTiming();

        total += reader->read(k_frames);

        state.PauseTiming();
        allocations += allocations_so_far() - before;
        reader.reset();
        cam->stop();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total * k_frame_bytes));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] =
        total ? static_cast<double>(allocations) / static_cast<double>(total) : 0.0;
}

void BM_SessionToCallbacks(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const size_t users = static_cast<size_t>(state.range(1));
    measure(state, version, true, [users](const kx::sim::camera_sim_t& cam) {
        return std::make_unique<session_reader_t>(cam, users);
    });
}

void BM_PlainAsioReader(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    measure(state, version, false, [version](const kx::sim::camera_sim_t& cam) {
        return std::make_unique<bench_support::asio_reader_t>(cam, version);
    });
}

BENCHMARK(BM_SessionToCallbacks)
    ->ArgNames({"version", "users"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainAsioReader)
    ->ArgNames({"version"})
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
