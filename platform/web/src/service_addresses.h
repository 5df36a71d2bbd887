#pragma once
// Whether a host that a page names is one of the service's. A name is only one spelling of a
// server: the service's IP address, that address written as IPv4-mapped IPv6
// ("[::ffff:127.0.0.1]"), or another name that resolves to it reach the same server. So the
// names are resolved (by Qt's resolver, off the GUI thread) and compared by address: the host is
// the service's when any address it resolves to is one of any service host's. The unspecified
// address ("0.0.0.0", "[::]") reaches this machine's loopback, and is taken as such.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace platform {

enum class HostVerdict {
    elsewhere,  // none of the host's addresses is the service's: it may be sent there
    service,    // the host reaches the service
    unknown,    // the host or a service host could not be resolved: it may be the service
};

// True when `address` and `other` reach the same server: equal once an IPv4-mapped or -compatible
// IPv6 address is read as its IPv4 address (and "::1" as "127.0.0.1"), the unspecified address
// counting as loopback.
bool sameServerAddress(const QHostAddress& address, const QHostAddress& other);

// Hands `done` the addresses `host` resolves to (none when it does not), on the thread of
// `context`, later; nothing runs once `context` is gone. A name given addresses of its own
// (setWebHostAddresses) resolves to those; any other is asked of Qt's resolver.
void resolveHost(const QString& host, QObject* context,
                 std::function<void(const QList<QHostAddress>&)> done);

// Resolves `host` and every one of `serviceHosts`, then hands `done` the verdict and the host's
// addresses (the ones to connect to, so that what is checked is what is reached), on the thread
// of `context`; nothing runs once `context` is gone. It waits as long as the resolver takes: its
// caller bounds it.
void judgeHost(const QString& host, const QStringList& serviceHosts, QObject* context,
               std::function<void(HostVerdict, const QList<QHostAddress>&)> done);

}  // namespace platform
