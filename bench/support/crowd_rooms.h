#pragma once
// An account in many groups, for the chat benchmarks that time what the groups add: a stranger
// makes the rooms (lasting, each keeping an archive, showing its occupants' accounts) and leaves
// them, and the account lists them all in its bookmarks to join at its sign-in.
#include <QString>

#include "plain_xmpp_session.h"
#include "xmpp_bench_parts.h"

namespace kx::bench {

// The address of the `i`th room named with `prefix` on the server's group service.
inline QString crowdRoomJid(const QString& prefix, int i, const QString& domain) {
    return QStringLiteral("%1%2@conference.%3").arg(prefix).arg(i).arg(domain);
}

// Makes `count` rooms as `stranger` and lists them in `account`'s bookmarks (each account's
// password its name and "-pass"). What failed, or nothing.
inline QString makeCrowdRooms(quint16 port, const QString& domain, const QString& prefix, int count,
                              const QString& stranger, const QString& account) {
    PlainSession maker(port, domain, stranger);
    if (!maker.connected()) return QStringLiteral("the stranger's session did not connect");
    for (int i = 0; i < count; ++i) {
        QXmppPresence p(QXmppPresence::Available);
        p.setTo(crowdRoomJid(prefix, i, domain) + QLatin1Char('/') + stranger);
        p.setMucSupported(true);
        maker.send(p);
    }
    if (!run_until([&] { return maker.presences() >= count; }, 300))
        return QStringLiteral("the rooms were not made (%1 of %2)")
            .arg(maker.presences())
            .arg(count);
    QStringList asked;
    for (int i = 0; i < count; ++i) {
        QXmppIq iq(QXmppIq::Set);
        iq.setTo(crowdRoomJid(prefix, i, domain));
        iq.setExtensions({xmppElementOf(
            QStringLiteral("<query xmlns='http://jabber.org/protocol/muc#owner'><x "
                           "xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>"
                           "http://jabber.org/protocol/muc#roomconfig</value></field><field "
                           "var='muc#roomconfig_roomname'><value>Crowd %1</value></field><field "
                           "var='muc#roomconfig_persistentroom'><value>1</value></field><field "
                           "var='muc#roomconfig_whois'><value>anyone</value></field></x></query>")
                .arg(i))});
        asked << maker.send(iq);
    }
    if (!maker.waitAnswers(asked)) return QStringLiteral("the rooms were not configured");
    PlainSession listing(port, domain, account);
    if (!listing.connected()) return QStringLiteral("the account's session did not connect");
    QString conferences;
    for (int i = 0; i < count; ++i)
        conferences += QStringLiteral(
                           "<conference jid='%1' name='Crowd %2' autojoin='true'>"
                           "<nick>%3</nick></conference>")
                           .arg(crowdRoomJid(prefix, i, domain))
                           .arg(i)
                           .arg(account);
    QXmppIq bookmarks(QXmppIq::Set);
    bookmarks.setExtensions({xmppElementOf(
        QStringLiteral("<query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>%1"
                       "</storage></query>")
            .arg(conferences))});
    if (!listing.waitAnswers({listing.send(bookmarks)}))
        return QStringLiteral("the bookmarks were not saved");
    return {};
}

}  // namespace kx::bench
