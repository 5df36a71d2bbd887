#pragma once
// What the LAN device search needs to know of this machine's network: its own IPv4 address on
// the local network, that network's mask and the default gateway, as dotted texts.
//
// The information comes from the interface list (getifaddrs) and the kernel's IPv4 route table
// (/proc/net/route). The selection rules work on plain tables so that they can be checked on
// canned ones:
//   - the gateway: the last default route (destination 0.0.0.0, gateway flag set) whose gateway
//     lies in 192.168.0.0/16 (the devices' own networks);
//   - the address: the last IPv4 entry of the interface named by the settings, or, when none is
//     named, of the interface that route goes out on; the mask is that same entry's.
// Tests (and a machine whose network the search cannot see) set a fixed record in the settings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _LOCAL_NET_INFO {
    char ip[32];
    char mask[32];
    char gateway[32];
};

namespace kx {

// One IPv4 entry of the interface list; addresses in network byte order.
struct ipv4_interface_t {
    std::string name;
    uint32_t address = 0;
    uint32_t mask = 0;
};

// One row of the IPv4 route table; addresses in network byte order.
struct ipv4_route_t {
    std::string interface;
    uint32_t destination = 0;
    uint32_t gateway = 0;
    bool has_gateway = false;  // the route's gateway flag
};

// The search's view of the network: a fixed record, when set, replaces the machine's.
struct lan_search_settings_t {
    std::optional<_LOCAL_NET_INFO> fixed_net_info;
    std::string interface_name;  // empty: the interface of the default route
    // Salt of the configuration request's key, shared with the devices (ten characters).
    std::string config_salt = "kxdevconf1";
};
lan_search_settings_t& lan_search_settings();

// The selection rules above. False when one of the three cannot be found.
bool select_local_net_info(const std::vector<ipv4_interface_t>& interfaces,
                           const std::vector<ipv4_route_t>& routes,
                           const std::string& interface_name, _LOCAL_NET_INFO& out);

// Reads /proc/net/route's text into rows (the header line and malformed lines are skipped).
std::vector<ipv4_route_t> parse_proc_net_route(const std::string& text);

// The machine's record (or the fixed one); false when it is incomplete.
bool read_local_net_info(_LOCAL_NET_INFO& out);

// A record from three dotted texts (each cut to 31 characters).
_LOCAL_NET_INFO make_local_net_info(const char* ip, const char* mask, const char* gateway);

}  // namespace kx
