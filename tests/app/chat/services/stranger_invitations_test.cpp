// Invitations from an account that is not among the user's contacts (mallory, with a client of
// his own on the group service): he can have the app join a few of his groups, not a thousand,
// also over a restart, while a contact's invitations join every group that lists the user; and
// checking his invitations tells him nothing: the app never enters a room to check it (he sits in
// his room and sees no one come), asks a room it refused no more, also after a restart, and asks
// about a few of his rooms, not every one he names; once he took the user off a group of his, he
// sees the user enter none for a while.
#include <QSet>

#include "chat_wire.h"
#include "group_service_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kRoomInfo = QStringLiteral("http://jabber.org/protocol/disco#info");

class StrangerInvitationsTest : public GroupServiceTest {
protected:
    static int listedWith(ImChatManager& chat, const QString& prefix) {
        int n = 0;
        for (const auto& g : chat.groupList()) n += g->groupId.startsWith(prefix);
        return n;
    }
    // The rooms (among those whose address begins with `prefix`) the app asked about.
    static QSet<QString> roomsAsked(const ChatWire& wire, const QString& prefix) {
        QSet<QString> rooms;
        for (const QString& w : wire.written) {
            if (!w.contains(kRoomInfo)) continue;
            const int at = w.indexOf(QStringLiteral("to=\"") + prefix);
            if (at < 0) continue;
            rooms.insert(w.mid(at + 4, w.indexOf(QLatin1Char('"'), at + 4) - at - 4));
        }
        return rooms;
    }
};

}  // namespace

TEST_F(StrangerInvitationsTest, AStrangerJoinsTheUserToAFewGroupsAContactToAny) {
    constexpr int kEach = 7;
    const int most = ImInvitationLimits{}.strangerGroups;
    ASSERT_LT(most, kEach);
    // Alice is among bob's contacts, mallory is not.
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    auto mallory = groupClient("mallory");
    const QString his = unique("his") + QLatin1Char('-');
    const QString hers = unique("hers") + QLatin1Char('-');
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(makeGroupWith(*mallory, his + QString::number(i), account("bob")));
        ASSERT_TRUE(makeGroupWith(*alice, hers + QString::number(i), account("bob")));
    }
    // His first (the server has handled them when it answers him after them): by the time hers
    // are all joined, every one of his was looked at.
    for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(mallory->invite(his + QString::number(i), account("bob")));
    ASSERT_TRUE(mallory->affiliated(his + "0", QStringLiteral("owner")));
    for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(alice->invite(hers + QString::number(i), account("bob")));
    const auto allOfHers = [&] { return listedWith(bob->chat(), hers) == kEach; };
    ASSERT_TRUE(QTest::qWaitFor(allOfHers, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), hers + "6"); }, 20000));
    EXPECT_EQ(listedWith(bob->chat(), his), most);

    // The bound outlives the app's end: one more of his after a restart is not joined.
    bob->quit();
    bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(makeGroupWith(*mallory, his + "late", account("bob")));
    ASSERT_TRUE(makeGroupWith(*alice, hers + "late", account("bob")));
    ASSERT_TRUE(mallory->invite(his + "late", account("bob")));
    ASSERT_TRUE(mallory->affiliated(his + "late", QStringLiteral("owner")));
    ASSERT_TRUE(alice->invite(hers + "late", account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), hers + "late"); }, 30000));
    EXPECT_EQ(listedWith(bob->chat(), his), most);

    // It bounds the groups he has in the list at a time: once bob left one, the next is joined.
    QString left;
    for (const auto& g : bob->chat().groupList())
        if (g->groupId.startsWith(his)) left = g->groupId;
    bool out = false;
    bob->chat().leaveGroup(left, [&](const auto&, const std::optional<ImError>& e) {
        EXPECT_FALSE(e);
        out = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return out; }, 10000));
    ASSERT_TRUE(mallory->invite(his + "late", account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), his + "late"); }, 30000));
    EXPECT_EQ(listedWith(bob->chat(), his), most);
}

