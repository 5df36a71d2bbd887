// The chat server for the main job and for trying the app by hand: prosody on loopback with the
// given domain and accounts; prints its port, serves until SIGINT or SIGTERM.
// Arguments: --domain NAME, --port N (0: free), --folder DIR, --account NAME:PASSWORD (repeatable).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sim/program.h"
#include "sim/prosody_server.h"

int main(int argc, char** argv) {
    kx::sim::prosody_options_t options;
    options.domain = "store.kxinspect";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--domain") {
            options.domain = value;
        } else if (key == "--port") {
            options.port = uint16_t(std::atoi(value.c_str()));
        } else if (key == "--folder") {
            options.folder = value;
        } else if (key == "--account") {
            const auto colon = value.find(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "kx_im_sim: --account wants NAME:PASSWORD\n");
                return 2;
            }
            options.accounts.push_back({value.substr(0, colon), value.substr(colon + 1)});
        } else {
            std::fprintf(stderr, "unknown argument %s\n", key.c_str());
            return 2;
        }
    }
    kx::sim::stop_signals_t signals;
    try {
        kx::sim::prosody_server_t server(options);
        std::printf("%u\n", unsigned(server.port()));
        std::fflush(stdout);
        signals.wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_im_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
