// A room's join that reads the room's archive (it asked the room for no history: an archive id of
// the room was known) and what the room sends before the join's newest pages are read, in a chat
// room an administrator made and in a group the app made, with another occupant a bare QXmpp
// session, between the app and the real server a stand-in that sees both streams in the clear
// (sm_answer_relay.h):
//  - the link cut while the newest page is on its way, the other occupant writing meanwhile: the
//    server sends its messages again, stamped, after the resumption, and what it wrote after the
//    page's reach is in no page;
//  - the app killed in the room and started again, resuming its earlier session (still in the
//    room), the other occupant writing between the new join and its pages: that comes live
//    before the pages bring what was written while the app was away.
// Every message is stored once, in the order written, and announced in that order.
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <set>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "room_admin.h"
#include "sm_answer_relay.h"
#include "test_tls.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kRoomsDomain = QStringLiteral("store.kxinspect");

enum class RoomKind { chatRoom, group };
enum class WhileReading { cutAndResumed, killedAndStarted };

struct JoinOrderCase {
    const char* name;
    RoomKind kind;
    WhileReading what;
};

// The ids ("seen-", "away-", "live-") of `messages` of the conversation, in their order.
QStringList idsOf(const std::vector<ImMessagePtr>& messages, const QString& chatter) {
    QStringList ids;
    for (const ImMessagePtr& m : messages)
        if (m && m->conversationChatter == chatter && !m->isNotice()) ids << m->messageId;
    return ids;
}

QStringList numbered(const QString& prefix, int count) {
    QStringList ids;
    for (int n = 0; n < count; ++n) ids << prefix + QString::number(n);
    return ids;
}

// Whether every id is in `text` as an attribute's value (the stanzas the server wrote).
bool allIn(const QByteArray& text, const QStringList& ids) {
    for (const QString& id : ids) {
        const QRegularExpression quoted(
            QStringLiteral("['\"]%1['\"]").arg(QRegularExpression::escape(id)));
        if (!quoted.match(QString::fromUtf8(text)).hasMatch()) return false;
    }
    return true;
}

class RoomJoinArchiveOrderTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        const pem_pair_t pair = ca.issue(kRoomsDomain.toStdString());
        relay = std::make_unique<SmAnswerRelay>(server->port(), pair.cert, pair.key);
        ASSERT_TRUE(relay->isListening());
    }

    // The service's options through the stand-in, trusting its authority.
    ImServiceOptions throughRelay() const {
        ImServiceOptions o = options(relay->serverPort());
        o.trustedCertificates << QSslCertificate(QByteArray::fromStdString(ca.pem().cert));
        return o;
    }

    void run(const JoinOrderCase& c);

    test_ca_t ca{"relay authority"};
    std::unique_ptr<SmAnswerRelay> relay;
};

