#pragma once
// A peer for the tests made with QXmpp alone (none of the app's chat code): it signs in as a
// test account, records every message stanza it receives, and sends stanzas as given.
#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <vector>

namespace kx::test {

class BareXmppPeer {
public:
    BareXmppPeer(quint16 port, const QString& domain, const QString& user,
                 const QString& resource = QStringLiteral("bare"));
    bool connected() const { return client_.isConnected(); }
    // Waits (with a bound) until the session is usable.
    bool waitConnected();
    QString jidOf(const QString& account) const { return account + QLatin1Char('@') + domain_; }
    bool send(const QXmppMessage& message) { return client_.sendPacket(message); }
    // A chat message to `account` with `id` as its id (none when empty).
    QXmppMessage chat(const QString& account, const QString& id, const QString& body) const;

    std::vector<QXmppMessage> received;

private:
    QXmppClient client_;
    QString domain_;
};

}  // namespace kx::test
