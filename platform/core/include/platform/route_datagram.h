#pragma once
// The reading of one datagram of the kernel's routing socket (route netlink): the messages it
// holds, one after another, each told only when every length in it (its header's, its link's or
// address's part, each attribute's) lies within what the datagram holds. A message cut short, one
// claiming more than is there, or one of an impossible length ends the reading of the datagram
// (the next message cannot be found); a message whose attributes run past it says nothing, and
// the messages after it are read. No call, no allocation past a few events: a pure function,
// which the watch and its fuzz target share.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// What one read of the socket takes: the kernel writes whole messages, at most a page or so each;
// a datagram past it comes cut, and its last message, claiming more than is held, is not read.
inline constexpr std::size_t kRouteDatagramMostBytes = 16384;
// A message's header: its length counts the header, so no message is shorter.
inline constexpr std::size_t kRouteMessageHeaderBytes = 16;

enum class RouteEventKind { LinkUp, AddressAdded };

struct RouteEvent {
    RouteEventKind kind;
    std::int32_t interfaceIndex;
    bool operator==(const RouteEvent&) const = default;
};

struct RouteDatagram {
    std::vector<RouteEvent> events;
    // Some message of it (or the datagram's end) was not what its lengths said.
    bool malformed = false;
};

// Reads at most kRouteDatagramMostBytes of `data`: a link that came up (up and running, the
// loopback aside) or an address given (of more than the host's scope).
RouteDatagram readRouteDatagram(const unsigned char* data, std::size_t size);

}  // namespace platform
