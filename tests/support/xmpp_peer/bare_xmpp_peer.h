#pragma once
// A chat peer for the tests that is not the app's service: a bare QXmpp session of one account
// on the test server. It plays another device of an account or another user, sends stanzas built
// by hand, and writes raw text onto the stream unchecked, so it can send anything another client
// could: deep nesting, forged archive results, errors naming someone else's message. It keeps
// every message it receives.
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>

#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace kx::test {

// A test account on the loopback server. Its password is the account's name and "-pass", as the
// fixture registers it.
struct BareXmppAccount {
    BareXmppAccount(quint16 port, QString domain, QString user,
                    QString resource = QStringLiteral("bare"))
        : port(port),
          domain(std::move(domain)),
          user(std::move(user)),
          resource(std::move(resource)) {}

    quint16 port;
    QString domain;
    QString user;
    QString resource;
    // Certificates the session trusts; TLS is then required and the server's certificate checked.
    // Empty: TLS when offered, the server's throw-away certificate taken as it is (the app's own
    // connection is what checks it).
    QList<QSslCertificate> trusted;
};

// The session of `account`: SCRAM-SHA-1, no reconnection, TLS as `trusted` says.
QXmppConfiguration bareXmppConfiguration(const BareXmppAccount& account);

// One element from its XML text (a null element for text that is no XML).
QXmppElement elementFromXml(const QString& xml);

class BareXmppPeer {
public:
    // Connects at once; `connected()` tells when the session is usable.
    explicit BareXmppPeer(const BareXmppAccount& account);
    BareXmppPeer(quint16 port, const QString& domain, const QString& user,
                 const QString& resource = QStringLiteral("bare"));
    ~BareXmppPeer();
    BareXmppPeer(const BareXmppPeer&) = delete;
    BareXmppPeer& operator=(const BareXmppPeer&) = delete;

    bool connected() const { return client_.isConnected(); }
    // Waits (with a bound) until the session is usable.
    bool waitConnected();
    QString jidOf(const QString& account) const { return account + QLatin1Char('@') + domain_; }

    // A chat message to `account` with `id` as its id (none when empty), no origin id.
    QXmppMessage chat(const QString& account, const QString& id, const QString& body) const;
    bool send(const QXmppStanza& stanza) {
        ++unhandled_;
        return client_.sendPacket(stanza);
    }
    // A chat message to `account` with `id` as its id and origin id, the extension elements
    // given as XML text (one element each) and an out-of-band address when not empty.
    bool sendText(const QString& account, const QString& id, const QString& body,
                  const QStringList& elements = {}, const QString& outOfBandUrl = {});
    // Writes `xml` onto the stream as it is.
    bool sendRaw(const QByteArray& xml);
    // Writes what was sent out to the connection now, without the event loop (which would let
    // the test's other parties read meanwhile).
    void flush() {
        for (auto* socket : client_.findChildren<QSslSocket*>()) socket->flush();
    }
    // Waits (with a bound) until the server has handled everything written before, such as
    // archiving the messages: it answers a ping after them, handling one session in order. The
    // bound grows with what was written since the last such wait (a crowded server archives
    // a burst of hundreds for tens of seconds).
    bool waitHandled();
    // Waits (with a bound) until the client at the full address `jid` has read what this session
    // sent it before: it answers a ping sent after (a result or an error, in its stream's order).
    bool waitReadBy(const QString& jid);

    // Rooms of the server (groups and chat rooms), by address: enters one under `nick` and
    // waits (with a bound) for its subject, which ends the join; leaves one.
    bool enterRoom(const QString& roomJid, const QString& nick);
    bool leaveRoom(const QString& roomJid, const QString& nick);
    // A room message with `id` as its id and origin id.
    bool sendToRoom(const QString& roomJid, const QString& id, const QString& body);
    // The same with extension elements given as XML text (one element each) and an out-of-band
    // address when not empty.
    bool sendToRoom(const QString& roomJid, const QString& id, const QString& body,
                    const QStringList& elements, const QString& outOfBandUrl = {});

    // Every message received, in order.
    const std::vector<QXmppMessage>& received() const { return received_; }
    // Every presence received, in order.
    const std::vector<QXmppPresence>& presences() const { return presences_; }

private:
    QXmppClient client_;
    QString domain_;
    std::vector<QXmppMessage> received_;
    qint64 unhandled_ = 0;  // stanzas written since the last `waitHandled`
    std::vector<QXmppPresence> presences_;
};

}  // namespace kx::test
