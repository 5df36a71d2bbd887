#pragma once
// The reading of one datagram of the kernel's routing socket (route netlink): the messages it
// holds, one after another, each told only when every length in it (its header's, its link's or
// address's part, each attribute's) lies within what the datagram holds. A message cut short, one
// claiming more than is there, or one of an impossible length ends the reading of the datagram
// (the next message cannot be found); a message whose attributes run past it says nothing, and
// the messages after it are read. No call, no allocation past a few events: a pure function,
// which the watch and its fuzz target share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// What one read of the socket takes: the kernel writes whole messages, at most a page or so each;
// a datagram past it comes cut, and its last message, claiming more than is held, is not read.
inline constexpr std::size_t kRouteDatagramMostBytes = 16384;
// A message's header: its length counts the header, so no message is shorter.
inline constexpr std::size_t kRouteMessageHeaderBytes = 16;

// A link up and running, or no longer (down, not running, or gone); an address given to a link,
// or taken from it. The kernel says a link is up again on any change of it (its size of packet,
// its statistics, a wireless event) and gives an address again when its lifetimes are renewed:
// whether the network came back is told by what was not up before (`NetworkWatch`).
enum class RouteEventKind { LinkUp, LinkDown, AddressAdded, AddressRemoved };

struct RouteEvent {
    RouteEventKind kind;
    std::int32_t interfaceIndex;
    // An address's family, prefix length and bytes (its local address where it has one, else
    // its address; the first 16 bytes, zero where it names none); zero for a link.
    unsigned char family = 0;
    unsigned char prefixLength = 0;
    std::array<unsigned char, 16> address{};
    bool operator==(const RouteEvent&) const = default;
};

struct RouteDatagram {
    std::vector<RouteEvent> events;
    // Some message of it (or the datagram's end) was not what its lengths said.
    bool malformed = false;
};

// Reads at most kRouteDatagramMostBytes of `data`: a link up (up and running) or not, the
// loopback aside; an address given or taken (of more than the host's scope).
RouteDatagram readRouteDatagram(const unsigned char* data, std::size_t size);

}  // namespace platform
