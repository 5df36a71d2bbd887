#include "platform/network_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace platform {

namespace {

// What one read takes: the kernel writes whole messages, at most a page or so each.
constexpr std::size_t kReadBytes = 16384;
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
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool NetworkWatch::tellsOfNetworkBack(const char* data, std::size_t size) {
    std::size_t at = 0;
    while (size - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, data + at, sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - at) return false;
        const char* payload = data + at + NLMSG_HDRLEN;
        const std::size_t payloadSize =
            header.nlmsg_len >= NLMSG_HDRLEN ? header.nlmsg_len - NLMSG_HDRLEN : 0;
        if (header.nlmsg_type == RTM_NEWLINK && payloadSize >= sizeof(ifinfomsg)) {
            ifinfomsg link;
            std::memcpy(&link, payload, sizeof(link));
            const unsigned up = IFF_UP | IFF_RUNNING;
            if ((link.ifi_flags & up) == up && !(link.ifi_flags & IFF_LOOPBACK)) return true;
        } else if (header.nlmsg_type == RTM_NEWADDR && payloadSize >= sizeof(ifaddrmsg)) {
            ifaddrmsg address;
            std::memcpy(&address, payload, sizeof(address));
            if (address.ifa_scope != RT_SCOPE_HOST) return true;
        }
        const std::size_t next = NLMSG_ALIGN(header.nlmsg_len);
        if (next > size - at) break;
        at += next;
    }
    return false;
}

void NetworkWatch::read() {
    char buffer[kReadBytes];
    bool back = false;
    for (int i = 0; i < kReadsPerWake; ++i) {
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // The kernel had more to say than the socket holds: something changed, whatever it was.
        if (n < 0 && errno == ENOBUFS) {
            back = true;
            continue;
        }
        if (n <= 0) break;
        back = tellsOfNetworkBack(buffer, std::size_t(n)) || back;
    }
    if (back) {
        qCInfo(kxPlatformLog) << "network: a link came up";
        emit cameUp();
    }
}

}  // namespace platform
