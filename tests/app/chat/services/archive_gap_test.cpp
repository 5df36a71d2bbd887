// Archives that keep fewer messages than came while the app was away, against senders that are
// not the app (bare QXmpp sessions). A room (a group, and a chat room) whose archive no longer
// holds the message the app heard last: the room's conversation says that earlier messages may
// be missing, once, just before the messages the archive still held, also after a restart. The
// account's own archive, found so by the fresh sign-in after a resumption the server refused:
// the one-to-one conversation says so too. The notice counts no unread and is not the
// conversation's latest message.
#include <QDateTime>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "room_admin.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// The conversation shows the notice once, between what was stored before the gap ("before")
// and the messages the archive still held ("away ..." up to `last`); the notice is neither its
// latest message nor counted unread.
void expectTheNoticeAtTheGap(ChatPeer& peer, const QString& chatter, ImConversationType type,
                             const QStringList& rows, const QString& last) {
    const std::string shown = rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rows.count(QStringLiteral("[notice]")), 1) << shown;
    ASSERT_GE(rows.size(), 3) << shown;
    EXPECT_EQ(rows[0], QStringLiteral("before")) << shown;
    EXPECT_EQ(rows[1], QStringLiteral("[notice]")) << shown;
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("away "))) << shown;
    EXPECT_EQ(rows.last(), last) << shown;
    const auto conversation = peer.chat().conversationFor(chatter, type);
    ASSERT_TRUE(conversation->latestMessage);
    EXPECT_FALSE(conversation->latestMessage->isNotice());
    int unread = 0;
    for (const ImMessagePtr& m : stored(peer, chatter))
        if (!m->isOutgoing && !m->isRead && !m->isNotice()) ++unread;
    EXPECT_EQ(conversation->unreadMessagesCount, unread);
}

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

// The rows of a conversation in the store's order: each message's text, the notice as "[notice]".
QStringList conversationRows(ChatPeer& peer, const QString& chatter) {
    QStringList texts;
    for (const ImMessagePtr& m : stored(peer, chatter))
        texts << (m->isNotice() ? QStringLiteral("[notice]") : m->firstBody()->text);
    return texts;
}

// Waits until the clock is past the second `ms` lies in: the archives stamp whole seconds, and
// what comes while the app is away is stamped after what it stored (as a rule hours later).
bool pastTheSecondOf(qint64 ms) {
    return QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() / 1000 > ms / 1000; },
                           2000);
}

}  // namespace

// The link goes; the server ends the session, so the app's resumption is refused and it signs in
// afresh; meanwhile more came than the account's archive keeps. The catch-up of the new session
// finds the mark dropped, and the conversation says so before what the archive still held.
TEST_F(ChatTest, AFreshSignInAfterARefusedResumptionSaysEarlierMessagesMayBeMissing) {
    constexpr int kArchiveLimit = 30;
    constexpr int kAway = 50;
    startOwnServer([](kx::sim::prosody_options_t& o) { o.archive_item_limit = kArchiveLimit; });
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    const QString alice = account("alice");
    TcpProxy proxy(server->port());
    auto app = makePeer("alice", options(proxy.port()));
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(bob.send(bob.chat(alice, QString(), QStringLiteral("before"))));
    // Stored with its archive id as the mark, in one transaction.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return conversationRows(*app, account("bob")).contains("before"); }, 10000));
    const int connections = app->xmpp().connections();
    const int resumed = app->xmpp().resumedConnections();
    proxy.setMode(TcpProxy::Mode::hold);
    ASSERT_GT(proxy.cut(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->chat().isLoggedIn(); }, 20000));
    server->end_sessions(alice.toStdString());
    ASSERT_TRUE(pastTheSecondOf(QDateTime::currentMSecsSinceEpoch()));
    for (int i = 0; i < kAway; ++i)
        ASSERT_TRUE(bob.send(
            bob.chat(alice, QStringLiteral("away-%1").arg(i), QStringLiteral("away %1").arg(i))));
    ASSERT_TRUE(bob.waitHandled());
    proxy.setMode(TcpProxy::Mode::pass);
    const QString last = QStringLiteral("away %1").arg(kAway - 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app->xmpp().connections() > connections && app->chat().isLoggedIn() &&
                   app->xmpp().isCaughtUp() &&
                   conversationRows(*app, account("bob")).contains(QStringLiteral("[notice]"));
        },
        30000))
        << conversationRows(*app, account("bob")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(app->xmpp().resumedConnections(), resumed);
    expectTheNoticeAtTheGap(*app, account("bob"), ImConversationType::chat,
                            conversationRows(*app, account("bob")), last);
}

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
    ASSERT_TRUE(pastTheSecondOf(QDateTime::currentMSecsSinceEpoch()));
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
        ASSERT_NO_FATAL_FAILURE(expectTheNoticeAtTheGap(*alice, id,
                                                        GetParam() == GapRoom::group
                                                            ? ImConversationType::groupChat
                                                            : ImConversationType::chatRoom,
                                                        rowTexts(*alice, id), last));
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
