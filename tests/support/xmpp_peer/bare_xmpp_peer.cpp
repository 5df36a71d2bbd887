/*
 * Plays a second XMPP party in tests, through a QXmpp client connected to a server on 127.0.0.1.
 * Construction only starts the connection, so waitConnected() should succeed before anything is
 * sent. Incoming messages and presences are appended to lists by signal handlers, which run while
 * a wait method spins the event loop. Sending does not wait for the other end; waitHandled() and
 * waitReadBy() send a ping behind earlier stanzas and take its answer as proof that those were
 * processed.
 */
#include "bare_xmpp_peer.h"

#include <QXmppOutgoingClient.h>
#include <QXmppPingIq.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QDomDocument>
#include <QtTest/QTest>
#include <algorithm>
#include <utility>

namespace kx::test {

// The password is derived from the user name: "ann" logs in with "ann-pass", so the server's
// accounts must follow that pattern.
QXmppConfiguration bareXmppConfiguration(const BareXmppAccount& account) {
    QXmppConfiguration config;
    config.setHost(QStringLiteral("127.0.0.1"));
    config.setPort(account.port);
    config.setDomain(account.domain);
    config.setUser(account.user);
    config.setPassword(account.user + QStringLiteral("-pass"));
    config.setResource(account.resource);
    // A dropped connection stays dropped, so a test sees it instead of a silent reconnect.
    config.setAutoReconnectionEnabled(false);
    config.setSaslAuthMechanism(QStringLiteral("SCRAM-SHA-1"));
    // Without trusted certificates, TLS is used when the server offers it and certificate errors
    // are ignored. With them, TLS is mandatory and the server's certificate must verify against
    // that list.
    if (account.trusted.isEmpty()) {
        config.setStreamSecurityMode(QXmppConfiguration::TLSEnabled);
        config.setIgnoreSslErrors(true);
    } else {
        config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
        config.setIgnoreSslErrors(false);
        config.setCaCertificates(account.trusted);
    }
    return config;
}

// Namespace processing is on, so each element keeps its xmlns. Text that is not well-formed XML
// yields a null element, not an error.
QXmppElement elementFromXml(const QString& xml) {
    QDomDocument doc;
    if (!doc.setContent(xml, true)) return QXmppElement();
    return QXmppElement(doc.documentElement());
}

BareXmppPeer::BareXmppPeer(const BareXmppAccount& account) : domain_(account.domain) {
    // The handlers are attached before connecting, so nothing that arrives early is missed.
    QObject::connect(&client_, &QXmppClient::messageReceived, &client_,
                     [this](const QXmppMessage& m) { received_.push_back(m); });
    QObject::connect(&client_, &QXmppClient::presenceReceived, &client_,
                     [this](const QXmppPresence& p) { presences_.push_back(p); });
    client_.connectToServer(bareXmppConfiguration(account));
}

BareXmppPeer::BareXmppPeer(quint16 port, const QString& domain, const QString& user,
                           const QString& resource)
    : BareXmppPeer(BareXmppAccount(port, domain, user, resource)) {}

BareXmppPeer::~BareXmppPeer() {
    client_.disconnectFromServer();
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

bool BareXmppPeer::sendText(const QString& account, const QString& id, const QString& body,
                            const QStringList& elements, const QString& outOfBandUrl) {
    QXmppMessage m = chat(account, id, body);
    m.setOriginId(id);
    if (!outOfBandUrl.isEmpty()) m.setOutOfBandUrl(outOfBandUrl);
    QXmppElementList extensions;
    for (const QString& xml : elements) extensions << elementFromXml(xml);
    m.setExtensions(extensions);
    return send(m);
}

// Writes bytes straight to the stream, found among the client's child objects, so XML that QXmpp
// would not build can be sent. The counter grows even when the write fails; that only lengthens
// the next waitHandled().
bool BareXmppPeer::sendRaw(const QByteArray& xml) {
    auto* stream = client_.findChild<QXmppOutgoingClient*>();
    ++unhandled_;
    return stream && client_.isConnected() && stream->sendData(xml);
}

bool BareXmppPeer::enterRoom(const QString& roomJid, const QString& nick) {
    // Taken before joining, so messages from an earlier stay in the room cannot satisfy the wait.
    const std::size_t before = received_.size();
    QXmppPresence join;
    join.setTo(roomJid + QLatin1Char('/') + nick);
    join.setMucSupported(true);
    if (!client_.sendPacket(join)) return false;
    return QTest::qWaitFor(
        [&] {
            // A room ends its join sequence with the subject, a groupchat message without a body
            // that follows the history. Seeing it means the entry is complete.
            for (std::size_t i = before; i < received_.size(); ++i)
                if (QXmppUtils::jidToBareJid(received_[i].from()) == roomJid &&
                    received_[i].type() == QXmppMessage::GroupChat && received_[i].body().isEmpty())
                    return true;
            return false;
        },
        15000);
}

// `nick` must be the one used to enter. Returns without waiting for the room to confirm.
bool BareXmppPeer::leaveRoom(const QString& roomJid, const QString& nick) {
    QXmppPresence leave(QXmppPresence::Unavailable);
    leave.setTo(roomJid + QLatin1Char('/') + nick);
    return client_.sendPacket(leave);
}

bool BareXmppPeer::sendToRoom(const QString& roomJid, const QString& id, const QString& body) {
    QXmppMessage m(QString(), roomJid, body);
    m.setType(QXmppMessage::GroupChat);
    m.setId(id);
    m.setOriginId(id);
    return send(m);
}

bool BareXmppPeer::sendToRoom(const QString& roomJid, const QString& id, const QString& body,
                              const QStringList& elements, const QString& outOfBandUrl) {
    QXmppMessage m(QString(), roomJid, body);
    m.setType(QXmppMessage::GroupChat);
    m.setId(id);
    m.setOriginId(id);
    if (!outOfBandUrl.isEmpty()) m.setOutOfBandUrl(outOfBandUrl);
    QXmppElementList extensions;
    for (const QString& xml : elements) extensions << elementFromXml(xml);
    m.setExtensions(extensions);
    return send(m);
}

// A server handles one stream's stanzas in order, so its answer to this ping shows that what was
// sent before has been handled.
bool BareXmppPeer::waitHandled() {
    // One answer's time, and a share of it for each stanza written before it.
    const int bound = 15000 + 50 * int(std::min<qint64>(std::exchange(unhandled_, 0), 100000));
    QXmppPingIq ping;
    ping.setTo(domain_);
    bool answered = false;
    // Connected before the ping leaves, and matched by id so that other iqs do not count.
    const auto connection = QObject::connect(
        &client_, &QXmppClient::iqReceived, &client_,
        [&answered, id = ping.id()](const QXmppIq& iq) { answered = answered || iq.id() == id; });
    const bool handled =
        client_.sendPacket(ping) && QTest::qWaitFor([&] { return answered; }, bound);
    // The handler refers to the local `answered`, so it must be gone before this returns.
    QObject::disconnect(connection);
    return handled;
}

// Here the ping travels on to the other client, so its answer shows that the client has read what
// this peer sent it earlier. `jid` needs its resource: a server answers for a bare JID itself.
bool BareXmppPeer::waitReadBy(const QString& jid) {
    QXmppPingIq ping;
    ping.setTo(jid);
    bool answered = false;
    const auto connection = QObject::connect(
        &client_, &QXmppClient::iqReceived, &client_,
        [&answered, id = ping.id()](const QXmppIq& iq) { answered = answered || iq.id() == id; });
    const bool read = client_.sendPacket(ping) && QTest::qWaitFor([&] { return answered; }, 15000);
    QObject::disconnect(connection);
    return read;
}

}  // namespace kx::test
