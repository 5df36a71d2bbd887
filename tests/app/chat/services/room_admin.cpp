/*
 * Drives a multi-user-chat service over one XMPP session by sending hand-built IQ queries,
 * presences and messages. Two handlers set up in the constructor collect what comes back into
 * shared containers: ids of IQs answered or refused, item addresses per answer, and senders of
 * presences. The methods send a packet and then poll those containers with `QTest::qWaitFor`,
 * which runs the event loop so that the handlers can fill them. A room has to be entered before it
 * is configured, because entering is what makes it.
 */
#include "room_admin.h"

#include <QXmppConfiguration.h>
#include <QXmppIq.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QElapsedTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <limits>

#include "bare_xmpp_peer.h"

namespace kx::test {

// The handlers are connected before the connection starts, so nothing that arrives early is lost.
// The wait for the connection gives up after 15 seconds without reporting it, so a caller learns
// of a failure from `connected()`.
RoomAdmin::RoomAdmin(quint16 port, const QString& domain, const QString& user, Service service)
    : domain_(domain), user_(user), service_(service) {
    QObject::connect(&client_, &QXmppClient::iqReceived, &client_, [this](const QXmppIq& iq) {
        // A refusal goes only into `refused_`, never into `answers_`. A caller that waits through
        // `answered()` therefore sees a refusal as no answer and gets false after the full 15
        // seconds; `makeGroupsWith` looks at both containers instead.
        if (iq.type() == QXmppIq::Error) refused_.insert(iq.id());
        if (iq.type() != QXmppIq::Result) return;
        QStringList items;
        for (const QXmppElement& query : iq.extensions())
            for (QXmppElement item = query.firstChildElement(QStringLiteral("item"));
                 !item.isNull(); item = item.nextSiblingElement(QStringLiteral("item")))
                items << item.attribute(QStringLiteral("jid"));
        // Stored for every result, with an empty list where the answer has no items, so
        // `affiliated` can tell an empty list from a missing answer.
        listed_.insert(iq.id(), items);
        answers_ << iq.id();
    });
    QObject::connect(&client_, &QXmppClient::presenceReceived, &client_,
                     [this](const QXmppPresence& p) {
                         // One entry per presence, repeats included, because `presencesOf` counts
                         // them; leaving adds an entry just as entering does.
                         presences_ << p.from();
                         const QString nick = QXmppUtils::jidToResource(p.from());
                         ++presencesByNick_[nick];
                         if (p.type() == QXmppPresence::Unavailable) ++leavesByNick_[nick];
                     });
    client_.connectToServer(bareXmppConfiguration({port, domain, user, QStringLiteral("admin")}));
    (void)QTest::qWaitFor([this] { return client_.isConnected(); }, 15000);
}

RoomAdmin::~RoomAdmin() {
    client_.disconnectFromServer();
}

QString RoomAdmin::roomJid(const QString& id) const {
    return id +
           (service_ == Service::groups ? QStringLiteral("@conference.")
                                        : QStringLiteral("@chatrooms.")) +
           domain_;
}

bool RoomAdmin::answered(const QString& iqId) {
    return QTest::qWaitFor([&] { return answers_.contains(iqId); }, 15000);
}

// Returns as soon as the packet is handed over, without waiting. `makeGroupsWith` relies on this
// to have a batch of requests under way at once, while `ask` adds the wait for a single one.
std::optional<QString> RoomAdmin::send(QXmppIq::Type type, const QString& id,
                                       const QString& query) {
    QXmppIq iq(type);
    iq.setTo(roomJid(id));
    iq.setExtensions({elementFromXml(query)});
    if (!client_.sendPacket(iq)) return std::nullopt;
    return iq.id();
}

// Nothing comes back in three cases the caller can't tell apart: the packet was not sent, the
// server refused it, or 15 seconds passed.
std::optional<QString> RoomAdmin::ask(QXmppIq::Type type, const QString& id, const QString& query) {
    const auto iqId = send(type, id, query);
    if (!iqId || !answered(*iqId)) return std::nullopt;
    return iqId;
}

namespace {

// `fields` goes into the form as raw XML, so whoever builds it must already have escaped the
// values.
QString configurationQuery(const QString& fields) {
    return QStringLiteral(
               "<query xmlns='http://jabber.org/protocol/muc#owner'>"
               "<x xmlns='jabber:x:data' type='submit'>"
               "<field var='FORM_TYPE'><value>"
               "http://jabber.org/protocol/muc#roomconfig</value></field>"
               "%1</x></query>")
        .arg(fields);
}

}  // namespace

bool RoomAdmin::configure(const QString& id, const QString& fields) {
    return ask(QXmppIq::Set, id, configurationQuery(fields)).has_value();
}

QString RoomAdmin::configuration(const QString& name, const QString& description, bool showAccounts,
                                 bool archive, bool membersOnly) {
    // All five values are filled in by one `arg` call, which doesn't search inserted text again: a
    // room named "Hall %2" keeps its "%2" instead of receiving the description there.
    return QStringLiteral(
               "<field var='muc#roomconfig_roomname'><value>%1</value></field>"
               "<field var='muc#roomconfig_roomdesc'><value>%2</value></field>"
               "<field var='muc#roomconfig_persistentroom'><value>1</value></field>"
               "<field var='muc#roomconfig_publicroom'><value>1</value></field>"
               "<field var='muc#roomconfig_whois'><value>%3</value></field>"
               "<field var='muc#roomconfig_enablearchiving'><value>%4</value></field>"
               "<field var='muc#roomconfig_membersonly'><value>%5</value></field>")
        .arg(name.toHtmlEscaped(), description.toHtmlEscaped(),
             showAccounts ? QStringLiteral("anyone") : QStringLiteral("moderators"),
             archive ? QStringLiteral("1") : QStringLiteral("0"),
             membersOnly ? QStringLiteral("1") : QStringLiteral("0"));
}

QString RoomAdmin::affiliation(const QString& account, const QString& domain,
                               const QString& affiliation) {
    return QStringLiteral(
               "<query xmlns='http://jabber.org/protocol/muc#admin'>"
               "<item jid='%1@%2' affiliation='%3'/></query>")
        .arg(account.toHtmlEscaped(), domain, affiliation.toHtmlEscaped());
}

namespace {

// Waits until `left` gives 0, as long as it keeps falling: a loaded server answers a thousand
// rooms' requests in its own time, and only a stall (nothing answered for a minute) means it
// will not. True where nothing is left.
bool untilNoneLeft(const std::function<int()>& left) {
    constexpr int kStallMs = 60000;
    // No count is -1, so the first reading always registers as a change and starts the stall clock
    // afresh.
    int last = -1;
    QElapsedTimer still;
    still.start();
    return QTest::qWaitFor(
               [&] {
                   const int now = left();
                   if (now != last) {
                       last = now;
                       still.restart();
                   }
                   // Ends the wait on success and on a stall alike; the check of `last` afterwards
                   // tells them apart. With readings 3, 2, 2 and so on for over a minute, the wait
                   // ends with `last` at 2 and the result is false. The huge timeout leaves the
                   // decision to this line.
                   return now == 0 || still.elapsed() > kStallMs;
               },
               std::numeric_limits<int>::max()) &&
           last == 0;
}

}  // namespace

// Each batch goes through three rounds: enter all its rooms, configure them all, then add the
// member to them all. 120 ids make batches of 50, 50 and 20. The first failure ends the run, and
// groups made until then stay; an empty `ids` gives true.
bool RoomAdmin::makeGroupsWith(const QStringList& ids, const QString& member) {
    // A batch at a time, so that the server's queue of requests stays short.
    constexpr int kBatch = 50;
    // A refused request counts as settled, so a refusal doesn't hold the wait until the stall
    // limit. With 48 results and 2 errors out of 50, nothing is left, but the two refusals still
    // make the outcome false.
    const auto all = [this](const QStringList& iqIds) {
        const bool answered = untilNoneLeft([&] {
            return int(std::count_if(iqIds.begin(), iqIds.end(), [&](const QString& iqId) {
                return !answers_.contains(iqId) && !refused_.contains(iqId);
            }));
        });
        const auto refused = std::count_if(iqIds.begin(), iqIds.end(), [&](const QString& iqId) {
            return refused_.contains(iqId);
        });
        if (!answered || refused > 0)
            qWarning("the group service left requests unanswered or refused %d", int(refused));
        return answered && refused == 0;
    };
    for (int from = 0; from < ids.size(); from += kBatch) {
        const QStringList batch = ids.mid(from, kBatch);
        QStringList selves;
        for (const QString& id : batch) {
            QXmppPresence p(QXmppPresence::Available);
            // The owner's own address as an occupant: the room sends the owner's presence back
            // from it, which shows that the entry went through.
            selves << roomJid(id) + QLatin1Char('/') + user_;
            p.setTo(selves.back());
            p.setMucSupported(true);
            if (!client_.sendPacket(p)) return false;
        }
        if (!untilNoneLeft([&] {
                return int(std::count_if(selves.begin(), selves.end(), [&](const QString& self) {
                    return !presences_.contains(self);
                }));
            })) {
            qWarning("the group service did not let the owner into every group of a batch");
            return false;
        }
        for (const QString& step : {QStringLiteral("configure"), QStringLiteral("affiliate")}) {
            // Without a member there is nobody to add, and the configuration step has left the
            // same group open by passing false for members only.
            if (step == QLatin1String("affiliate") && member.isEmpty()) continue;
            QStringList asked;
            for (const QString& id : batch) {
                const auto iqId =
                    step == QLatin1String("configure")
                        ? send(QXmppIq::Set, id,
                               configurationQuery(configuration(QStringLiteral("Group ") + id,
                                                                QString(), true, true,
                                                                !member.isEmpty())))
                        : send(QXmppIq::Set, id,
                               affiliation(member, domain_, QStringLiteral("member")));
                if (!iqId) return false;
                asked << *iqId;
            }
            if (!all(asked)) return false;
        }
    }
    return true;
}

// Entering comes first and is confirmed by the room's presence for this very occupant, since the
// configuration can only be submitted to a room that exists and has this user as owner.
bool RoomAdmin::makeRoom(const QString& id, const QString& name, const QString& description,
                         bool showAccounts, bool archive, bool membersOnly) {
    QXmppPresence p(QXmppPresence::Available);
    p.setTo(roomJid(id) + QLatin1Char('/') + user_);
    p.setMucSupported(true);
    const QString self = roomJid(id) + QLatin1Char('/') + user_;
    if (!client_.sendPacket(p) ||
        !QTest::qWaitFor([&] { return presences_.contains(self); }, 15000))
        return false;
    return configure(id, configuration(name, description, showAccounts, archive, membersOnly));
}

bool RoomAdmin::affiliate(const QString& id, const QString& account, const QString& affiliation) {
    // The class name is needed here: the parameter `affiliation` hides the static method of the
    // same name.
    return ask(QXmppIq::Set, id, RoomAdmin::affiliation(account, domain_, affiliation)).has_value();
}

// Addressed to the account on the server's domain, not to the room, whose address travels inside
// the extension. True means only that the packet was sent.
bool RoomAdmin::invite(const QString& id, const QString& account) {
    QXmppMessage m;
    m.setTo(account + QLatin1Char('@') + domain_);
    m.setExtensions(
        {elementFromXml(QStringLiteral("<x xmlns='jabber:x:conference' jid='%1' reason='come in'/>")
                            .arg(roomJid(id)))});
    return client_.sendPacket(m);
}

bool RoomAdmin::handled() {
    QXmppIq ping(QXmppIq::Get);
    ping.setTo(domain_);
    ping.setExtensions({elementFromXml(QStringLiteral("<ping xmlns='urn:xmpp:ping'/>"))});
    return client_.sendPacket(ping) && answered(ping.id());
}

// An empty list means the room answered and listed nobody; no value means that no result came in
// time, which includes a refusal.
std::optional<QStringList> RoomAdmin::affiliated(const QString& id, const QString& affiliation) {
    const auto iqId = ask(QXmppIq::Get, id,
                          QStringLiteral("<query xmlns='http://jabber.org/protocol/muc#admin'>"
                                         "<item affiliation='%1'/></query>")
                              .arg(affiliation.toHtmlEscaped()));
    if (!iqId) return std::nullopt;
    return listed_.value(*iqId);
}

// Compares the full occupant address, so a nickname used in another room isn't counted. An
// occupant who entered and left once counts 2.
int RoomAdmin::presencesOf(const QString& id, const QString& nick) const {
    return int(presences_.count(roomJid(id) + QLatin1Char('/') + nick));
}

bool RoomAdmin::say(const QString& id, const QString& messageId, const QString& text) {
    QXmppMessage m(QString(), roomJid(id), text);
    m.setType(QXmppMessage::GroupChat);
    m.setId(messageId);
    m.setOriginId(messageId);
    return client_.sendPacket(m);
}

// The subject is sent only after the new configuration was accepted, and nothing waits for it;
// `handled()` can follow for that. The name is escaped for the hand-written XML but passed plain
// to `setSubject`, as QXmpp escapes it when writing the message.
bool RoomAdmin::rename(const QString& id, const QString& name) {
    if (!configure(id,
                   QStringLiteral("<field var='muc#roomconfig_roomname'><value>%1</value></field>")
                       .arg(name.toHtmlEscaped())))
        return false;
    QXmppMessage subject;
    subject.setTo(roomJid(id));
    subject.setType(QXmppMessage::GroupChat);
    subject.setSubject(name);
    return client_.sendPacket(subject);
}

// Takes the nickname in the room, not the account. Only the role is taken away, which puts the
// occupant out; the request leaves the affiliation alone.
bool RoomAdmin::kick(const QString& id, const QString& nick) {
    return ask(QXmppIq::Set, id,
               QStringLiteral("<query xmlns='http://jabber.org/protocol/muc#admin'>"
                              "<item nick='%1' role='none'><reason>out</reason></item></query>")
                   .arg(nick.toHtmlEscaped()))
        .has_value();
}

bool RoomAdmin::destroy(const QString& id) {
    return ask(QXmppIq::Set, id,
               QStringLiteral("<query xmlns='http://jabber.org/protocol/muc#owner'>"
                              "<destroy><reason>closed</reason></destroy></query>"))
        .has_value();
}

}  // namespace kx::test