TEST_F(StrangerInvitationsTest, CheckingAStrangersInvitationsTellsHimNothing) {
    constexpr int kRepeats = 20;
    constexpr int kRoomsNamed = 30;
    auto bob = makePeer("bob");
    auto wire = std::make_unique<ChatWire>(*bob);
    ASSERT_TRUE(bob->signIn());
    auto mallory = groupClient("mallory");
    auto alice = groupClient("alice");
    // His open room, which anyone may enter; he sits in it and sees who comes.
    const QString lure = unique("lure");
    ASSERT_TRUE(mallory->makeRoom(lure, "Lure", "", true, true, false));
    const QString ghost = unique("ghost") + QLatin1Char('-');
    for (int i = 0; i < kRepeats; ++i) ASSERT_TRUE(mallory->invite(lure, account("bob")));
    for (int i = 0; i < kRoomsNamed; ++i)
        ASSERT_TRUE(mallory->invite(ghost + QString::number(i), account("bob")));
    ASSERT_TRUE(mallory->affiliated(lure, QStringLiteral("owner")));
    // Alice's invitation after his: once her group is joined his were all looked at.
    const QString real = unique("real");
    ASSERT_TRUE(makeGroupWith(*alice, real, account("bob")));
    ASSERT_TRUE(alice->invite(real, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), real); }, 30000));

    EXPECT_EQ(mallory->presencesOf(lure, account("bob")), 0) << "the app entered his room";
    EXPECT_EQ(roomsAsked(*wire, lure).size(), 1) << "asked again about a room it refused";
    EXPECT_LE(roomsAsked(*wire, ghost).size() + 1, ImInvitationLimits{}.strangerChecks)
        << "asked about every room he named";
    EXPECT_EQ(listedWith(bob->chat(), lure), 0);
    EXPECT_EQ(listedWith(bob->chat(), ghost), 0);

    // After a restart the room refused is not asked about again.
    bob->quit();
    bob = makePeer("bob");
    wire = std::make_unique<ChatWire>(*bob);
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(mallory->invite(lure, account("bob")));
    ASSERT_TRUE(mallory->affiliated(lure, QStringLiteral("owner")));
    const QString again = unique("again");
    ASSERT_TRUE(makeGroupWith(*alice, again, account("bob")));
    ASSERT_TRUE(alice->invite(again, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), again); }, 30000));
    EXPECT_EQ(roomsAsked(*wire, lure).size(), 0);
    EXPECT_EQ(mallory->presencesOf(lure, account("bob")), 0);
}

// He lists the user, invites, takes the user off again, and so on: he sees the user enter his
// group once, not at each round (nor in another group of his, nor after the app's restart); a
// contact who does the same has the user back each time.
TEST_F(StrangerInvitationsTest, AStrangerWhoTookTheUserOffSeesHimEnterNoMore) {
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    auto mallory = groupClient("mallory");
    auto alice = groupClient("alice");
    const QString his = unique("his");
    const QString other = unique("other");
    const QString hers = unique("hers");
    ASSERT_TRUE(makeGroupWith(*mallory, his, account("bob")));
    ASSERT_TRUE(makeGroupWith(*alice, hers, account("bob")));
    ASSERT_TRUE(mallory->invite(his, account("bob")));
    ASSERT_TRUE(alice->invite(hers, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), his); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), hers); }, 30000));
    // Each takes the user off, and adds him again.
    ASSERT_TRUE(mallory->affiliate(his, account("bob"), QStringLiteral("none")));
    ASSERT_TRUE(alice->affiliate(hers, account("bob"), QStringLiteral("none")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !listed(bob->chat(), his) && !listed(bob->chat(), hers); }, 20000));
    const int seen = mallory->presencesOf(his, account("bob"));
    ASSERT_GT(seen, 0);
    ASSERT_TRUE(mallory->affiliate(his, account("bob"), QStringLiteral("member")));
    ASSERT_TRUE(makeGroupWith(*mallory, other, account("bob")));
    ASSERT_TRUE(alice->affiliate(hers, account("bob"), QStringLiteral("member")));
    // His first (the server has handled them when it answers him after them): once hers is
    // joined again, his were looked at.
    ASSERT_TRUE(mallory->invite(his, account("bob")));
    ASSERT_TRUE(mallory->invite(other, account("bob")));
    ASSERT_TRUE(mallory->affiliated(other, QStringLiteral("owner")));
    ASSERT_TRUE(alice->invite(hers, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), hers); }, 30000));
    EXPECT_FALSE(listed(bob->chat(), his));
    EXPECT_FALSE(listed(bob->chat(), other));
    EXPECT_EQ(mallory->presencesOf(his, account("bob")), seen) << "the app entered his group";
    EXPECT_EQ(mallory->presencesOf(other, account("bob")), 0) << "the app entered his group";

    // Remembered across the app's end.
    bob->quit();
    bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(mallory->invite(other, account("bob")));
    ASSERT_TRUE(mallory->affiliated(other, QStringLiteral("owner")));
    const QString next = unique("next");
    ASSERT_TRUE(makeGroupWith(*alice, next, account("bob")));
    ASSERT_TRUE(alice->invite(next, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), next); }, 30000));
    EXPECT_FALSE(listed(bob->chat(), other));
    EXPECT_EQ(mallory->presencesOf(other, account("bob")), 0) << "the app entered his group";
}
