// Groups of the chat service on prosody's group service: the four styles read back, the member
// limit, members added, removed, banned and let back as a second account sees it, renames,
// leaving and destroying, and the per-account flags.
#include <QXmppPresence.h>

#include <QRegularExpression>
#include <QSslCertificate>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "im/group_service.h"
#include "sm_answer_relay.h"
#include "test_tls.h"

using namespace kx::app;
using namespace kx::test;

namespace {

struct GroupEvents : ImChatManagerDelegate {
    std::vector<std::vector<std::shared_ptr<ImGroup>>> lists;
    std::vector<std::pair<QString, int>> left;
    std::vector<std::shared_ptr<ImGroup>> updated;

    void didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>& list,
                            const std::optional<ImError>& e) override {
        if (!e) lists.push_back(list);
    }
    void groupDidLeave(const std::shared_ptr<ImGroup>& g, int reason,
                       const std::optional<ImError>&) override {
        left.emplace_back(g->groupId, reason);
    }
    void groupDidUpdateInfo(const std::shared_ptr<ImGroup>& g,
                            const std::optional<ImError>&) override {
        updated.push_back(g);
    }
};

struct GroupAnswer {
    bool done = false;
    std::shared_ptr<ImGroup> group;
    std::optional<ImError> error;
    ImGroupCompletion completion() {
        return [this](const std::shared_ptr<ImGroup>& g, const std::optional<ImError>& e) {
            done = true;
            group = g;
            error = e;
        };
    }
    bool wait() {
        return QTest::qWaitFor([&] { return done; }, 20000);
    }
    bool wait(std::chrono::milliseconds bound) {
        return QTest::qWaitFor([&] { return done; }, waitMs(bound));
    }
};

bool hasGroup(ImChatManager& chat, const QString& id) {
    for (const auto& g : chat.groupList())
        if (g->groupId == id) return true;
    return false;
}

// True once the member has joined a group it was invited to. The group is listed from the
// invitation on, before the member is in the room (and only a member in the room hears it
// renamed, destroyed or hears itself removed); the join is followed by a read of the group's
// particulars, which names the owner.
bool joinedAfterInvitation(ImChatManager& chat, const QString& id) {
    for (const auto& g : chat.groupList())
        if (g->groupId == id) return !g->owner.isEmpty();
    return false;
}

class ChatGroupsTest : public ChatTest {
protected:
    struct Member {
        std::unique_ptr<ChatPeer> peer;
        GroupEvents events;
        ~Member() {
            if (peer && peer->service) peer->chat().removeDelegate(&events);
        }
        ImChatManager& chat() { return peer->chat(); }
    };

    std::unique_ptr<Member> signedIn(const QString& user) {
        auto m = std::make_unique<Member>();
        m->peer = makePeer(user);
        m->chat().addDelegate(&m->events);
        EXPECT_TRUE(m->peer->signIn());
        return m;
    }

    // Requests answered one after another, each within the service's limit on a request.
    std::chrono::milliseconds requestsInTurn(std::size_t requests) const {
        return requestBound(options(0)) * requests;
    }
    // A group's making: its room joined, its configuration read and written, its members named
    // a few at a time, and its particulars read (what it is, its owner, its members).
    std::chrono::milliseconds makingBound(std::size_t members) const {
        constexpr std::size_t kAtOnce = im::GroupService::kAffiliationsAtOnce;
        return requestsInTurn(1 + 2 + (members + kAtOnce - 1) / kAtOnce + 3);
    }

    std::shared_ptr<ImGroup> create(ImChatManager& chat, const QString& subject,
                                    const QStringList& invitees,
                                    ImGroupStyle style = ImGroupStyle::privateOnlyOwnerInvite) {
        ImGroupStyleSetting setting;
        setting.groupStyle = style;
        setting.groupMaxUsersCount = 200;
        GroupAnswer a;
        chat.createGroup(subject, "about " + subject, invitees, "welcome to " + subject, setting,
                         a.completion());
        EXPECT_TRUE(a.wait(makingBound(std::size_t(invitees.size()))));
        EXPECT_FALSE(a.error) << (a.error ? a.error->description.toStdString() : "");
        return a.group;
    }

    std::shared_ptr<ImGroup> info(ImChatManager& chat, const QString& id,
                                  std::optional<ImError>* error = nullptr) {
        GroupAnswer a;
        chat.fetchGroupInfo(id, true, a.completion());
        EXPECT_TRUE(a.wait());
        if (error) *error = a.error;
        return a.group;
    }