// The room's text in either stream: the app's archive query to it, its join, the archive's last
// answer from it.
QRegularExpression archiveQueryTo(const QString& roomJid) {
    return QRegularExpression(
        QStringLiteral("<iq\\b[^>]*\\bto=['\"]%1['\"][^>]*>\\s*<query\\b[^>]*urn:xmpp:mam:2")
            .arg(QRegularExpression::escape(roomJid)),
        QRegularExpression::CaseInsensitiveOption);
}
QRegularExpression joinOf(const QString& roomJid) {
    return QRegularExpression(
        QStringLiteral("<presence\\b[^>]*\\bto=['\"]%1/[^>]*>(?:(?!</presence>).)*"
                       "http://jabber.org/protocol/muc['\"]")
            .arg(QRegularExpression::escape(roomJid)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}
QRegularExpression archiveEndFrom(const QString& roomJid) {
    return QRegularExpression(
        QStringLiteral("<iq\\b[^>]*\\bfrom=['\"]%1['\"][^>]*>\\s*<fin\\b[^>]*urn:xmpp:mam:2")
            .arg(QRegularExpression::escape(roomJid)),
        QRegularExpression::CaseInsensitiveOption);
}

void RoomJoinArchiveOrderTest::run(const JoinOrderCase& c) {
    const bool group = c.kind == RoomKind::group;
    const bool cut = c.what == WhileReading::cutAndResumed;
    const QString role = QStringLiteral("app-") + QString::fromLatin1(c.name);
    const QString peerName = account(QStringLiteral("peer-") + QString::fromLatin1(c.name));
    BareXmppPeer peer(server->port(), kRoomsDomain, peerName);
    ASSERT_TRUE(peer.waitConnected());

    // The first run: in the room, what the peer writes heard live, so that the next join knows
    // the room's archive id and asks for no history.
    const ImServiceOptions firstOptions = throughRelay();
    auto first = makePeer(role, firstOptions);
    ASSERT_TRUE(first->signIn());
    QString chatter;
    QString roomJid;
    std::unique_ptr<RoomAdmin> admin;
    if (group) {
        const auto made = makeGroup(*first, QStringLiteral("Shift"), {peerName});
        ASSERT_TRUE(made);
        chatter = made->groupId;
        roomJid = chatter + QStringLiteral("@conference.") + kRoomsDomain;
    } else {
        chatter = unique(QStringLiteral("aisle-") + QString::fromLatin1(c.name) + QLatin1Char('-'));
        roomJid = chatter + QStringLiteral("@chatrooms.") + kRoomsDomain;
        admin = std::make_unique<RoomAdmin>(server->port(), kRoomsDomain,
                                            account(QStringLiteral("admin")));
        ASSERT_TRUE(admin->makeRoom(chatter, QStringLiteral("Aisle"), QString()));
        ASSERT_FALSE(joinChatroom(*first, chatter));
    }
    ASSERT_TRUE(peer.enterRoom(roomJid, peerName));
    ASSERT_TRUE(peer.sendToRoom(roomJid, QStringLiteral("seen-0"), QStringLiteral("seen 0")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return idsOf(stored(*first, chatter), chatter).size() == 1; },
                                waitMs(deliveryBound(firstOptions))));
    const std::vector<ImMessagePtr> heard = stored(*first, chatter);
    ASSERT_EQ(heard.size(), 1u);
    // The archive stamps whole seconds, and what a join reads from the oldest on keeps its
    // second's start: written in the second the app heard "seen-0" in, it would be put before it
    // (a matter of its own, not this test's). What the peer writes next is written in a later
    // second, early in it (see the kill case).
    // The wait is for the turn of a second, never for a window within one: a test on a crowded
    // core may look at the clock only every few hundred milliseconds and miss any window, but it
    // always sees the second change, and writes as early in the new one as it runs at all.
    const qint64 heardSecond = heard.front()->timestamp / 1000;
    const auto waitForTheNextSecond = [heardSecond] {
        const qint64 from = std::max(heardSecond, QDateTime::currentMSecsSinceEpoch() / 1000);
        return QTest::qWaitFor([from] { return QDateTime::currentMSecsSinceEpoch() / 1000 > from; },
                               2000);
    };

    // Written while the app is away: only the pages of the next join bring it. A cut case reads
    // more than its newest page (pages of 5), so the join reads on after the room takes messages;
    // a kill case reads one page.
    const int away = cut ? 12 : 3;
    const int live = cut ? 5 : 3;
    const QStringList awayIds = numbered(QStringLiteral("away-"), away);
    const QStringList liveIds = numbered(QStringLiteral("live-"), live);
    const auto peerWrites = [&](const QStringList& ids) {
        for (const QString& id : ids) ASSERT_TRUE(peer.sendToRoom(roomJid, id, id));
        ASSERT_TRUE(peer.waitHandled());
    };

    ImServiceOptions o = throughRelay();
    if (cut) o.roomArchivePageSize = 5;
    std::unique_ptr<ChatPeer> second;
    QByteArray appText;     // what the app wrote, from the next run on
    QByteArray serverText;  // what the server wrote, from the archive's query or the join on
    bool querySeen = false, joinHeld = false, resumeHeld = false, resumed = false;
    int droppingOn = -1;  // the connection whose server text is kept from the app
    // The stand-in's watchers see this case's state: they go before it does.
    struct Unhook {
        SmAnswerRelay& relay;
        ~Unhook() {
            relay.rewrite = nullptr;
            relay.watchApp = nullptr;
        }
    } unhook{*relay};
    relay->rewrite = [&](const QByteArray& text) {
        resumed = resumed || text.contains("<resumed ");
        if (querySeen || joinHeld) serverText += text;
        return relay->connections == droppingOn ? QByteArray() : text;
    };
    if (cut) {
        // The app's session ends with the app; the next run signs in afresh and joins.
        first->quit();
        ASSERT_TRUE(waitForTheNextSecond());
        peerWrites(awayIds);
        // Once the app asks for the newest page, nothing more of the server reaches it until
        // the cut: the page, and whatever the room sends after it, come again after the
        // resumption.
        relay->watchApp = [&](const QByteArray& text) {
            appText += text;
            if (!querySeen &&
                archiveQueryTo(roomJid).match(QString::fromUtf8(appText)).hasMatch()) {
                querySeen = true;
                droppingOn = relay->connections;
            }
        };
        second = makePeer(role, o);
        ASSERT_TRUE(second->signIn());
        if (!group) second->chat().joinChatroom(chatter, [](const auto&, const auto&) {});
        // The page was answered: what the peer writes now is past its reach.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return querySeen &&
                       archiveEndFrom(roomJid).match(QString::fromUtf8(serverText)).hasMatch();
            },
            waitMs(2 * requestBound(o))));
        peerWrites(liveIds);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return allIn(serverText, liveIds); }, waitMs(deliveryBound(o))));
        relay->watchApp = nullptr;
        relay->cut();
        ASSERT_TRUE(QTest::qWaitFor([&] { return second->xmpp().resumedConnections() > 0; },
                                    waitMs(reconnectedBound(o))))
            << "the session was not resumed";
    } else {
        // Killed in the room: the server keeps its session, in the room, for the next run.
        first->kill();
        // The next run's resumption waits in the stand-in while the peer writes; its join
        // waits there while the peer writes again, on a session already in the room.
        relay->watchApp = [&](const QByteArray& text) {
            appText += text;
            const QString all = QString::fromUtf8(appText);
            if (!resumeHeld && all.contains(QLatin1String("<resume "))) {
                resumeHeld = true;
                relay->holdFromApp();
            }
            if (resumeHeld && !joinHeld && joinOf(roomJid).match(all).hasMatch()) {
                joinHeld = true;
                relay->holdFromApp();
            }
        };
        second = makePeer(role, o);
        bool signedIn = false;
        second->chat().asyncLogin(second->user, second->password,
                                  [&](const ImLoginInfo&, const std::optional<ImError>& e) {
                                      signedIn = !e;
                                      // The room's screen is open from the start.
                                      if (!e && !group)
                                          second->chat().joinChatroom(
                                              chatter, [](const auto&, const auto&) {});
                                  });
        ASSERT_TRUE(QTest::qWaitFor([&] { return resumeHeld; }, waitMs(reconnectedBound(o))));
        // The server stamps its archive in whole seconds, and a page read from the newest end
        // puts its messages at the end of their second: what was written away and what comes
        // live are written early in one second, so that a page put after what came live shows
        // out of order.
        ASSERT_TRUE(waitForTheNextSecond());
        peerWrites(awayIds);
        relay->releaseFromApp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn && joinHeld; },
                                    waitMs(reconnectedBound(o) + requestBound(o))));
        EXPECT_TRUE(resumed) << "the earlier run's session was not resumed";
        const quint32 handledBefore = second->xmpp().handledOnStream();
        peerWrites(liveIds);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return allIn(serverText, liveIds) &&
                       second->xmpp().handledOnStream() >= handledBefore + quint32(live);
            },
            waitMs(deliveryBound(o))))
            << "the live messages did not reach the app before its join";
        relay->releaseFromApp();
        relay->watchApp = nullptr;
    }

    // Everything once, in the order written: in the store and as announced.
    const QStringList expectedStored = QStringList{QStringLiteral("seen-0")} + awayIds + liveIds;
    const QStringList expectedAnnounced = awayIds + liveIds;
    const auto announced = [&] {
        std::vector<ImMessagePtr> all = second->events.received;
        for (const auto& batch : second->events.offlineBatches)
            all.insert(all.end(), batch.begin(), batch.end());
        return idsOf(all, chatter);
    };
    // The pages of the join (the newest, and the rest read from the oldest), each a request.
    const auto pages = std::chrono::milliseconds(requestBound(o)) * (away / 5 + 2);
    QStringList inStore;
    const bool settled = QTest::qWaitFor(
        [&] {
            inStore = idsOf(stored(*second, chatter), chatter);
            return inStore.size() >= expectedStored.size() &&
                   announced().size() >= expectedAnnounced.size();
        },
        waitMs(pages + deliveryBound(o)));
    std::set<QString> missing(expectedStored.begin(), expectedStored.end());
    for (const QString& id : inStore) missing.erase(id);
    EXPECT_TRUE(settled)
        << "stored " << inStore.join(QLatin1Char(' ')).toStdString() << "; missing "
        << QStringList(missing.begin(), missing.end()).join(QLatin1Char(' ')).toStdString();
    const auto text = [](const QStringList& ids) {
        return ids.join(QLatin1Char(' ')).toStdString();
    };
    // Where each was put (its time stamp in the conversation, and when it was stored).
    QStringList placed;
    for (const ImMessagePtr& m : stored(*second, chatter))
        placed << QStringLiteral("%1@%2/%3").arg(m->messageId).arg(m->timestamp).arg(m->localTime);
    EXPECT_EQ(text(inStore), text(expectedStored))
        << "stored: " << text(placed) << "; the server wrote from the join on:\n"
        << serverText.left(20000).toStdString();
    EXPECT_EQ(text(announced()), text(expectedAnnounced)) << "announced";
    second->quit();
}

}  // namespace

TEST_F(RoomJoinArchiveOrderTest, WhatTheRoomSendsBeforeTheJoinsPagesAreReadIsTakenOnceInOrder) {
    const JoinOrderCase cases[] = {
        {"room-cut", RoomKind::chatRoom, WhileReading::cutAndResumed},
        {"group-cut", RoomKind::group, WhileReading::cutAndResumed},
        {"room-kill", RoomKind::chatRoom, WhileReading::killedAndStarted},
        {"group-kill", RoomKind::group, WhileReading::killedAndStarted},
    };
    for (const JoinOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        relay->rewrite = nullptr;
        relay->watchApp = nullptr;
        run(c);
        if (HasFatalFailure()) return;
    }
}
