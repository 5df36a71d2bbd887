// A relay's answer to the login it carries: the device's own login answer, a redirect to further
// relays (which here are the same loopback relay again, or addresses that lead nowhere), or
// anything else. The way reports exactly once, and a socket it hands over is closed here.
// Redirects can name any address, so they are only followed inside a network namespace of the
// fuzzer's own (only loopback); without the right to make one, inputs that redirect are left out.
//   input: the relay's answer bytes (the 12-byte header and the body, as a relay sends them)
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "answering_peer.h"
#include "connect/relay_connect.h"
#include "private_network.h"
#include "protocol/auth_info.h"
#include "quiet_log.h"
#include "runtime/timing.h"

namespace {

bool g_isolated = false;

struct report_t {
    std::mutex lock;
    std::condition_variable changed;
    int reports = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_isolated = kx::fuzz::enter_private_network();
    if (!g_isolated)
        std::cerr << "relay_answer: no network namespace of its own; redirects are left out\n";
    kx::timing().way_connect_timeout_ms = 300;
    kx::timing().relay_login_timeout_ms = 300;
    kx::timing().connect_timeout_ms = 400;
    kx::timing().name_lookup_wait_ms = 300;
    kx::timing().registry_wait_ms = 50;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string answer(reinterpret_cast<const char*>(data), size);
    if (!g_isolated && answer.find("edirect") != std::string::npos) return 0;
    kx::fuzz::answering_peer_t relay(answer);
    if (!relay.port()) return 0;

    auth_info_t login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.user, "guest");
    std::strcpy(login.sn, "KXSIM0000001");

    auto seen = std::make_shared<report_t>();
    auto* way = bio_new_object<relay_connect_t>();
    way->start("127.0.0.1", relay.port(),
               way_callback_t([seen](int, socket_r s, int, int, const char* reply) {
                   if (reply) (void)std::strlen(reply);
                   if (s.valid()) s.close_socket();
                   std::lock_guard guard(seen->lock);
                   ++seen->reports;
                   seen->changed.notify_all();
               }),
               &login);
    way->release();
    std::unique_lock guard(seen->lock);
    // Every connection and exchange is bounded; a chain of redirects ends at its limit.
    if (!seen->changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen->reports > 0; }))
        __builtin_trap();  // the way never reported
    return 0;
}