    QStringList bans(ImChatManager& chat, const QString& id,
                     std::optional<ImError>* error = nullptr) {
        bool done = false;
        QStringList names;
        chat.fetchGroupBans(id, [&](const QStringList& n, const std::optional<ImError>& e) {
            done = true;
            names = n;
            if (error) *error = e;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        return names;
    }
};

struct StyleCase {
    const char* name;
    ImGroupStyle style;
    bool isPublic;
};

class ChatGroupStyleTest : public ChatGroupsTest,
                           public ::testing::WithParamInterface<StyleCase> {};

}  // namespace

TEST_P(ChatGroupStyleTest, CreatedGroupReadsBackItsStyleSubjectAndMembers) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const auto group = create(alice->chat(), "Night shift", {account("bob")}, GetParam().style);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->groupSubject, "Night shift");
    EXPECT_EQ(group->groupDescription, "about Night shift");
    EXPECT_EQ(group->groupSetting.groupStyle, GetParam().style);
    EXPECT_EQ(group->isPublic, GetParam().isPublic);
    EXPECT_EQ(group->owner, account("alice"));
    EXPECT_EQ(group->occupants, QStringList({account("alice"), account("bob")}));
    EXPECT_EQ(group->groupOccupantsCount, 2);
    EXPECT_TRUE(hasGroup(alice->chat(), group->groupId));

    // The invitation reaches bob: the group joins his list and the list event is raised.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasGroup(bob->chat(), group->groupId); }, 10000));
    EXPECT_FALSE(bob->events.lists.empty());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return joinedAfterInvitation(bob->chat(), group->groupId); }, 10000));
    std::optional<ImError> error;
    const auto seen = info(bob->chat(), group->groupId, &error);
    ASSERT_FALSE(error) << error->description.toStdString();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->groupSetting.groupStyle, GetParam().style);
    EXPECT_EQ(seen->owner, account("alice"));
    // An open group shows a plain member no member list: the owner and those present stand
    // for it (both are present here).
    EXPECT_EQ(seen->occupants, QStringList({account("alice"), account("bob")}));
}

INSTANTIATE_TEST_SUITE_P(
    Styles, ChatGroupStyleTest,
    ::testing::Values(StyleCase{"privateOwnerInvites", ImGroupStyle::privateOnlyOwnerInvite, false},
                      StyleCase{"privateMembersInvite", ImGroupStyle::privateMemberCanInvite,
                                false},
                      StyleCase{"publicNeedsApproval", ImGroupStyle::publicJoinNeedApproval, true},
                      StyleCase{"publicOpen", ImGroupStyle::publicOpenJoin, true}),
    [](const ::testing::TestParamInfo<StyleCase>& p) { return std::string(p.param.name); });

// The rooms the group service keeps on disk whose names begin with the account's (group ids
// name their owner first).
int roomsOnDiskOf(const kx::sim::prosody_server_t& server, const QString& owner) {
    const QDir rooms(QString::fromStdString(server.folder()) +
                     QStringLiteral("/data/conference%2estore%2ekxinspect/config"));
    return int(rooms.entryList({owner.toLower() + QStringLiteral("%2e*")}, QDir::Files).size());
}

// A group whose making fails after its room was made (a member the server refuses) takes its
// room away again: the account keeps no empty room on the server.
TEST_F(ChatGroupsTest, AFailedMakingLeavesNoRoomOnTheServer) {
    auto alice = signedIn("alice");
    ASSERT_TRUE(create(alice->chat(), "Kept", {}));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return roomsOnDiskOf(*server, account("alice")) == 1; }, 10000));
    ImGroupStyleSetting setting;
    setting.groupMaxUsersCount = 200;
    GroupAnswer broken;
    alice->chat().createGroup("Broken", "", {QStringLiteral("not@a-name")}, "", setting,
                              broken.completion());
    ASSERT_TRUE(broken.wait());
    ASSERT_TRUE(broken.error);
    EXPECT_FALSE(broken.group);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return roomsOnDiskOf(*server, account("alice")) == 1; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(roomsOnDiskOf(*server, account("alice")), 1);
    EXPECT_EQ(alice->chat().groupList().size(), 1u);
}

