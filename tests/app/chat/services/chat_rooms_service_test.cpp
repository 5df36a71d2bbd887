// Chat rooms and public groups on prosody between accounts: the room list, a room's information,
// joining (twice, and a room that does not exist), occupants coming and going, an account
// removed from a room versus a room destroyed; messages of a room between its occupants; public
// groups paged by cursor, searched, joined when open and applied to when the owner must approve,
// the owner accepting or refusing.
#include "chat_fixture.h"
#include "room_admin.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Keeps what one account is told about rooms and groups, as plain values in order of arrival. Ids
// are copied out of the room objects, so a later change to a room does not alter what was
// recorded.
struct RoomEvents : ImChatManagerDelegate {
    std::vector<std::pair<QString, QString>> joined;  // room, name
    std::vector<std::pair<QString, QString>> left;
    // Room and reason: the tests expect 1 for an account removed from a room and 2 for a room
    // destroyed. Leaving by one's own choice adds nothing.
    std::vector<std::pair<QString, int>> kicked;
    std::vector<QStringList> applications;  // group, subject, applicant, message
    std::vector<QStringList> refusals;      // group, subject, owner, reason
    std::vector<QStringList> invitations;   // group, inviter, message

    void chatroomOccupantDidJoin(const std::shared_ptr<ImChatroom>& r, const QString& n) override {
        joined.emplace_back(r->chatroomId, n);
    }
    void chatroomOccupantDidLeave(const std::shared_ptr<ImChatroom>& r, const QString& n) override {
        left.emplace_back(r->chatroomId, n);
    }
    void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& r, int reason) override {
        kicked.emplace_back(r->chatroomId, reason);
    }
    void didReceiveJoinGroupApplication(const QString& g, const QString& s, const QString& a,
                                        const QString& m) override {
        applications.push_back({g, s, a, m});
    }
    void didReceiveRejectedApplication(const QString& g, const QString& s, const QString& o,
                                       const QString& r) override {
        refusals.push_back({g, s, o, r});
    }
    void didReceiveGroupInvitation(const QString& g, const QString& i, const QString& m) override {
        invitations.push_back({g, i, m});
    }
};

// One answer of a call, waited for.
template <typename... Values>
struct Answer {
    // Turns true when the completion runs. Assigning `{}` to an `Answer` clears it, which is
    // needed before one is used for a second call, or `wait` would return at once with the old
    // values.
    bool done = false;
    // The signatures pass references, which need not outlive the callback; `decay_t` makes the
    // tuple hold copies that can be read after the wait.
    std::tuple<std::decay_t<Values>...> values;
    // The callback holds the address of this `Answer`, so the object has to stay where it is until
    // the answer comes. Assigning to it keeps the address; moving it elsewhere would not.
    std::function<void(Values...)> completion() {
        return [this](Values... v) {
            done = true;
            values = std::make_tuple(v...);
        };
    }
    // Runs the event loop until the answer is in, up to 20 seconds, and is false when none came.
    // Callers check it before reading the values.
    bool wait() {
        return QTest::qWaitFor([&] { return done; }, 20000);
    }
    // Picks a value by its place in the completion's signature: for a room, group or page answer 0
    // is the result and 1 the error, while in a `DoneAnswer` the error itself is 0.
    template <size_t I>
    const auto& get() const {
        return std::get<I>(values);
    }
};
using RoomAnswer = Answer<const std::shared_ptr<ImChatroom>&, const std::optional<ImError>&>;
using GroupAnswer = Answer<const std::shared_ptr<ImGroup>&, const std::optional<ImError>&>;
using DoneAnswer = Answer<const std::optional<ImError>&>;
using PageAnswer =
    Answer<const ImCursorResult<std::shared_ptr<ImGroup>>&, const std::optional<ImError>&>;

// Compares ids, not subjects. The list is kept in a local so that both iterators belong to the
// same one.
bool hasGroupNamed(ImChatManager& chat, const QString& id) {
    const auto list = chat.groupList();
    return std::any_of(list.begin(), list.end(), [&](const auto& g) { return g->groupId == id; });
}

