#include "im/unasked_fetch_rule.h"

namespace kx::app::im {
namespace {

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) as the IPv4 one it is.
QHostAddress plain(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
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