TEST_F(ChatGroupsTest, AtMostTheLimitOfMembersWithTheOwner) {
    auto alice = signedIn("alice");
    QStringList people;
    for (int i = 0; i < 200; ++i) people << QStringLiteral("person%1").arg(i);

    ImGroupStyleSetting setting;
    GroupAnswer tooMany;
    alice->chat().createGroup("Big", "", people, "", setting, tooMany.completion());
    ASSERT_TRUE(tooMany.wait());
    ASSERT_TRUE(tooMany.error);
    EXPECT_EQ(tooMany.error->code, ImErrorCode::invalidArgument);
    EXPECT_FALSE(tooMany.group);

    people.removeLast();
    const auto group = create(alice->chat(), "Big", people);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->groupOccupantsCount, 200);
    EXPECT_EQ(group->groupDescription, "about Big");

    // Full: one more is refused.
    GroupAnswer more;
    alice->chat().addOccupants({account("bob")}, group->groupId, "hi", more.completion());
    // The group's particulars are read first (three requests) to count its members.
    ASSERT_TRUE(more.wait(requestsInTurn(3)));
    ASSERT_TRUE(more.error);
    EXPECT_EQ(more.error->code, ImErrorCode::invalidArgument);
}

// The ids of the member changes (muc#admin sets) in the app's text, and of the answers to them
// in the server's.
QStringList memberChangeIds(const QByteArray& appText) {
    static const QRegularExpression set(QStringLiteral(
        "<iq\\b[^>]*\\btype=['\"]set['\"][^>]*>\\s*<query\\b[^>]*protocol/muc#admin['\"]"));
    static const QRegularExpression id(QStringLiteral("\\bid=['\"]([^'\"]+)['\"]"));
    QStringList ids;
    for (auto it = set.globalMatch(QString::fromUtf8(appText)); it.hasNext();)
        ids << id.match(it.next().captured(0)).captured(1);
    return ids;
}
int answeredIn(const QByteArray& serverText, const QStringList& ids) {
    const QString text = QString::fromUtf8(serverText);
    return int(std::count_if(ids.begin(), ids.end(), [&](const QString& id) {
        return text.contains(QRegularExpression(
            QStringLiteral("<iq\\b[^>]*\\bid=['\"]%1['\"]").arg(QRegularExpression::escape(id))));
    }));
}

// The members of a group of dozens are named a few at a time, one more as one is answered (the
// server answers them in turn: all of them at once would have the last wait for every one ahead
// of it within its own time limit), and the group is made with every one of them. Between the app
// and the server a stand-in that sees both streams in the clear counts the requests unanswered.
TEST_F(ChatGroupsTest, MembersAreNamedAFewAtATime) {
    test_ca_t ca{"relay authority"};
    const pem_pair_t pair = ca.issue(kChatDomain.toStdString());
    SmAnswerRelay relay(server->port(), pair.cert, pair.key);
    ASSERT_TRUE(relay.isListening());
    ImServiceOptions o = options(relay.serverPort());
    o.trustedCertificates << QSslCertificate(QByteArray::fromStdString(ca.pem().cert));
    Member alice;
    alice.peer = makePeer(QStringLiteral("alice"), o);
    alice.chat().addDelegate(&alice.events);
    ASSERT_TRUE(alice.peer->signIn());
    QByteArray appText, serverText;
    int mostUnanswered = 0;
    struct Unhook {
        SmAnswerRelay& relay;
        ~Unhook() {
            relay.rewrite = nullptr;
            relay.watchApp = nullptr;
        }
    } unhook{relay};
    relay.rewrite = [&](const QByteArray& text) {
        serverText += text;
        return text;
    };
    relay.watchApp = [&](const QByteArray& text) {
        appText += text;
        const QStringList ids = memberChangeIds(appText);
        mostUnanswered = std::max(mostUnanswered, int(ids.size()) - answeredIn(serverText, ids));
    };
    QStringList people;
    for (int i = 0; i < 60; ++i) people << QStringLiteral("person%1").arg(i);
    const auto group = create(alice.chat(), "Dozens", people);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->groupOccupantsCount, 61);
    EXPECT_EQ(memberChangeIds(appText).size(), 60);
    EXPECT_GT(mostUnanswered, 0);
    EXPECT_LE(mostUnanswered, im::GroupService::kAffiliationsAtOnce);
}

