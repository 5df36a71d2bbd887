// Frames from the simulated camera through the framed command port to a stream handler, beside
// a plain Asio reader of the same frames from the same camera (the reference), for 4 KiB and
// 256 KiB frames. Reports frames/s, bytes/s and heap allocations per frame of the whole process
// (the camera's own share is the same in both, so the difference is the port's).
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "alloc_counter.h"
#include "protocol/heartbeat.h"
#include "runtime/connector.h"
#include "runtime/memory.h"
#include "sim/camera_sim.h"

namespace {

using namespace std::chrono_literals;

// Both readers send this text with one trailing zero byte, so the lengths below are size() + 1.
const std::string k_open_body = "<Message><Channel>0</Channel><StreamType>0</StreamType></Message>";

// Large frames run fewer times so both sizes move a similar volume: 400 frames of 256 KiB are 100
// MiB, 20000 of 4 KiB about 78 MiB.
size_t frames_for(size_t bytes) { return bytes >= 65536 ? 400 : 20000; }

kx::sim::camera_config_t camera_for(size_t bytes, size_t frames) {
    kx::sim::camera_config_t cfg;
    cfg.require_login = false;
    cfg.version = 2;
    cfg.video.frame_bytes = bytes;
    cfg.video.push_fps = 0;
    // The readers wait for exactly this many frames, so the camera's limit and their count must
    // come from the same frames_for() result.
    cfg.video.max_frames = frames;
    cfg.video.gop = 1 << 30;
    cfg.video.key_piece_bytes = 0;
    return cfg;
}

// Shared between the response handler and the benchmark thread. The handler holds it by
// shared_ptr, so it lives as long as either side needs it. want is set before the handler is
// installed; the handler changes frames and bytes under lock.
struct counted_t {
    std::mutex lock;
    std::condition_variable done;
    size_t frames = 0, bytes = 0, want = 0;
};

// Runs f on the strand and blocks until it has returned, which is why f and the promise can be
// captured by reference. Calling it from the strand itself would wait for ever.
template <class F>
void run_on(strand_r s, F f) {
    std::promise<void> done;
    bas::post(s, [&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

void BM_PortToHandler(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const size_t frames = frames_for(bytes);
    uint64_t allocations = 0;
    size_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kx::sim::camera_sim_t cam(camera_for(bytes, frames));
        auto* port = bio_new_object<pu_proxy_tt<kx_v2_protocol>>();
        strand_r strand(bio_new);
        port->set_strand(strand);
        connector_r connector(bio_new);
        socket_r s(bio_new);
        connector.connect_il(s, "127.0.0.1", cam.port());
        connector.reset();
        run_on(strand, [&] { port->attach_socket(retained<socket_r>(s)); });
        s.reset();

        auto counted = std::make_shared<counted_t>();
        counted->want = frames;
        auto* open = bio_new_object<net::net_port_command_t>();
        open->header_ = {net::k_code_open_video, static_cast<uint32_t>(k_open_body.size() + 1), 0, 0};
        // The extra byte is already zero, so the memcpy below leaves the text terminated.
        auto* text = static_cast<char*>(mem_alloc_zero(static_cast<uint32_t>(k_open_body.size() + 1)));
        std::memcpy(text, k_open_body.data(), k_open_body.size());
        buffer* body = buffer::create(text, static_cast<int>(k_open_body.size() + 1));
        open->body_ = retained<buffer*>(body);
        // body_ has its own reference by now, so the one from create() is given back.
        buffer::release(body);
        open->set_on_response([counted](net::net_port_header_t h, retained<buffer*> b) {
            // Only the low 16 bits of the code name the kind of message; replies of other kinds
            // are not counted.
            if ((h.code & 0xFFFF) != net::k_code_video_frame) return;
            benchmark::DoNotOptimize(b.get());
            std::lock_guard guard(counted->lock);
            counted->bytes += h.length;
            if (++counted->frames == counted->want) counted->done.notify_all();
        });
        // held must take its reference before the creator's is released, or the command could be
        // destroyed here.
        retained<net::net_port_command_t*> held(open);
        open->release();
        run_on(strand, [&] { port->i_add_command(held); });
        // Read after the setup, so connecting and building the command are not charged to the
        // frames.
        const uint64_t before = allocations_so_far();
        state.ResumeTiming();

        held->request(held->header_, held->body_.get());
        {
            std::unique_lock guard(counted->lock);
            // The predicate covers frames that all arrived before the wait began. After two
            // minutes the wait ends even when frames are short.
            counted->done.wait_for(guard, 120s, [&] { return counted->frames == frames; });
        }

        state.PauseTiming();
        allocations += allocations_so_far() - before;
        total += counted->frames;
        // The port is closed on its own strand, and run_on() returns only when that is done, so
        // release() comes after it.
        run_on(strand, [&] {
            port->cancel_heartbeat();
            port->on_close();
        });
        port->release();
        strand.reset();
        cam.stop();
        // The benchmark library stops the timer itself when the loop ends, so it has to be running
        // again here.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total * bytes));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(total);
}

// The same frames read by plain Asio into one reused buffer: the floor the port is held to.
void BM_PlainAsioReader(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const size_t frames = frames_for(bytes);
    uint64_t allocations = 0;
    size_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kx::sim::camera_sim_t cam(camera_for(bytes, frames));
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket sock(io);
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), cam.port()});
        std::string request = kx::sim::make_frame(2, {net::k_code_open_video, 0, 0, 1},
                                                  k_open_body + std::string(1, '\0'));
        // Allocated before the count starts and larger than either frame size, so video bodies
        // need no resize while measuring.
        std::vector<char> body(1 << 20);
        const uint64_t before = allocations_so_far();
        state.ResumeTiming();

        boost::asio::write(sock, boost::asio::buffer(request));
        size_t got = 0;
        while (got < frames) {
            unsigned char header[16];
            boost::asio::read(sock, boost::asio::buffer(header));
            const auto h = kx::sim::decode_header(reinterpret_cast<const char*>(header), 2);
            if (h.length > body.size()) body.resize(h.length);
            // Bodies of other messages are read too, otherwise the next header would be taken from
            // the middle of one.
            boost::asio::read(sock, boost::asio::buffer(body.data(), h.length));
            benchmark::DoNotOptimize(body.data());
            if ((h.code & 0xFFFF) == net::k_code_video_frame) ++got;
        }

        state.PauseTiming();
        allocations += allocations_so_far() - before;
        total += got;
        sock.close();
        cam.stop();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total * bytes));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(total);
}

// Wall time is used because the port's reader sleeps while other threads work; its own CPU time
// would make the rates far too high.
BENCHMARK(BM_PortToHandler)->Arg(4096)->Arg(256 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainAsioReader)->Arg(4096)->Arg(256 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
