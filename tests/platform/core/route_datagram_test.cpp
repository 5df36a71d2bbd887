// The network watch's reading of one datagram of the kernel's routing socket, given hostile
// datagrams as a sender on that socket could write them: every header's and attribute's length
// is checked against what holds it, a message that does not fit says nothing, and one whose end
// cannot be found ends the reading.
#include "platform/route_datagram.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstdint>
#include <string>
#include <vector>

using platform::kRouteDatagramMostBytes;
using platform::kRouteMessageHeaderBytes;
using platform::readRouteDatagram;
using platform::RouteEvent;
using platform::RouteEventKind;

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the object's bytes as they lie in memory, which is netlink's own form: host byte order,
// nothing converted. T must therefore be a plain, trivially copyable struct.
template <typename T>
void put(Bytes& out, const T& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), p, p + sizeof(value));
}

// Netlink starts each message and attribute on a 4-byte boundary. The padding is counted from the
// start of `out`, so a buffer of 41 bytes grows to 44 and one of 44 stays as it is.
void pad(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// One attribute: its header says `claimed` bytes (its real length when none), then `body` bytes.
Bytes attribute(unsigned short type, std::size_t body, long claimed = -1) {
    Bytes out;
    // Zero is a claim like any other, so only a negative value means the real length;
    // attribute(IFLA_MTU, 4) then says 8, the 4-byte header and its body.
    const std::size_t length = claimed >= 0 ? std::size_t(claimed) : sizeof(rtattr) + body;
    put(out, rtattr{static_cast<unsigned short>(length), type});
    // The body is added whatever the header claims, and without padding: a body of 5 leaves 9
    // bytes.
    out.resize(out.size() + body, 0x7f);
    return out;
}

// One message: its header says `claimed` bytes (its real length when none), then `payload`.
Bytes message(unsigned short type, const Bytes& payload, long long claimed = -1) {
    Bytes out;
    nlmsghdr header{};
    // `claimed` is wider than the 32-bit field, so 0xffffffff arrives as a positive number and is
    // not taken for the negative default. The cast then stores it unchanged.
    header.nlmsg_len = std::uint32_t(claimed >= 0 ? std::size_t(claimed)
                                                  : kRouteMessageHeaderBytes + payload.size());
    header.nlmsg_type = type;
    put(out, header);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// With the default attribute the message is 40 bytes: 16 of netlink header, 16 of ifinfomsg and 8
// of attribute. RTM_DELLINK as the type turns the same body into a removal.
Bytes link(int index, unsigned flags, const Bytes& attributes = attribute(IFLA_MTU, 4),
           unsigned short type = RTM_NEWLINK) {
    Bytes out;
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_flags = flags;
    put(out, info);
    out.insert(out.end(), attributes.begin(), attributes.end());
    return message(type, out);
}

Bytes address(unsigned index, unsigned char scope,
              const Bytes& attributes = attribute(IFA_ADDRESS, 4),
              unsigned short type = RTM_NEWADDR) {
    Bytes out;
    ifaddrmsg info{};
    info.ifa_family = AF_INET;
    info.ifa_prefixlen = 24;
    info.ifa_index = index;
    info.ifa_scope = scope;
    put(out, info);
    out.insert(out.end(), attributes.begin(), attributes.end());
    return message(type, out);
}

// An attribute of the bytes given.
Bytes attribute(unsigned short type, const Bytes& body) {
    Bytes out;
    // The length is set before the padding is added, so it counts the header and body only, as
    // netlink expects.
    put(out, rtattr{static_cast<unsigned short>(sizeof(rtattr) + body.size()), type});
    out.insert(out.end(), body.begin(), body.end());
    pad(out);
    return out;
}

// Pads after each part without touching the lengths in the headers. A link message of 41 bytes
// still says 41, while the next message begins at 44, where a reader has to look for it.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
        pad(out);
    }
    return out;
}

// Works on a copy, so the caller's message stays whole. The header keeps its old length, so the
// result claims more than it holds. `size` must not exceed the original, or zeros would be
// appended.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// A link counts as up only with both flags: a row below gives IFF_UP alone and expects LinkDown.
const unsigned kUp = IFF_UP | IFF_RUNNING;
const RouteEvent kLinkUp{RouteEventKind::LinkUp, 2};
// The attributes' bytes are 0x7f, an address as any other.
const RouteEvent kAddressAdded{
    RouteEventKind::AddressAdded, 3, AF_INET, 24, {0x7f, 0x7f, 0x7f, 0x7f}};
// Its message carries only an IFA_LABEL attribute, so the address bytes keep their default.
const RouteEvent kUnnamedAddressAdded{RouteEventKind::AddressAdded, 3, AF_INET, 24};

// A datagram of the bound's length all of empty messages, then whatever follows.
Bytes fullOfNothing() {
    // Each empty message is a bare 16-byte header, so 1024 of them land exactly on 16384; a size
    // that did not divide the bound would overshoot it.
    Bytes out;
    while (out.size() < kRouteDatagramMostBytes) {
        const Bytes nothing = message(NLMSG_NOOP, {});
        out.insert(out.end(), nothing.begin(), nothing.end());
    }
    return out;
}

}  // namespace

