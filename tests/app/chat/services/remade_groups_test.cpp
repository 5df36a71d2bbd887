// A group's address taken over while the app is away: the group's owner (a client of her own)
// ends it, and someone makes a room at the same address before the app starts again. A room
// whose owner is not the one the group's id names is not the group: the app does not enter it
// (its owner, sitting in it, sees no one come), keeps nothing it says, tells the group ended, and
// the list the server keeps drops it, so that the next start does not bring it back. A group
// not ended, or made again by its own owner, is entered again as the same group; one made again
// by someone else that does not list the account is one the account was taken off.
#include <QFile>
#include <QUuid>

#include "chat_wire.h"
#include "group_service_fixture.h"
#include "im/group_service.h"

using namespace kx::app;
using namespace kx::test;

namespace {

struct Left : ImChatManagerDelegate {
    std::vector<std::pair<QString, int>> left;
    int lists = 0;
    void groupDidLeave(const std::shared_ptr<ImGroup>& g, int reason,
                       const std::optional<ImError>&) override {
        left.emplace_back(g->groupId, reason);
    }
    void didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>&,
                            const std::optional<ImError>& e) override {
        if (!e) ++lists;
    }
};

// What happens at the group's address while the app is away.
enum class Away {
    nothing,             // the group goes on
    ended,               // its owner ends it; nothing is made there again
    strangerListing,     // ended; a former member makes a members-only room listing the user
    strangerOpen,        // ended; a former member makes an open room there
    strangerNotListing,  // ended; a former member makes a members-only room without the user
    ownerAgain,          // ended; its owner makes it again, listing the user
};

struct RemadeCase {
    Away away;
    bool openGroup;  // the group was an open one (joined from the public groups)
};

std::string caseName(const ::testing::TestParamInfo<RemadeCase>& info) {
    static const char* const names[] = {
        "Nothing", "Ended", "StrangerListing", "StrangerOpen", "StrangerNotListing", "OwnerAgain"};
    return std::string(names[int(info.param.away)]) +
           (info.param.openGroup ? "OfAnOpenGroup" : "OfAMembersOnlyGroup");
}

class RemadeGroupTest : public GroupServiceTest, public ::testing::WithParamInterface<RemadeCase> {
protected:
    // Whether the group service keeps a room at the address (its configuration on disk).
    bool roomOnServer(const QString& id) const {
        QString file = id.toLower();
        file.replace(QLatin1Char('.'), QStringLiteral("%2e"));
        return QFile::exists(QString::fromStdString(server->folder()) +
                             QStringLiteral("/data/conference%2estore%2ekxinspect/config/") + file +
                             QStringLiteral(".dat"));
    }
    static bool storedWith(ChatPeer& peer, const QString& id, const QString& messageId) {
        for (const ImMessagePtr& m : stored(peer, id))
            if (m->messageId == messageId) return true;
        return false;
    }
    static bool receivedWith(ChatPeer& peer, const QString& id, const QString& messageId) {
        for (const ImMessagePtr& m : peer.events.received)
            if (m->conversationChatter == id && m->messageId == messageId) return true;
        return false;
    }
};

}  // namespace