TEST_F(ChatGroupsTest, AddRemoveBanAndUnbanAsTheOthersSeeIt) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    const auto group = create(alice->chat(), "Stores north", {account("bob")});
    ASSERT_TRUE(group);
    const QString id = group->groupId;
    ASSERT_TRUE(QTest::qWaitFor([&] { return joinedAfterInvitation(bob->chat(), id); }, 10000));

    GroupAnswer add;
    alice->chat().addOccupants({account("carol"), account("bob")}, id, "join us", add.completion());
    ASSERT_TRUE(add.wait());
    ASSERT_FALSE(add.error);
    EXPECT_EQ(add.group->occupants,
              QStringList({account("alice"), account("bob"), account("carol")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joinedAfterInvitation(carol->chat(), id); }, 10000));

    // Only the owner changes members.
    GroupAnswer refused;
    bob->chat().removeOccupants({account("carol")}, id, refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_TRUE(refused.error);

    GroupAnswer remove;
    alice->chat().removeOccupants({account("carol")}, id, remove.completion());
    ASSERT_TRUE(remove.wait());
    ASSERT_FALSE(remove.error);
    EXPECT_EQ(remove.group->occupants, QStringList({account("alice"), account("bob")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !carol->events.left.empty(); }, 10000));
    EXPECT_EQ(carol->events.left[0], std::make_pair(id, int(ImGroupLeaveReason::removed)));
    EXPECT_FALSE(hasGroup(carol->chat(), id));

    GroupAnswer ban;
    alice->chat().blockOccupants({account("bob")}, id, ban.completion());
    ASSERT_TRUE(ban.wait());
    ASSERT_FALSE(ban.error);
    EXPECT_EQ(ban.group->occupants, QStringList({account("alice")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.left.empty(); }, 10000));
    EXPECT_EQ(bob->events.left[0], std::make_pair(id, int(ImGroupLeaveReason::removed)));
    EXPECT_EQ(bans(alice->chat(), id), QStringList({account("bob")}));
    // Bans are the owner's to see.
    std::optional<ImError> notOwner;
    bans(carol->chat(), id, &notOwner);
    EXPECT_TRUE(notOwner);

    GroupAnswer unban;
    alice->chat().unblockOccupants({account("bob")}, id, unban.completion());
    ASSERT_TRUE(unban.wait());
    ASSERT_FALSE(unban.error);
    EXPECT_TRUE(bans(alice->chat(), id).isEmpty());
    EXPECT_EQ(unban.group->occupants, QStringList({account("alice")}));
}

TEST_F(ChatGroupsTest, RenameReachesMembersAndAnEmptySubjectShowsTheId) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const auto group = create(alice->chat(), "Old name", {account("bob")});
    ASSERT_TRUE(group);
    const QString id = group->groupId;
    ASSERT_TRUE(QTest::qWaitFor([&] { return joinedAfterInvitation(bob->chat(), id); }, 10000));
    bob->events.updated.clear();

    GroupAnswer rename;
    alice->chat().changeGroupSubject("New name", id, rename.completion());
    ASSERT_TRUE(rename.wait());
    ASSERT_FALSE(rename.error);
    EXPECT_EQ(rename.group->groupSubject, "New name");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !bob->events.updated.empty() &&
                   bob->events.updated.back()->groupSubject == "New name";
        },
        10000));

    // Only the owner renames.
    GroupAnswer refused;
    bob->chat().changeGroupSubject("Mine", id, refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_TRUE(refused.error);

    GroupAnswer empty;
    alice->chat().changeGroupSubject("", id, empty.completion());
    ASSERT_TRUE(empty.wait());
    ASSERT_FALSE(empty.error);
    EXPECT_EQ(empty.group->groupSubject, id);
}

