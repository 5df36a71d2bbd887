/*
 * Decides whether a host name leads to the same server as one of the service's hosts, by comparing
 * resolved addresses. Addresses set for a name beforehand take the place of a system lookup, and
 * both routes answer later through the same callback. A judgement starts the lookups of the host
 * and of the service names together, gathers their answers in shared state, and reports once the
 * last has come.
 */
#include "service_addresses.h"

#include <QHash>
#include <QHostInfo>
#include <memory>

#include "platform/web_view.h"

namespace platform {

namespace {

// Connecting to the unspecified address reaches this machine's loopback.
QHostAddress reachedAt(const QHostAddress& address) {
    for (const auto any : {QHostAddress::AnyIPv4, QHostAddress::AnyIPv6})
        if (address.isEqual(QHostAddress(any), QHostAddress::TolerantConversion))
            return QHostAddress(QHostAddress::LocalHost);
    return address;
}

// Names given addresses of their own, lower case. Used on the main thread only.
QHash<QString, QList<QHostAddress>>& givenAddresses() {
    static QHash<QString, QList<QHostAddress>> given;
    return given;
}

}  // namespace

// Replaces what the name was given before; an empty list makes it count as unresolved.
void setWebHostAddresses(const QString& name, const QList<QHostAddress>& addresses) {
    givenAddresses().insert(name.toLower(), addresses);
}

bool sameServerAddress(const QHostAddress& address, const QHostAddress& other) {
    // Two null addresses would otherwise compare equal.
    if (address.isNull() || other.isNull()) return false;
    return reachedAt(address).isEqual(reachedAt(other), QHostAddress::TolerantConversion);
}

void resolveHost(const QString& host, QObject* context,
                 std::function<void(const QList<QHostAddress>&)> done) {
    const auto given = givenAddresses().constFind(host.toLower());
    if (given != givenAddresses().constEnd()) {
        // Queued, so that `done` runs after this function has returned, as a caller of a lookup
        // expects.
        QMetaObject::invokeMethod(
            context, [done = std::move(done), addresses = *given] { done(addresses); },
            Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

void judgeHost(const QString& host, const QStringList& serviceHosts, QObject* context,
               std::function<void(HostVerdict, const QList<QHostAddress>&)> done) {
    struct Judging {
        int left = 0;
        bool hostResolved = false;
        bool serviceResolved = true;  // every service host so far
        QList<QHostAddress> host;
        QList<QHostAddress> service;
        std::function<void(HostVerdict, const QList<QHostAddress>&)> done;
    };
    auto judging = std::make_shared<Judging>();
    // Set in full before a lookup starts, so no early answer can end the judging: two service
    // names make 3.
    judging->left = 1 + serviceHosts.size();
    judging->done = std::move(done);
    const auto answered = [judging] {
        if (--judging->left > 0) return;
        HostVerdict verdict =
            judging->serviceResolved ? HostVerdict::elsewhere : HostVerdict::unknown;
        if (!judging->hostResolved) verdict = HostVerdict::unknown;
        // Runs last because a match outweighs a failed lookup: with one service name unresolved
        // and another sharing the host's address, the verdict is `service`, not `unknown`.
        for (const QHostAddress& address : judging->host)
            for (const QHostAddress& service : judging->service)
                if (sameServerAddress(address, service)) verdict = HostVerdict::service;
        judging->done(verdict, judging->host);
    };
    resolveHost(host, context, [judging, answered](const QList<QHostAddress>& addresses) {
        judging->host = addresses;
        judging->hostResolved = !addresses.isEmpty();
        answered();
    });
    for (const QString& name : serviceHosts)
        resolveHost(name, context, [judging, answered](const QList<QHostAddress>& addresses) {
            if (addresses.isEmpty()) judging->serviceResolved = false;
            judging->service += addresses;
            answered();
        });
}

}  // namespace platform
