#pragma once
// Where a connect or a UDP send goes, from the caller's host text: the text read as a numeric
// address (IPv6 first, then IPv4), or else looked up by name (the first IPv4 address).
#include <optional>

#include "net_asio.h"
#include "net_lookup.h"

inline std::optional<net_asio::ip::address> net_lookup_v4_address(const char* host) {
    auto looked_up = net_lookup_ipv4(host);
    if (!looked_up) return std::nullopt;
    return net_asio::ip::address(*looked_up);
}

// UDP send: numeric text as it is, anything else looked up.
inline std::optional<net_asio::ip::address> net_resolve_host(const char* host) {
    if (!host) return std::nullopt;
    if (auto numeric = net_parse_address(host)) return numeric;
    return net_lookup_v4_address(host);
}

// Connector: the same, except that the IPv4 text 0.0.0.0 is looked up too (it is what an
// unreadable text gives); the lookup's answer is used as it is, without a second lookup.
inline std::optional<net_asio::ip::address> net_connect_target(const char* host) {
    if (!host) return std::nullopt;
    auto numeric = net_parse_address(host);
    if (numeric && !(numeric->is_v4() && numeric->to_v4().is_unspecified())) return numeric;
    return net_lookup_v4_address(host);
}
