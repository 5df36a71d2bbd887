#pragma once
// A simulated NAT server pair on loopback: the control port P and the second prediction port
// P+2 (any free pair, or fixed ones inside a test network namespace). It speaks the 384-byte
// record with its own reader and writer (sim/xstun_wire.h):
//   PREDICT (0x8003)          answered 0x8103 with the observed source as MAPPED-ADDRESS (plus a
//                             scripted offset per port) and a time value (the client's time
//                             echoed first, then the server's clock: the client reads the first
//                             minus the second as its offset from the server's clock);
//   NOTIFY-CONTROLLED (0x8004) the phone's addresses are kept and handed to the device registered
//                             for the serial, whose addresses come back in CTRLLED-INFO (0x8105)
//                             with a start time a scripted delay ahead; or a refusal (0x8107), a
//                             record with another serial's transaction id, or silence;
//   PING-PONG (0x8002)        answered 0x8102;
//   REPORT (0x8008)           recorded, then the connection is closed.
// The REGISTER-NATSERV response (0x8101) goes out at a scripted moment. Every received record is
// kept for the test to read.
//
//     kx::sim::nat_server_t server({});          // its own I/O thread
//     kx::sim::device_peer_t camera(server, {.sn = "KX0001"});
//     ... phone connects to 127.0.0.1:server.port() ...
//     server.wait_for(0x8008, 1, 5s);            // the phone's report
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/xstun_wire.h"

namespace kx::sim {

// When the server sends the REGISTER-NATSERV response on a control link.
enum class register_on_t {
    predict,  // right after the second PREDICT response (on P+2)
    notify,   // right after NOTIFY-CONTROLLED, before the verdict
    never,
};

// What follows NOTIFY-CONTROLLED.
enum class verdict_t {
    ctrlled_info,  // CTRLLED-INFO with the registered device's addresses
    refuse,        // 0x8107
    wrong_tsx,     // CTRLLED-INFO whose transaction id belongs to another serial
    silence,       // nothing
};

struct nat_server_config_t {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // P (P+2 is the second port); 0: any free pair
    register_on_t register_on = register_on_t::notify;
    verdict_t verdict = verdict_t::ctrlled_info;
    int start_delay_ms = 300;       // CTRLLED-INFO's start time, ahead of the server clock
    int verdict_delay_ms = 0;       // the verdict leaves this long after NOTIFY-CONTROLLED
    int mapped_offset[2] = {0, 0};  // added to the observed source port on P and on P+2
    int64_t clock_skew_ms = 0;      // the server clock minus the host's clock
    bool split_records = false;     // every record leaves in several writes
    bool merge_records = false;     // REGISTER-NATSERV and CTRLLED-INFO in one write
};

// The phone as the NOTIFY-CONTROLLED record told it.
struct phone_view_t {
    std::string sn;
    xstun::address_t local, predict, relayserv, relay, upnp;
    xstun::howconn_t howconn;
};

// The device's side of the traversal as CTRLLED-INFO carries it.
struct device_offer_t {
    xstun::address_t local, predict, relayserv, relay, upnp;
    uint16_t is_nated = 1;
    int16_t predict_delta = 0;
    int32_t policy = 0;
};

// A device registered with the server: asked for its addresses when a phone wants it, told the
// phone's addresses and the agreed start time (host clock).
class traversal_party_t {
public:
    virtual ~traversal_party_t() = default;
    virtual device_offer_t on_phone(const phone_view_t& phone,
                                    std::chrono::system_clock::time_point start) = 0;
};

struct nat_record_t {
    int port_index = 0;  // 0: P, 1: P+2
    xstun::message_t msg;
    xstun::address_t from;
};

class nat_server_t {
public:
    explicit nat_server_t(nat_server_config_t config = {});
    ~nat_server_t();
    nat_server_t(const nat_server_t&) = delete;
    nat_server_t& operator=(const nat_server_t&) = delete;

    uint16_t port() const;  // P
    std::string host() const;
    void stop();

    // Registration of a device (by serial); detach before the party goes away.
    void attach(const std::string& sn, traversal_party_t* party);
    void detach(const std::string& sn);

    std::vector<nat_record_t> records() const;
    std::vector<nat_record_t> records_of(uint16_t type) const;
    // True once `count` records of `type` have arrived.
    bool wait_for(uint16_t type, size_t count, std::chrono::milliseconds limit) const;
    size_t open_connections() const;
    size_t connections_accepted() const;

    struct impl_t;

private:
    std::unique_ptr<impl_t> impl_;
};

}  // namespace kx::sim
