#include "im/unasked_fetch_rule.h"

namespace kx::app::im {
namespace {

quint32 ipv4At(const Q_IPV6ADDR& a, int at) {
    return quint32(a[at]) << 24 | quint32(a[at + 1]) << 16 | quint32(a[at + 2]) << 8 |
           quint32(a[at + 3]);
}

// An IPv4 address written as IPv6 as the IPv4 one it reaches: mapped (::ffff:a.b.c.d), the old
// compatible form (::a.b.c.d), and those the network's translators and relays carry (NAT64's
// 64:ff9b::/96 and 64:ff9b:1::/48 with the address last, 6to4's 2002::/16 with it second), so
// that no private or loopback address passes for an IPv6 one on the internet.
QHostAddress plain(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) return QHostAddress(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address;
    const Q_IPV6ADDR a = address.toIPv6Address();
    const auto zeros = [&a](int from, int to) {
        for (int i = from; i < to; ++i)
            if (a[i] != 0) return false;
        return true;
    };
    const bool nat64 = a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b;
    if ((nat64 && (zeros(4, 12) || (a[4] == 0 && a[5] == 1))) || (zeros(0, 12) && !zeros(12, 14)))
        return QHostAddress(ipv4At(a, 12));
    if (a[0] == 0x20 && a[1] == 0x02) return QHostAddress(ipv4At(a, 2));
    return address;
}

}  // namespace

bool isInternetAddress(const QHostAddress& given) {
    const QHostAddress address = plain(given);
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() ||
        address.isSiteLocal() || address.isUniqueLocalUnicast() || address.isMulticast() ||
        address.isBroadcast())
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        const auto within = [v4](quint32 net, int bits) {
            return (v4 >> (32 - bits)) == (net >> (32 - bits));
        };
        // "This network" (0.0.0.0 reaches the phone itself), the private and shared ranges.
        if (within(0x00000000, 8) || within(0x0A000000, 8) || within(0xAC100000, 12) ||
            within(0xC0A80000, 16) || within(0x64400000, 10) || within(0x7F000000, 8) ||
            within(0xA9FE0000, 16))
            return false;
        return true;
    }
    return address.protocol() == QAbstractSocket::IPv6Protocol &&
           address != QHostAddress(QHostAddress::AnyIPv6);
}

bool unaskedFetchMayReach(const QHostAddress& address, const QString& host,
                          const QString& serverHost) {
    if (isInternetAddress(address)) return true;
    const QHostAddress server(serverHost);
    if (!server.isNull()) return plain(server) == plain(address);
    // The server is named: the name the service signs in at reaches it, wherever it is.
    return !serverHost.isEmpty() && host.compare(serverHost, Qt::CaseInsensitive) == 0;
}

}  // namespace kx::app::im
