#include "service_addresses.h"

#include <QHostInfo>
#include <memory>

namespace platform {

namespace {

// Connecting to the unspecified address reaches this machine's loopback.
QHostAddress reachedAt(const QHostAddress& address) {
    for (const auto any : {QHostAddress::AnyIPv4, QHostAddress::AnyIPv6})
        if (address.isEqual(QHostAddress(any), QHostAddress::TolerantConversion))
            return QHostAddress(QHostAddress::LocalHost);
    return address;
}

}  // namespace

bool sameServerAddress(const QHostAddress& address, const QHostAddress& other) {
    if (address.isNull() || other.isNull()) return false;
    return reachedAt(address).isEqual(reachedAt(other), QHostAddress::TolerantConversion);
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
    judging->left = 1 + serviceHosts.size();
    judging->done = std::move(done);
    const auto answered = [judging] {
        if (--judging->left > 0) return;
        HostVerdict verdict =
            judging->serviceResolved ? HostVerdict::elsewhere : HostVerdict::unknown;
        if (!judging->hostResolved) verdict = HostVerdict::unknown;
        for (const QHostAddress& address : judging->host)
            for (const QHostAddress& service : judging->service)
                if (sameServerAddress(address, service)) verdict = HostVerdict::service;
        judging->done(verdict, judging->host);
    };
    QHostInfo::lookupHost(host, context, [judging, answered](const QHostInfo& info) {
        judging->host = info.addresses();
        judging->hostResolved = info.error() == QHostInfo::NoError && !judging->host.isEmpty();
        answered();
    });
    for (const QString& name : serviceHosts)
        QHostInfo::lookupHost(name, context, [judging, answered](const QHostInfo& info) {
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                judging->serviceResolved = false;
            judging->service += info.addresses();
            answered();
        });
}

}  // namespace platform
