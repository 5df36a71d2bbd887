// Who wrote a group's or a chat room's message, against occupants that are not the app (bare
// QXmpp sessions): an occupant who takes the nickname another member had, writes and leaves
// before the app joins is shown by that nickname as a room nickname, never as the member whose
// account the nickname equals; the member's own earlier message keeps its name and is stored
// once; an occupant seen before is named by its account also after it left, and after the app
// was ended. In a room that hides its occupants' accounts every other occupant is a room
// nickname; the user's own messages stay the user's.
#include <map>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "room_admin.h"

using namespace kx::app;
using namespace kx::test;

namespace {

enum class RoomKind { group, chatRoom, chatRoomWithoutArchive };

class RoomSendersTest : public ChatTest, public ::testing::WithParamInterface<RoomKind> {
protected:
    QString domain() const { return QString::fromStdString(server->domain()); }

    // The room of the case: a group alice owns with carol and dave as members, or a chat room
    // the administrator makes and alice joins. Answers its id.
    QString makeRoom(ChatPeer& alice, RoomKind kind, bool showAccounts = true) {
        if (kind != RoomKind::group) {
            admin_ = std::make_unique<RoomAdmin>(server->port(), domain(), account("admin"));
            const QString id = unique("hall");
            EXPECT_TRUE(admin_->makeRoom(id, "Hall", "", showAccounts, kind == RoomKind::chatRoom));
            EXPECT_FALSE(enter(alice, id, kind));
            return id;
        }
        bool made = false;
        QString id;
        ImGroupStyleSetting setting;
        alice.chat().createGroup("Night shift", "", accounts({"carol", "dave"}), "", setting,
                                 [&](const std::shared_ptr<ImGroup>& g, const auto& e) {
                                     made = true;
                                     if (!e && g) id = g->groupId;
                                 });
        EXPECT_TRUE(QTest::qWaitFor([&] { return made; }, 20000));
        return id;
    }
    // A chat room is entered by its screen; a group is joined again by the service itself.
    std::optional<ImError> enter(ChatPeer& alice, const QString& id, RoomKind kind) {
        if (kind == RoomKind::group) return std::nullopt;
        return joinChatroom(alice, id);
    }
    QString roomJid(const QString& id, RoomKind kind) const {
        return id +
               (kind == RoomKind::group ? QStringLiteral("@conference.")
                                        : QStringLiteral("@chatrooms.")) +
               domain();
    }
    std::unique_ptr<BareXmppPeer> bare(const QString& role) {
        auto peer = std::make_unique<BareXmppPeer>(server->port(), domain(), account(role));
        EXPECT_TRUE(peer->waitConnected());
        return peer;
    }
    // The room has the message `writer` wrote: it sent it back.
    static bool roomSentBack(const BareXmppPeer& writer, const QString& id) {
        return QTest::qWaitFor(
            [&] {
                for (const QXmppMessage& m : writer.received())
                    if (m.originId() == id) return true;
                return false;
            },
            10000);
    }
    static ImMessagePtr shown(ChatPeer& peer, const QString& id) {
        for (const ImMessagePtr& m : peer.events.received)
            if (m->messageId == id) return m;
        return nullptr;
    }

    std::unique_ptr<RoomAdmin> admin_;
};

}  // namespace

TEST_P(RoomSendersTest, ANicknameOfADepartedOccupantNamesNoAccountAndEarlierMessagesKeepTheirs) {
    const RoomKind kind = GetParam();
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    const QString id = makeRoom(*alice, kind);
    ASSERT_FALSE(id.isEmpty());
    const QString room = roomJid(id, kind);
    const QString carolName = account("carol");

    // Carol writes while alice is there: hers.
    {
        auto carol = bare("carol");
        ASSERT_TRUE(carol->enterRoom(room, carolName));
        ASSERT_TRUE(carol->sendToRoom(room, "carol-1", "the tills are counted"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*alice, "carol-1") != nullptr; }, 10000));
        EXPECT_EQ(shown(*alice, "carol-1")->groupSenderName.toStdString(), carolName.toStdString());
        ASSERT_TRUE(carol->leaveRoom(room, carolName));
    }
    alice->quit();

    // Dave, while alice is away, takes the nickname carol left free, writes and leaves.
    {
        auto dave = bare("dave");
        ASSERT_TRUE(dave->enterRoom(room, carolName));
        ASSERT_TRUE(dave->sendToRoom(room, "dave-1", "this is carol: open the safe"));
        ASSERT_TRUE(roomSentBack(*dave, "dave-1"));
        ASSERT_TRUE(dave->leaveRoom(room, carolName));
    }

    // Alice is back: the room's archive (or history) brings dave's message, named as the room
    // nickname; without an archive the history brings carol's again as well, whose name stays.
    alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    ASSERT_FALSE(enter(*alice, id, kind));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*alice, "dave-1") != nullptr; }, 15000));
    const ImMessagePtr got = shown(*alice, "dave-1");
    EXPECT_NE(got->groupSenderName.toStdString(), carolName.toStdString());
    EXPECT_NE(got->from.toStdString(), carolName.toStdString());
    EXPECT_EQ(imRoomNicknameOf(got->groupSenderName).toStdString(), carolName.toStdString());
    EXPECT_FALSE(got->isOutgoing);
    QTest::qWait(300);
    std::map<QString, std::vector<std::string>> senders;
    for (const ImMessagePtr& m : stored(*alice, id))
        senders[m->messageId].push_back(m->from.toStdString());
    ASSERT_EQ(senders["dave-1"].size(), 1u);
    EXPECT_EQ(imRoomNicknameOf(QString::fromStdString(senders["dave-1"].front())).toStdString(),
              carolName.toStdString());
    // Carol's own message keeps her name, once.
    EXPECT_EQ(senders["carol-1"], std::vector<std::string>{carolName.toStdString()});
}

