/*
 * Decides whether a host name or a network address belongs to the configured services. setHosts()
 * takes literal addresses at once and looks names up asynchronously, resolved() adds the answers,
 * and learn() adds addresses seen in use. Comparisons go through sameServer(), so different
 * spellings of one address match.
 */
#include "service_address_book.h"

#include <utility>

namespace platform::http_detail {

namespace {

// Where a connection to `address` goes: the loopback for the unspecified address and for "::1",
// an IPv4-mapped address as its IPv4 one.
QHostAddress reachedAt(const QHostAddress& address) {
    if (address.isEqual(QHostAddress(QHostAddress::AnyIPv4), QHostAddress::TolerantConversion) ||
        address.isEqual(QHostAddress(QHostAddress::AnyIPv6), QHostAddress::TolerantConversion) ||
        address.isEqual(QHostAddress(QHostAddress::LocalHostIPv6)))
        return QHostAddress(QHostAddress::LocalHost);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

}  // namespace

bool sameServer(const QHostAddress& address, const QHostAddress& other) {
    // An unset address matches nothing, not even another unset one.
    if (address.isNull() || other.isNull()) return false;
    return reachedAt(address) == reachedAt(other);
}

void ServiceAddressBook::setHosts(const QStringList& hosts) {
    hosts_ = hosts;
    addresses_.clear();
    // Answers for the previous hosts must not add to the new list; resolved() also ignores ids
    // that are no longer listed.
    for (const int lookup : std::as_const(lookups_)) QHostInfo::abortHostLookup(lookup);
    lookups_.clear();
    for (const QString& host : hosts) {
        QHostAddress literal;
        if (literal.setAddress(host)) {
            addresses_.append(literal);
            continue;
        }
        lookups_.append(QHostInfo::lookupHost(host, this, SLOT(resolved(QHostInfo))));
    }
}

void ServiceAddressBook::resolved(const QHostInfo& info) {
    // The id is removed before the error is looked at, so a failed lookup does not stay pending.
    if (!lookups_.removeOne(info.lookupId()) || info.error() != QHostInfo::NoError) return;
    addresses_ += info.addresses();
}

bool ServiceAddressBook::namesService(const QString& host) const {
    if (host.isEmpty()) return false;
    const QString lower = host.toLower();
    // Only the argument is lowered, so the hosts given to setHosts() have to be lower case
    // already.
    if (hosts_.contains(lower)) return true;
    // An address written as the host ("[::ffff:127.0.0.1]") is judged as an address.
    QHostAddress literal;
    if (!literal.setAddress(lower)) return false;
    for (const QHostAddress& known : addresses_)
        if (sameServer(literal, known)) return true;
    return false;
}

bool ServiceAddressBook::reachesService(const sockaddr* address) const {
    return address && reachesService(QHostAddress(address));
}

bool ServiceAddressBook::reachesService(const QHostAddress& reached) const {
    for (const QHostAddress& known : addresses_)
        if (sameServer(reached, known)) return true;
    return false;
}

void ServiceAddressBook::learn(const QString& host, const sockaddr* address) {
    // Only configured hosts can add an address, and one already covered is not stored again.
    if (!address || !hosts_.contains(host.toLower()) || reachesService(address)) return;
    addresses_.append(QHostAddress(address));
}

}  // namespace platform::http_detail
