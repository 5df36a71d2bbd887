// Invitations into groups, from accounts that are not the app (a group's owner and a stranger
// with clients of their own), through a proxy that holds what the app writes and cuts its
// connection: a group the account was added to survives a link that dies as it is invited, and
// the app's end; invitations from anyone join only groups that exist and list the account as a
// member, never make one, are saved in batches, and never hold up what the user writes. Leaving a
// group as the link dies gives up the membership once the app is connected again.
#include <QDir>
#include <QFile>

#include "bare_xmpp_peer.h"
#include "chat_wire.h"
#include "group_service_fixture.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kInvitation = QStringLiteral("jabber:x:conference");
const QString kListSave = QStringLiteral("storage:bookmarks");

class GroupInvitationsTest : public GroupServiceTest {
protected:
    // The rooms the group service keeps whose ids begin with `prefix`.
    int roomsOnServer(const QString& prefix) const {
        const QDir rooms(QString::fromStdString(server->folder()) +
                         QStringLiteral("/data/conference%2estore%2ekxinspect/config"));
        return int(rooms.entryList({prefix.toLower() + QLatin1Char('*')}, QDir::Files).size());
    }
    // The saves of the group list the app wrote, and the groups they uploaded in all.
    static int listSaves(const ChatWire& wire) {
        int n = 0;
        for (const QString& w : wire.written)
            if (w.contains(kListSave) && w.contains(QStringLiteral("type=\"set\""))) ++n;
        return n;
    }
    static int groupsUploaded(const ChatWire& wire) {
        int n = 0;
        for (const QString& w : wire.written)
            if (w.contains(kListSave) && w.contains(QStringLiteral("type=\"set\"")))
                n += int(w.count(QStringLiteral("<conference ")));
        return n;
    }
    static bool received(ChatPeer& peer, const QString& group, const QString& messageId) {
        for (const ImMessagePtr& m : peer.events.received)
            if (m->conversationChatter == group && m->messageId == messageId) return true;
        return false;
    }
};

enum class AfterDeadLink { reconnection, restart };
std::string deadLinkCaseName(const ::testing::TestParamInfo<AfterDeadLink>& info) {
    return info.param == AfterDeadLink::restart ? "Restart" : "Reconnection";
}
// What the server keeps of the session after a cut: all of it (resumed), or nothing.
enum class AfterCut { resumed, sessionLost };

class RacingCutsTest : public GroupInvitationsTest,
                       public ::testing::WithParamInterface<AfterCut> {};

class DeadLinkInvitationTest : public GroupInvitationsTest,
                               public ::testing::WithParamInterface<AfterDeadLink> {};

}  // namespace

TEST_P(DeadLinkInvitationTest, AGroupTheAccountIsAddedToAsTheLinkDiesIsJoinedAndSavedAfterwards) {
    const bool restart = GetParam() == AfterDeadLink::restart;
    TcpProxy proxy(server->port());
    auto bob = makePeer("bob", proxy.port());
    ChatWire wire(*bob);
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    const QString id = unique("night");
    ASSERT_TRUE(makeGroupWith(*alice, id, account("bob")));

    // The link dies as alice invites bob: what reaches the app still comes, what it writes is
    // held until the connection ends.
    proxy.setMode(TcpProxy::Mode::holdUp);
    ASSERT_TRUE(alice->invite(id, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.readWith(kInvitation) == 1; }, 10000));
    if (restart) {
        // The app ends before it is connected again, once what it took in is in its store.
        stored(*bob, id);
        bob->quit();
    }
    proxy.cut();
    proxy.setMode(TcpProxy::Mode::pass);
    if (restart) {
        bob = makePeer("bob", proxy.port());
        ASSERT_TRUE(bob->signIn());
    }

    // The group is joined and listed, on the server too, and what it says arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), id); }, 20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return savedList(account("bob")).contains(groupJid(id)); }, 20000));
    ASSERT_TRUE(alice->say(id, "after-the-cut", "still with us?"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received(*bob, id, "after-the-cut"); }, 20000));

    // And after the app's next start.
    bob->quit();
    bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(bob->chat(), id); }, 20000));
    ASSERT_TRUE(alice->say(id, "after-the-start", "good morning"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received(*bob, id, "after-the-start"); }, 20000));
}

