// A chat room, and a group, through dropped connections, with occupants that are not the app
// (bare QXmpp sessions) and a proxy that stalls and cuts the app's connection: the room is joined
// again after every connection; what the others said meanwhile is shown once, also beyond what
// the room's history holds (from its archive, page by page); what the user wrote meanwhile goes
// out once each, in order, once the room is joined again, and what reached the room before a cut
// whose answers never came back is not written twice; a room that is gone by then puts the user
// out instead of leaving the messages waiting.
#include <map>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "room_admin.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

struct Kicks : ImChatManagerDelegate {
    std::vector<std::pair<QString, int>> kicked;
    void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& r, int reason) override {
        kicked.emplace_back(r->chatroomId, reason);
    }
};

enum class CutRoom { group, chatRoom };

class ChatRoomCutsTest : public ChatTest {
protected:
    QString domain() const { return QString::fromStdString(server->domain()); }
    QString roomJid(const QString& id, CutRoom kind = CutRoom::chatRoom) const {
        return id +
               (kind == CutRoom::group ? QStringLiteral("@conference.")
                                       : QStringLiteral("@chatrooms.")) +
               domain();
    }

    std::optional<ImError> join(ImChatManager& chat, const QString& id) {
        bool done = false;
        std::optional<ImError> error;
        chat.joinChatroom(id,
                          [&](const std::shared_ptr<ImChatroom>&, const std::optional<ImError>& e) {
                              done = true;
                              error = e;
                          });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        return error;
    }

    // A group alice makes with bob as its member; answers its id.
    QString makeGroup(ChatPeer& alice) {
        bool made = false;
        QString id;
        ImGroupStyleSetting setting;
        alice.chat().createGroup("Lobby", "", accounts({"bob"}), "", setting,
                                 [&](const std::shared_ptr<ImGroup>& g, const auto& e) {
                                     made = true;
                                     if (!e && g) id = g->groupId;
                                 });
        EXPECT_TRUE(QTest::qWaitFor([&] { return made; }, 20000));
        return id;
    }

    static ImMessagePtr roomText(const QString& room, const QString& id,
                                 CutRoom kind = CutRoom::chatRoom) {
        auto m = textMessage(room, QStringLiteral("text of ") + id);
        m->messageId = id;
        m->messageType =
            kind == CutRoom::group ? ImMessageType::groupChat : ImMessageType::chatRoom;
        return m;
    }

    // The ids of the room's messages `peer` received from `nick`, in order, with a body.
    static QStringList idsFrom(const BareXmppPeer& peer, const QString& roomJid,
                               const QString& nick) {
        QStringList ids;
        for (const QXmppMessage& m : peer.received())
            if (m.from() == roomJid + QLatin1Char('/') + nick && !m.body().isEmpty())
                ids << m.originId();
        return ids;
    }
};

class RoomCutsTest : public ChatRoomCutsTest, public ::testing::WithParamInterface<CutRoom> {};

}  // namespace

