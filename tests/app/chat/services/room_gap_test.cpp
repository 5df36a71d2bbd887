// A room (a group, and a chat room) whose archive keeps fewer messages than the room said while
// the app was off, against an occupant that is not the app (a bare QXmpp session): the room's
// archive no longer holds the message the app heard last, so the room's conversation says that
// earlier messages may be missing, once, just before the messages the archive still held, also
// after a restart; the notice counts no unread and is not the conversation's latest message.
#include <QDateTime>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "room_admin.h"

using namespace kx::app;
using namespace kx::test;

namespace {

enum class GapRoom { group, chatRoom };

class RoomGapTest : public ChatTest, public ::testing::WithParamInterface<GapRoom> {
protected:
    QString domain() const { return QString::fromStdString(server->domain()); }
    QString roomJid(const QString& id) const {
        return id +
               (GetParam() == GapRoom::group ? QStringLiteral("@conference.")
                                             : QStringLiteral("@chatrooms.")) +
               domain();
    }
    // A group alice owns with dave as a member, or a chat room the administrator makes and alice
    // enters. Answers its id.
    QString makeRoom(ChatPeer& alice) {
        if (GetParam() == GapRoom::chatRoom) {
            admin_ = std::make_unique<RoomAdmin>(server->port(), domain(), account("admin"));
            const QString id = unique("hall");
            EXPECT_TRUE(admin_->makeRoom(id, "Hall", "", true, true));
            EXPECT_FALSE(enter(alice, id));
            return id;
        }
        bool made = false;
        QString id;
        ImGroupStyleSetting setting;
        alice.chat().createGroup("Night shift", "", accounts({"dave"}), "", setting,
                                 [&](const std::shared_ptr<ImGroup>& g, const auto& e) {
                                     made = true;
                                     if (!e && g) id = g->groupId;
                                 });
        EXPECT_TRUE(QTest::qWaitFor([&] { return made; }, 20000));
        return id;
    }
    // A chat room is entered by its screen; a group is joined again by the service itself.
    std::optional<ImError> enter(ChatPeer& alice, const QString& id) {
        if (GetParam() == GapRoom::group) return std::nullopt;
        return joinChatroom(alice, id);
    }
    static bool roomSentBack(const BareXmppPeer& writer, const QString& id) {
        return QTest::qWaitFor(
            [&] {
                for (const QXmppMessage& m : writer.received())
                    if (m.originId() == id) return true;
                return false;
            },
            10000);
    }
    // The rows of the room's conversation in the store's order: each message's text, the app's
    // notice as "[notice]".
    static QStringList rowTexts(ChatPeer& peer, const QString& id) {
        QStringList texts;
        for (const ImMessagePtr& m : stored(peer, id))
            texts << (m->isNotice() ? QStringLiteral("[notice]") : m->firstBody()->text);
        return texts;
    }

    std::unique_ptr<RoomAdmin> admin_;
};

}  // namespace

TEST_P(RoomGapTest, ARoomWhoseArchiveDroppedWhatWasHeardLastSaysEarlierMessagesMayBeMissing) {
    constexpr int kArchiveLimit = 30;
    constexpr int kAway = 50;
    startOwnServer([](kx::sim::prosody_options_t& o) { o.archive_item_limit = kArchiveLimit; });
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    const QString id = makeRoom(*alice);
    ASSERT_FALSE(id.isEmpty());
    const QString room = roomJid(id);
    auto dave = std::make_unique<BareXmppPeer>(server->port(), domain(), account("dave"));
    ASSERT_TRUE(dave->waitConnected());
    ASSERT_TRUE(dave->enterRoom(room, account("dave")));
    ASSERT_TRUE(dave->sendToRoom(room, "dave-before", "before"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*alice, id).contains("before"); }, 10000));
    alice->quit();
    alice.reset();
    // The archive stamps whole seconds: what the room says while the app is off is stamped after
    // what it stored (as a rule hours later; here from the next second on).
    const qint64 storedBy = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDateTime::currentMSecsSinceEpoch() / 1000 > storedBy / 1000; }, 2000));
    for (int i = 0; i < kAway; ++i)
        ASSERT_TRUE(dave->sendToRoom(room, QStringLiteral("away-%1").arg(i),
                                     QStringLiteral("away %1").arg(i)));
    ASSERT_TRUE(roomSentBack(*dave, QStringLiteral("away-%1").arg(kAway - 1)));

    const QString last = QStringLiteral("away %1").arg(kAway - 1);
    for (const char* life : {"the start after the messages", "a restart"}) {
        SCOPED_TRACE(life);
        alice = makePeer("alice");
        ASSERT_TRUE(alice->signIn());
        ASSERT_FALSE(enter(*alice, id));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList rows = rowTexts(*alice, id);
                return rows.contains(last) && rows.contains(QStringLiteral("[notice]"));
            },
            15000))
            << rowTexts(*alice, id).join(QLatin1Char('\n')).toStdString();
        const QStringList rows = rowTexts(*alice, id);
        const std::string shown = rows.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(rows.count(QStringLiteral("[notice]")), 1) << shown;
        ASSERT_GE(rows.size(), 3) << shown;
        EXPECT_EQ(rows[0], QStringLiteral("before")) << shown;
        EXPECT_EQ(rows[1], QStringLiteral("[notice]")) << shown;
        EXPECT_TRUE(rows[2].startsWith(QStringLiteral("away "))) << shown;
        EXPECT_EQ(rows.last(), last) << shown;
        const auto conversation = alice->chat().conversationFor(
            id, GetParam() == GapRoom::group ? ImConversationType::groupChat
                                             : ImConversationType::chatRoom);
        ASSERT_TRUE(conversation->latestMessage);
        EXPECT_FALSE(conversation->latestMessage->isNotice());
        int unread = 0;
        for (const ImMessagePtr& m : stored(*alice, id))
            if (!m->isOutgoing && !m->isRead && !m->isNotice()) ++unread;
        EXPECT_EQ(conversation->unreadMessagesCount, unread);
        alice->quit();
        alice.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(GroupAndChatRoom, RoomGapTest,
                         ::testing::Values(GapRoom::group, GapRoom::chatRoom),
                         [](const ::testing::TestParamInfo<GapRoom>& info) {
                             return std::string(info.param == GapRoom::group ? "Group"
                                                                             : "ChatRoom");
                         });