INSTANTIATE_TEST_SUITE_P(ReconnectionAndRestart, DeadLinkInvitationTest,
                         ::testing::Values(AfterDeadLink::reconnection, AfterDeadLink::restart),
                         deadLinkCaseName);

// A stranger floods the app with invitations into groups that do not exist and into an open
// group of his that does not list the account; among them comes one from a group the account
// was added to. The app's own writes are held meanwhile (as on a stalled link), so that their
// order on the wire shows what the user's traffic waits behind.
TEST_F(GroupInvitationsTest, InvitationsFromAnyoneJoinOnlyGroupsListingTheAccountAndHoldNothingUp) {
    constexpr int kGhosts = 100;
    // What the user writes waits behind no more of the flood than this.
    constexpr int kFloodAhead = 8;
    TcpProxy proxy(server->port());
    ImServiceOptions o = options(proxy.port());
    // Nothing is acknowledged while the link is held: that is no dead connection here.
    o.connectionTiming.ackTimeout = std::chrono::milliseconds(120000);
    auto bob = makePeer("bob", o);
    ChatWire wire(*bob);
    ASSERT_TRUE(bob->signIn());
    BareXmppPeer carol(server->port(), domain(), account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    auto alice = groupClient("alice");
    auto mallory = groupClient("mallory");
    const QString real = unique("real");
    ASSERT_TRUE(makeGroupWith(*alice, real, account("bob")));
    // Mallory's open group, which anyone may enter, lists only him.
    const QString lure = unique("lure");
    ASSERT_TRUE(mallory->makeRoom(lure, "Lure", "", true, true, false));
    const QString ghost = unique("ghost") + QLatin1Char('-');

    proxy.setMode(TcpProxy::Mode::holdUp);
    for (int i = 0; i < kGhosts; ++i)
        ASSERT_TRUE(mallory->invite(ghost + QString::number(i), account("bob")));
    ASSERT_TRUE(mallory->invite(lure, account("bob")));
    ASSERT_TRUE(alice->invite(real, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.readWith(kInvitation) == kGhosts + 2; }, 20000));
    // The user writes to carol and makes a group, while the app has every invitation.
    const ImMessagePtr note =
        bob->chat().sendMessage(textMessage(account("carol"), "count the tills"), nullptr);
    bool made = false;
    std::optional<ImError> makeError;
    ImGroupStyleSetting setting;
    bob->chat().createGroup("Mine", "", {account("carol")}, "", setting,
                            [&](const std::shared_ptr<ImGroup>&, const std::optional<ImError>& e) {
                                made = true;
                                makeError = e;
                            });
    const QString ownGroup = QStringLiteral("to=\"") + account("bob") + QLatin1Char('.');
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wire.firstWritten(note->messageId) >= 0 && wire.firstWritten(ownGroup) >= 0; },
        10000));
    const int floodBeforeNote =
        wire.writtenWith(ghost) - wire.writtenWith(ghost, wire.firstWritten(note->messageId));
    const int floodBeforeGroup =
        wire.writtenWith(ghost) - wire.writtenWith(ghost, wire.firstWritten(ownGroup));
    EXPECT_LE(floodBeforeNote, kFloodAhead);
    EXPECT_LE(floodBeforeGroup, kFloodAhead);
    proxy.setMode(TcpProxy::Mode::pass);

    // The user's message and group go through; the group bob was added to is joined.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return note->deliveryState == ImMessageDeliveryState::delivered; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return made; }, 20000));
    EXPECT_FALSE(makeError) << makeError->description.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), real); }, 30000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return savedList(account("bob")).contains(groupJid(real)); }, 20000));
    // Every invitation was looked at by then (in the order they came): none of the others
    // made a group, joined one or listed one.
    EXPECT_EQ(roomsOnServer(ghost), 0);
    EXPECT_FALSE(listed(bob->chat(), lure));
    int ghostsListed = 0;
    for (int i = 0; i < kGhosts; ++i)
        ghostsListed += listed(bob->chat(), ghost + QString::number(i));
    EXPECT_EQ(ghostsListed, 0);
    EXPECT_FALSE(savedList(account("bob")).contains(ghost));
    EXPECT_FALSE(savedList(account("bob")).contains(lure));
    EXPECT_EQ(bob->chat().groupList().size(), 2u);
    // The list was saved once per change of the user's (its own group, the group it was added
    // to), or less: not once per invitation.
    EXPECT_LE(listSaves(wire), 3);
}