TEST_P(RemadeGroupTest, ARoomAtAnEndedGroupsAddressIsEnteredOnlyWhenItsOwnerIsTheGroupsOwn) {
    const RemadeCase c = GetParam();
    const QString me = account("bob");
    auto alice = groupClient("alice");
    // An id as the app makes them: it names its owner.
    const QString id =
        account("alice") + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_EQ(im::GroupService::ownerNamedBy(id), account("alice"));
    ASSERT_TRUE(alice->makeRoom(id, "Group " + id, "", true, true, !c.openGroup));

    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    if (c.openGroup) {
        bool done = false;
        std::optional<ImError> error;
        bob->chat().joinPublicGroup(
            id, [&](const std::shared_ptr<ImGroup>&, const std::optional<ImError>& e) {
                done = true;
                error = e;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        ASSERT_FALSE(error) << error->description.toStdString();
    } else {
        ASSERT_TRUE(alice->affiliate(id, me, "member"));
        ASSERT_TRUE(alice->invite(id, me));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), id); }, 20000));
    ASSERT_TRUE(alice->say(id, "before", "the group as it was"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedWith(*bob, id, "before"); }, 20000));
    // The list the server keeps has the group (with what it was found as).
    ASSERT_TRUE(QTest::qWaitFor([&] { return savedList(me).contains(groupJid(id)); }, 20000));
    bob->quit();

    // A former member, not among the user's contacts, who makes a room there and stays in it:
    // every presence of the user's it hears is counted (his room is new).
    std::unique_ptr<RoomAdmin> mallory;
    if (c.away != Away::nothing) {
        ASSERT_TRUE(alice->destroy(id));
    }
    switch (c.away) {
        case Away::nothing:
        case Away::ended:
            break;
        case Away::strangerListing:
        case Away::strangerOpen:
        case Away::strangerNotListing:
            mallory = groupClient("mallory");
            ASSERT_TRUE(
                mallory->makeRoom(id, "Group " + id, "", true, true, c.away != Away::strangerOpen));
            if (c.away == Away::strangerListing) {
                ASSERT_TRUE(mallory->affiliate(id, me, "member"));
            }
            ASSERT_TRUE(mallory->say(id, "his", "welcome back"));
            break;
        case Away::ownerAgain:
            ASSERT_TRUE(alice->makeRoom(id, "Group " + id, "", true, true, !c.openGroup));
            if (!c.openGroup) {
                ASSERT_TRUE(alice->affiliate(id, me, "member"));
            }
            break;
    }
    const auto strangerSaw = [&] { return mallory ? mallory->presencesOf(id, me) : 0; };

    bob = makePeer("bob");
    ChatWire wire(*bob);
    Left heard;
    bob->chat().addDelegate(&heard);
    ASSERT_TRUE(bob->signIn());
    const QString joinTo = groupJid(id) + QLatin1Char('/') + me;

    const bool rejoined = c.away == Away::nothing || c.away == Away::ownerAgain;
    if (rejoined) {
        // The same group: entered again, and what it says arrives.
        ASSERT_TRUE(QTest::qWaitFor([&] { return wire.writtenWith(joinTo) == 1; }, 20000));
        ASSERT_TRUE(alice->say(id, "after", "good morning"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return receivedWith(*bob, id, "after"); }, 20000));
        EXPECT_TRUE(listed(bob->chat(), id));
        EXPECT_TRUE(heard.left.empty());
        bob->chat().removeDelegate(&heard);
        return;
    }
    // A members-only room that does not list the account is one it was taken off (whoever made
    // it); anything else but the group's own is the group ended.
    const ImGroupLeaveReason reason = c.away == Away::strangerNotListing && !c.openGroup
                                          ? ImGroupLeaveReason::removed
                                          : ImGroupLeaveReason::destroyed;
    // An open group's owners are not for its members to read: an open room where it was is
    // entered, and left as soon as the room names its owner (before it tells what was said).
    const bool enteredToTell = c.openGroup && c.away == Away::strangerOpen;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.left.empty(); }, 20000));
    EXPECT_EQ(heard.left, (std::vector<std::pair<QString, int>>{{id, int(reason)}}));
    EXPECT_FALSE(listed(bob->chat(), id));
    // The list the server keeps drops it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !savedList(me).contains(groupJid(id)); }, 20000));
    // Told without entering: the room's owner never sees the user come, nothing it says is kept,
    // and what was stored of the group stays.
    if (enteredToTell) {
        // In and out again: the join and the leave.
        EXPECT_EQ(wire.writtenWith(joinTo), 2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return strangerSaw() >= 1; }, 20000));
    } else {
        EXPECT_EQ(wire.writtenWith(joinTo), 0);
        EXPECT_EQ(strangerSaw(), 0);
    }
    EXPECT_FALSE(storedWith(*bob, id, "his"));
    EXPECT_TRUE(storedWith(*bob, id, "before"));
    // No room is made at the address of a group that ended.
    if (c.away == Away::ended) {
        EXPECT_FALSE(roomOnServer(id));
    }
    const int strangerSawBefore = strangerSaw();

    // The next start knows the group no more: nothing is told, nothing is entered.
    bob->chat().removeDelegate(&heard);
    bob->quit();
    bob = makePeer("bob");
    ChatWire again(*bob);
    Left later;
    bob->chat().addDelegate(&later);
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.lists > 0; }, 20000));
    EXPECT_FALSE(listed(bob->chat(), id));
    EXPECT_TRUE(later.left.empty());
    EXPECT_EQ(again.writtenWith(joinTo), 0);
    if (!enteredToTell) {
        EXPECT_EQ(strangerSaw(), strangerSawBefore);
    }
    bob->chat().removeDelegate(&later);
}

INSTANTIATE_TEST_SUITE_P(EveryWayTheAddressGoes, RemadeGroupTest, ::testing::ValuesIn([] {
                             std::vector<RemadeCase> cases;
                             for (bool open : {false, true})
                                 for (Away away : {Away::nothing, Away::ended,
                                                   Away::strangerListing, Away::strangerOpen,
                                                   Away::strangerNotListing, Away::ownerAgain})
                                     cases.push_back({away, open});
                             return cases;
                         }()),
                         caseName);

// An invitation into a room at the address of a group that names another owner: a former member
// of alice's ended group makes a room there listing the user and invites him. The room is asked
// its owners (unseen) and not entered; a group that is the one its id names is joined as ever.
TEST_F(RemadeGroupTest, AnInvitationIntoARoomWhoseOwnerTheIdDoesNotNameIsRefusedUnseen) {
    const QString me = account("bob");
    auto bob = makePeer("bob");
    ChatWire wire(*bob);
    ASSERT_TRUE(bob->signIn());
    auto mallory = groupClient("mallory");
    auto alice = groupClient("alice");
    const QString taken =
        account("alice") + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(makeGroupWith(*mallory, taken, me));
    ASSERT_TRUE(mallory->say(taken, "his", "welcome"));
    ASSERT_TRUE(mallory->invite(taken, me));
    // The room's answer to the app's question about its owners was read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString& r : wire.read)
                if (r.contains(groupJid(taken)) && r.contains(QStringLiteral("muc#admin")))
                    return true;
            return false;
        },
        20000));
    // Hers, after it: by the time it is joined, his was done with.
    const QString hers =
        account("alice") + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(makeGroupWith(*alice, hers, me));
    ASSERT_TRUE(alice->invite(hers, me));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), hers); }, 20000));
    EXPECT_FALSE(listed(bob->chat(), taken));
    EXPECT_EQ(wire.writtenWith(groupJid(taken) + QLatin1Char('/') + me), 0);
    EXPECT_EQ(mallory->presencesOf(taken, me), 0);
    EXPECT_TRUE(stored(*bob, taken).empty());
}
