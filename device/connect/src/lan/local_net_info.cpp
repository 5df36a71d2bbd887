// The local network as the LAN device search sees it (see connect/local_net_info.h).
#include "connect/local_net_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace kx {

namespace {

// The kernel's route flag for a route through a gateway.
constexpr unsigned route_flag_gateway = 0x2;

// A null text gives an empty field; a longer one is cut to 31 characters so that the terminator
// fits.
void copy_text(char (&field)[32], const char* text) {
    std::memset(field, 0, sizeof(field));
    if (text) std::strncpy(field, text, sizeof(field) - 1);
}

void dotted(char (&field)[32], uint32_t network_order) {
    in_addr a{};
    a.s_addr = network_order;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    copy_text(field, text);
}

// In network order the first octet is the first byte in memory, so comparing bytes works on hosts
// of either byte order.
bool in_192_168(uint32_t network_order) {
    const auto* b = reinterpret_cast<const unsigned char*>(&network_order);
    return b[0] == 192 && b[1] == 168;
}

std::vector<ipv4_interface_t> system_interfaces() {
    std::vector<ipv4_interface_t> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    // Frees the list however the function is left, also when push_back throws. The rows hold
    // copies and do not point into it.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, &freeifaddrs);
    for (ifaddrs* e = list; e; e = e->ifa_next) {
        // An interface may have no address at all, and other families such as IPv6 have their own
        // entries. One with several IPv4 addresses yields several rows of the same name.
        if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET || !e->ifa_name) continue;
        ipv4_interface_t row;
        row.name = e->ifa_name;
        row.address = reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr;
        if (e->ifa_netmask && e->ifa_netmask->sa_family == AF_INET)
            row.mask = reinterpret_cast<const sockaddr_in*>(e->ifa_netmask)->sin_addr.s_addr;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<ipv4_route_t> system_routes() {
    std::ifstream in("/proc/net/route");
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return parse_proc_net_route(text.str());
}

}  // namespace

// The settings are one shared object, made on first use. It is returned by reference, so a change
// takes effect at the next read_local_net_info.
lan_search_settings_t& lan_search_settings() {
    static lan_search_settings_t settings;
    return settings;
}

_LOCAL_NET_INFO make_local_net_info(const char* ip, const char* mask, const char* gateway) {
    _LOCAL_NET_INFO info{};
    copy_text(info.ip, ip);
    copy_text(info.mask, mask);
    copy_text(info.gateway, gateway);
    return info;
}

std::vector<ipv4_route_t> parse_proc_net_route(const std::string& text) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; hexadecimal words are the
    // addresses in network order as the host reads them.
    std::vector<ipv4_route_t> out;
    std::istringstream lines(text);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string iface, dest, gw, flags;
        if (!(fields >> iface >> dest >> gw >> flags)) continue;
        char* end = nullptr;
        unsigned long d = std::strtoul(dest.c_str(), &end, 16);
        // A word with anything left after its hex digits makes the whole line skipped, and the
        // other routes are still read.
        if (*end) continue;
        unsigned long g = std::strtoul(gw.c_str(), &end, 16);
        if (*end) continue;
        unsigned long f = std::strtoul(flags.c_str(), &end, 16);
        if (*end) continue;
        ipv4_route_t row;
        row.interface = iface;
        row.destination = static_cast<uint32_t>(d);
        row.gateway = static_cast<uint32_t>(g);
        row.has_gateway = (f & route_flag_gateway) != 0;
        out.push_back(std::move(row));
    }
    return out;
}

// Leaves out untouched when it returns false, because it is written after both the route and the
// interface have been found.
bool select_local_net_info(const std::vector<ipv4_interface_t>& interfaces,
                           const std::vector<ipv4_route_t>& routes,
                           const std::string& interface_name, _LOCAL_NET_INFO& out) {
    const ipv4_route_t* route = nullptr;
    for (const auto& r : routes) {
        // Destination 0 is the default route. The loop runs on after a match, so the last one
        // listed wins and the metric plays no part.
        if (r.has_gateway && r.destination == 0 && in_192_168(r.gateway)) route = &r;
    }
    if (!route) return false;
    // A configured name replaces the route's interface for address and mask, but a matching route
    // is still required and still supplies the gateway.
    const std::string& name = interface_name.empty() ? route->interface : interface_name;
    const ipv4_interface_t* entry = nullptr;
    for (const auto& i : interfaces) {
        if (i.name == name) entry = &i;
    }
    if (!entry) return false;
    out = _LOCAL_NET_INFO{};
    dotted(out.ip, entry->address);
    dotted(out.mask, entry->mask);
    dotted(out.gateway, route->gateway);
    return true;
}

// Fixed settings bypass the system lookup and need an address and a mask; the gateway may be
// empty. In that case out is overwritten even when the result is false.
bool read_local_net_info(_LOCAL_NET_INFO& out) {
    const lan_search_settings_t& s = lan_search_settings();
    if (s.fixed_net_info) {
        out = *s.fixed_net_info;
        return out.ip[0] && out.mask[0];
    }
    return select_local_net_info(system_interfaces(), system_routes(), s.interface_name, out);
}

}  // namespace kx
