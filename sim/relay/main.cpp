// The simulated relay as a program: listens on loopback, prints its port, runs until killed.
//   kx_relay_sim [--port N] [--host ADDR]
//                [--mode splice|redirect|refuse|empty|zero|oversize|silence]
//                [--camera HOST:PORT] [--redirect HOST:PORT[,HOST:PORT]] [--status N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/program.h"
#include "sim/relay_sim.h"

namespace {
void usage() {
    std::fprintf(stderr,
                 "usage: kx_relay_sim [--port N] [--host ADDR] "
                 "[--mode splice|redirect|refuse|empty|zero|oversize|silence] [--camera HOST:PORT] "
                 "[--redirect HOST:PORT[,HOST:PORT]] [--status N]\n");
}

bool split_host_port(const std::string& text, std::string& host, unsigned& port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = static_cast<unsigned>(std::stoul(text.substr(colon + 1)));
    return port <= 65535;
}
}  // namespace

// Exits with 2 for a bad command line, 1 when the relay throws, and 0 after a normal stop.
int main(int argc, char** argv) {
    kx::sim::relay_config_t cfg;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Each option takes a value, so a last argument standing alone is an error, whatever
            // it is.
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            std::string v = argv[++i];
            // The status is read with base 0, so the prefix picks the base: 16, 0x10 and 020 all
            // mean sixteen.
            if (a == "--port")
                cfg.port = static_cast<uint16_t>(std::stoi(v));
            else if (a == "--host")
                cfg.host = v;
            else if (a == "--status")
                cfg.refuse_status = static_cast<uint32_t>(std::stoul(v, nullptr, 0));
            else if (a == "--mode") {
                using m = kx::sim::relay_mode_t;
                // The raw mode has no spelling here and ends in the usage text; no option sets
                // raw_body either.
                if (v == "splice")
                    cfg.mode = m::splice;
                else if (v == "redirect")
                    cfg.mode = m::redirect;
                else if (v == "refuse")
                    cfg.mode = m::refuse;
                else if (v == "empty")
                    cfg.mode = m::empty_body;
                else if (v == "zero")
                    cfg.mode = m::zero_length;
                else if (v == "oversize")
                    cfg.mode = m::oversize;
                else if (v == "silence")
                    cfg.mode = m::silence;
                else {
                    usage();
                    return 2;
                }
            } else if (a == "--camera") {
                unsigned port = 0;
                if (!split_host_port(v, cfg.camera_host, port)) {
                    usage();
                    return 2;
                }
                cfg.camera_port = static_cast<uint16_t>(port);
            } else if (a == "--redirect") {
                auto comma = v.find(',');
                unsigned port = 0;
                if (!split_host_port(v.substr(0, comma), cfg.addr, port)) {
                    usage();
                    return 2;
                }
                cfg.redirect_port = port;
                if (comma != std::string::npos) {
                    if (!split_host_port(v.substr(comma + 1), cfg.addr_local, port)) {
                        usage();
                        return 2;
                    }
                    cfg.port_local = port;
                }
            } else {
                usage();
                return 2;
            }
        }
    } catch (const std::exception&) {
        // Reached when a number cannot be converted or does not fit the type that stoi or stoul
        // returns.
        usage();
        return 2;
    }

    kx::sim::stop_signals_t signals;  // before the I/O thread starts

    try {
        kx::sim::relay_sim_t relay(cfg);
        std::printf("kx_relay_sim listening on %s port %u\n", relay.host().c_str(), relay.port());
        // Piped output is usually buffered in full, so without the flush a parent process waiting
        // to read the port would see nothing while the relay runs.
        std::fflush(stdout);
        signals.wait();
        relay.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_relay_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
