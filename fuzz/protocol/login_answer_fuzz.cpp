// A device's login answer through a whole session login: the session connects to a loopback
// device, sends its login, and the device answers with the input (the 12-byte header and the
// body, as a device sends them), followed by the frames of whatever session the answer opened.
// The login reports once; the session then reads until the device ends the connection.
//   input: answer length (u16), the answer's bytes, then what follows it on the connection
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "answering_peer.h"
#include "connect/connect_info.h"
#include "fuzz_input.h"
#include "protocol/async_waiter.h"
#include "protocol/pu_proxy.h"
#include "quiet_log.h"
#include "runtime/timing.h"

namespace {

const bool timing_set = [] {
    kx::timing().auth_timeout_ms = 300;
    kx::timing().reconnect_delay_ms = 1;
    kx::timing().command_sweep_ms = 100;
    kx::timing().session_login_timeout_ms = 2000;
    kx::timing().way_connect_timeout_ms = 300;
    kx::timing().connect_timeout_ms = 400;
    kx::timing().single_way_connect_timeout_ms = 300;
    kx::timing().registry_wait_ms = 50;
    kx::timing().heartbeat_interval_ms = 600000;
    return true;
}();

connect_info_t direct_to(uint16_t port) {
    connect_info_t ci;
    std::strcpy(ci.internet.addr, "127.0.0.1");
    ci.internet.port = port;
    std::strcpy(ci.sn, "KXSIM0000001");
    ci.way_mask = 1;
    ci.policy = 1;
    ci.connect_mode = 1;
    return ci;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const std::string_view answer = in.bytes(in.u16());
    const std::string_view after = in.rest();
    kx::fuzz::answering_peer_t device(std::string(answer) + std::string(after));
    if (!device.port()) return 0;

    auto* proxy = bio_new_object<pu_proxy_t>();
    bas::post(proxy->strand(), [proxy] {
        proxy->i_set_auth_info(std::string("guest"), std::string(), std::string("KXSIM0000001"),
                               AUTH_TYPE_DEFAULT);
    });
    const connect_info_t ci = direct_to(device.port());
    bas::post(proxy->strand(), [proxy, ci] { proxy->i_set_connect_info(ci); });
    bas::TAsynWaiter<void(int)> login;
    proxy->begin_login(login.completion());
    if (login.wait(10000) != 0) __builtin_trap();  // the login must report, whatever the answer
    if (login.code() == 0) {
        // The session reads what follows until the device ends the connection, and then closes
        // its side.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (device.finished() < 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    proxy->close();
    proxy->release();
    return 0;
}
