// A contact's invitations into groups (alice, among the user's contacts, with a client of her own
// on the group service) are never dropped: a burst of a thousand while the app is on, and two
// hundred sent while it is off (they reach it only through its catch-up, and wait in its store
// across its next end) are all joined. What a stranger (mallory) had refused keeps nothing of a
// contact's away: a room refused on his invitation, or on hers before she listed the user, is
// joined on her next one.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>
#include <limits>

#include "chat_wire.h"
#include "group_service_fixture.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Longest the joins may make no progress before the wait gives up: a bound against a hang, as a
// group's check and join are a few requests, each answered within the service's request bound.
constexpr int kStallMs = 60000;

class ContactInvitationsTest : public GroupServiceTest {
protected:
    void SetUp() override {
        GroupServiceTest::SetUp();
        // Alice is among bob's contacts; mallory is not.
        server->set_contacts(account("bob").toStdString(),
                             {{account("alice").toStdString(), "Alice", ""}});
    }
    void TearDown() override {
        // The case's end leaves the server to take its accounts out of every group they were in
        // (a thousand, for one): the next case (on the same server) starts once it has, as a new
        // client's sign-in waits behind that.
        {
            RoomAdmin next(server->port(), domain(), account("next"), RoomAdmin::Service::groups);
            EXPECT_TRUE(QTest::qWaitFor([&] { return next.connected(); }, kStallMs * 3));
        }
        GroupServiceTest::TearDown();
    }
    QStringList groupIds(const QString& name, int count) const {
        QStringList ids;
        for (int i = 0; i < count; ++i) ids << unique(name) + QLatin1Char('-') + QString::number(i);
        return ids;
    }
    // How many of the groups the app lists (it lists one once it entered it as a member).
    static int joinedOf(ImChatManager& chat, const QStringList& ids) {
        const QSet<QString> wanted(ids.begin(), ids.end());
        int n = 0;
        for (const auto& g : chat.groupList()) n += wanted.contains(g->groupId);
        return n;
    }
    // Waits until `count` gives `want`, as long as it keeps moving (it stalls no longer than
    // kStallMs); true where it got there.
    static bool reachesWhileMoving(const std::function<int()>& count, int want) {
        int last = -1;
        QElapsedTimer still;
        still.start();
        return QTest::qWaitFor(
                   [&] {
                       const int now = count();
                       if (now != last) {
                           last = now;
                           still.restart();
                       }
                       return now == want || still.elapsed() > kStallMs;
                   },
                   std::numeric_limits<int>::max()) &&
               last == want;
    }
    // Waits until every group of `ids` is joined, as long as the joins keep coming.
    static bool allJoined(ChatPeer& peer, const QStringList& ids) {
        return reachesWhileMoving([&] { return joinedOf(peer.chat(), ids); }, int(ids.size()));
    }
    bool allSaved(const QStringList& ids) {
        const auto saved = [&] {
            const QString list = savedList(account("bob"));
            return int(std::count_if(ids.begin(), ids.end(), [&](const QString& id) {
                return list.contains(groupJid(id) + QLatin1Char('"')) ||
                       list.contains(groupJid(id) + QLatin1Char('\''));
            }));
        };
        return reachesWhileMoving(saved, int(ids.size()));
    }
};

}  // namespace

// Sent while the app is off: they come with the next start's catch-up. The app ends again while
// checking them, its writes held (nothing it writes reaches the server from then on): what was
// not checked yet waits in its store, and is joined after the start that follows.
TEST_F(ContactInvitationsTest, AContactsInvitationsThroughTheCatchUpAreAllJoined) {
    constexpr int kGroups = 200;
    constexpr int kBeforeTheEnd = 20;
    TcpProxy proxy(server->port());
    auto bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    bob->quit();
    auto alice = groupClient("alice");
    const QStringList ids = groupIds("away", kGroups);
    ASSERT_TRUE(alice->makeGroupsWith(ids, account("bob")));
    for (const QString& id : ids) ASSERT_TRUE(alice->invite(id, account("bob")));
    // The server has handled them when it answers her after them.
    ASSERT_TRUE(alice->affiliated(ids.back(), QStringLiteral("owner")));

    bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return joinedOf(bob->chat(), ids) >= kBeforeTheEnd; }, kStallMs));
    proxy.setMode(TcpProxy::Mode::holdUp);
    // What it took in is in its store (which answers in order) before it ends.
    stored(*bob, account("alice"));
    const int before = joinedOf(bob->chat(), ids);
    bob->quit();
    proxy.cut();
    proxy.setMode(TcpProxy::Mode::pass);
    bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    EXPECT_TRUE(allJoined(*bob, ids)) << joinedOf(bob->chat(), ids) << " of " << kGroups
                                      << " joined (" << before << " before the app's end)";
    EXPECT_TRUE(allSaved(ids));
    EXPECT_EQ(bob->chat().groupList().size(), size_t(kGroups));
}

