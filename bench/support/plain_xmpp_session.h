#pragma once
// A plain QXmpp session of an account, for what a chat benchmark sets up and for the peers it
// times against: it sends what it is given and waits until the server answered or handled it,
// counts the presences that come (and keeps who sent them), the ids of the messages and the rooms
// whose join ended (the room's message without a body: its subject, empty or not). Answers are kept
// by id, so that waiting for one answer is never misled by another that comes in the same read
// (QXmpp's own check of the connection is answered too).
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppIq.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "event_loop_wait.h"
#include "loopback_xmpp.h"

namespace kx::bench {

class PlainSession {
public:
    PlainSession(quint16 port, const QString& domain, const QString& user,
                 const QString& resource = QStringLiteral("setup"))
        : domain_(domain) {
        QObject::connect(&client_, &QXmppClient::iqReceived, &client_, [this](const QXmppIq& iq) {
            if (iq.type() == QXmppIq::Result || iq.type() == QXmppIq::Error)
                answered_.insert(iq.id());
        });
        QObject::connect(&client_, &QXmppClient::presenceReceived, &client_,
                         [this](const QXmppPresence& p) { presences_.push_back(p.from()); });
        QObject::connect(&client_, &QXmppClient::messageReceived, &client_,
                         [this](const QXmppMessage& m) {
                             received_.insert(m.id());
                             if (m.type() == QXmppMessage::GroupChat && m.body().isEmpty())
                                 joined_.insert(QXmppUtils::jidToBareJid(m.from()));
                         });
        client_.connectToServer(loopbackSession(port, domain, user, resource));
    }
    ~PlainSession() { client_.disconnectFromServer(); }
    PlainSession(const PlainSession&) = delete;
    PlainSession& operator=(const PlainSession&) = delete;

    bool connected(int seconds = 300) {
        return run_until([&] { return client_.isConnected(); }, seconds);
    }
    // A query sent; its id, to wait for its answer.
    QString send(QXmppIq iq) {
        client_.sendPacket(iq);
        return iq.id();
    }
    bool send(const QXmppStanza& stanza) { return client_.sendPacket(stanza); }
    bool waitAnswers(const QStringList& ids, int seconds = 300) {
        return run_until(
            [&] {
                for (const QString& id : ids)
                    if (!answered_.contains(id)) return false;
                return true;
            },
            seconds);
    }
    // The server handled everything sent before: it answers a query after what came before it.
    bool handled(int seconds = 300) {
        QXmppIq ping(QXmppIq::Get);
        ping.setTo(domain_);
        QXmppElement p;
        p.setTagName(QStringLiteral("ping"));
        p.setAttribute(QStringLiteral("xmlns"), QStringLiteral("urn:xmpp:ping"));
        ping.setExtensions({p});
        return client_.sendPacket(ping) && waitAnswers({ping.id()}, seconds);
    }
    // In the room as `nick`, once the room's subject came (which ends a join): a message of the
    // room's without a body, whose subject may be empty (a group the app made has none).
    bool enter(const QString& roomJid, const QString& nick, int seconds = 30) {
        QXmppPresence p;
        p.setTo(roomJid + QLatin1Char('/') + nick);
        p.setMucSupported(true);
        joined_.remove(roomJid);
        return client_.sendPacket(p) &&
               run_until([&] { return joined_.contains(roomJid); }, seconds);
    }

    int presences() const { return int(presences_.size()); }
    // Who sent each presence that came, in order (the list may be cleared).
    std::vector<QString>& presenceSenders() { return presences_; }
    bool hasReceived(const QString& id) const { return received_.contains(id); }

private:
    QXmppClient client_;
    QString domain_;
    QSet<QString> answered_;
    QSet<QString> received_;
    std::vector<QString> presences_;
    QSet<QString> joined_;
};

}  // namespace kx::bench