// Adds to the chat fixture accounts that record room events, and waiting forms of joining a room
// and creating a group. The tests mix such accounts with a `RoomAdmin`, which makes, empties and
// destroys chat rooms from outside the app.
class ChatRoomsServiceTest : public ChatTest {
protected:
    // Holds a client together with its recorder. As `events` is destroyed before `peer`, the
    // destructor takes it off the manager first, while both still exist.
    struct Member {
        std::unique_ptr<ChatPeer> peer;
        RoomEvents events;
        ~Member() {
            if (peer && peer->service) peer->chat().removeDelegate(&events);
        }
        ImChatManager& chat() { return peer->chat(); }
    };

    std::unique_ptr<Member> signedIn(const QString& user) {
        auto m = std::make_unique<Member>();
        m->peer = makePeer(user);
        // Comes before the sign-in so that an invitation or application delivered during it is not
        // missed.
        m->chat().addDelegate(&m->events);
        EXPECT_TRUE(m->peer->signIn());
        return m;
    }

    // Joins and waits. A refused join is a normal result here, told through `error`; only a
    // missing answer fails the test.
    std::shared_ptr<ImChatroom> join(ImChatManager& chat, const QString& id,
                                     std::optional<ImError>* error = nullptr) {
        RoomAnswer a;
        chat.joinChatroom(id, a.completion());
        EXPECT_TRUE(a.wait());
        // Overwritten on success too, with an empty value, so a test can pass the same variable to
        // one join after another without clearing it.
        if (error) *error = a.get<1>();
        return a.get<0>();
    }

    // Creates a group with nobody invited and a limit of 200, and expects success. The description
    // is made from the subject: "Open 1" gets "about Open 1".
    std::shared_ptr<ImGroup> createGroup(ImChatManager& chat, const QString& subject,
                                         ImGroupStyle style) {
        ImGroupStyleSetting setting;
        setting.groupStyle = style;
        setting.groupMaxUsersCount = 200;
        GroupAnswer a;
        chat.createGroup(subject, "about " + subject, {}, QString(), setting, a.completion());
        EXPECT_TRUE(a.wait());
        EXPECT_FALSE(a.get<1>());
        return a.get<0>();
    }
};

}  // namespace

// Checks listing, description and joining against a server holding exactly two rooms. The counts
// hold only because the server is the test's own, so everything that connects comes after
// `startOwnServer`.
TEST_F(ChatRoomsServiceTest, RoomsAreListedDescribedAndJoinedOnlyWhenTheyExist) {
    // The list holds every room of the server: none of another case may be in it.
    startOwnServer();
    RoomAdmin admin(server->port(), "store.kxinspect", account("carol"));
    ASSERT_TRUE(admin.connected());
    ASSERT_TRUE(admin.makeRoom("lobby", "Lobby", "Where shifts meet"));
    // Has no name, to show that such a room is listed as well.
    ASSERT_TRUE(admin.makeRoom("annex", "", "No name"));
    auto alice = signedIn("alice");

    Answer<const ImCursorResult<std::shared_ptr<ImChatroom>>&, const std::optional<ImError>&> list;
    alice->chat().fetchChatrooms(list.completion());
    ASSERT_TRUE(list.wait());
    ASSERT_FALSE(list.get<1>());
    ASSERT_EQ(list.get<0>().list.size(), 2u);
    // "annex" comes first although it was made second, so the list does not follow the order of
    // making.
    EXPECT_EQ(list.get<0>().list[0]->chatroomId, "annex");
    EXPECT_EQ(list.get<0>().list[1]->chatroomId, "lobby");
    EXPECT_EQ(list.get<0>().list[1]->chatroomSubject, "Lobby");
    // An empty cursor says that nothing follows: both rooms fitted into one answer.
    EXPECT_TRUE(list.get<0>().cursor.isEmpty());

    RoomAnswer info;
    alice->chat().fetchChatroomInfo("lobby", info.completion());
    ASSERT_TRUE(info.wait());
    ASSERT_FALSE(info.get<1>());
    EXPECT_EQ(info.get<0>()->chatroomSubject, "Lobby");
    EXPECT_EQ(info.get<0>()->chatroomDescription, "Where shifts meet");
    EXPECT_EQ(info.get<0>()->occupantsCount, 1);  // the administrator
    EXPECT_EQ(info.get<0>()->maxOccupantsCount, kChatroomMaxOccupants);

    // A room that does not exist is not made by joining it.
    std::optional<ImError> error;
    join(alice->chat(), "nowhere", &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ImErrorCode::notFound);
    // Clears the earlier answer so that the wait below is for the new one.
    list = {};
    alice->chat().fetchChatrooms(list.completion());
    ASSERT_TRUE(list.wait());
    // Still the two from before: the failed join left no room behind.
    EXPECT_EQ(list.get<0>().list.size(), 2u);

    const auto room = join(alice->chat(), "lobby", &error);
    // The description is read only if the assertion fails, so the empty optional is not
    // dereferenced on success.
    ASSERT_FALSE(error) << error->description.toStdString();
    EXPECT_EQ(room->chatroomSubject, "Lobby");
    // The same room again: it is refused with a code of its own, so a caller can tell this from a
    // room that cannot be entered.
    join(alice->chat(), "lobby", &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ImErrorCode::alreadyInChatroom);
    // Pins the number behind the name, so that renumbering the enum is noticed.
    EXPECT_EQ(int(error->code), 1041);
}

