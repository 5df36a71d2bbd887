// The simulated cloud web service as a program: listens on loopback, prints its ports, runs until
// killed.
//   kx_cloud_sim [--port N] [--token-port N] [--host ADDR] [--cert FILE --key FILE]
//                [--make-certs DIR]   (makes a throw-away authority and certificate, serves TLS)
#include <cstdio>
#include <string>

#include "sim/cloud_certs.h"
#include "sim/cloud_service_sim.h"
#include "sim/program.h"

namespace {
// Called for a last option without its value, an unknown option and a port that is no number; main
// then returns 2.
void usage() {
    std::fprintf(stderr,
                 "usage: kx_cloud_sim [--port N] [--token-port N] [--host ADDR] "
                 "[--cert FILE --key FILE] [--make-certs DIR]\n");
}
}  // namespace

int main(int argc, char** argv) {
    kx::sim::cloud_service_sim_t::config_t cfg;
    std::string cert_dir;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Every option takes a value, so a last word with nothing after it ends here, whatever
            // it is. From here on argv[i + 1] exists, and the loop moves two words at a time.
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            std::string v = argv[++i];
            if (a == "--port")
                cfg.port = static_cast<uint16_t>(std::stoi(v));
            else if (a == "--token-port")
                cfg.token_port = static_cast<uint16_t>(std::stoi(v));
            else if (a == "--host")
                cfg.host = v;
            else if (a == "--cert")
                cfg.cert_file = v;
            else if (a == "--key")
                cfg.key_file = v;
            else if (a == "--make-certs")
                cert_dir = v;
            else {
                usage();
                return 2;
            }
        }
    } catch (const std::exception&) {
        usage();
        return 2;
    }

    kx::sim::stop_signals_t signals;  // before the server threads start
    try {
        // The made files replace whatever --cert and --key named. From here cert_dir holds the
        // path of the authority's certificate instead of the directory; it is what the second line
        // of output prints.
        if (!cert_dir.empty()) {
            kx::sim::cloud_certs_t certs = kx::sim::make_cloud_certs(cert_dir);
            cfg.cert_file = certs.cert_file;
            cfg.key_file = certs.key_file;
            cert_dir = certs.ca_file;
        }
        kx::sim::cloud_service_sim_t service(cfg);
        std::printf("kx_cloud_sim listening on %s port %u token port %u\n", service.host().c_str(),
                    service.port(), service.token_port());
        if (!cfg.cert_file.empty() && !cert_dir.empty())
            std::printf("kx_cloud_sim trusts %s\n", cert_dir.c_str());
        // Stdout into a pipe is fully buffered and the program now blocks until a signal, so
        // without the flush a parent process waiting for the port numbers would read nothing.
        std::fflush(stdout);
        signals.wait();
        service.stop();
    } catch (const std::exception& e) {
        // Failures while making certificates or serving give 1, wrong usage gives 2.
        std::fprintf(stderr, "kx_cloud_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
