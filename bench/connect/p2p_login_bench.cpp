// End-to-end login time of a device session through the peer-to-peer way (NAT server control
// link, port prediction, punching at the agreed start, login over the punched connection, the
// report) against the simulated NAT servers and a camera behind a NAT, beside a direct login to
// the same camera as the reference. The traversal itself waits by protocol: until the agreed
// start (the server's delay, capped) and before its punching connect; the counters say how much
// of the login lies beyond those waits.
#include <benchmark/benchmark.h>

#include <cstring>

#include "connect/nat2/nat2.h"
#include "connect/nat2/upnp.h"
#include "interleaved.h"
#include "protocol/async_waiter.h"
#include "protocol/auth_salt.h"
#include "protocol/pu_proxy.h"
#include "quiet_device_log.h"
#include "runtime/timing.h"
#include "sim/camera_sim.h"
#include "sim/device_peer.h"
#include "sim/nat_sim.h"

namespace {

const char serial[] = "KXSIM0000001";
constexpr int start_delay_ms = 100;

kx::sim::camera_config_t camera_config() {
    kx::sim::camera_config_t cfg;
    cfg.salt = kx::auth_salt();
    cfg.serial = serial;
    cfg.secret = "guest";
    return cfg;
}

connect_info_t base_info() {
    connect_info_t ci;
    std::strcpy(ci.sn, serial);
    ci.connect_mode = 1;
    ci.policy = 1;
    return ci;
}

// One session logged in over the ways of ci and out again; false when the login failed.
bool session_login(const connect_info_t& ci) {
    auto* p = bio_new_object<pu_proxy_t>();
    p->i_set_auth_info(std::string("guest"), std::string(), std::string(serial), AUTH_TYPE_DEFAULT);
    p->i_set_connect_info(ci);
    bas::TAsynWaiter<void(int)> w;
    p->begin_login(w.completion());
    const bool ok = w.wait(10000) == 0 && w.code() == 0;
    p->close();
    p->release();
    return ok;
}

void BM_p2p_login_vs_direct(benchmark::State& state) {
    kx::bench::quiet_device_log_t quiet;
    // Never search the machine's network; the setting is put back however the run ends.
    struct search_on_loopback {
        search_on_loopback() { upnp_settings().search_interface = "127.0.0.1"; }
        ~search_on_loopback() { upnp_settings().search_interface.clear(); }
    } const loopback_search;
    kx::sim::camera_sim_t cam(camera_config());
    kx::sim::nat_server_config_t cfg;
    cfg.start_delay_ms = start_delay_ms;
    kx::sim::nat_server_t server(cfg);
    kx::sim::device_peer_config_t pc;
    pc.sn = serial;
    pc.way = kx::sim::device_way_t::listen;
    pc.on_connected = [&cam](int fd) { cam.adopt(fd); };
    kx::sim::device_peer_t device(server, pc);

    connect_info_t p2p = base_info();
    p2p.way_mask = 2;
    std::strcpy(p2p.nat_server1.addr, "127.0.0.1");
    p2p.nat_server1.port = server.port();
    connect_info_t direct = base_info();
    direct.way_mask = 1;
    std::strcpy(direct.internet.addr, "127.0.0.1");
    direct.internet.port = cam.port();

    kx::bench::interleaved(
        state,
        [&] {
            if (!session_login(p2p)) state.SkipWithError("a peer-to-peer login failed");
        },
        [&] {
            if (!session_login(direct)) state.SkipWithError("a direct login failed");
        },
        kx::bench::ratio_clock::wall);
    // The protocol's own waits: the start delay (capped) and the first role's pause before its
    // one punching connect (the device offers no predict delta).
    const kx::timing_t& t = kx::timing();
    const double waits_ms = static_cast<double>(
        std::min<int64_t>(start_delay_ms, t.nat_start_delay_cap_ms) + t.nat_punch_step_ms);
    state.counters["protocol_waits_ms"] = waits_ms;
    state.counters["beyond_waits_ms"] = state.counters["ours_us"] / 1000.0 - waits_ms;
}

BENCHMARK(BM_p2p_login_vs_direct)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