// Takes two accounts through the ways out of a room: leaving, being removed and the room being
// destroyed. Each way is told by a different event or reason, and each decides differently whether
// joining again works.
TEST_F(ChatRoomsServiceTest, OccupantsComeAndGoAndRemovedDiffersFromDestroyed) {
    // Other cases may use the same server, so the room ids are made unique to this one.
    const QString lobby = unique("lobby");
    const QString yard = unique("yard");
    RoomAdmin admin(server->port(), "store.kxinspect", account("carol"));
    ASSERT_TRUE(admin.makeRoom(lobby, "Lobby", ""));
    ASSERT_TRUE(admin.makeRoom(yard, "Yard", ""));
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    std::optional<ImError> error;
    // Alice joins first, since she has to be inside to be told that bob comes.
    join(alice->chat(), lobby, &error);
    ASSERT_FALSE(error);
    join(bob->chat(), lobby, &error);
    ASSERT_FALSE(error);
    // Counts instead of just looking for bob, so being told of him twice would not pass.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count(alice->events.joined.begin(), alice->events.joined.end(),
                              std::make_pair(lobby, QString(account("bob")))) == 1;
        },
        10000));

    Answer<const QStringList&, const std::optional<ImError>&> occupants;
    alice->chat().fetchChatroomOccupants(lobby, occupants.completion());
    ASSERT_TRUE(occupants.wait());
    ASSERT_FALSE(occupants.get<1>());
    // The comparison minds the order, which here is that of entering: the administrator who made
    // the room, then alice, then bob.
    EXPECT_EQ(occupants.get<0>(),
              QStringList({account("carol"), account("alice"), account("bob")}));
    // Not in a room: no occupants to tell.
    occupants = {};
    // The room exists, but alice is not in it, so the answer carries an error rather than an empty
    // list.
    alice->chat().fetchChatroomOccupants(yard, occupants.completion());
    ASSERT_TRUE(occupants.wait());
    EXPECT_TRUE(occupants.get<1>());

    RoomAnswer left;
    bob->chat().leaveChatroom(lobby, left.completion());
    ASSERT_TRUE(left.wait());
    EXPECT_FALSE(left.get<1>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.left.empty(); }, 10000));
    EXPECT_EQ(alice->events.left.front(), std::make_pair(lobby, QString(account("bob"))));
    EXPECT_TRUE(bob->events.kicked.empty());  // leaving is no kick

    // Removed from one room (reason 1); the other room destroyed (reason 2).
    join(bob->chat(), yard, &error);
    ASSERT_FALSE(error);
    ASSERT_TRUE(admin.kick(lobby, account("alice")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.kicked.empty(); }, 10000));
    EXPECT_EQ(alice->events.kicked.front(), std::make_pair(lobby, 1));
    ASSERT_TRUE(admin.destroy(yard));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.kicked.empty(); }, 10000));
    EXPECT_EQ(bob->events.kicked.front(), std::make_pair(yard, 2));
    // Out of the room, joining is possible again (lobby), or answers that it is gone (yard).
    join(alice->chat(), lobby, &error);
    // Being removed does not bar the account from coming back.
    EXPECT_FALSE(error);
    join(bob->chat(), yard, &error);
    ASSERT_TRUE(error);
    // The destroyed room answers like one that was never there, and joining does not make it anew.
    EXPECT_EQ(error->code, ImErrorCode::notFound);
}

