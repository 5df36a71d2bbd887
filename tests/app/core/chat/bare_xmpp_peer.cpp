/*
 * Signs a test client in from the constructor and collects the messages it receives. Connecting
 * only begins there, so waitConnected has to succeed before the first send.
 */
#include "bare_xmpp_peer.h"

#include <QXmppPresence.h>

#include <QtTest/QTest>

#include "plain_xmpp_session.h"

namespace kx::test {

BareXmppPeer::BareXmppPeer(quint16 port, const QString& domain, const QString& user,
                           const QString& resource)
    : domain_(domain) {
    // Connected before the sign-in begins, so messages delivered right after it are recorded too.
    QObject::connect(&client_, &QXmppClient::messageReceived, &client_,
                     [this](const QXmppMessage& m) { received.push_back(m); });
    client_.connectToServer(testAccountConfiguration(port, domain, user, resource));
}

bool BareXmppPeer::waitConnected() {
    return QTest::qWaitFor([&] { return client_.isConnected(); }, 15000);
}

QXmppMessage BareXmppPeer::chat(const QString& account, const QString& id,
                                const QString& body) const {
    QXmppMessage m(QString(), jidOf(account), body);
    m.setType(QXmppMessage::Chat);
    m.setId(id);
    return m;
}

}  // namespace kx::test
