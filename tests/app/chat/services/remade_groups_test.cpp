// A group's address taken over while the app is away: the group's owner (a client of her own)
// ends it, and someone makes a room at the same address before the app starts again. Nothing in
// a room says who made it: the one proof that the room is still the group is the id the server
// gives the account's occupant, drawn from a secret the server makes with the room. A room made
// anew at the address is not the group, whoever made it (a former member who makes the group's
// owner his room's one owner and steps down, a bare client the app did not write, looks the same
// as the owner making it again): the app does not enter it where its owner list already tells
// (its owner, sitting in it, sees no one come), and otherwise leaves it as the server answers the
// join, before its history; it keeps nothing it says, tells the group ended, and the list the
// server keeps drops it, so that the next start does not bring it back. A group not ended is
// entered again as the same group, with an archive or without; one made again by someone else
// that does not list the account is one the account was taken off.
#include <QFile>
#include <QUuid>

#include "bare_xmpp_peer.h"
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
    nothing,              // the group goes on
    ended,                // its owner ends it; nothing is made there again
    strangerListing,      // ended; a former member makes a members-only room listing the user
    strangerOpen,         // ended; a former member makes an open room there
    strangerNotListing,   // ended; a former member makes a members-only room without the user
    ownerAgain,           // ended; its owner makes it again, listing the user
    strangerWithOwner,    // ended; a former member makes a members-only room listing the user and
                          // makes the group's owner one of its owners too
    strangerSteppedDown,  // ended; a former member (a bare client) makes a room listing the user,
                          // makes the group's owner its owner and steps down to a member
};

struct RemadeCase {
    Away away;
    bool openGroup;       // the group was an open one (joined from the public groups)
    bool archive = true;  // the group's room (and any made there again) keeps an archive
};