// Sends one message into a room and checks it from both ends: the sender sees it delivered, and
// the other occupant gets it under the room's conversation with the sender named.
TEST_F(ChatRoomsServiceTest, RoomMessagesReachTheOtherOccupantsWithTheirSender) {
    const QString lobby = unique("lobby");
    RoomAdmin admin(server->port(), "store.kxinspect", account("carol"));
    ASSERT_TRUE(admin.makeRoom(lobby, "Lobby", ""));
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    std::optional<ImError> error;
    join(alice->chat(), lobby, &error);
    ASSERT_FALSE(error);
    join(bob->chat(), lobby, &error);
    ASSERT_FALSE(error);

    auto text = textMessage(lobby, "shift change at six");
    // The room's id alone does not say what kind of conversation it belongs to, so the type is set
    // before sending.
    text->messageType = ImMessageType::chatRoom;
    alice->chat().sendMessage(text, nullptr);
    // The room echoes it back: delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->peer->events.sent.empty(); }, 10000));
    EXPECT_FALSE(alice->peer->events.sent.front().second);
    // The test still holds the message it sent; its state is updated on that same object.
    EXPECT_EQ(text->deliveryState, ImMessageDeliveryState::delivered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->peer->events.received.empty(); }, 10000));
    const ImMessagePtr got = bob->peer->events.received.front();
    // The id is the same on both sides, which is what lets the sender's copy be recognised below.
    EXPECT_EQ(got->messageId, text->messageId);
    EXPECT_EQ(got->messageType, ImMessageType::chatRoom);
    // The conversation is the room, not the person who wrote; the writer is in `groupSenderName`.
    EXPECT_EQ(got->conversationChatter, lobby);
    EXPECT_EQ(got->groupSenderName, account("alice"));
    EXPECT_EQ(got->firstBody()->text, "shift change at six");
    EXPECT_EQ(bob->chat().conversationFor(lobby, ImConversationType::chatRoom)->conversationType,
              ImConversationType::chatRoom);
    // The sender does not receive its own message as a new one.
    QTest::qWait(200);
    EXPECT_TRUE(
        std::none_of(alice->peer->events.received.begin(), alice->peer->events.received.end(),
                     [&](const ImMessagePtr& m) { return m->messageId == text->messageId; }));
}

