// Connect-to-bound login time of a device session: directly, and through a relay that redirects
// once, against the camera simulator on loopback. Beside it, the same exchange done by a plain
// Asio client (connect, login frame, answer), as the reference. Each case runs 200 logins and
// reports the median and the 99th percentile in microseconds.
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

// Each iteration: `logins` sessions logged in and out, every one checked, their times reported.
void run_logins(benchmark::State& state, const connect_info_t& ci) {
    for (auto _ : state) {
        std::vector<double> us;
        for (int i = 0; i < logins; ++i) us.push_back(one_session_login(ci));
        if (std::any_of(us.begin(), us.end(), [](double t) { return t < 0; }))
            return state.SkipWithError("a login failed");
        report(state, us);
    }
}

void BM_session_login_direct(benchmark::State& state) {
    kx::sim::camera_sim_t cam(camera_config());
    connect_info_t ci = base_info();
    ci.way_mask = 1;
    std::strcpy(ci.internet.addr, "127.0.0.1");
    ci.internet.port = cam.port();
    run_logins(state, ci);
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
    run_logins(state, ci);
}

// Reference: a plain Asio client doing the same connect and login exchange.
void BM_plain_asio_login(benchmark::State& state) {
    namespace asio = boost::asio;
    kx::sim::camera_sim_t cam(camera_config());
    auth_info_t info{};
    std::strcpy(info.user, "guest");
    std::strcpy(info.sn, serial);
    asio::io_context io;
    for (auto _ : state) {
        std::vector<double> us;
        for (int i = 0; i < logins; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            asio::ip::tcp::socket s(io);
            s.connect({asio::ip::make_address("127.0.0.1"), cam.port()});
            xml_cursor doc;
            kx_authentication_message(&doc, &info);
            char* text = doc.encode();
            const uint32_t len = static_cast<uint32_t>(std::strlen(text));
            uint32_t h[3] = {htonl(0x60D), htonl(len), 0};
            std::string frame(reinterpret_cast<char*>(h), 12);
            frame.append(text, len);
            mem_free(text);
            asio::write(s, asio::buffer(frame));
            asio::read(s, asio::buffer(h, 12));
            std::vector<char> body(ntohl(h[1]));
            asio::read(s, asio::buffer(body));
            // The camera answers the login with a frame of its own code and a body.
            if ((ntohl(h[0]) & 0xFFFF) != 0x60D || body.empty())
                return state.SkipWithError("a login was not answered");
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        report(state, us);
    }
}

BENCHMARK(BM_session_login_direct)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_session_login_relay_one_redirect)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_asio_login)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