std::string caseName(const ::testing::TestParamInfo<RemadeCase>& info) {
    static const char* const names[] = {"Nothing",
                                        "Ended",
                                        "StrangerListing",
                                        "StrangerOpen",
                                        "StrangerNotListing",
                                        "OwnerAgain",
                                        "StrangerWithOwner",
                                        "StrangerSteppedDown"};
    return std::string(names[int(info.param.away)]) +
           (info.param.openGroup ? "OfAnOpenGroup" : "OfAMembersOnlyGroup") +
           (info.param.archive ? "" : "WithoutArchive");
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
    // A former member's bare client makes a room at the group's address by hand: it enters it
    // (making it), configures it as the group was, lists `member`, makes `owner` the room's
    // owner and steps down to a member itself, then speaks.
    void remakeAndStepDown(BareXmppPeer& mallory, const QString& id, bool membersOnly, bool archive,
                           const QString& member, const QString& owner) {
        const QString room = groupJid(id);
        ASSERT_TRUE(mallory.enterRoom(room, account("mallory")));
        const auto iq = [&](const QString& ns, const QString& payload) {
            return QStringLiteral(
                       "<iq type='set' to='%1' id='%2'><query xmlns='%3'>%4</query></iq>")
                .arg(room, QUuid::createUuid().toString(QUuid::Id128), ns, payload)
                .toUtf8();
        };
        const auto field = [](const QString& var, const QString& value) {
            return QStringLiteral("<field var='%1'><value>%2</value></field>").arg(var, value);
        };
        const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
        ASSERT_TRUE(mallory.sendRaw(
            iq(QStringLiteral("http://jabber.org/protocol/muc#owner"),
               QStringLiteral("<x xmlns='jabber:x:data' type='submit'>") +
                   field(QStringLiteral("FORM_TYPE"),
                         QStringLiteral("http://jabber.org/protocol/muc#roomconfig")) +
                   field(QStringLiteral("muc#roomconfig_roomname"), "Group " + id) +
                   field(QStringLiteral("muc#roomconfig_persistentroom"), QStringLiteral("1")) +
                   field(QStringLiteral("muc#roomconfig_publicroom"), QStringLiteral("1")) +
                   field(QStringLiteral("muc#roomconfig_whois"), QStringLiteral("anyone")) +
                   field(QStringLiteral("muc#roomconfig_enablearchiving"), flag(archive)) +
                   field(QStringLiteral("muc#roomconfig_membersonly"), flag(membersOnly)) +
                   QStringLiteral("</x>"))));
        const auto affiliate = [&](const QString& who, const QString& affiliation) {
            return iq(QStringLiteral("http://jabber.org/protocol/muc#admin"),
                      QStringLiteral("<item jid='%1' affiliation='%2'/>")
                          .arg(mallory.jidOf(who), affiliation));
        };
        if (!member.isEmpty()) {
            ASSERT_TRUE(mallory.sendRaw(affiliate(member, "member")));
        }
        ASSERT_TRUE(mallory.sendRaw(affiliate(owner, "owner")));
        ASSERT_TRUE(mallory.sendRaw(affiliate(account("mallory"), "member")));
        ASSERT_TRUE(mallory.waitHandled());
        ASSERT_TRUE(mallory.sendToRoom(room, "his", "welcome back"));
        ASSERT_TRUE(mallory.waitHandled());
    }
    // The presences of the user's occupant the bare client heard in the room.
    int presencesHeard(const BareXmppPeer& mallory, const QString& id, const QString& nick) const {
        int n = 0;
        for (const QXmppPresence& p : mallory.presences())
            if (p.from() == groupJid(id) + QLatin1Char('/') + nick) ++n;
        return n;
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
    ASSERT_TRUE(alice->makeRoom(id, "Group " + id, "", true, c.archive, !c.openGroup));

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
    std::unique_ptr<BareXmppPeer> bareMallory;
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
        case Away::strangerWithOwner:
            mallory = groupClient("mallory");
            ASSERT_TRUE(
                mallory->makeRoom(id, "Group " + id, "", true, true, c.away != Away::strangerOpen));
            if (c.away == Away::strangerListing || c.away == Away::strangerWithOwner) {
                ASSERT_TRUE(mallory->affiliate(id, me, "member"));
            }
            if (c.away == Away::strangerWithOwner) {
                ASSERT_TRUE(mallory->affiliate(id, account("alice"), "owner"));
            }
            ASSERT_TRUE(mallory->say(id, "his", "welcome back"));
            break;
        case Away::strangerSteppedDown:
            bareMallory =
                std::make_unique<BareXmppPeer>(server->port(), domain(), account("mallory"));
            ASSERT_TRUE(bareMallory->waitConnected());
            remakeAndStepDown(*bareMallory, id, !c.openGroup, c.archive,
                              c.openGroup ? QString() : me, account("alice"));
            // The room's owner list is the group's owner alone, as the group's was.
            ASSERT_EQ(
                alice->affiliated(id, "owner"),
                std::optional<QStringList>(QStringList{bareMallory->jidOf(account("alice"))}));
            break;
        case Away::ownerAgain:
            ASSERT_TRUE(alice->makeRoom(id, "Group " + id, "", true, c.archive, !c.openGroup));
            if (!c.openGroup) {
                ASSERT_TRUE(alice->affiliate(id, me, "member"));
            }
            break;
    }
    // Whoever sits in the room made at the address (the group's owner, when she made it again).
    const auto strangerSaw = [&] {
        if (bareMallory) return presencesHeard(*bareMallory, id, me);
        if (c.away == Away::ownerAgain) return alice->presencesOf(id, me);
        return mallory ? mallory->presencesOf(id, me) : 0;
    };

    bob = makePeer("bob");
    ChatWire wire(*bob);
    Left heard;
    bob->chat().addDelegate(&heard);
    ASSERT_TRUE(bob->signIn());
    const QString joinTo = groupJid(id) + QLatin1Char('/') + me;

    const bool rejoined = c.away == Away::nothing;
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
    // entered, and left as soon as the room names its owner (before it tells what was said). A
    // room made anew whose owner list is the group's owner alone (made again by her, or by a
    // former member who stepped down) is entered, and left as the server shows the user by an
    // occupant id the group never gave him (before it tells what was said).
    const bool enteredToTell = (c.openGroup && c.away == Away::strangerOpen) ||
                               c.away == Away::ownerAgain || c.away == Away::strangerSteppedDown;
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
    EXPECT_FALSE(receivedWith(*bob, id, "his"));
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

INSTANTIATE_TEST_SUITE_P(
    EveryWayTheAddressGoes, RemadeGroupTest, ::testing::ValuesIn([] {
        std::vector<RemadeCase> cases;
        for (bool open : {false, true}) {
            for (Away away : {Away::nothing, Away::ended, Away::strangerListing, Away::strangerOpen,
                              Away::strangerNotListing, Away::ownerAgain, Away::strangerWithOwner,
                              Away::strangerSteppedDown})
                cases.push_back({away, open});
            // A group without an archive: the same proof.
            for (Away away : {Away::nothing, Away::ownerAgain, Away::strangerSteppedDown})
                cases.push_back({away, open, false});
        }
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

// The group's owner ends it while the user is away, makes it again at its address listing him,
// invites him into it and speaks there. Coming back, the user is told the group ended (the room
// is not the group he was in), and the owner's invitation, sent meanwhile, is checked and joined
// as any other: the group is listed again (the next start too), and what its owner says there is
// shown, named by her account. (She is among his contacts: a stranger who ended a group he
// joined on her invitation has none of hers joined for a while, made again or not.) Strangers'
// invitations into the same address, sent before hers, fill every place set aside for the group's
// invitations (strangers whose checks are spent, so that none of theirs is joined): hers is kept
// all the same.
TEST_F(RemadeGroupTest, AnInvitationFromTheOwnerIntoTheGroupSheMadeAgainIsJoinedAsAnyOther) {
    const QString me = account("bob");
    server->set_contacts(me.toStdString(), {{account("alice").toStdString(), "Alice", ""}});
    auto alice = groupClient("alice");
    const QString id =
        account("alice") + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(makeGroupWith(*alice, id, me));
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(alice->invite(id, me));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), id); }, 20000));
    ASSERT_TRUE(alice->say(id, "before", "the group as it was"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedWith(*bob, id, "before"); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return savedList(me).contains(groupJid(id)); }, 20000));
    bob->quit();

    ASSERT_TRUE(alice->destroy(id));
    ASSERT_TRUE(makeGroupWith(*alice, id, me));
    for (int i = 0; i < im::GroupService::kMaxSetAsidePerGroup; ++i) {
        auto stranger = groupClient(QStringLiteral("stranger%1").arg(i));
        ASSERT_TRUE(stranger->invite(id, me));
        // The server took it before hers.
        ASSERT_TRUE(stranger->handled());
    }
    ASSERT_TRUE(alice->invite(id, me));
    ASSERT_TRUE(alice->say(id, "meanwhile", "the group made again"));

    // The strangers have no check left (they spent them on earlier floods): only her invitation
    // can bring the group back.
    ImServiceOptions noStrangers = options(0);
    noStrangers.invitationLimits.strangerChecks = 0;
    bob = makePeer("bob", noStrangers);
    Left heard;
    bob->chat().addDelegate(&heard);
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.left.empty(); }, 20000));
    EXPECT_EQ(heard.left,
              (std::vector<std::pair<QString, int>>{{id, int(ImGroupLeaveReason::destroyed)}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), id); }, 20000))
        << "the owner's invitation was dropped";
    ASSERT_TRUE(alice->say(id, "after", "welcome back"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedWith(*bob, id, "after"); }, 20000));
    for (const ImMessagePtr& m : bob->events.received) {
        if (m->conversationChatter == id && m->messageId == QStringLiteral("after")) {
            EXPECT_EQ(m->groupSenderName.toStdString(), account("alice").toStdString());
        }
    }
    EXPECT_TRUE(storedWith(*bob, id, "before"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return savedList(me).contains(groupJid(id)); }, 20000));
    bob->chat().removeDelegate(&heard);
    bob->quit();

    // The next start has the group, and what its owner says arrives.
    bob = makePeer("bob");
    ChatWire wire(*bob);
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wire.writtenWith(groupJid(id) + QLatin1Char('/') + me) == 1; }, 20000));
    ASSERT_TRUE(alice->say(id, "later", "good morning"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedWith(*bob, id, "later"); }, 20000));
    EXPECT_TRUE(listed(bob->chat(), id));
}