// A burst while the app is on: every one waits its turn, checked a few at a time.
TEST_F(ContactInvitationsTest, AContactsBurstOfAThousandIsAllJoined) {
    constexpr int kGroups = 1000;
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    const QStringList ids = groupIds("burst", kGroups);
    ASSERT_TRUE(alice->makeGroupsWith(ids, account("bob")));
    for (const QString& id : ids) ASSERT_TRUE(alice->invite(id, account("bob")));
    EXPECT_TRUE(allJoined(*bob, ids)) << joinedOf(bob->chat(), ids) << " of " << kGroups;
    EXPECT_TRUE(allSaved(ids));
}

// What was refused before a contact's invitation into the same room, in each way it comes about.
enum class RefusedFirst {
    // She invited before she listed the user as a member.
    herOwnBeforeListing,
    // A stranger invited into her room first (it did not list the user yet).
    strangerIntoHerRoom,
    // A stranger named the room before she made it.
    strangerBeforeItWasMade,
};

class RefusalThenContactTest : public ContactInvitationsTest,
                               public ::testing::WithParamInterface<RefusedFirst> {};

TEST_P(RefusalThenContactTest, AContactsInvitationAfterARefusalIsJoined) {
    const RefusedFirst first = GetParam();
    auto bob = makePeer("bob");
    ChatWire wire(*bob);
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    auto mallory = groupClient("mallory");
    const QString id = unique("shift");
    const QString room = groupJid(id);
    if (first != RefusedFirst::strangerBeforeItWasMade) {
        ASSERT_TRUE(alice->makeRoom(id, "Group " + id, "", true, true, true));
    }
    auto& refusedBy = first == RefusedFirst::herOwnBeforeListing ? *alice : *mallory;
    ASSERT_TRUE(refusedBy.invite(id, account("bob")));
    // The room answered the app's check with a refusal.
    const QRegularExpression refusal(
        QStringLiteral("^<iq\\b(?=[^>]*\\bfrom=[\"']%1[\"'])(?=[^>]*\\btype=[\"']error[\"'])")
            .arg(QRegularExpression::escape(room)));
    const auto refusedRead = [&] {
        return std::any_of(wire.read.begin(), wire.read.end(),
                           [&](const QString& r) { return refusal.match(r).hasMatch(); });
    };
    ASSERT_TRUE(QTest::qWaitFor(refusedRead, 20000)) << wire.read.join("\n").toStdString();
    EXPECT_FALSE(listed(bob->chat(), id));

    if (first == RefusedFirst::strangerBeforeItWasMade) {
        ASSERT_TRUE(alice->makeRoom(id, "Group " + id, "", true, true, true));
    }
    ASSERT_TRUE(alice->affiliate(id, account("bob"), QStringLiteral("member")));
    ASSERT_TRUE(alice->invite(id, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), id); }, 30000));
    const auto heard = [&](const char* messageId) {
        for (const ImMessagePtr& m : bob->events.received)
            if (m->conversationChatter == id && m->messageId == QLatin1String(messageId))
                return true;
        return false;
    };
    ASSERT_TRUE(alice->say(id, "welcome", "welcome to the shift"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard("welcome"); }, 20000));

    // Still in it after the app's next start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return savedList(account("bob")).contains(room); }, 20000));
    bob->quit();
    bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(bob->chat(), id); }, 20000));
    ASSERT_TRUE(alice->say(id, "next-day", "good morning"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard("next-day"); }, 20000));
}

INSTANTIATE_TEST_SUITE_P(EveryWay, RefusalThenContactTest,
                         ::testing::Values(RefusedFirst::herOwnBeforeListing,
                                           RefusedFirst::strangerIntoHerRoom,
                                           RefusedFirst::strangerBeforeItWasMade),
                         [](const ::testing::TestParamInfo<RefusedFirst>& info) {
                             switch (info.param) {
                                 case RefusedFirst::herOwnBeforeListing:
                                     return "HerOwnBeforeListing";
                                 case RefusedFirst::strangerIntoHerRoom:
                                     return "StrangerIntoHerRoom";
                                 case RefusedFirst::strangerBeforeItWasMade:
                                     return "StrangerBeforeItWasMade";
                             }
                             return "";
                         });