TEST_P(RoomCutsTest, TheRoomIsJoinedAgainAndNothingSaidOrWrittenDuringACutIsLostOrRepeated) {
    const CutRoom kind = GetParam();
    TcpProxy proxy(server->port());
    auto alice = makePeer("alice", proxy.port());
    ASSERT_TRUE(alice->signIn());
    // A chat room is made by its administrator and joined by its screen; a group alice makes is
    // joined again by the service itself.
    std::unique_ptr<RoomAdmin> admin;
    QString lobby;
    if (kind == CutRoom::chatRoom) {
        lobby = unique("lobby");
        admin = std::make_unique<RoomAdmin>(server->port(), domain(), account("carol"));
        ASSERT_TRUE(admin->makeRoom(lobby, "Lobby", ""));
    } else {
        lobby = makeGroup(*alice);
        ASSERT_FALSE(lobby.isEmpty());
    }
    const QString room = roomJid(lobby, kind);
    BareXmppPeer bob(server->port(), domain(), account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    ASSERT_TRUE(bob.enterRoom(room, account("bob")));
    if (kind == CutRoom::chatRoom) {
        ASSERT_FALSE(join(alice->chat(), lobby));
    }

    QStringList written, said;
    std::vector<ImMessagePtr> sent;
    auto write = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const QString id = QStringLiteral("alice-%1").arg(written.size());
            written << id;
            sent.push_back(alice->chat().sendMessage(roomText(lobby, id, kind), nullptr));
        }
    };
    auto bobSays = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const QString id = QStringLiteral("bob-%1").arg(said.size());
            said << id;
            ASSERT_TRUE(bob.sendToRoom(room, id, QStringLiteral("text of ") + id));
        }
        // The room has them once it sent them back.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return idsFrom(bob, room, account("bob")).size() == said.size(); }, 10000));
    };
    // Everything alice wrote so far reached the room.
    auto allOut = [&] {
        return QTest::qWaitFor(
            [&] { return idsFrom(bob, room, account("alice")).size() >= written.size(); }, 30000);
    };
    bobSays(1);
    write(1);
    ASSERT_TRUE(allOut());
    for (int round = 0; round < 4; ++round) {
        if (round < 3) {
            // The connection stalls: what the room says, and what the user writes, goes nowhere.
            // Once more than the room's history holds (100): the rest is in its archive.
            proxy.setMode(TcpProxy::Mode::hold);
            bobSays(round == 1 ? 130 : 4);
            write(3);
            QTest::qWait(100);
        } else {
            // Only the answers stall: what the user writes reaches the room, but the room's
            // copies of it never come back before the cut.
            proxy.setMode(TcpProxy::Mode::holdDown);
            bobSays(4);
            write(3);
            ASSERT_TRUE(allOut());
        }
        ASSERT_GT(proxy.cut(), 0);
        proxy.setMode(TcpProxy::Mode::pass);
        // Written while the connection and the room are being made again.
        write(2);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return alice->chat().isLoggedIn() && alice->xmpp().isCaughtUp(); }, 20000));
        ASSERT_TRUE(allOut()) << idsFrom(bob, room, account("alice")).join(' ').toStdString();
    }
    bobSays(2);

    // Everything the user wrote reached the room once, in the order written, and shows
    // delivered, never failed. A last message goes out after any copy written again would.
    write(1);
    ASSERT_TRUE(allOut()) << idsFrom(bob, room, account("alice")).join(' ').toStdString();
    EXPECT_EQ(idsFrom(bob, room, account("alice")).join(' ').toStdString(),
              written.join(' ').toStdString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(sent.begin(), sent.end(), [](const ImMessagePtr& m) {
                return m->deliveryState == ImMessageDeliveryState::delivered;
            });
        },
        10000));
    for (const auto& [m, error] : alice->events.sent)
        EXPECT_FALSE(error) << m->messageId.toStdString() << ": "
                            << error->description.toStdString();

    // What bob said, also during the cuts, is shown once each and stored once each, his.
    std::map<QString, int> shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown.clear();
            for (const ImMessagePtr& m : alice->events.received)
                if (m->conversationChatter == lobby) ++shown[m->messageId];
            return shown.size() == std::size_t(said.size());
        },
        20000))
        << shown.size() << " of " << said.size();
    QTest::qWait(300);
    for (const QString& id : said) EXPECT_EQ(shown[id], 1) << id.toStdString();
    std::map<QString, int> kept;
    for (const ImMessagePtr& m : stored(*alice, lobby))
        if (!m->isOutgoing) {
            ++kept[m->messageId];
            EXPECT_EQ(m->groupSenderName.toStdString(), account("bob").toStdString());
        }
    for (const QString& id : said) EXPECT_EQ(kept[id], 1) << id.toStdString();
    EXPECT_EQ(kept.size(), std::size_t(said.size()));
}

INSTANTIATE_TEST_SUITE_P(GroupAndChatRoom, RoomCutsTest,
                         ::testing::Values(CutRoom::group, CutRoom::chatRoom),
                         [](const ::testing::TestParamInfo<CutRoom>& info) {
                             return info.param == CutRoom::group ? "Group" : "ChatRoom";
                         });

