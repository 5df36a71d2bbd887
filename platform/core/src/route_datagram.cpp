/*
 * Turns a datagram of Linux rtnetlink messages into link and address events. readRouteDatagram()
 * steps from header to header and hands each whole message to readMessage(), which checks that its
 * attributes fit before anything is read from them. Structures are copied out with memcpy because
 * the bytes need not be aligned for them. Damage is flagged in the result, next to the events that
 * could still be read.
 */
#include "platform/route_datagram.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Ties the constant to the kernel's structure, so a mismatch stops the build.
static_assert(sizeof(nlmsghdr) == kRouteMessageHeaderBytes);

// Lengths are aligned to 4 bytes; done in size_t so that no length near 2³² wraps to nothing.
constexpr std::size_t aligned(std::size_t length) {
    // Rounds up: 17 gives 20, while 16 stays 16.
    return (length + 3) & ~std::size_t(3);
}

// Whether the attributes in [at, end) each lie whole within it.
bool attributesFit(const unsigned char* data, std::size_t at, std::size_t end) {
    // Needs at <= end, since the subtraction is unsigned and would wrap.
    while (end - at >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, data + at, sizeof(attribute));
        // A length below the header's size must be refused: zero would keep the loop in place, and
        // readAddress() subtracts the header from it.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > end - at) return false;
        const std::size_t next = aligned(attribute.rta_len);
        // The last attribute may come without its padding, so the aligned step can pass the end.
        if (next >= end - at) return true;
        at += next;
    }
    // Fewer bytes left than an attribute's header: the padding of the last.
    return true;
}

// The address the attributes in [at, end) name (they fit it): its local address where given,
// else its address.
void readAddress(const unsigned char* data, std::size_t at, std::size_t end, RouteEvent& event) {
    bool local = false;
    while (end - at >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, data + at, sizeof(attribute));
        // On point-to-point links IFA_ADDRESS is the peer's address, so IFA_LOCAL wins in
        // whichever order the two arrive.
        const bool named =
            attribute.rta_type == IFA_LOCAL || (attribute.rta_type == IFA_ADDRESS && !local);
        if (named) {
            local = attribute.rta_type == IFA_LOCAL;
            // Cleared first so that a shorter address leaves no bytes of an earlier one; an IPv4
            // address fills the first 4 bytes.
            event.address = {};
            std::memcpy(event.address.data(), data + at + sizeof(rtattr),
                        std::min(event.address.size(), attribute.rta_len - sizeof(rtattr)));
        }
        const std::size_t next = aligned(attribute.rta_len);
        if (next >= end - at) return;
        at += next;
    }
}

// The event the whole message at `at` tells, if any; false when its parts do not fit it.
bool readMessage(const unsigned char* data, std::size_t at, const nlmsghdr& header,
                 std::vector<RouteEvent>& events) {
    const std::size_t end = at + header.nlmsg_len;
    // The caller has checked that the length covers the header, so end - payload below cannot
    // wrap.
    const std::size_t payload = at + NLMSG_HDRLEN;
    if (header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK) {
        if (end - payload < sizeof(ifinfomsg)) return false;
        ifinfomsg link;
        std::memcpy(&link, data + payload, sizeof(link));
        const std::size_t attributes = std::min(end, payload + aligned(sizeof(ifinfomsg)));
        if (!attributesFit(data, attributes, end)) return false;
        // Tested after the fit check, so a damaged loopback message still counts as malformed.
        if (link.ifi_flags & IFF_LOOPBACK) return true;
        // Both flags are required: an interface that is enabled but not running is reported as
        // down.
        const unsigned up = IFF_UP | IFF_RUNNING;
        const bool isUp = header.nlmsg_type == RTM_NEWLINK && (link.ifi_flags & up) == up;
        events.push_back(
            {isUp ? RouteEventKind::LinkUp : RouteEventKind::LinkDown, link.ifi_index});
    } else if (header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) {
        if (end - payload < sizeof(ifaddrmsg)) return false;
        ifaddrmsg address;
        std::memcpy(&address, data + payload, sizeof(address));
        const std::size_t attributes = std::min(end, payload + aligned(sizeof(ifaddrmsg)));
        if (!attributesFit(data, attributes, end)) return false;
        if (address.ifa_scope == RT_SCOPE_HOST) return true;
        RouteEvent event{header.nlmsg_type == RTM_NEWADDR ? RouteEventKind::AddressAdded
                                                          : RouteEventKind::AddressRemoved,
                         std::int32_t(address.ifa_index), address.ifa_family,
                         address.ifa_prefixlen};
        readAddress(data, attributes, end, event);
        events.push_back(event);
    }
    // Other message types are accepted without an event.
    return true;
}

}  // namespace

RouteDatagram readRouteDatagram(const unsigned char* data, std::size_t size) {
    RouteDatagram read;
    size = std::min(size, kRouteDatagramMostBytes);
    std::size_t at = 0;
    while (at < size) {
        if (size - at < sizeof(nlmsghdr)) {
            read.malformed = true;
            break;
        }
        nlmsghdr header;
        std::memcpy(&header, data + at, sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - at) {
            read.malformed = true;
            break;
        }
        // The header's length was valid, so the next message can still be found and reading goes
        // on.
        if (!readMessage(data, at, header, read.events)) read.malformed = true;
        const std::size_t next = aligned(header.nlmsg_len);
        if (next >= size - at) break;
        at += next;
    }
    return read;
}

}  // namespace platform
