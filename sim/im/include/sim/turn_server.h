#pragma once
// A TURN (and STUN) server for calls, Debian's coturn, as a child process: it listens on one
// address and a free port (UDP, and TCP for the start check), relays from the same address,
// and takes the short-lived credentials a chat server makes from the shared secret (the REST
// scheme prosody's external services use). Its log goes to a file in a folder of its own. Runs
// until stop() or destruction; every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kx::sim {

struct prosody_options_t;

struct turn_options_t {
    std::string address = "127.0.0.1";  // where it listens and relays from
    uint16_t port = 0;                  // 0: a free one
    std::string secret;                 // empty: a random one
    std::string realm = "kxinspect";
    // The relay ports it hands out (a small range of its own keeps parallel servers apart);
    // 0: coturn's default range.
    uint16_t min_relay_port = 0;
    uint16_t max_relay_port = 0;
    // How many relay allocations one user name may hold at a time (a common setting of a real
    // server; the chat server's short-lived credentials share one name per expiry); 0: no limit.
    int user_quota = 0;
    // How long a nonce it gives stays good, in seconds (a request with an older one is answered
    // "438 Stale Nonce"); 0: coturn's default (600).
    int stale_nonce_seconds = 0;
    // The longest lifetime it grants an allocation, in seconds (a client refreshes its
    // allocation a little before it runs out); 0: coturn's default (3600).
    int max_allocate_lifetime_seconds = 0;
    std::string folder;  // empty: a new temporary folder, removed when the server stops
    std::chrono::milliseconds start_timeout{10000};
    std::chrono::milliseconds stop_timeout{3000};
};

class turn_server_t {
public:
    // Starts the server and returns once it accepts connections. Throws std::runtime_error with
    // the reason (and the end of its log) when it cannot.
    explicit turn_server_t(turn_options_t options);
    ~turn_server_t();
    turn_server_t(const turn_server_t&) = delete;
    turn_server_t& operator=(const turn_server_t&) = delete;

    const std::string& address() const { return options_.address; }
    uint16_t port() const { return port_; }
    const std::string& secret() const { return options_.secret; }
    // Has the chat server `o` announce this server to its clients for calls.
    void announce_in(prosody_options_t& o) const;
    std::string log_file() const { return folder_ + "/turnserver.log"; }
    // How many relay allocations the server made so far (read from its log).
    int allocations() const;
    // How many of them it holds now: made and not yet deleted, by its log (a released
    // allocation is deleted at the server's next second).
    int held_allocations() const;
    void stop();

private:
    turn_options_t options_;
    std::string folder_;
    bool own_folder_ = false;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kx::sim
