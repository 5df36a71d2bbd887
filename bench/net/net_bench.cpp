// Loopback throughput of the device socket's writes beside a plain Asio socket in the same run:
// a 1 MiB chain of 64 nested 16 KiB buffers in one send_buffer, and small (64-byte) sends. Both
// sides write to the same discarding peer and wait for each write's completion the same way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// clang-format off
#include <utility>  // before asio: Boost 1.74's asio uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on

#include "runtime/buffer.h"
#include "runtime/callback.h"
#include "runtime/connector.h"
#include "runtime/memory.h"
#include "runtime/socket.h"
#include "tcp_test_peer.h"

namespace {

namespace asio = boost::asio;
using kx::test::loopback;
using kx::test::tcp_test_peer;

constexpr int chain_pieces = 64;
constexpr int chain_piece = 16 * 1024;
constexpr int small_size = 64;

// One completion at a time: the writer arms it, the completion fires it.
class completion_t {
public:
    void fire() {
        std::lock_guard lock(m_);
        done_ = true;
        cv_.notify_one();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return done_; });
        done_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

// The discarding peer, one device socket and one plain Asio socket connected to it.
struct bench_setup_t {
    tcp_test_peer peer{{.behaviour = tcp_test_peer::mode::discard}};
    socket_r device;
    completion_t device_done;
    bas::callback<void(unsigned int, unsigned int)> device_cb{
        [this](unsigned int, unsigned int) { device_done.fire(); }};

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    asio::ip::tcp::socket plain{io};
    std::thread io_thread;
    completion_t plain_done;

    std::vector<char> bytes = std::vector<char>(chain_pieces * chain_piece, 'c');
    buffer* chain = nullptr;
    std::vector<asio::const_buffer> chain_pieces_list;
    buffer* small = nullptr;

    bench_setup_t() {
        strand_r::set_threads_count(2);
        connector_r connector(bio_new);
        device = socket_r(bio_new);
        completion_t connected;
        bas::callback<void(int, socket_r)> cb([&](int, socket_r) { connected.fire(); });
        connector.connect(device, "127.0.0.1", peer.port(), cb.get());
        connected.wait();
        connector.reset();

        plain.connect({asio::ip::address_v4::loopback(), peer.port()});
        plain.set_option(asio::ip::tcp::no_delay(true));  // as the connector sets it
        io_thread = std::thread([this] { io.run(); });

        chain = buffer::create_empty();
        for (int i = 0; i < chain_pieces; ++i) {
            buffer* nested = buffer::create_empty();
            buffer::append_bytes(nested, bytes.data() + i * chain_piece, chain_piece);
            buffer::append_buffer(chain, nested);
            buffer::release(nested);
            chain_pieces_list.emplace_back(bytes.data() + i * chain_piece, chain_piece);
        }
        small = buffer::create_empty();
        buffer::append_bytes(small, bytes.data(), 12);  // a frame header ...
        buffer* body = buffer::create_empty();
        buffer::append_bytes(body, bytes.data() + 12, small_size - 12);  // ... and its body
        buffer::append_buffer(small, body);
        buffer::release(body);
    }
    ~bench_setup_t() {
        buffer::release(chain);
        buffer::release(small);
        device.reset();
        asio::post(io, [this] { plain.close(); });
        guard.reset();
        io_thread.join();
    }

    template <class Buffers>
    void plain_write(const Buffers& buffers) {
        asio::async_write(plain, buffers, [this](const boost::system::error_code&, std::size_t) {
            plain_done.fire();
        });
        plain_done.wait();
    }
};

bench_setup_t& setup() {
    static bench_setup_t s;
    return s;
}

// Each iteration makes one device write and one plain Asio write of the same bytes, so that both
// see the same machine load; the counters give each side's throughput and their ratio
// (device / asio, 1.0 = as fast as plain Asio).
template <class DeviceWrite, class PlainWrite>
void paired(benchmark::State& state, std::size_t bytes, DeviceWrite device_write,
            PlainWrite plain_write) {
    using clock = std::chrono::steady_clock;
    std::chrono::duration<double> device_time{0}, plain_time{0};
    for (auto _ : state) {
        auto t0 = clock::now();
        device_write();
        auto t1 = clock::now();
        plain_write();
        auto t2 = clock::now();
        device_time += t1 - t0;
        plain_time += t2 - t1;
    }
    double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    double device_rate = total / device_time.count();
    double plain_rate = total / plain_time.count();
    state.counters["device_MiB/s"] = device_rate / (1 << 20);
    state.counters["asio_MiB/s"] = plain_rate / (1 << 20);
    state.counters["device/asio"] = device_rate / plain_rate;
}

void BM_send_buffer_1MiB_chain_vs_asio(benchmark::State& state) {
    auto& s = setup();
    paired(
        state, chain_pieces * chain_piece,
        [&] {
            s.device.send_buffer(s.chain, s.device_cb.get());
            s.device_done.wait();
        },
        [&] { s.plain_write(s.chain_pieces_list); });
}

void BM_send_64B_vs_asio(benchmark::State& state) {
    auto& s = setup();
    paired(
        state, small_size,
        [&] {
            s.device.send(s.bytes.data(), small_size, s.device_cb.get());
            s.device_done.wait();
        },
        [&] { s.plain_write(asio::buffer(s.bytes.data(), small_size)); });
}

// A small frame as the command port sends it: a 12-byte header block and the body nested behind.
void BM_send_buffer_64B_frame_vs_asio(benchmark::State& state) {
    auto& s = setup();
    paired(
        state, small_size,
        [&] {
            s.device.send_buffer(s.small, s.device_cb.get());
            s.device_done.wait();
        },
        [&] {
            s.plain_write(std::vector<asio::const_buffer>{
                asio::buffer(s.bytes.data(), 12),
                asio::buffer(s.bytes.data() + 12, small_size - 12)});
        });
}

BENCHMARK(BM_send_buffer_1MiB_chain_vs_asio)->UseRealTime();
BENCHMARK(BM_send_64B_vs_asio)->UseRealTime();
BENCHMARK(BM_send_buffer_64B_frame_vs_asio)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
