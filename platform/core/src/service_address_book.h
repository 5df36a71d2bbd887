#pragma once
// The addresses of the service's own hosts, on the HTTP client's thread, so that a connection is
// judged by where it goes, not by how its host was spelled: the service's IP address written
// out, its IPv4-mapped IPv6 form, "localhost" for its loopback address, or any other name that
// resolves to it reach the same server, and a request that reaches it is made under the pinned
// certificates, however it was named and however it got there (a redirect included).
//
// A service host written as an address is one at once. One given by name is resolved (Qt's
// resolver, off this thread) when the hosts are set, and every address a pinned connection to it
// was made to is learnt as well.
#include <sys/socket.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace platform::http_detail {

class ServiceAddressBook : public QObject {
    Q_OBJECT
public:
    explicit ServiceAddressBook(QObject* parent = nullptr) : QObject(parent) {}

    // The service's hosts (lower case), replacing any set before.
    void setHosts(const QStringList& hosts);
    // `host` is named as one of the service's hosts.
    bool namesService(const QString& host) const;
    // A connection to `address` reaches one of the service's hosts.
    bool reachesService(const sockaddr* address) const;
    bool reachesService(const QHostAddress& address) const;
    // A connection made for `host` went to `address`: when the host is one of the service's, so
    // is the address.
    void learn(const QString& host, const sockaddr* address);

private slots:
    // A lookup's answer (one of hosts set before answers into nothing). A slot rather than a
    // functor: Qt keeps nothing of a lookup whose receiver goes before it answers.
    void resolved(const QHostInfo& info);

private:
    QStringList hosts_;
    QList<QHostAddress> addresses_;
    QList<int> lookups_;  // those of the hosts set now
};

// True when `address` and `other` reach the same server: equal once an IPv4-mapped IPv6 address
// is read as its IPv4 address, "::1" as "127.0.0.1" and the unspecified address as loopback.
bool sameServer(const QHostAddress& address, const QHostAddress& other);

}  // namespace platform::http_detail