// Many groups the account was added to invite it at once: each is joined, and the list is
// saved in batches, so that what is uploaded grows with the number of groups, not its square;
// a reconnection on a new session (the server gave up the old one) joins them all again and saves
// nothing.
TEST_F(GroupInvitationsTest, ManyInvitationsAtOnceAreSavedInBatches) {
    constexpr int kGroups = 24;
    // Alice is among bob's contacts: a contact's invitations join every group that lists him.
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    TcpProxy proxy(server->port());
    auto bob = makePeer("bob", proxy.port());
    ChatWire wire(*bob);
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    QStringList ids;
    for (int i = 0; i < kGroups; ++i) {
        ids << unique("shift") + QLatin1Char('-') + QString::number(i);
        ASSERT_TRUE(makeGroupWith(*alice, ids.back(), account("bob")));
    }
    for (const QString& id : ids) ASSERT_TRUE(alice->invite(id, account("bob")));
    const auto allJoined = [&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](const QString& id) { return joined(bob->chat(), id); });
    };
    ASSERT_TRUE(QTest::qWaitFor(allJoined, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString saved = savedList(account("bob"));
            return std::all_of(ids.begin(), ids.end(),
                               [&](const QString& id) { return saved.contains(groupJid(id)); });
        },
        20000));
    EXPECT_LE(groupsUploaded(wire), 3 * kGroups);

    // A reconnection on a new session joins every group again, and saves nothing.
    const int saves = listSaves(wire);
    const QString join = QStringLiteral("xmlns=\"http://jabber.org/protocol/muc\"");
    const int joins = wire.writtenWith(join);
    proxy.setMode(TcpProxy::Mode::hold);
    ASSERT_GT(proxy.cut(), 0);
    server->end_sessions(account("bob").toStdString());
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wire.writtenWith(join) >= joins + kGroups && bob->xmpp().isCaughtUp(); },
        30000));
    ASSERT_TRUE(alice->say(ids.back(), "back-again", "welcome back"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received(*bob, ids.back(), "back-again"); }, 20000));
    EXPECT_EQ(listSaves(wire), saves);
}

// A colleague's invitations race cuts of the app's link: some reach it live, some while it is
// connecting again (the server sends them again when the session it kept is resumed, or, when it
// gave the session up, they come with the archive's catch-up on the new connection). Every group
// is joined and saved, once.
TEST_P(RacingCutsTest, InvitationsRacingCutsAreAllJoined) {
    const bool sessionLost = GetParam() == AfterCut::sessionLost;
    constexpr int kGroups = 30;
    constexpr int kCutEvery = 6;
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    TcpProxy proxy(server->port());
    auto bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    QStringList ids;
    for (int i = 0; i < kGroups; ++i) {
        ids << unique("race") + QLatin1Char('-') + QString::number(i);
        ASSERT_TRUE(makeGroupWith(*alice, ids.back(), account("bob")));
    }
    // In rounds: half of a round's invitations go out on a live link, then the link is cut and
    // the other half go out while the app connects again.
    for (int i = 0; i < kGroups; ++i) {
        if (i % kCutEvery == kCutEvery / 2) {
            const int connections = bob->xmpp().connections();
            const int caughtUp = bob->events.offlineEnds;
            if (sessionLost) proxy.setMode(TcpProxy::Mode::hold);
            ASSERT_GT(proxy.cut(), 0);
            if (sessionLost) server->end_sessions(account("bob").toStdString());
            for (int j = i; j < i + kCutEvery / 2; ++j)
                ASSERT_TRUE(alice->invite(ids[j], account("bob")));
            proxy.setMode(TcpProxy::Mode::pass);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return bob->xmpp().connections() > connections && bob->chat().isLoggedIn() &&
                           (!sessionLost || bob->events.offlineEnds > caughtUp);
                },
                20000));
            i += kCutEvery / 2 - 1;
            continue;
        }
        ASSERT_TRUE(alice->invite(ids[i], account("bob")));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(ids.begin(), ids.end(),
                               [&](const QString& id) { return joined(bob->chat(), id); });
        },
        60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString saved = savedList(account("bob"));
            return std::all_of(ids.begin(), ids.end(),
                               [&](const QString& id) { return saved.contains(groupJid(id)); });
        },
        30000));
    EXPECT_EQ(bob->chat().groupList().size(), size_t(kGroups));
}

