#pragma once
// The configuration of a plain QXmpp session of a benchmark against the chat server it started
// on loopback: the account's password is its name and "-pass", the server's certificate is a
// throw-away one, and a session that drops stays down (the benchmark sees it).
#include <QXmppConfiguration.h>

#include <QString>

namespace kx::bench {

inline QXmppConfiguration loopbackSession(quint16 port, const QString& domain, const QString& user,
                                          const QString& resource) {
    QXmppConfiguration config;
    config.setHost(QStringLiteral("127.0.0.1"));
    config.setPort(port);
    config.setDomain(domain);
    config.setUser(user);
    config.setPassword(user + QStringLiteral("-pass"));
    config.setResource(resource);
    config.setAutoReconnectionEnabled(false);
    config.setStreamSecurityMode(QXmppConfiguration::TLSEnabled);
    config.setIgnoreSslErrors(true);  // the server's throw-away certificate
    config.setSaslAuthMechanism(QStringLiteral("SCRAM-SHA-1"));
    return config;
}

}  // namespace kx::bench