TEST_F(ChatGroupsTest, DestroyedAndLeftGroupsAreGoneAlsoAfterTheNextSignIn) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    const auto kept = create(alice->chat(), "Kept", {account("bob"), account("carol")});
    const auto ended = create(alice->chat(), "Ended", {account("bob")});
    ASSERT_TRUE(kept && ended);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return joinedAfterInvitation(bob->chat(), kept->groupId) &&
                   joinedAfterInvitation(bob->chat(), ended->groupId);
        },
        10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joinedAfterInvitation(carol->chat(), kept->groupId); },
                                10000));

    // A member may not destroy.
    GroupAnswer refused;
    bob->chat().destroyGroup(ended->groupId, refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_TRUE(refused.error);

    GroupAnswer destroy;
    alice->chat().destroyGroup(ended->groupId, destroy.completion());
    ASSERT_TRUE(destroy.wait());
    ASSERT_FALSE(destroy.error);
    EXPECT_FALSE(hasGroup(alice->chat(), ended->groupId));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.left.empty(); }, 10000));
    EXPECT_EQ(bob->events.left[0],
              std::make_pair(ended->groupId, int(ImGroupLeaveReason::destroyed)));
    EXPECT_FALSE(hasGroup(bob->chat(), ended->groupId));

    GroupAnswer leave;
    carol->chat().leaveGroup(kept->groupId, leave.completion());
    ASSERT_TRUE(leave.wait());
    ASSERT_FALSE(leave.error);
    EXPECT_FALSE(hasGroup(carol->chat(), kept->groupId));

    // After signing in again: bob keeps only the live group, carol has none.
    bob.reset();
    carol.reset();
    bob = signedIn("bob");
    carol = signedIn("carol");
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasGroup(bob->chat(), kept->groupId); }, 10000));
    EXPECT_FALSE(hasGroup(bob->chat(), ended->groupId));
    // Carol's list once her stored groups were read (a list event follows every read).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !carol->events.lists.empty(); }, 10000));
    EXPECT_TRUE(carol->events.lists.back().empty());
    EXPECT_TRUE(carol->chat().groupList().empty());
    bool fetched = false;
    std::vector<std::shared_ptr<ImGroup>> list;
    bob->chat().fetchMyGroups([&](const auto& l, const auto&) {
        fetched = true;
        list = l;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched; }, 10000));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->groupSubject, "Kept");
}

TEST_F(ChatGroupsTest, PushAndBlockFlagsAreKeptForTheAccount) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const auto quiet = create(alice->chat(), "Quiet", {account("bob")});
    const auto blocked = create(alice->chat(), "Blocked", {account("bob")});
    ASSERT_TRUE(quiet && blocked);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return joinedAfterInvitation(bob->chat(), quiet->groupId) &&
                   joinedAfterInvitation(bob->chat(), blocked->groupId);
        },
        10000));

    bool ignoredDone = false;
    std::optional<ImError> ignoreError;
    bob->chat().ignoreGroupPush(quiet->groupId, true,
                                [&](const auto&, const std::optional<ImError>& e) {
                                    ignoredDone = true;
                                    ignoreError = e;
                                });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ignoredDone; }, 10000));
    ASSERT_FALSE(ignoreError);
    GroupAnswer block;
    bob->chat().blockGroup(blocked->groupId, block.completion());
    ASSERT_TRUE(block.wait());
    ASSERT_FALSE(block.error);
    EXPECT_TRUE(block.group->isBlocked);

    bob.reset();
    bob = signedIn("bob");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->chat().groupList().size() == 2; }, 10000));
    EXPECT_EQ(bob->chat().ignoredGroupIds(), QStringList({quiet->groupId}));
    for (const auto& g : bob->chat().groupList()) {
        EXPECT_EQ(g->isPushNotificationEnabled, g->groupId != quiet->groupId);
        EXPECT_EQ(g->isBlocked, g->groupId == blocked->groupId);
    }
    // The blocked group was not joined: its owner sees bob present only in the other one.
    QTest::qWait(300);
    auto seen = info(alice->chat(), blocked->groupId);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->occupants, QStringList({account("alice"), account("bob")}));  // still a member

    GroupAnswer unblock;
    bob->chat().unblockGroup(blocked->groupId, unblock.completion());
    ASSERT_TRUE(unblock.wait());
    ASSERT_FALSE(unblock.error);
    EXPECT_FALSE(unblock.group->isBlocked);
}

TEST_F(ChatGroupsTest, SignedOutCallsAnswerLaterWithAnError) {
    auto peer = makePeer("alice");
    GroupAnswer a;
    peer->chat().fetchGroupInfo("nothing", true, a.completion());
    EXPECT_FALSE(a.done);
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code, ImErrorCode::notLoggedIn);
}

