/*
 * Turns the command line into an options_t, or into a printed text and an exit code. The loop
 * takes one option at a time, either a flag or a name with its value, and stops at the first help
 * request or error; when an option is repeated, the later value wins. Help gives exit code 0 and
 * an error gives 2, while success leaves the code untouched.
 */
#include "options.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace demo {
namespace {

constexpr const char* k_usage =
    "usage: kx_demo [options]\n"
    "  --uri tcp://HOST:PORT   the device's address (default: a simulated camera on loopback)\n"
    "  --serial SN             the device's serial number\n"
    "  --key KEY               the device's login key (default: guest login with the serial)\n"
    "  --relay HOST:PORT       a relay server to try besides the direct connection\n"
    "  --channel N             the channel to watch (default 0)\n"
    "  --seconds N             how long to watch the live stream (default 3)\n"
    "  --out DIR               where the snapshot and the recording go (default kx-demo-output)\n"
    "  --sim-undecodable-video the simulated camera sends video no decoder reads (a failing run)\n";

// The whole text must be a number from lo to hi, so "12x", "+5" and an empty text fail. A number
// outside the range has already been stored in out, so callers must not use it after false.
bool to_int(const char* text, int lo, int hi, int& out) {
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && out >= lo && out <= hi;
}

bool split_host_port(const std::string& text, std::string& host, int& port) {
    // The last colon splits, so "[::1]:9000" gives host "[::1]" and port 9000; an empty host is
    // refused.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    return to_int(text.c_str() + colon + 1, 1, 65535, port);
}

}  // namespace

std::optional<options_t> parse_options(int argc, char** argv, int& exit_code) {
    options_t o;
    auto fail = [&](const std::string& why) -> std::optional<options_t> {
        std::fprintf(stderr, "kx_demo: %s\n%s", why.c_str(), k_usage);
        exit_code = 2;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(k_usage, stdout);
            exit_code = 0;
            return std::nullopt;
        }
        if (arg == "--sim-undecodable-video") {
            o.sim_undecodable_video = true;
            continue;
        }
        // From here on each option takes a value, and the next argument is used as it stands, even
        // if it starts with dashes.
        if (i + 1 >= argc) return fail("missing value after " + arg);
        const char* value = argv[++i];
        if (arg == "--uri") {
            o.uri = value;
        } else if (arg == "--serial") {
            o.serial = value;
        } else if (arg == "--key") {
            o.login_key = value;
        } else if (arg == "--relay") {
            if (!split_host_port(value, o.relay_host, o.relay_port))
                return fail("--relay wants HOST:PORT");
        } else if (arg == "--channel") {
            if (!to_int(value, 0, 19, o.channel)) return fail("--channel wants 0 to 19");
        } else if (arg == "--seconds") {
            if (!to_int(value, 1, 3600, o.live_seconds)) return fail("--seconds wants 1 to 3600");
        } else if (arg == "--out") {
            o.out_dir = value;
        } else {
            return fail("unknown option " + arg);
        }
    }
    // Checked after the loop because the two options may come in either order.
    if (!o.uri.empty() && o.serial.empty()) return fail("--uri needs --serial");
    return o;
}

}  // namespace demo