// Rooms the server holds from its making, made by its administrator rather than by a client (as
// the main job's server holds them): a public group named after its owner and a chat room, with
// Chinese names, listed, described and joined as those the app and the room administrator make.
TEST_F(ChatRoomsServiceTest, RoomsTheServerWasGivenAreListedAndJoinedLikeOthers) {
    // The lists hold every room of the server: none of another case may be in them.
    startOwnServer();
    const QString owner = account("carol");
    kx::sim::prosody_room_t group;
    // The id is built as the account of the owner, a dot and 32 hex digits.
    group.id = (owner + ".0123456789abcdef0123456789abcdef").toStdString();
    group.name = "门店陈列交流群";
    group.description = "各门店陈列经验交流";
    group.owner = owner.toStdString();
    // The group and the chat room go to separate services of the server, so each shows up in its
    // own list: below, both lists have exactly one entry.
    server->add_room(server->muc_service(), group);
    kx::sim::prosody_room_t room;
    room.id = "storehall";
    room.name = "店长交流室";
    room.description = "店长每日碰头";
    server->add_room(server->chatroom_service(), room);
    // Given again: the same room, its settings kept.
    server->add_room(server->chatroom_service(), room);
    // A service the server does not run is refused, and so is an id with `@`, the character that
    // separates the room from its service in an address. Neither attempt adds a room, as the list
    // sizes below show.
    EXPECT_THROW(server->add_room("elsewhere." + server->domain(), room), std::runtime_error);
    kx::sim::prosody_room_t bad = room;
    bad.id = "a@b";
    EXPECT_THROW(server->add_room(server->chatroom_service(), bad), std::runtime_error);
    auto alice = signedIn("alice");

    PageAnswer groups;
    alice->chat().fetchPublicGroups({}, 10, groups.completion());
    ASSERT_TRUE(groups.wait());
    ASSERT_FALSE(groups.get<1>());
    ASSERT_EQ(groups.get<0>().list.size(), 1u);
    const QString groupId = QString::fromStdString(group.id);
    EXPECT_EQ(groups.get<0>().list[0]->groupId, groupId);
    EXPECT_EQ(groups.get<0>().list[0]->groupSubject, "门店陈列交流群");
    EXPECT_EQ(groups.get<0>().list[0]->owner, owner);
    GroupAnswer found;
    alice->chat().searchPublicGroup(groupId, found.completion());
    ASSERT_TRUE(found.wait());
    ASSERT_FALSE(found.get<1>());
    EXPECT_EQ(found.get<0>()->groupDescription, "各门店陈列经验交流");
    // No style was set on the group above and it reads as open to join, which is why the join that
    // follows succeeds without the owner.
    EXPECT_EQ(found.get<0>()->groupSetting.groupStyle, ImGroupStyle::publicOpenJoin);
    GroupAnswer joined;
    alice->chat().joinPublicGroup(groupId, joined.completion());
    ASSERT_TRUE(joined.wait());
    ASSERT_FALSE(joined.get<1>()) << joined.get<1>()->description.toStdString();
    EXPECT_TRUE(hasGroupNamed(alice->chat(), groupId));

    Answer<const ImCursorResult<std::shared_ptr<ImChatroom>>&, const std::optional<ImError>&> list;
    alice->chat().fetchChatrooms(list.completion());
    ASSERT_TRUE(list.wait());
    ASSERT_FALSE(list.get<1>());
    // One entry, although the room was given twice.
    ASSERT_EQ(list.get<0>().list.size(), 1u);
    EXPECT_EQ(list.get<0>().list[0]->chatroomId, "storehall");
    EXPECT_EQ(list.get<0>().list[0]->chatroomSubject, "店长交流室");
    RoomAnswer info;
    alice->chat().fetchChatroomInfo("storehall", info.completion());
    ASSERT_TRUE(info.wait());
    ASSERT_FALSE(info.get<1>());
    EXPECT_EQ(info.get<0>()->chatroomDescription, "店长每日碰头");
    std::optional<ImError> error;
    join(alice->chat(), "storehall", &error);
    EXPECT_FALSE(error) << error->description.toStdString();
}