TEST(RouteDatagrams, AHostileDatagramTellsOnlyWhatItsWholeMessagesSay) {
    struct Case {
        const char* what;
        Bytes datagram;
        std::vector<RouteEvent> events;
        bool malformed;
    };
    const Bytes oneLink = link(2, kUp);
    // Whether a later message is still read depends on what is broken. In the row with link 5 only
    // an attribute lies (40 claimed, 8 there); the message's own length is right, so the reader
    // can step over it and report the address after it. With a zero length there is no next start,
    // so the good link that follows goes unreported. The last row puts a good link at offset
    // 16384, past the bound, where it is ignored without counting as malformed.
    const Case cases[] = {
        {"empty", {}, {}, false},
        {"a link up", oneLink, {kLinkUp}, false},
        {"an address given", address(3, RT_SCOPE_UNIVERSE), {kAddressAdded}, false},
        {"the loopback up", link(1, kUp | IFF_LOOPBACK), {}, false},
        {"a link up but not running", link(2, IFF_UP), {{RouteEventKind::LinkDown, 2}}, false},
        {"a link gone",
         link(2, kUp, attribute(IFLA_MTU, 4), RTM_DELLINK),
         {{RouteEventKind::LinkDown, 2}},
         false},
        {"an address taken",
         address(3, RT_SCOPE_UNIVERSE, attribute(IFA_ADDRESS, 4), RTM_DELADDR),
         {{RouteEventKind::AddressRemoved, 3, AF_INET, 24, {0x7f, 0x7f, 0x7f, 0x7f}}},
         false},
        {"an address with its local one, which names it",
         address(3, RT_SCOPE_UNIVERSE,
                 join({attribute(IFA_LOCAL, Bytes{10, 0, 0, 1}),
                       attribute(IFA_ADDRESS, Bytes{10, 0, 0, 2})})),
         {{RouteEventKind::AddressAdded, 3, AF_INET, 24, {10, 0, 0, 1}}},
         false},
        {"an address of more than 16 bytes",
         address(3, RT_SCOPE_UNIVERSE, attribute(IFA_ADDRESS, 40)),
         {{RouteEventKind::AddressAdded,
           3,
           AF_INET,
           24,
           {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
            0x7f, 0x7f}}},
         false},
        {"an address of the host's scope", address(3, RT_SCOPE_HOST), {}, false},
        {"a header cut short", cut(oneLink, kRouteMessageHeaderBytes - 6), {}, true},
        {"a message cut short", cut(oneLink, oneLink.size() - 4), {}, true},
        {"a length past the datagram", message(RTM_NEWLINK, {0, 0, 0, 0}, 4096), {}, true},
        {"a length of 2³² - 1", message(RTM_NEWLINK, {0, 0, 0, 0}, 0xffffffffu), {}, true},
        {"a zero length", join({message(RTM_NEWLINK, {}, 0), oneLink}), {}, true},
        {"a length of nothing but its own header's half",
         join({message(NLMSG_NOOP, Bytes(8), 8), oneLink}),
         {},
         true},
        {"a link's part cut short", message(RTM_NEWLINK, Bytes(4, 0xff)), {}, true},
        {"an address's part cut short", message(RTM_NEWADDR, Bytes(4, 0xff)), {}, true},
        {"an attribute whose length runs past its message",
         link(2, kUp, attribute(IFLA_IFNAME, 4, 200)),
         {},
         true},
        {"an attribute whose length runs past its address message",
         address(3, RT_SCOPE_UNIVERSE, attribute(IFA_ADDRESS, 4, 9)),
         {},
         true},
        {"an attribute shorter than its own header",
         link(2, kUp, attribute(IFLA_MTU, 4, 2)),
         {},
         true},
        {"an attribute of zero length", link(2, kUp, attribute(IFLA_MTU, 4, 0)), {}, true},
        {"several messages",
         join({oneLink, message(NLMSG_DONE, {}), address(3, 0)}),
         {kLinkUp, kAddressAdded},
         false},
        {"several messages, lengths unaligned",
         join({link(2, kUp, attribute(IFLA_IFNAME, 5)), address(3, 0, attribute(IFA_LABEL, 3))}),
         {kLinkUp, kUnnamedAddressAdded},
         false},
        {"a broken message between whole ones",
         join({oneLink, link(5, kUp, attribute(IFLA_MTU, 4, 40)), address(3, 0)}),
         {kLinkUp, kAddressAdded},
         true},
        {"a whole message, then one claiming past the datagram",
         join({oneLink, message(RTM_NEWADDR, Bytes(8), 64)}),
         {kLinkUp},
         true},
        {"a message past the datagram's bound of 16384 bytes",
         join({fullOfNothing(), oneLink}),
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::RouteDatagram read =
            readRouteDatagram(c.datagram.data(), c.datagram.size());
        EXPECT_EQ(read.events, c.events);
        // Checked apart from the events, since a datagram can yield good events and still be
        // malformed.
        EXPECT_EQ(read.malformed, c.malformed);
    }
    // The bound is what one read of the socket takes.
    EXPECT_EQ(fullOfNothing().size(), kRouteDatagramMostBytes);
    EXPECT_EQ(kRouteDatagramMostBytes, 16384u);
}