TEST_F(ChatGroupsTest, GroupMessagesReachMembersAlsoThoseSignedOutWhenSent) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const auto group = create(alice->chat(), "Shift", {account("bob")});
    ASSERT_TRUE(group);
    const QString id = group->groupId;
    // Joined: the bookmark bob keeps of the group was stored before he signs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return joinedAfterInvitation(bob->chat(), id); }, 10000));
    bob.reset();

    auto m = textMessage(id, "count the tills");
    m->messageType = ImMessageType::groupChat;
    const ImMessagePtr sent = alice->chat().sendMessage(m, nullptr);
    EXPECT_EQ(sent->conversationChatter, id);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sent->deliveryState == ImMessageDeliveryState::delivered; }, 10000));

    bob = signedIn("bob");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->peer->events.received.empty(); }, 10000));
    const ImMessagePtr got = bob->peer->events.received.front();
    EXPECT_EQ(got->messageId, sent->messageId);
    EXPECT_EQ(got->messageType, ImMessageType::groupChat);
    EXPECT_EQ(got->conversationChatter, id);
    EXPECT_EQ(got->from, account("alice"));
    ASSERT_EQ(got->bodyType(), ImMessageBodyType::text);
    EXPECT_EQ(got->firstBody()->text, "count the tills");
    // Stored once under the group, also when the group gives its history again.
    bob.reset();
    bob = signedIn("bob");
    QTest::qWait(500);
    EXPECT_EQ(stored(*bob->peer, id).size(), 1u);
    EXPECT_TRUE(bob->peer->events.received.empty());
}

// What the group told the session a killed run left (here: bob made an admin, which the room
// tells bob's own occupant) comes again as the next run resumes that session: it is no answer to
// a join of the new run, which enters the group itself and reads what was said meanwhile.
TEST_F(ChatGroupsTest, TheGroupsWordToAKilledRunsSessionIsNoJoinOfTheNextRun) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const auto group = create(alice->chat(), "Shift", {account("bob")});
    ASSERT_TRUE(group);
    const QString id = group->groupId;
    ASSERT_TRUE(QTest::qWaitFor([&] { return joinedAfterInvitation(bob->chat(), id); }, 10000));
    bob.reset();  // killed: the server keeps his session, in the group

    const QString domain = QString::fromStdString(server->domain());
    BareXmppAccount a(server->port(), domain, account("alice"), QStringLiteral("desk"));
    a.trusted = QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
    BareXmppPeer owner(a);
    ASSERT_TRUE(owner.waitConnected());
    const QString room = id + QStringLiteral("@conference.") + domain;
    ASSERT_TRUE(owner.sendRaw(
        QStringLiteral("<iq type='set' id='admin-1' to='%1'><query "
                       "xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='admin' "
                       "jid='%2'/></query></iq>")
            .arg(room, owner.jidOf(account("bob")))
            .toUtf8()));
    ASSERT_TRUE(owner.waitHandled());
    auto m = textMessage(id, "count the tills");
    m->messageType = ImMessageType::groupChat;
    const ImMessagePtr sent = alice->chat().sendMessage(m, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sent->deliveryState == ImMessageDeliveryState::delivered; }, 10000));

    bob = signedIn("bob");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->peer->events.received.empty(); }, 10000));
    EXPECT_EQ(bob->peer->events.received.front()->messageId, sent->messageId);
    EXPECT_EQ(stored(*bob->peer, id).size(), 1u);
}

TEST_F(ChatGroupsTest, AMemberWritingUnderAnotherMembersFreeNicknameIsNamedByItsOwnAccount) {
    auto alice = signedIn("alice");
    const auto group = create(alice->chat(), "Names", {account("bob"), account("carol")});
    ASSERT_TRUE(group);
    const QString room =
        group->groupId + QStringLiteral("@conference.") + QString::fromStdString(server->domain());
    // Carol, a member, takes bob's nickname while bob is away (with a client of her own).
    BareXmppAccount a(server->port(), QString::fromStdString(server->domain()), account("carol"),
                      QStringLiteral("peer"));
    a.trusted = QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
    BareXmppPeer carol(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return carol.connected(); }, 10000));
    QXmppPresence join;
    join.setTo(room + QLatin1Char('/') + account("bob"));
    join.setMucSupported(true);
    ASSERT_TRUE(carol.send(join));
    // The room's subject ends the join.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !carol.received().empty(); }, 10000));
    QXmppMessage m(QString(), room, QStringLiteral("this is bob speaking"));
    m.setType(QXmppMessage::GroupChat);
    m.setId(QStringLiteral("impostor-1"));
    ASSERT_TRUE(carol.send(m));
    const auto& received = alice->peer->events.received;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 10000));
    const ImMessagePtr got = received.front();
    EXPECT_EQ(got->messageId, "impostor-1");
    EXPECT_EQ(got->from, account("carol"));
    EXPECT_EQ(got->groupSenderName, account("carol"));
    EXPECT_FALSE(got->isOutgoing);
    ASSERT_EQ(stored(*alice->peer, group->groupId).size(), 1u);
    EXPECT_EQ(stored(*alice->peer, group->groupId).front()->from, account("carol"));
}
