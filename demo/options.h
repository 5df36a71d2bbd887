#pragma once
// The main job's command line: by default it starts its own simulated camera on loopback; with
// --uri it drives a real device instead.
#include <optional>
#include <string>

namespace demo {

struct options_t {
    std::string uri;         // "tcp://host:port"; empty: the embedded simulated camera
    std::string serial;      // the device's serial number
    std::string login_key;   // empty: log in as guest with the serial number as key
    std::string relay_host;  // empty: no relay server
    int relay_port = 0;
    int channel = 0;
    int live_seconds = 3;                    // how long the live stream runs
    std::string out_dir = "kx-demo-output";  // snapshot and recording go here
    bool sim_undecodable_video = false;      // the simulated camera sends frames no decoder reads
};

// The options, or nullopt after printing the usage (to stdout for --help, else to stderr with
// the reason); `exit_code` then says how the program ends.
std::optional<options_t> parse_options(int argc, char** argv, int& exit_code);

}  // namespace demo
