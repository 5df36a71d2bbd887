/*
 * Runs a TURN server as a child process and reads its log to tell how many relay allocations it
 * has made and how many it still holds. The constructor settles the secret, folder and port,
 * passes every setting on the command line, and returns once the child accepts TCP connections.
 * The counts reread the log on each call, so they depend on the verbose, simple logging requested
 * there. The secret, address and port can be copied into the chat server's options, so this server
 * has to be constructed before that one.
 */
#include "sim/turn_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "sim/prosody_server.h"

namespace kx::sim {
namespace {

std::string random_secret() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string out;
    // `sizeof letters` is 37 with the closing NUL, so the modulus is 36 and the index stays within
    // 0 to 35. Letters and digits alone also pass the name check in the constructor.
    for (int i = 0; i < 24; ++i) out += letters[device() % (sizeof letters - 1)];
    return out;
}

// Counts matching lines, not occurrences; a file that cannot be opened gives 0.
int count_lines_with(const std::string& file, const std::string& text) {
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

}  // namespace

turn_server_t::turn_server_t(turn_options_t options) : options_(std::move(options)) {
    if (options_.secret.empty()) options_.secret = random_secret();
    // Checked before the folder is made, so bad settings leave nothing behind.
    if (!prosody_name_ok(options_.secret) || !prosody_name_ok(options_.realm) ||
        !prosody_name_ok(options_.address))
        throw std::runtime_error("bad TURN server settings");
    detail::make_server_folder(options_.folder, "turn", folder_, own_folder_);
    try {
        port_ = options_.port ? options_.port : detail::free_tcp_udp_port(options_.address);
        std::vector<std::string> args = {
            "turnserver", "-n",  // no configuration file: everything is given here
            "--listening-ip=" + options_.address, "--listening-port=" + std::to_string(port_),
            "--relay-ip=" + options_.address, "--use-auth-secret",
            "--static-auth-secret=" + options_.secret, "--realm=" + options_.realm, "--no-tls",
            "--no-dtls", "--no-cli", "--fingerprint", "--no-software-attribute",
            // Both parties of a test live on this machine: their addresses are the peers.
            "--allow-loopback-peers", "--no-multicast-peers", "--simple-log",
            // Each request in the log: allocations are counted there.
            "--verbose", "--log-file=" + folder_ + "/turnserver.log",
            "--pidfile=" + folder_ + "/turnserver.pid", "--userdb=" + folder_ + "/turndb"};
        if (options_.user_quota > 0)
            args.push_back("--user-quota=" + std::to_string(options_.user_quota));
        if (options_.stale_nonce_seconds > 0)
            args.push_back("--stale-nonce=" + std::to_string(options_.stale_nonce_seconds));
        if (options_.max_allocate_lifetime_seconds > 0)
            args.push_back("--max-allocate-lifetime=" +
                           std::to_string(options_.max_allocate_lifetime_seconds));
        // The range is passed only when both ends are set; one alone is ignored.
        if (options_.min_relay_port && options_.max_relay_port) {
            args.push_back("--min-port=" + std::to_string(options_.min_relay_port));
            args.push_back("--max-port=" + std::to_string(options_.max_relay_port));
        }
        pid_ = detail::spawn(args, folder_ + "/turnserver.out");
        detail::wait_listening(pid_, options_.address, port_, options_.start_timeout, "turnserver",
                               {folder_ + "/turnserver.out", log_file()});
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the child and the folder
        // are released here.
        stop();
        throw;
    }
}

turn_server_t::~turn_server_t() {
    stop();
}

int turn_server_t::allocations() const {
    return count_lines_with(log_file(), "ALLOCATE processed, success");
}

int turn_server_t::held_allocations() const {
    // "session <id>: new, realm=..." when an allocation is made, "session <id>: delete: ..." when
    // it goes (released, or its lifetime ran out).
    std::ifstream in(log_file());
    std::set<std::string> held;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("session ");
        const auto colon = at == std::string::npos ? at : line.find(':', at);
        if (colon == std::string::npos) continue;
        // 8 is the length of "session ": in "session 001: new, realm=x" `at` is 0 and `colon` 11,
        // so the id is the 3 characters "001".
        const std::string id = line.substr(at + 8, colon - at - 8);
        if (line.compare(colon, 7, ": new, ") == 0)
            held.insert(id);
        else if (line.compare(colon, 9, ": delete:") == 0)
            held.erase(id);
    }
    return int(held.size());
}

void turn_server_t::stop() {
    detail::stop_server(pid_, options_.stop_timeout, folder_, own_folder_);
}

// Leaves `turn_relay` alone: unless the caller sets it, the chat server announces this address as
// STUN only and the secret goes unused.
void turn_server_t::announce_in(prosody_options_t& o) const {
    o.turn_host = address();
    o.turn_port = port();
    o.turn_secret = secret();
}

}  // namespace kx::sim