// Reads the public groups two at a time, following the cursor, and compares everything seen with
// what was created. A group skipped, repeated or out of order at a page border would show in that
// one comparison.
TEST_F(ChatRoomsServiceTest, PublicGroupsComeInPagesByCursor) {
    // The pages hold every public group of the server: none of another case may be in them.
    startOwnServer();
    auto alice = signedIn("alice");
    QStringList ids;
    for (int i = 0; i < 5; ++i)
        ids << createGroup(alice->chat(), QString("Open %1").arg(i), ImGroupStyle::publicOpenJoin)
                   ->groupId;
    // A private group among the public ones; its id is left out of `ids`, so its appearing in any
    // page fails the comparison.
    createGroup(alice->chat(), "Hidden", ImGroupStyle::privateOnlyOwnerInvite);
    // The groups are expected in order of their ids, not in the order they were created.
    ids.sort();
    auto bob = signedIn("bob");

    QStringList seen;
    // An empty cursor asks for the first page, and an empty one in the answer ends the loop.
    QString cursor;
    int pages = 0;
    do {
        // A new answer for each page, so its wait begins with `done` false.
        PageAnswer page;
        bob->chat().fetchPublicGroups(cursor, 2, page.completion());
        ASSERT_TRUE(page.wait());
        ASSERT_FALSE(page.get<1>());
        EXPECT_LE(page.get<0>().list.size(), 2u);
        for (const auto& g : page.get<0>().list) {
            seen << g->groupId;
            EXPECT_TRUE(g->isPublic);
            EXPECT_EQ(g->owner, account("alice"));
        }
        cursor = page.get<0>().cursor;
        ++pages;
    } while (!cursor.isEmpty() && pages < 10);
    // Five groups in pages of two come as 2, 2 and 1. The limit of 10 in the loop keeps a cursor
    // that does not run out from looping for ever.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen, ids);  // each public group once, by id; the private one never

    // A page of exactly the rest ends with no cursor.
    PageAnswer all;
    // The limit equals the number of groups left, so the end has to be recognised without a
    // further, empty page.
    bob->chat().fetchPublicGroups({}, 5, all.completion());
    ASSERT_TRUE(all.wait());
    EXPECT_EQ(all.get<0>().list.size(), 5u);
    EXPECT_TRUE(all.get<0>().cursor.isEmpty());
}

// Tries one account against groups of different styles: an open one is joined directly, a guarded
// one refuses the join and takes an application instead, which its owner first refuses and then
// accepts.
TEST_F(ChatRoomsServiceTest, SearchJoinAndApplyFollowTheGroupsStyle) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const auto open = createGroup(alice->chat(), "Open door", ImGroupStyle::publicOpenJoin);
    const auto guarded =
        createGroup(alice->chat(), "Ask first", ImGroupStyle::publicJoinNeedApproval);
    const auto secret = createGroup(alice->chat(), "Secret", ImGroupStyle::privateOnlyOwnerInvite);

    GroupAnswer found;
    // A group that needs approval can still be found by its id; its style tells the client to
    // apply rather than join.
    bob->chat().searchPublicGroup(guarded->groupId, found.completion());
    ASSERT_TRUE(found.wait());
    ASSERT_FALSE(found.get<1>());
    EXPECT_EQ(found.get<0>()->groupSubject, "Ask first");
    EXPECT_EQ(found.get<0>()->owner, account("alice"));
    EXPECT_EQ(found.get<0>()->groupSetting.groupStyle, ImGroupStyle::publicJoinNeedApproval);
    GroupAnswer missing;
    // Has the same form as a real group id, so what is tested is a group that is missing and not
    // an id that is wrongly written.
    bob->chat().searchPublicGroup("alice.00000000000000000000000000000000", missing.completion());
    ASSERT_TRUE(missing.wait());
    ASSERT_TRUE(missing.get<1>());
    EXPECT_EQ(missing.get<1>()->code, ImErrorCode::notFound);

    // Open: joined at once, and kept among bob's groups.
    GroupAnswer joined;
    bob->chat().joinPublicGroup(open->groupId, joined.completion());
    ASSERT_TRUE(joined.wait());
    ASSERT_FALSE(joined.get<1>()) << joined.get<1>()->description.toStdString();
    EXPECT_TRUE(hasGroupNamed(bob->chat(), open->groupId));
    // Needs approval (or private): joining is refused.
    GroupAnswer refused;
    bob->chat().joinPublicGroup(guarded->groupId, refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_TRUE(refused.get<1>());
    // The refused join also leaves no trace in bob's own list.
    EXPECT_FALSE(hasGroupNamed(bob->chat(), guarded->groupId));

    // The application reaches the owner; refused, bob hears it; accepted, bob is in.
    DoneAnswer applied;
    // This answer tells just that the application was sent. The owner's decision comes later, as
    // an event.
    bob->chat().applyJoinPublicGroup(guarded->groupId, "Ask first", "", applied.completion());
    ASSERT_TRUE(applied.wait());
    ASSERT_FALSE(applied.get<0>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.applications.empty(); }, 10000));
    // The message was left empty and still takes its place as the fourth field.
    EXPECT_EQ(alice->events.applications.front(),
              QStringList({guarded->groupId, "Ask first", account("bob"), ""}));
    DoneAnswer no;
    alice->chat().rejectApplyJoinGroup(guarded->groupId, "Ask first", account("bob"), "full",
                                       no.completion());
    ASSERT_TRUE(no.wait());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.refusals.empty(); }, 10000));
    // The event names the owner who refused and carries the reason "full" as it was given.
    EXPECT_EQ(bob->events.refusals.front(),
              QStringList({guarded->groupId, "Ask first", account("alice"), "full"}));

    GroupAnswer yes;
    // Bob has not applied again: the owner can accept by group and account even after refusing.
    alice->chat().acceptApplyJoinGroup(guarded->groupId, "Ask first", account("bob"),
                                       yes.completion());
    ASSERT_TRUE(yes.wait());
    ASSERT_FALSE(yes.get<1>());
    // The owner's answer already counts bob as a member, while bob's client learns of it by
    // itself, hence the wait that follows.
    EXPECT_TRUE(yes.get<0>()->members.contains(account("bob")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return hasGroupNamed(bob->chat(), guarded->groupId); }, 10000));

    // An application to a group whose id names no owner cannot be sent.
    DoneAnswer nobody;
    bob->chat().applyJoinPublicGroup("plain-room", "", "hi", nobody.completion());
    ASSERT_TRUE(nobody.wait());
    EXPECT_TRUE(nobody.get<0>());
    (void)secret;
}

