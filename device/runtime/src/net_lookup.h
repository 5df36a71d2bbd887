#pragma once
// Host-name lookups of the network classes, through getaddrinfo (reentrant, unlike the old
// host-by-name call). The caller blocks, at most kx::timing().name_lookup_wait_ms; a lookup that
// runs out of time counts as failed. Numeric texts are answered at once.
#include <boost/asio/ip/address.hpp>
#include <optional>

struct net_lookup_query_t {
    const char* host = nullptr;
    const char* service = nullptr;  // decimal port text, or null
    int family = 0;                 // AF_INET, AF_INET6 or AF_UNSPEC
    int socktype = 0;               // SOCK_STREAM, SOCK_DGRAM or 0
    int flags = 0;                  // AI_ flags
};

struct net_lookup_answer_t {
    boost::asio::ip::address address;
    unsigned short port = 0;
};

// The first answer of the lookup, or nothing when the name does not resolve in time.
std::optional<net_lookup_answer_t> net_lookup_first(const net_lookup_query_t& query);

// The first IPv4 address of host (what connecting and sending to a host name use).
std::optional<boost::asio::ip::address_v4> net_lookup_ipv4(const char* host);