TEST_F(ChatRoomCutsTest, ARoomGoneDuringACutPutsTheUserOutAndItsWaitingMessagesFail) {
    const QString yard = unique("yard");
    RoomAdmin admin(server->port(), domain(), account("carol"));
    ASSERT_TRUE(admin.makeRoom(yard, "Yard", ""));
    TcpProxy proxy(server->port());
    auto alice = makePeer("alice", proxy.port());
    Kicks kicks;
    alice->chat().addDelegate(&kicks);
    ASSERT_TRUE(alice->signIn());
    ASSERT_FALSE(join(alice->chat(), yard));

    // Held: the room's end never reaches the app; it learns of it when it joins again.
    proxy.setMode(TcpProxy::Mode::hold);
    ASSERT_TRUE(admin.destroy(yard));
    const ImMessagePtr waiting = alice->chat().sendMessage(roomText(yard, "alice-0"), nullptr);
    ASSERT_GT(proxy.cut(), 0);
    proxy.setMode(TcpProxy::Mode::pass);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !kicks.kicked.empty(); }, 20000));
    EXPECT_EQ(kicks.kicked.front(), std::make_pair(yard, 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return waiting->deliveryState == ImMessageDeliveryState::failed; }, 10000));
    // Written after that: not in the room, it fails at once rather than waiting.
    const ImMessagePtr later = alice->chat().sendMessage(roomText(yard, "alice-1"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return later->deliveryState == ImMessageDeliveryState::failed; }, 10000));
    alice->chat().removeDelegate(&kicks);
}

// A join asked while the link is down waits for the link, but not past the session it was asked
// in: a sign-out, or a sign-in of another account, answers it at once, and the next session never
// sends it (signed out, the user is in no room; another account never asked for it).
enum class SessionEnd { signOut, anotherAccountSignsIn };

class WaitingJoinTest : public ChatRoomCutsTest,
                        public ::testing::WithParamInterface<SessionEnd> {};

TEST_P(WaitingJoinTest, AJoinWaitingForTheLinkEndsWithItsSessionAndGoesIntoNoLaterOne) {
    const QString yard = unique("yard");
    const QString gate = unique("gate");
    RoomAdmin admin(server->port(), domain(), account("carol"));
    ASSERT_TRUE(admin.makeRoom(yard, "Yard", ""));
    ASSERT_TRUE(admin.makeRoom(gate, "Gate", ""));
    TcpProxy proxy(server->port());
    auto phone = makePeer("alice", proxy.port());
    const ImServiceOptions& o = phone->service->options();
    ASSERT_TRUE(phone->signIn());

    // The link goes down and stays down: the join waits for it.
    proxy.setMode(TcpProxy::Mode::hold);
    ASSERT_GT(proxy.cut(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return phone->xmpp().isReconnecting(); }, waitMs(requestBound(o))));
    int answers = 0;
    std::optional<ImError> error;
    phone->chat().joinChatroom(
        yard, [&](const std::shared_ptr<ImChatroom>&, const std::optional<ImError>& e) {
            ++answers;
            error = e;
        });
    QString next = account("alice");
    if (GetParam() == SessionEnd::signOut) {
        bool signedOut = false;
        phone->chat().asyncLogoff(
            false, [&](const ImLoginInfo&, const std::optional<ImError>&) { signedOut = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return signedOut; }, waitMs(signOutBound(o))));
    } else {
        next = account("bob");
        phone->user = next;
        phone->password = next + QStringLiteral("-pass");
    }

    // The next session, with the link back; a join asked in it, sent after anything its
    // sign-in sent, tells when the server has seen whatever that sent.
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(phone->signIn());
    ASSERT_FALSE(join(phone->chat(), gate));
    ASSERT_TRUE(QTest::qWaitFor([&] { return admin.presencesOf(gate, next) > 0; },
                                waitMs(requestBound(o))));
    EXPECT_EQ(admin.presencesOf(yard, next), 0);
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ImErrorCode::notLoggedIn);
}

INSTANTIATE_TEST_SUITE_P(SignOutAndAnotherAccount, WaitingJoinTest,
                         ::testing::Values(SessionEnd::signOut, SessionEnd::anotherAccountSignsIn),
                         [](const ::testing::TestParamInfo<SessionEnd>& info) {
                             return info.param == SessionEnd::signOut ? "SignOut"
                                                                      : "AnotherAccount";
                         });
