// Connect-to-bound login time of a device session: directly, and through a relay that redirects
// once, against the camera simulator on loopback, each login in turns with the same exchange
// done by a plain Asio client straight to the camera (connect, login frame, answer), the
// reference. Each case runs 200 logins of each, every one checked, and reports the median and
// the 99th percentile in microseconds and `ratio_to_reference` (total time over the
// reference's). The device side's log lines go to a silent sink, not to the terminal.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstring>
#include <vector>

#include "protocol/async_waiter.h"
#include "protocol/auth_salt.h"
#include "protocol/login_message.h"
#include "protocol/pu_proxy.h"
#include "quiet_device_log.h"
#include "sim/camera_sim.h"
#include "sim/relay_sim.h"

namespace {

constexpr int logins = 200;
const char serial[] = "KXSIM0000001";

kx::sim::camera_config_t camera_config() {
    kx::sim::camera_config_t cfg;
    cfg.salt = kx::auth_salt();
    cfg.serial = serial;
    cfg.secret = "guest";
    return cfg;
}

void report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[(us.size() * 99) / 100];
}

// The login's time in microseconds, or a negative value when the login did not succeed.
double one_session_login(const connect_info_t& ci) {
    const auto t0 = std::chrono::steady_clock::now();
    auto* p = bio_new_object<pu_proxy_t>();
    p->i_set_auth_info(std::string("guest"), std::string(), std::string(serial), AUTH_TYPE_DEFAULT);
    p->i_set_connect_info(ci);
    bas::TAsynWaiter<void(int)> w;
    p->begin_login(w.completion());
    const bool ok = w.wait(10000) == 0 && w.code() == 0;
    const auto t1 = std::chrono::steady_clock::now();
    p->close();
    p->release();
    return ok ? std::chrono::duration<double, std::micro>(t1 - t0).count() : -1;
}

connect_info_t base_info() {
    connect_info_t ci;
    std::strcpy(ci.sn, serial);
    ci.connect_mode = 1;
    ci.policy = 1;
    return ci;
}

// A plain Asio client doing the same connect and login exchange with the camera: its time in
// microseconds, or a negative value when the login was not answered.
double one_plain_login(boost::asio::io_context& io, uint16_t port) {
    namespace asio = boost::asio;
    auth_info_t info{};
    std::strcpy(info.user, "guest");
    std::strcpy(info.sn, serial);
    const auto t0 = std::chrono::steady_clock::now();
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return -1;
    xml_cursor doc;
    kx_authentication_message(&doc, &info);
    char* text = doc.encode();
    const uint32_t len = static_cast<uint32_t>(std::strlen(text));
    uint32_t h[3] = {htonl(0x60D), htonl(len), 0};
    std::string frame(reinterpret_cast<char*>(h), 12);
    frame.append(text, len);
    mem_free(text);
    asio::write(s, asio::buffer(frame), ec);
    if (!ec) asio::read(s, asio::buffer(h, 12), ec);
    if (ec || ntohl(h[1]) > 65536) return -1;
    std::vector<char> body(ntohl(h[1]));
    asio::read(s, asio::buffer(body), ec);
    // The camera answers the login with a frame of its own code, status 0 and a body.
    if (ec || (ntohl(h[0]) & 0xFFFF) != 0x60D || ntohl(h[2]) != 0 || body.empty()) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration: `logins` sessions logged in and out, in turns with as many plain logins to
// the camera, every one checked; the session's times reported beside the plain ones.
void run_logins(benchmark::State& state, const connect_info_t& ci, uint16_t camera_port) {
    kx::bench::quiet_device_log_t quiet;
    boost::asio::io_context io;
    double ours_total = 0, reference_total = 0;
    for (auto _ : state) {
        std::vector<double> us, reference_us;
        for (int i = 0; i < logins; ++i) {
            if (i % 2 == 0) {
                us.push_back(one_session_login(ci));
                reference_us.push_back(one_plain_login(io, camera_port));
            } else {
                reference_us.push_back(one_plain_login(io, camera_port));
                us.push_back(one_session_login(ci));
            }
        }
        auto failed = [](const std::vector<double>& v) {
            return std::any_of(v.begin(), v.end(), [](double t) { return t < 0; });
        };
        if (failed(us)) return state.SkipWithError("a login failed");
        if (failed(reference_us)) return state.SkipWithError("a plain login was not answered");
        for (double t : us) ours_total += t;
        for (double t : reference_us) reference_total += t;
        report(state, us);
        std::sort(reference_us.begin(), reference_us.end());
        state.counters["reference_median_us"] = reference_us[reference_us.size() / 2];
    }
    state.counters["ratio_to_reference"] = reference_total > 0 ? ours_total / reference_total : 0;
}

void BM_session_login_direct(benchmark::State& state) {
    kx::sim::camera_sim_t cam(camera_config());
    connect_info_t ci = base_info();
    ci.way_mask = 1;
    std::strcpy(ci.internet.addr, "127.0.0.1");
    ci.internet.port = cam.port();
    run_logins(state, ci, cam.port());
}

void BM_session_login_relay_one_redirect(benchmark::State& state) {
    kx::sim::camera_sim_t cam(camera_config());
    kx::sim::relay_config_t splice;
    splice.mode = kx::sim::relay_mode_t::splice;
    splice.camera_port = cam.port();
    kx::sim::relay_sim_t b(splice);
    kx::sim::relay_config_t redirect;
    redirect.mode = kx::sim::relay_mode_t::redirect;
    redirect.redirect_port = b.port();
    kx::sim::relay_sim_t a(redirect);
    connect_info_t ci = base_info();
    ci.way_mask = 4;
    std::strcpy(ci.relay_server.addr, "127.0.0.1");
    ci.relay_server.port = a.port();
    run_logins(state, ci, cam.port());
}

// The plain client alone, for the figures without the session beside it.
void BM_plain_asio_login(benchmark::State& state) {
    kx::sim::camera_sim_t cam(camera_config());
    boost::asio::io_context io;
    for (auto _ : state) {
        std::vector<double> us;
        for (int i = 0; i < logins; ++i) us.push_back(one_plain_login(io, cam.port()));
        if (std::any_of(us.begin(), us.end(), [](double t) { return t < 0; }))
            return state.SkipWithError("a login was not answered");
        report(state, us);
    }
}

BENCHMARK(BM_session_login_direct)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_session_login_relay_one_redirect)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_asio_login)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
