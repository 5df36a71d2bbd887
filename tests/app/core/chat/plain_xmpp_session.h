#pragma once
// A second XMPP session for the tests, made with QXmpp alone: another resource of an account
// (what a second device of the same user would be) or a peer that sends stanzas built by hand.
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppMessage.h>

#include <QString>

namespace kx::test {

class PlainXmppSession {
public:
    // Connects at once; `connected()` tells when the session is usable.
    PlainXmppSession(quint16 port, const QString& domain, const QString& user,
                     const QString& resource);
    ~PlainXmppSession();
    PlainXmppSession(const PlainXmppSession&) = delete;
    PlainXmppSession& operator=(const PlainXmppSession&) = delete;

    bool connected() const { return client_.isConnected(); }
    // A chat message to `to` (an account name) with `id` as stanza and origin id, the body and
    // extension elements given as XML text (one element each, empty for none).
    bool send(const QString& to, const QString& id, const QString& body,
              const QStringList& elements = {}, const QString& outOfBandUrl = {});
    QString jidOf(const QString& account) const { return account + QLatin1Char('@') + domain_; }

private:
    QXmppClient client_;
    QString domain_;
};

// A test account's session on the loopback server: the password is the account's name and
// "-pass", as the fixture registers it; TLS (the certificate not checked), SCRAM-SHA-1, no
// reconnection.
QXmppConfiguration testAccountConfiguration(quint16 port, const QString& domain,
                                            const QString& user, const QString& resource);

// One element from its XML text (a null element for text that is no XML).
QXmppElement elementFromXml(const QString& xml);

}  // namespace kx::test
