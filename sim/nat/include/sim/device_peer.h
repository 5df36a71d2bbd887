#pragma once
// A camera behind a NAT as the traversal sees it: registered with a simulated NAT server, it
// takes part in the punching when a phone asks for it, and hands every connection it gets to a
// sink (typically a simulated camera that then answers the device protocol on it).
//
//   listen       listens on its predicted port: the phone's punching connect wins;
//   connect      from its predicted port, connects (again every 20 ms, for 5 s) to the phone's
//                predicted address from the start time on: the phone accepts it, or both
//                connects meet;
//   upnp         listens on the address it offers as its UPnP address (its predicted port leads
//                nowhere); the phone connects there and first sends its 32-byte serial field;
//   unreachable  offers ports where nothing listens and does nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/nat_sim.h"

namespace kx::sim {

enum class device_way_t { listen, connect, upnp, unreachable };

struct device_peer_config_t {
    std::string sn = "KXSIM0000001";
    device_way_t way = device_way_t::listen;
    int16_t predict_delta = 0;  // offered in CTRLLED-INFO
    int32_t policy = 0;
    // Takes each connected descriptor (owned by the sink). Null: the descriptor is closed.
    std::function<void(int fd)> on_connected;
};

class device_peer_t : public traversal_party_t {
public:
    device_peer_t(nat_server_t& server, device_peer_config_t config);
    ~device_peer_t() override;
    device_peer_t(const device_peer_t&) = delete;
    device_peer_t& operator=(const device_peer_t&) = delete;

    device_offer_t on_phone(const phone_view_t& phone,
                            std::chrono::system_clock::time_point start) override;

    size_t connections() const;
    bool wait_connections(size_t count, std::chrono::milliseconds limit) const;
    // The phone as the last NOTIFY-CONTROLLED showed it, and the serial field the phone sent on
    // the UPnP path (empty until then).
    phone_view_t last_phone() const;
    std::string upnp_serial() const;

    struct impl_t;

private:
    nat_server_t& server_;
    std::string sn_;
    std::unique_ptr<impl_t> impl_;
};

}  // namespace kx::sim
