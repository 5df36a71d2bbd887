#pragma once
// A chat peer for the tests that is not the app's service: a bare QXmpp session of one account
// on the test server. It writes what a test gives it as it is (raw text goes onto the stream
// unchecked, so it can be anything another client could send: deep nesting, forged archive
// results, errors naming someone else's message) and keeps every message it receives.
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppMessage.h>

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <vector>

namespace kx::test {

struct RawXmppAccount {
    quint16 port = 0;
    QString domain;
    QString user;
    QString password;
    QString resource = QStringLiteral("peer");
    // Certificates the session trusts; TLS is then required. Empty: TLS when offered.
    QList<QSslCertificate> trusted;
};

class RawXmppPeer {
public:
    // Connects at once; `connected()` tells when the session is usable.
    explicit RawXmppPeer(const RawXmppAccount& account);
    ~RawXmppPeer();
    RawXmppPeer(const RawXmppPeer&) = delete;
    RawXmppPeer& operator=(const RawXmppPeer&) = delete;

    bool connected() const { return client_.isConnected(); }
    QString jidOf(const QString& account) const { return account + QLatin1Char('@') + domain_; }

    // Writes `xml` onto the stream as it is.
    bool sendRaw(const QByteArray& xml);
    bool send(const QXmppStanza& stanza) { return client_.sendPacket(stanza); }
    // A chat message to `account` with `id` as its id and origin id.
    bool sendText(const QString& account, const QString& id, const QString& body);

    // Every message received, in order.
    const std::vector<QXmppMessage>& received() const { return received_; }
    QXmppClient& client() { return client_; }

private:
    QXmppClient client_;
    QString domain_;
    std::vector<QXmppMessage> received_;
};

}  // namespace kx::test
