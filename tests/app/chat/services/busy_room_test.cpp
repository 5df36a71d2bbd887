// A busy room (a group, and a chat room) through cuts, with a member that is not the app (a bare
// QXmpp session) and a proxy that stalls and cuts the app's connection: what the room said while
// the app was away, more than one join reads (its pages are bounded), is read on over the next
// joins from where each stopped, until all of it is stored; what the user writes meanwhile goes
// out after the first page of it; and what a join catches up on is stored in the room's order.
#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "chat_wire.h"
#include "room_admin.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

enum class BusyRoom { group, chatRoom };

class BusyRoomTest : public ChatTest, public ::testing::WithParamInterface<BusyRoom> {
protected:
    QString domain() const { return QString::fromStdString(server->domain()); }

    // The room's messages from others in `peer`'s store, each once.
    static int storedFromOthers(ChatPeer& peer, const QString& room) {
        QSet<QString> ids;
        for (const ImMessagePtr& m : stored(peer, room))
            if (!m->isOutgoing) ids.insert(m->messageId);
        return int(ids.size());
    }

    // The ends of pages of the room's archive the app read from `from` to `to`, and whether one
    // of them ended the archive.
    static std::pair<int, bool> pagesRead(const ChatWire& wire, const QString& roomJid, int from,
                                          int to) {
        int pages = 0;
        bool complete = false;
        for (int i = from; i < to && i < wire.read.size(); ++i) {
            const QString& r = wire.read[i];
            if (!r.contains(QStringLiteral("<fin")) ||
                !r.contains(QStringLiteral("urn:xmpp:mam:2")) ||
                !(r.contains(QStringLiteral("from='") + roomJid) ||
                  r.contains(QStringLiteral("from=\"") + roomJid)))
                continue;
            ++pages;
            complete = complete || r.contains(QStringLiteral("complete='true'")) ||
                       r.contains(QStringLiteral("complete=\"true\""));
        }
        return {pages, complete};
    }
    // The distinct pages of the room's archive the app asked for among the stanzas it wrote from
    // `from` on (a page asked again counts once).
    static int pagesAsked(const ChatWire& wire, const QString& roomJid, int from) {
        QSet<QString> pages;
        for (int i = from; i < wire.written.size(); ++i) {
            const QString& w = wire.written[i];
            const int set = w.indexOf(QStringLiteral("<set "));
            if (set >= 0 && w.contains(QStringLiteral("urn:xmpp:mam:2")) &&
                w.contains(QStringLiteral("to=\"") + roomJid))
                pages.insert(w.mid(set));
        }
        return int(pages.size());
    }
    // Whether the join's read of the archive has ended: every page it asked for (from what it
    // wrote and read from these on) came, and the last asked for no more (the next ask is
    // written as the page before it is read).
    static bool readEnded(const ChatWire& wire, const QString& roomJid, int writtenFrom,
                          int readFrom) {
        const int read = pagesRead(wire, roomJid, readFrom, int(wire.read.size())).first;
        return read > 0 && read >= pagesAsked(wire, roomJid, writtenFrom);
    }
};

}  // namespace

