/*
 * Listens on a kernel route socket and emits cameUp when a link comes up or an address appears
 * that was not already known. The constructor binds the socket, and a notifier calls read() when
 * data waits. read() takes the waiting datagrams, passes their events through isNew() and emits at
 * most once per wake. Two sets remember what is up, so a repeated announcement stays quiet. If the
 * socket cannot be opened or bound, no notifier is made and nothing is watched.
 */
#include "platform/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log.h"
#include "platform/route_datagram.h"

namespace platform {

namespace {

// Reads per wake: a burst of changes is taken in a few, the rest at the next wake.
constexpr int kReadsPerWake = 16;

}  // namespace

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { read(); });
}

NetworkWatch::~NetworkWatch() {
    // The notifier goes first, so that it does not watch a descriptor already closed.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void NetworkWatch::read() {
    unsigned char buffer[kRouteDatagramMostBytes];
    bool back = false;
    for (int i = 0; i < kReadsPerWake; ++i) {
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // The kernel had more to say than the socket holds: something changed, whatever it was.
        if (n < 0 && errno == ENOBUFS) {
            // What was missed may have taken links down: each tells once more.
            linksUp_.clear();
            addresses_.clear();
            back = true;
            continue;
        }
        if (n <= 0) break;
        // isNew() stands left of the || so that it runs for each event; the other way round, the
        // first new event would keep later ones from updating the sets.
        for (const RouteEvent& event : readRouteDatagram(buffer, std::size_t(n)).events)
            back = isNew(event) || back;
    }
    if (back) {
        qCInfo(kxPlatformLog) << "network: a link came up";
        emit cameUp();
    }
}

bool NetworkWatch::isNew(const RouteEvent& event) {
    // A full set is emptied whole, which bounds memory at the price of announcing known links once
    // more.
    if (linksUp_.size() >= kMostKept) linksUp_.clear();
    if (addresses_.size() >= kMostKept) addresses_.clear();
    const auto address =
        std::tuple(event.interfaceIndex, event.family, event.prefixLength, event.address);
    switch (event.kind) {
        case RouteEventKind::LinkUp:
            return linksUp_.insert(event.interfaceIndex).second;
        case RouteEventKind::LinkDown:
            linksUp_.erase(event.interfaceIndex);
            return false;
        case RouteEventKind::AddressAdded:
            return addresses_.insert(address).second;
        case RouteEventKind::AddressRemoved:
            addresses_.erase(address);
            return false;
    }
    return false;
}

}  // namespace platform
