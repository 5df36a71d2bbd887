// One datagram of the kernel's routing socket as the network watch reads it: messages of any
// length, type and attributes, cut anywhere. The reading tells at most one event a message (so
// no more than the datagram holds headers), reads nothing past its bound, and gives the same for
// the same bytes.
//   input: the datagram's bytes
#include <cstdint>
#include <cstdlib>

#include "platform/route_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::RouteDatagram read = platform::readRouteDatagram(data, size);
    const std::size_t held =
        size < platform::kRouteDatagramMostBytes ? size : platform::kRouteDatagramMostBytes;
    if (read.events.size() > held / platform::kRouteMessageHeaderBytes) std::abort();
    for (const platform::RouteEvent& event : read.events)
        if (event.kind != platform::RouteEventKind::LinkUp &&
            event.kind != platform::RouteEventKind::LinkDown &&
            event.kind != platform::RouteEventKind::AddressAdded &&
            event.kind != platform::RouteEventKind::AddressRemoved)
            std::abort();
    const platform::RouteDatagram again = platform::readRouteDatagram(data, held);
    if (again.events != read.events || again.malformed != read.malformed) std::abort();
    return 0;
}
