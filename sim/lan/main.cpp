// The simulated LAN camera as a program: answers the LAN device search until killed. Run it in
// a network namespace (lo up, a 224.0.0.0/4 route on lo): its ports are fixed.
//   kx_lan_sim [--broadcast ADDR] [--name TEXT] [--sn TEXT] [--url TEXT] [--burst N]
#include <cstdio>
#include <string>

#include "sim/lan_sim.h"
#include "sim/program.h"

int main(int argc, char** argv) {
    kx::sim::lan_sim_config_t cfg;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--broadcast")
            cfg.broadcast_address = v;
        else if (a == "--name")
            cfg.dev_name = v;
        else if (a == "--sn")
            cfg.sn = v;
        else if (a == "--url")
            cfg.url = v;
        else if (a == "--burst")
            cfg.answers_per_request = std::stoi(v);
        else {
            std::fprintf(stderr,
                         "usage: kx_lan_sim [--broadcast ADDR] [--name TEXT] [--sn TEXT] "
                         "[--url TEXT] [--burst N]\n");
            return 2;
        }
    }
    kx::sim::stop_signals_t signals;
    try {
        kx::sim::lan_sim_t sim(cfg);
        std::printf("kx_lan_sim answering on %s:21000 and 239.255.244.244:22000\n",
                    cfg.broadcast_address.c_str());
        std::fflush(stdout);
        signals.wait();
        sim.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_lan_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
