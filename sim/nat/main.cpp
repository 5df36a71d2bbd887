// The simulated NAT server pair with one camera behind a NAT, as a program: listens on loopback
// ports P and P+2, prints P, runs until killed. The camera answers the device protocol on every
// connection the traversal gives it.
//   kx_nat_sim [--port P] [--sn SERIAL] [--way listen|connect|upnp|unreachable]
//              [--verdict info|refuse|wrong-tsx|silence] [--register predict|notify|never]
//              [--start-delay MS]
#include <cstdio>
#include <map>
#include <string>

#include "sim/camera_sim.h"
#include "sim/device_peer.h"
#include "sim/nat_sim.h"
#include "sim/program.h"

namespace {
// Reads options as name and value pairs into two configurations, then joins a simulated camera, a
// NAT server and a device peer and waits for a stop signal. A connection won by the peer travels
// as a bare descriptor through on_connected into the camera. The exit code is 2 for a bad command
// line, 1 when an exception ends the run, and 0 after a normal stop.
void usage() {
    std::fprintf(stderr,
                 "usage: kx_nat_sim [--port P] [--sn SERIAL] "
                 "[--way listen|connect|upnp|unreachable] "
                 "[--verdict info|refuse|wrong-tsx|silence] [--register predict|notify|never] "
                 "[--start-delay MS]\n");
}

// Leaves out untouched when v is not in the table, and the caller then prints the usage. The match
// is exact, so "Listen" is refused.
template <class T>
bool pick(const std::map<std::string, T>& table, const std::string& v, T& out) {
    auto it = table.find(v);
    if (it == table.end()) return false;
    out = it->second;
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    using namespace kx::sim;
    nat_server_config_t server_cfg;
    device_peer_config_t peer_cfg;
    const std::map<std::string, device_way_t> ways = {{"listen", device_way_t::listen},
                                                      {"connect", device_way_t::connect},
                                                      {"upnp", device_way_t::upnp},
                                                      {"unreachable", device_way_t::unreachable}};
    const std::map<std::string, verdict_t> verdicts = {{"info", verdict_t::ctrlled_info},
                                                       {"refuse", verdict_t::refuse},
                                                       {"wrong-tsx", verdict_t::wrong_tsx},
                                                       {"silence", verdict_t::silence}};
    const std::map<std::string, register_on_t> moments = {{"predict", register_on_t::predict},
                                                          {"notify", register_on_t::notify},
                                                          {"never", register_on_t::never}};
    try {
        // Each round takes two arguments: with "--way upnp" at 1 and 2, the inner ++i reads index
        // 2 and the loop moves on to 3. A last option without a value ends in the usage text.
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            std::string v = argv[++i];
            bool ok = true;
            if (a == "--port")
                server_cfg.port = static_cast<uint16_t>(std::stoi(v));
            else if (a == "--sn")
                peer_cfg.sn = v;
            else if (a == "--start-delay")
                server_cfg.start_delay_ms = std::stoi(v);
            else if (a == "--way")
                ok = pick(ways, v, peer_cfg.way);
            else if (a == "--verdict")
                ok = pick(verdicts, v, server_cfg.verdict);
            else if (a == "--register")
                ok = pick(moments, v, server_cfg.register_on);
            else
                ok = false;
            if (!ok) {
                usage();
                return 2;
            }
        }
    } catch (const std::exception&) {
        // std::stoi throws on text that is no number or does not fit an int; both count as wrong
        // usage.
        usage();
        return 2;
    }

    stop_signals_t signals;  // before any I/O thread starts
    try {
        camera_config_t cam_cfg;
        cam_cfg.serial = peer_cfg.sn;
        camera_sim_t camera(cam_cfg);
        // The lambda holds a reference, so the camera must outlive the peer. Destruction runs in
        // reverse order: the peer detaches from a server that still exists, and the camera goes
        // last.
        peer_cfg.on_connected = [&camera](int fd) { camera.adopt(fd); };
        nat_server_t server(server_cfg);
        device_peer_t peer(server, peer_cfg);
        // Prints the port in use, which differs from the configured one when that is 0. The flush
        // matters when stdout is a pipe, where the line would otherwise stay in the buffer.
        std::printf("kx_nat_sim listening on %s port %u\n", server.host().c_str(), server.port());
        std::fflush(stdout);
        signals.wait();
        server.stop();
        camera.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_nat_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
