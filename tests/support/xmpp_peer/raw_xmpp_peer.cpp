/*
 * Wraps one QXmppClient session to the loopback server: the constructor configures it and
 * connects, and incoming messages are appended to received_ from a signal handler. Sending goes
 * either through the client as a built message or straight to its underlying stream as bytes.
 */
#include "raw_xmpp_peer.h"

#include <QXmppOutgoingClient.h>

namespace kx::test {

RawXmppPeer::RawXmppPeer(const RawXmppAccount& account) : domain_(account.domain) {
    QXmppConfiguration config;
    config.setHost(QStringLiteral("127.0.0.1"));
    config.setPort(account.port);
    config.setDomain(account.domain);
    config.setUser(account.user);
    config.setPassword(account.password);
    config.setResource(account.resource);
    config.setAutoReconnectionEnabled(false);
    config.setSaslAuthMechanism(QStringLiteral("SCRAM-SHA-1"));
    if (account.trusted.isEmpty()) {
        config.setStreamSecurityMode(QXmppConfiguration::TLSEnabled);
    } else {
        config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        config.setIgnoreSslErrors(false);
        config.setCaCertificates(account.trusted);
    }
    // Connected before connectToServer, so no message can arrive ahead of the handler.
    QObject::connect(&client_, &QXmppClient::messageReceived, &client_,
                     [this](const QXmppMessage& m) { received_.push_back(m); });
    client_.connectToServer(config);
}

RawXmppPeer::~RawXmppPeer() {
    client_.disconnectFromServer();
}

bool RawXmppPeer::sendRaw(const QByteArray& xml) {
    // The outgoing stream is looked up among the client's child objects; with none found, or no
    // session yet, nothing is written and the result is false.
    auto* stream = client_.findChild<QXmppOutgoingClient*>();
    return stream && client_.isConnected() && stream->sendData(xml);
}

bool RawXmppPeer::sendText(const QString& account, const QString& id, const QString& body) {
    QXmppMessage m(QString(), jidOf(account), body);
    m.setType(QXmppMessage::Chat);
    m.setId(id);
    m.setOriginId(id);
    return client_.sendPacket(m);
}

}  // namespace kx::test