// Invites one account into two groups and has it answer each differently, so that both answers can
// be checked against one list of groups.
TEST_F(ChatRoomsServiceTest, InvitationIsAcceptedOrRefusedByTheInvitee) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    ImGroupStyleSetting setting;
    setting.groupStyle = ImGroupStyle::privateMemberCanInvite;
    setting.groupMaxUsersCount = 200;
    GroupAnswer first;
    alice->chat().createGroup("Kept", "", {account("bob")}, "join us", setting, first.completion());
    // Waiting here before creating the second group puts the invitation to "Kept" first in bob's
    // record, which the check on `front` relies on.
    ASSERT_TRUE(first.wait());
    GroupAnswer second;
    alice->chat().createGroup("Declined", "", {account("bob")}, "", setting, second.completion());
    ASSERT_TRUE(second.wait());
    const QString kept = first.get<0>()->groupId;
    const QString declined = second.get<0>()->groupId;
    // The creations being answered does not mean that bob has been told, so his record is waited
    // for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.invitations.size() == 2; }, 10000));
    EXPECT_EQ(bob->events.invitations.front(), QStringList({kept, account("alice"), "join us"}));

    GroupAnswer accepted;
    bob->chat().acceptInvitationFromGroup(kept, accepted.completion());
    ASSERT_TRUE(accepted.wait());
    ASSERT_FALSE(accepted.get<1>());
    EXPECT_TRUE(hasGroupNamed(bob->chat(), kept));

    DoneAnswer refused;
    bob->chat().rejectGroupInvitation(declined, account("alice"), "", refused.completion());
    ASSERT_TRUE(refused.wait());
    // Refusing returns no group, so the error is the first value of this answer, not the second.
    ASSERT_FALSE(refused.get<0>());
    EXPECT_FALSE(hasGroupNamed(bob->chat(), declined));
    // Refusing one invitation leaves the group accepted before in place.
    EXPECT_TRUE(hasGroupNamed(bob->chat(), kept));
}