INSTANTIATE_TEST_SUITE_P(ResumedAndSessionLost, RacingCutsTest,
                         ::testing::Values(AfterCut::resumed, AfterCut::sessionLost),
                         [](const ::testing::TestParamInfo<AfterCut>& info) {
                             return info.param == AfterCut::resumed ? "Resumed" : "SessionLost";
                         });

class DeadLinkLeaveTest : public GroupInvitationsTest,
                          public ::testing::WithParamInterface<AfterDeadLink> {};

// The user leaves a group as the link dies: the app says it left and drops the group at once;
// the group's owner no longer lists the account as a member once the app is connected again (or
// started again), and still not after the next start.
TEST_P(DeadLinkLeaveTest, LeavingAGroupAsTheLinkDiesIsDoneAfterwards) {
    const bool restart = GetParam() == AfterDeadLink::restart;
    TcpProxy proxy(server->port());
    auto bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    const QString id = unique("leaving");
    const QString bobJid = account("bob") + QLatin1Char('@') + domain();
    ASSERT_TRUE(makeGroupWith(*alice, id, account("bob")));
    ASSERT_TRUE(alice->invite(id, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), id); }, 20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return savedList(account("bob")).contains(groupJid(id)); }, 20000));

    // What the app writes from now on is held, and lost with the connection.
    proxy.setMode(TcpProxy::Mode::holdUp);
    bool left = false;
    bob->chat().leaveGroup(id, [&](const auto&, const std::optional<ImError>& e) {
        EXPECT_FALSE(e);
        left = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return left; }, 10000));
    EXPECT_FALSE(listed(bob->chat(), id));
    if (restart) bob->quit();
    proxy.cut();
    proxy.setMode(TcpProxy::Mode::pass);
    if (restart) {
        bob = makePeer("bob", proxy.port());
        ASSERT_TRUE(bob->signIn());
    }
    const auto member = [&] {
        const auto members = alice->affiliated(id, QStringLiteral("member"));
        EXPECT_TRUE(members);
        return members && members->contains(bobJid, Qt::CaseInsensitive);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !member(); }, 20000));
    EXPECT_FALSE(listed(bob->chat(), id));
    // (It was in the list the server keeps before.)
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !savedList(account("bob")).contains(groupJid(id)); }, 20000));

    // The next start neither lists it again nor makes the account a member again.
    bob->quit();
    bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    bool read = false;
    bob->chat().fetchMyGroups([&](const auto&, const std::optional<ImError>& e) {
        EXPECT_FALSE(e);
        read = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 20000));
    EXPECT_FALSE(listed(bob->chat(), id));
    EXPECT_FALSE(member());
}

INSTANTIATE_TEST_SUITE_P(ReconnectionAndRestart, DeadLinkLeaveTest,
                         ::testing::Values(AfterDeadLink::reconnection, AfterDeadLink::restart),
                         deadLinkCaseName);
