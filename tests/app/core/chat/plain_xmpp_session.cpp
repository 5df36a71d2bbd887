/*
 * Signs a QXmpp client in to the loopback server and sends chat messages built by hand; the caller
 * waits for connected() between construction and send().
 */
#include "plain_xmpp_session.h"

#include <QXmppConfiguration.h>
#include <QXmppElement.h>

#include <QDomDocument>

namespace kx::test {

PlainXmppSession::PlainXmppSession(quint16 port, const QString& domain, const QString& user,
                                   const QString& resource)
    : domain_(domain) {
    // Only starts the sign-in; the rest needs a running event loop.
    client_.connectToServer(testAccountConfiguration(port, domain, user, resource));
}

QXmppConfiguration testAccountConfiguration(quint16 port, const QString& domain,
                                            const QString& user, const QString& resource) {
    QXmppConfiguration config;
    config.setHost(QStringLiteral("127.0.0.1"));
    config.setPort(port);
    config.setDomain(domain);
    config.setUser(user);
    config.setPassword(user + QStringLiteral("-pass"));
    config.setResource(resource);
    // A session the server ends stays ended, so it cannot come back mid-test and take its resource
    // again.
    config.setAutoReconnectionEnabled(false);
    config.setStreamSecurityMode(QXmppConfiguration::TLSEnabled);
    // A peer of the tests, not the app: the server's throw-away certificate is taken as it is
    // (the app's own connection checks it).
    config.setIgnoreSslErrors(true);
    config.setSaslAuthMechanism(QStringLiteral("SCRAM-SHA-1"));
    return config;
}

PlainXmppSession::~PlainXmppSession() {
    client_.disconnectFromServer();
}

bool PlainXmppSession::send(const QString& to, const QString& id, const QString& body,
                            const QStringList& elements, const QString& outOfBandUrl) {
    // The sender stays empty for the server to fill in; `to` must be a bare account name, as
    // jidOf() appends the domain.
    QXmppMessage m(QString(), jidOf(to), body);
    m.setType(QXmppMessage::Chat);
    m.setId(id);
    m.setOriginId(id);
    if (!outOfBandUrl.isEmpty()) m.setOutOfBandUrl(outOfBandUrl);
    QXmppElementList extensions;
    // Text that does not parse adds a null element, which the result of send() does not tell.
    for (const QString& xml : elements) extensions << elementFromXml(xml);
    m.setExtensions(extensions);
    return client_.sendPacket(m);
}

QXmppElement elementFromXml(const QString& xml) {
    QDomDocument doc;
    // With namespace processing on, xmlns sets the element's namespace; two elements side by side
    // have no single root and fail here.
    if (!doc.setContent(xml, true)) return QXmppElement();
    return QXmppElement(doc.documentElement());
}

}  // namespace kx::test
