// The simulated UPnP gateway as a program: answers SSDP searches and the WANIPConnection actions
// until killed. Run it in a network namespace (lo up, a 224.0.0.0/4 route on lo): port 1900 is
// fixed.
//   kx_upnp_sim [--external-ip ADDR] [--conflicts N] [--refuse CODE] [--silent]
#include <cstdio>
#include <string>

#include "sim/program.h"
#include "sim/upnp_gateway_sim.h"

int main(int argc, char** argv) {
    kx::sim::upnp_gateway_config_t cfg;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--silent") {
            cfg.answer_search = false;
        } else if (a == "--external-ip" && has_value) {
            cfg.external_ip = argv[++i];
        } else if (a == "--conflicts" && has_value) {
            cfg.conflicts = std::stoi(argv[++i]);
        } else if (a == "--refuse" && has_value) {
            cfg.refuse_code = std::stoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: kx_upnp_sim [--external-ip ADDR] [--conflicts N] [--refuse CODE] "
                         "[--silent]\n");
            return 2;
        }
    }
    kx::sim::stop_signals_t signals;
    try {
        kx::sim::upnp_gateway_sim_t sim(cfg);
        std::printf(
            "kx_upnp_sim answering on 239.255.255.250:1900, description "
            "http://127.0.0.1:%u/rootDesc.xml\n",
            sim.http_port());
        std::fflush(stdout);
        signals.wait();
        sim.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_upnp_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