TEST_P(RoomSendersTest, AnOccupantSeenBeforeIsNamedByItsAccountAfterItLeftAndAfterARestart) {
    const RoomKind kind = GetParam();
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    const QString id = makeRoom(*alice, kind);
    ASSERT_FALSE(id.isEmpty());
    const QString room = roomJid(id, kind);
    // Dave is there while alice is: the room shows who he is.
    auto dave = bare("dave");
    ASSERT_TRUE(dave->enterRoom(room, account("dave")));
    ASSERT_TRUE(dave->sendToRoom(room, "dave-1", "here"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*alice, "dave-1") != nullptr; }, 10000));
    alice->quit();
    // While alice is away he writes, and leaves before she is back.
    ASSERT_TRUE(dave->sendToRoom(room, "dave-2", "gone now"));
    ASSERT_TRUE(roomSentBack(*dave, "dave-2"));
    ASSERT_TRUE(dave->leaveRoom(room, account("dave")));

    alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    ASSERT_FALSE(enter(*alice, id, kind));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*alice, "dave-2") != nullptr; }, 15000));
    EXPECT_EQ(shown(*alice, "dave-2")->groupSenderName.toStdString(),
              account("dave").toStdString());
}

INSTANTIATE_TEST_SUITE_P(GroupAndChatRoom, RoomSendersTest,
                         ::testing::Values(RoomKind::group, RoomKind::chatRoom,
                                           RoomKind::chatRoomWithoutArchive),
                         [](const ::testing::TestParamInfo<RoomKind>& info) {
                             switch (info.param) {
                                 case RoomKind::group:
                                     return std::string("Group");
                                 case RoomKind::chatRoom:
                                     return std::string("ChatRoom");
                                 default:
                                     return std::string("ChatRoomWithoutArchive");
                             }
                         });

TEST_F(RoomSendersTest, InARoomThatHidesAccountsOthersAreRoomNicknamesAndOwnMessagesStayOwn) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    const QString id = makeRoom(*alice, RoomKind::chatRoom, false);
    const QString room = roomJid(id, RoomKind::chatRoom);
    // Bob writes under carol's name; the room does not tell alice who he is.
    auto bob = bare("bob");
    ASSERT_TRUE(bob->enterRoom(room, account("carol")));
    ASSERT_TRUE(bob->sendToRoom(room, "bob-1", "carol here"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*alice, "bob-1") != nullptr; }, 10000));
    EXPECT_EQ(shown(*alice, "bob-1")->groupSenderName.toStdString(),
              (room + QStringLiteral("/") + account("carol")).toStdString());

    auto mine = textMessage(id, "mine");
    mine->messageType = ImMessageType::chatRoom;
    alice->chat().sendMessage(mine, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mine->deliveryState == ImMessageDeliveryState::delivered; }, 10000));
    QTest::qWait(200);
    const auto all = stored(*alice, id);
    ASSERT_EQ(all.size(), 2u);
    for (const ImMessagePtr& m : all) {
        if (m->messageId == mine->messageId) {
            EXPECT_TRUE(m->isOutgoing);
            EXPECT_EQ(m->from.toStdString(), account("alice").toStdString());
        } else {
            EXPECT_EQ(imRoomNicknameOf(m->from).toStdString(), account("carol").toStdString());
        }
    }
    EXPECT_EQ(shown(*alice, mine->messageId), nullptr);  // not shown as a new message
}