TEST_P(BusyRoomTest, EachJoinReadsOnFromWhereTheLastStoppedAndTheUserWaitsForOnePageOnly) {
    constexpr int kPage = 5;
    constexpr int kPages = 3;
    constexpr int kSaid = 40;  // more than two joins read
    const bool group = GetParam() == BusyRoom::group;
    TcpProxy proxy(server->port());
    ImServiceOptions o = options(proxy.port());
    o.roomArchivePageSize = kPage;
    o.roomArchiveMaxPages = kPages;
    auto alice = makePeer("alice", o);
    ChatWire wire(*alice);
    ASSERT_TRUE(alice->signIn());
    std::unique_ptr<RoomAdmin> admin;
    QString id;
    if (group) {
        const auto g = makeGroup(*alice, "Busy", {account("bob")});
        ASSERT_TRUE(g);
        id = g->groupId;
    } else {
        id = unique("busy");
        admin = std::make_unique<RoomAdmin>(server->port(), domain(), account("carol"));
        ASSERT_TRUE(admin->makeRoom(id, "Busy", ""));
        bool joined = false;
        alice->chat().joinChatroom(
            id, [&](const auto&, const std::optional<ImError>& e) { joined = !e; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return joined; }, 20000));
    }
    const QString room =
        id + (group ? QStringLiteral("@conference.") : QStringLiteral("@chatrooms.")) + domain();
    BareXmppPeer bob(server->port(), domain(), account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    ASSERT_TRUE(bob.enterRoom(room, account("bob")));
    int said = 0;
    const auto bobSays = [&](int n) {
        for (int i = 0; i < n; ++i, ++said)
            ASSERT_TRUE(bob.sendToRoom(room, QStringLiteral("bob-%1").arg(said), "busy"));
        ASSERT_TRUE(bob.waitHandled());
    };
    bobSays(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedFromOthers(*alice, id) == 1; }, 10000));

    // Away, and the server gives the session up (a session it keeps stays in the room, which
    // sends it what it says): the room says more than two joins read, and the user writes to it
    // once the app knows its connection is lost (the message cannot be in the room).
    proxy.setMode(TcpProxy::Mode::hold);
    bobSays(kSaid);
    ASSERT_GT(proxy.cut(), 0);
    server->end_sessions(account("alice").toStdString());
    int writtenFrom = wire.written.size();
    int readFrom = wire.read.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->chat().isLoggedIn(); }, 10000));
    auto m = textMessage(id, "written while away");
    m->messageId = QStringLiteral("alice-away");
    m->messageType = group ? ImMessageType::groupChat : ImMessageType::chatRoom;
    const ImMessagePtr away = alice->chat().sendMessage(m, nullptr);
    proxy.setMode(TcpProxy::Mode::pass);

    // The user's message goes out after one page of what the room said.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return away->deliveryState == ImMessageDeliveryState::delivered; }, 20000));
    const int writtenAt = wire.firstWritten(QStringLiteral("alice-away"), writtenFrom);
    ASSERT_GE(writtenAt, 0);
    EXPECT_LE(pagesRead(wire, room, readFrom, wire.readBefore[writtenAt]).first, 1);

    // Each join reads on from where the one before stopped: once its read has ended, at least
    // what a join reads besides a first page is new, until everything is stored; nothing is
    // stored twice.
    int before = 1;
    for (int join = 1; before < 1 + kSaid; ++join) {
        ASSERT_LE(join, 6);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return readEnded(wire, room, writtenFrom, readFrom); }, 20000))
            << "join " << join;
        const int expected = std::min(1 + kSaid, before + (kPages - 1) * kPage);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return storedFromOthers(*alice, id) >= expected; }, 20000))
            << "join " << join << ": " << storedFromOthers(*alice, id) << " of " << 1 + kSaid;
        before = storedFromOthers(*alice, id);
        if (before == 1 + kSaid) break;
        writtenFrom = wire.written.size();
        readFrom = wire.read.size();
        proxy.setMode(TcpProxy::Mode::hold);
        ASSERT_GT(proxy.cut(), 0);
        server->end_sessions(account("alice").toStdString());
        proxy.setMode(TcpProxy::Mode::pass);
    }
    int kept = 0;
    for (const ImMessagePtr& s : stored(*alice, id)) kept += s->isOutgoing ? 0 : 1;
    EXPECT_EQ(kept, 1 + kSaid);
}

// What the room said while the app was away, read from the archive's newest end first and then
// from the oldest, is stored in the order the room said it: the archive stamps whole seconds, and
// a burst puts messages of one second on both sides of where the two reads meet.
TEST_P(BusyRoomTest, WhatAJoinCatchesUpOnIsStoredInTheOrderTheRoomSaidIt) {
    constexpr int kPage = 5;
    constexpr int kSaid = 30;
    const bool group = GetParam() == BusyRoom::group;
    TcpProxy proxy(server->port());
    ImServiceOptions o = options(proxy.port());
    o.roomArchivePageSize = kPage;
    auto alice = makePeer("alice", o);
    ASSERT_TRUE(alice->signIn());
    std::unique_ptr<RoomAdmin> admin;
    QString id;
    if (group) {
        const auto g = makeGroup(*alice, "Burst", {account("bob")});
        ASSERT_TRUE(g);
        id = g->groupId;
    } else {
        id = unique("burst");
        admin = std::make_unique<RoomAdmin>(server->port(), domain(), account("carol"));
        ASSERT_TRUE(admin->makeRoom(id, "Burst", ""));
        ASSERT_FALSE(joinChatroom(*alice, id));
    }
    const QString room =
        id + (group ? QStringLiteral("@conference.") : QStringLiteral("@chatrooms.")) + domain();
    BareXmppPeer bob(server->port(), domain(), account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    ASSERT_TRUE(bob.enterRoom(room, account("bob")));
    ASSERT_TRUE(bob.sendToRoom(room, QStringLiteral("bob-first"), "first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedFromOthers(*alice, id) == 1; }, 10000));

    proxy.setMode(TcpProxy::Mode::hold);
    QStringList said;
    for (int i = 0; i < kSaid; ++i) {
        said << QStringLiteral("burst %1").arg(i);
        ASSERT_TRUE(bob.sendToRoom(room, QStringLiteral("bob-%1").arg(i), said.last()));
    }
    ASSERT_TRUE(bob.waitHandled());
    ASSERT_GT(proxy.cut(), 0);
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedFromOthers(*alice, id) == 1 + kSaid; }, 30000))
        << storedFromOthers(*alice, id);
    // The catch-up's messages among themselves (the one heard live before carries this phone's
    // time, not the archive's).
    QStringList order;
    for (const ImMessagePtr& m : stored(*alice, id))
        if (!m->isOutgoing && m->firstBody()->text.startsWith(QLatin1String("burst ")))
            order << m->firstBody()->text;
    EXPECT_EQ(order.join('\n').toStdString(), said.join('\n').toStdString());
}

INSTANTIATE_TEST_SUITE_P(GroupAndChatRoom, BusyRoomTest,
                         ::testing::Values(BusyRoom::group, BusyRoom::chatRoom),
                         [](const ::testing::TestParamInfo<BusyRoom>& info) {
                             return info.param == BusyRoom::group ? "Group" : "ChatRoom";
                         });
