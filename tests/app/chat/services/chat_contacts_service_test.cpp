// Friend requests through the roster and profiles in vCards, between accounts on prosody: a
// request with its text, accepted (both follow each other) or refused, the pending flag that
// tells a repeated request, deleting a contact; a profile one account writes and another reads.
#include <QXmppVCardIq.h>

#include "bare_xmpp_peer.h"
#include "chat/apply_list_model.h"
#include "chat/user_profile_manager.h"
#include "chat_fixture.h"
#include "im/profile_service.h"
#include "platform/user_defaults.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Records the friend-request callbacks of one account in the order they come, so that a test can
// poll the lists inside `qWaitFor`. The chat manager is given its address, so it has to be removed
// as a delegate before it goes; `Member` sees to that.
struct ContactEvents : ImChatManagerDelegate {
    // Account that asked and its text. Repeats are kept, which lets the flood test count how often
    // one account was told.
    std::vector<std::pair<QString, QString>> requests;
    QStringList accepted;
    QStringList rejected;
    void didReceiveBuddyRequest(const QString& who, const QString& text) override {
        requests.emplace_back(who, text);
    }
    void didAcceptedByBuddy(const QString& who) override { accepted << who; }
    void didRejectedByBuddy(const QString& who) override { rejected << who; }
};

// Searches the buddy list as it is now and returns a copy, or nothing when the name is not in it.
// The copy does not follow later roster changes, so waits call this again on every poll.
std::optional<ImBuddy> buddyNamed(ImChatManager& chat, const QString& name) {
    for (const auto& b : chat.buddyList())
        if (b.username == name) return b;
    return std::nullopt;
}

// Makes a call with a completion behave like a plain one: `start` gets the completion to hand on,
// and the error it was answered with is returned. An empty result means success, hence the many
// `ASSERT_FALSE(call(...))`.
std::optional<ImError> call(const std::function<void(ImCompletion)>& start) {
    bool done = false;
    std::optional<ImError> error;
    start([&](const std::optional<ImError>& e) {
        done = true;
        error = e;
    });
    // The wait keeps the event loop running, without which no answer from the network could come
    // in. A completion that ran inside `start` has already set `done`, and the wait ends at once.
    // A timeout is reported here, as the empty result alone would read as success.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    return error;
}

class ChatContactsServiceTest : public ChatTest {
protected:
    // One account of a test: its client and what that client reported. Members are destroyed in
    // reverse order, so `events` goes while `peer` still lives; the destructor therefore
    // unregisters it first, or the manager would be left with the address of a dead delegate.
    struct Member {
        std::unique_ptr<ChatPeer> peer;
        ContactEvents events;
        ~Member() {
            // Covers a `Member` whose `peer` was not set, or whose service is gone already: there
            // is then no manager to unregister from.
            if (peer && peer->service) peer->chat().removeDelegate(&events);
        }
        ImChatManager& chat() { return peer->chat(); }
    };
    // Makes the client, registers the recorder and signs in. The `Member` lives on the heap so
    // that the address of `events` stays the same when the pointer is returned. A failed sign-in
    // is an `EXPECT`, because a fatal assertion cannot be used in a function that returns a value.
    std::unique_ptr<Member> signedIn(const QString& user) {
        auto m = std::make_unique<Member>();
        m->peer = makePeer(user);
        // Registered before signing in, so that a request handed over during the sign-in is
        // recorded too.
        m->chat().addDelegate(&m->events);
        EXPECT_TRUE(m->peer->signIn());
        return m;
    }
};

}  // namespace

// Walks one friendship through its whole life, each step building on the roster the one before
// left: alice asks, bob accepts, carol is refused, alice deletes bob. Each step first checks the
// call's own answer, then waits for its effect on the other account, which arrives separately.
TEST_F(ChatContactsServiceTest, FriendRequestAcceptedRefusedAndDeleted) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");

    ASSERT_FALSE(
        call([&](ImCompletion c) { alice->chat().addBuddy(account("bob"), "alice: hi", c); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.requests.empty(); }, 10000));
    EXPECT_EQ(bob->events.requests.front(),
              std::make_pair(QString(account("alice")), QString("alice: hi")));
    // The request waits: alice's roster tells a repeated request by its pending flag.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return buddyNamed(alice->chat(), account("bob")).has_value(); }, 10000));
    // Until bob answers, the entry exists but follows in neither direction; the pending flag is
    // what sets it apart from an entry that nobody asked about.
    EXPECT_TRUE(buddyNamed(alice->chat(), account("bob"))->isPendingApproval);
    EXPECT_EQ(buddyNamed(alice->chat(), account("bob"))->followState, ImBuddy::none);
    // Oneself is no contact.
    EXPECT_TRUE(call([&](ImCompletion c) { alice->chat().addBuddy(account("alice"), "", c); }));

    ASSERT_FALSE(
        call([&](ImCompletion c) { bob->chat().acceptBuddyRequest(account("alice"), c); }));
    // Both rosters are polled in one condition, since each client hears of the change over its own
    // connection and one may show it before the other.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto a = buddyNamed(alice->chat(), account("bob"));
            const auto b = buddyNamed(bob->chat(), account("alice"));
            return a && b && a->followState == ImBuddy::both && b->followState == ImBuddy::both;
        },
        10000));
    EXPECT_TRUE(alice->events.accepted.contains(account("bob")));
    // Once answered the flag has to be cleared, or a friend would still look like an open request.
    EXPECT_FALSE(buddyNamed(alice->chat(), account("bob"))->isPendingApproval);

    ASSERT_FALSE(
        call([&](ImCompletion c) { carol->chat().addBuddy(account("bob"), "carol here", c); }));
    // The record still holds alice's request from the first step, so carol's is the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.requests.size() == 2; }, 10000));
    ASSERT_FALSE(
        call([&](ImCompletion c) { bob->chat().rejectBuddyRequest(account("carol"), "", c); }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return carol->events.rejected.contains(account("bob")); }, 10000));
    // A refusal may leave no entry for carol at all or one that follows in neither direction, and
    // both pass. The presence test comes first because an empty optional must not be dereferenced.
    EXPECT_FALSE(buddyNamed(bob->chat(), account("carol")) &&
                 buddyNamed(bob->chat(), account("carol"))->followState != ImBuddy::none);

    ASSERT_FALSE(call([&](ImCompletion c) { alice->chat().removeBuddy(account("bob"), true, c); }));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !buddyNamed(alice->chat(), account("bob")).has_value(); }, 10000));
}

// Writes a profile through one client and reads it through another, so the fields make the full
// way to the server and back rather than coming from the writer's own memory.
TEST_F(ChatContactsServiceTest, ProfileWrittenByOneAccountIsReadByAnother) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    ImUserProfile mine;
    mine.username = "ignored";
    mine.nickname = QString::fromUtf8("Alice 店长");
    mine.imageUrl = "https://img.example/alice.jpg";
    // Begins with bytes that are not valid UTF-8, so an avatar handled as text on its way would
    // not come back equal.
    mine.avatar = QByteArray("\xff\xd8\xff\xe0 tiny jpeg", 15);
    ASSERT_FALSE(call([&](ImCompletion c) { alice->chat().updateOwnProfile(mine, c); }));

    // These three are used by both fetches below. `done` has to be false again before the second
    // one, or its wait would end at once and the checks would read alice's profile instead of
    // carol's.
    bool done = false;
    ImUserProfile read;
    std::optional<ImError> error;
    bob->chat().fetchUserProfile(account("alice"),
                                 [&](const ImUserProfile& p, const std::optional<ImError>& e) {
                                     done = true;
                                     read = p;
                                     error = e;
                                 });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    // The text after `<<` is evaluated only when the assertion fails, so `error` is not
    // dereferenced while it is empty.
    ASSERT_FALSE(error) << error->description.toStdString();
    // The name is that of the account asked for; the "ignored" that alice put into her profile
    // does not come back.
    EXPECT_EQ(read.username, account("alice"));
    EXPECT_EQ(read.nickname, mine.nickname);
    EXPECT_EQ(read.imageUrl, mine.imageUrl);
    EXPECT_EQ(read.avatar, mine.avatar);

    // An account without a profile reads as an empty one, not as a failure.
    done = false;
    alice->chat().fetchUserProfile(account("carol"),
                                   [&](const ImUserProfile& p, const std::optional<ImError>& e) {
                                       done = true;
                                       read = p;
                                       error = e;
                                   });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_FALSE(error);
    // Even an empty profile carries the name of the account asked for, so the caller can tell
    // whose it is.
    EXPECT_EQ(read.username, account("carol"));
    EXPECT_TRUE(read.nickname.isEmpty());
}

// A vCard another client wrote as it liked (a nickname and an avatar address of twenty
// thousand characters, as the server stores them) is read with its texts cut to
// `ProfileService::kMostProfileText`.
TEST_F(ChatContactsServiceTest, AProfileOfAnyLengthIsReadWithinItsBound) {
    // Pins the bound. The texts below have to be longer than it, as 20000 is than 1024, or nothing
    // would be cut and the test would show nothing.
    ASSERT_EQ(im::ProfileService::kMostProfileText, 1024);
    auto alice = signedIn("alice");
    // A session apart from the app's client, so the long texts do not pass through the app's own
    // way of writing a profile.
    BareXmppPeer mallory(server->port(), QString::fromStdString(server->domain()),
                         account("mallory"));
    ASSERT_TRUE(mallory.waitConnected());
    QXmppVCardIq card;
    card.setType(QXmppIq::Set);
    card.setNickName(QString(20000, QLatin1Char('n')));
    card.setUrl(QStringLiteral("https://img.example/") + QString(20000, QLatin1Char('u')));
    ASSERT_TRUE(mallory.send(card));
    // Alice reads over another connection, so the write has to be finished first; otherwise her
    // request could overtake it.
    ASSERT_TRUE(mallory.waitHandled());

    bool done = false;
    ImUserProfile read;
    std::optional<ImError> error;
    alice->chat().fetchUserProfile(account("mallory"),
                                   [&](const ImUserProfile& p, const std::optional<ImError>& e) {
                                       done = true;
                                       read = p;
                                       error = e;
                                   });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    ASSERT_FALSE(error) << error->description.toStdString();
    EXPECT_EQ(read.nickname, QString(im::ProfileService::kMostProfileText, QLatin1Char('n')));
    // The address is 20 characters of prefix and 20000 of `u`, 20020 in all. Cut to 1024, it keeps
    // the prefix and 1004 of the `u`, which shows that the end is dropped and not the beginning.
    EXPECT_EQ(read.imageUrl.size(), im::ProfileService::kMostProfileText);
    EXPECT_TRUE(read.imageUrl.startsWith(QStringLiteral("https://img.example/uuu")));
}

// Another account answers the user's profile requests itself, with ids counted on from the
// ones the client gave before (QXmpp numbers its stanzas one after another), before the server
// answers: what is shown of bob is still what bob wrote.
TEST_F(ChatContactsServiceTest, AnotherAccountsAnswerNeverStandsForTheServersOnAProfile) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    ImUserProfile written;
    written.nickname = QStringLiteral("Bob");
    ASSERT_FALSE(call([&](ImCompletion c) { bob->chat().updateOwnProfile(written, c); }));
    BareXmppPeer mallory(server->port(), QString::fromStdString(server->domain()),
                         account("mallory"));
    ASSERT_TRUE(mallory.waitConnected());
    // The resource is needed for alice's full address: an answer sent to the full address is
    // passed to that very session, while one sent to the bare account is dealt with by the server.
    const QString resource = alice->chat().loginInfo().value(QStringLiteral("resource")).toString();
    ASSERT_FALSE(resource.isEmpty());
    const QString aliceFull = mallory.jidOf(account("alice")) + QLatin1Char('/') + resource;

    // A new `QXmppIq` takes the next number of the counter that alice's client in this same
    // process also draws from, so it shows where the counter stands. The assertion below guards
    // the form the number is read from.
    const QString counted = QXmppIq().id();
    ASSERT_TRUE(counted.startsWith(QStringLiteral("qxmpp")));
    // Skips the five letters of the prefix: from `qxmpp57` it takes 57, and the next id is 58.
    const int next = counted.mid(5).toInt() + 1;
    bool done = false;
    ImUserProfile read;
    alice->chat().fetchUserProfile(account("bob"),
                                   [&](const ImUserProfile& p, const std::optional<ImError>&) {
                                       done = true;
                                       read = p;
                                   });
    QByteArray forged;
    // Forty ids in a row, since the request need not get exactly the next number: with `next` at
    // 58 they run from 58 to 97.
    for (int id = next; id < next + 40; ++id)
        forged += QStringLiteral(
                      "<iq type='result' id='qxmpp%1' to='%2'><vCard xmlns='vcard-temp'>"
                      "<NICKNAME>Mallory</NICKNAME><URL>https://evil.example/a.jpg</URL>"
                      "</vCard></iq>")
                      .arg(id)
                      .arg(aliceFull)
                      .toUtf8();
    ASSERT_TRUE(mallory.sendRaw(forged));
    mallory.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_EQ(read.nickname, QStringLiteral("Bob"));
    // Bob wrote no address, so any text here could only have come from the other account's card.
    EXPECT_TRUE(read.imageUrl.isEmpty()) << read.imageUrl.toStdString();
}

// Follows applications from the event that brings them, through the list model and its store, to
// the answer the other account sees. Rows are counted after each step: three arrive, then each
// answer takes one away.
TEST_F(ChatContactsServiceTest, ApplicationsListAnswersFriendRequestsAndInvitationsEndToEnd) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    // The store is built on the defaults, and the model on the store and bob's manager. Declared
    // in this order, they are destroyed the other way round, each before what it was built on.
    platform::UserDefaults defaults(data.filePath("bob-defaults.ini"));
    InvitationManager store(defaults);
    ApplyListModel applications(bob->chat(), store);

    // A friend request and two group invitations reach bob's list.
    ASSERT_FALSE(
        call([&](ImCompletion c) { alice->chat().addBuddy(account("bob"), "alice: hi", c); }));
    ImGroupStyleSetting setting;
    setting.groupStyle = ImGroupStyle::privateOnlyOwnerInvite;
    setting.groupMaxUsersCount = 200;
    QStringList groups;
    for (const char* subject : {"Kept", "Refused"}) {
        bool made = false;
        alice->chat().createGroup(subject, "", {account("bob")}, "", setting,
                                  [&](const std::shared_ptr<ImGroup>& g, const auto&) {
                                      made = true;
                                      // A failed creation gives no group and adds no id; the size
                                      // check after the loop then stops the test before
                                      // `groups[1]` is read.
                                      if (g) groups << g->groupId;
                                  });
        // Each creation is waited for before the next begins, so `groups[0]` is "Kept" and
        // `groups[1]` is "Refused".
        ASSERT_TRUE(QTest::qWaitFor([&] { return made; }, 20000));
    }
    ASSERT_EQ(groups.size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return applications.rowCount() == 3; }, 10000));
    EXPECT_EQ(store.applyEntitiesWithLoginUser(account("bob"))->size(), 3u);

    // Finds a row by what it holds, because the three may arrive in any order and positions shift
    // as rows are answered. It is called afresh before each answer. A friend request is looked for
    // with an empty group id; -1 means no such row.
    const auto rowOf = [&](int style, const QString& groupId) {
        for (int r = 0; r < applications.rowCount(); ++r) {
            const QModelIndex i = applications.index(r);
            if (i.data(ApplyListModel::StyleRole).toInt() == style &&
                i.data(ApplyListModel::GroupIdRole).toString() == groupId)
                return r;
        }
        return -1;
    };
    applications.accept(rowOf(ApplyEntity::friendRequest, ""));
    ASSERT_TRUE(QTest::qWaitFor([&] { return applications.rowCount() == 2; }, 10000));
    // The row going away tells of bob's side alone; this waits until the acceptance has reached
    // alice's roster.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto a = buddyNamed(alice->chat(), account("bob"));
            return a && a->followState == ImBuddy::both;
        },
        10000));

    applications.accept(rowOf(ApplyEntity::groupInvitation, groups[0]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return applications.rowCount() == 1; }, 10000));
    applications.refuse(rowOf(ApplyEntity::groupInvitation, groups[1]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return applications.rowCount() == 0; }, 10000));
    // Taken after both invitations are answered, as a snapshot that `has` searches for either id.
    const auto list = bob->chat().groupList();
    const auto has = [&](const QString& id) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& g) { return g->groupId == id; });
    };
    EXPECT_TRUE(has(groups[0]));
    EXPECT_FALSE(has(groups[1]));
    // Answered applications leave the store as well as the model.
    EXPECT_TRUE(store.applyEntitiesWithLoginUser(account("bob"))->empty());
}

// Goes through `UserProfileManager` on both sides, where the other profile tests call the chat
// manager directly. The second manager belongs to another account, so it has to load the profile
// from the server before its lookups can answer.
TEST_F(ChatContactsServiceTest, ProfileCacheReadsWhatAnotherAccountWrote) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    UserProfileManager mine(alice->chat());
    mine.initStore();
    bool written = false;
    // The flag takes the value of `ok`, so a failed update shows as a wait that runs out.
    mine.updateUserProfile("Alice", "https://img.example/a.jpg",
                           [&](bool ok, const auto&) { written = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 20000));
    UserProfileManager theirs(bob->chat());
    theirs.initStore();
    bool loaded = false;
    theirs.loadUserProfiles({account("alice")}, [&](bool ok, const auto&) { loaded = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 20000));
    // After the load these lookups answer directly, with no completion to wait for.
    EXPECT_EQ(theirs.getNickNameWithUsername(account("alice")), "Alice");
    EXPECT_EQ(theirs.getUserProfileByUsername(account("alice"))->imageUrl,
              "https://img.example/a.jpg");
}

// A stranger (mallory, with a client of her own) asks again and again: each request withdrawn
// and made afresh, which the server hands on every time. The user is told her request once until
// answering it; refused, her next one is told, up to the stranger's bound in its window, and no
// further. Carol's one request, after the floods, is still told.
TEST_F(ChatContactsServiceTest, AStrangersFloodOfFriendRequestsIsToldOnceUntilAnsweredAndBounded) {
    constexpr int kRequestsPerFlood = 300;
    ImServiceOptions o = options(0);
    // Set before the client is made, since the options are handed to it then. A small bound lets
    // three refused rounds use it up.
    o.invitationLimits.strangerChecks = 3;
    // Built by hand because `signedIn` takes no options. It stays in place on the stack, so the
    // address of `events` holds.
    Member bob;
    bob.peer = makePeer("bob", o);
    bob.chat().addDelegate(&bob.events);
    ASSERT_TRUE(bob.peer->signIn());
    BareXmppPeer mallory(server->port(), kChatDomain, account("mallory"));
    ASSERT_TRUE(mallory.waitConnected());
    // The bare peer's presences are addressed with account and domain, while the app's calls take
    // the account alone.
    const QString bobJid = account("bob") + QLatin1Char('@') + kChatDomain;
    const auto toldOf = [&](const QString& who) {
        return int(std::count_if(bob.events.requests.begin(), bob.events.requests.end(),
                                 [&](const auto& r) { return r.first == who; }));
    };
    // Numbers the floods. The texts and the closing message of one flood share the number, as in
    // "mallory 0-5" and "after-flood-0", so an earlier flood's message cannot end a later wait.
    int floods = 0;
    // A flood, then a message after it: once bob's app has the message, it has read the flood.
    const auto flood = [&] {
        // Each round asks and then withdraws, so one flood is 600 presences and ends with the
        // request withdrawn.
        for (int i = 0; i < kRequestsPerFlood; ++i) {
            QXmppPresence ask(QXmppPresence::Subscribe);
            ask.setTo(bobJid);
            ask.setStatusText(QStringLiteral("mallory %1-%2").arg(floods).arg(i));
            QXmppPresence withdraw(QXmppPresence::Unsubscribe);
            withdraw.setTo(bobJid);
            if (!mallory.send(ask) || !mallory.send(withdraw)) return false;
        }
        const QString id = QStringLiteral("after-flood-%1").arg(floods++);
        if (!mallory.send(mallory.chat(account("bob"), id, id))) return false;
        // The time allowed is that of one delivery plus the server's work on 2 × 300 = 600
        // presences, as the message stands behind all of them.
        return QTest::qWaitFor(
            [&] {
                for (const ImMessagePtr& m : bob.peer->events.received)
                    if (m->messageId == id) return true;
                return false;
            },
            waitMs(deliveryBound(o) + serverWorkFor(2 * kRequestsPerFlood)));
    };
    // Waits for the answer without looking at its error; whether the refusal took effect shows in
    // the count after the next flood.
    const auto refuse = [&] {
        bool done = false;
        bob.chat().rejectBuddyRequest(account("mallory"), QString(),
                                      [&](const std::optional<ImError>&) { done = true; });
        return QTest::qWaitFor([&] { return done; }, waitMs(requestBound(o)));
    };
    // With the bound at 3: the first 300 requests raise the count to 1, and after a refusal the
    // next 300 to 2, then 3. Without the refusal between them, a further flood would add nothing.
    for (int told = 1; told <= o.invitationLimits.strangerChecks; ++told) {
        SCOPED_TRACE(told);
        ASSERT_TRUE(flood());
        EXPECT_EQ(toldOf(account("mallory")), told);
        ASSERT_TRUE(refuse());
    }
    // The third refusal has been given, so what keeps this fourth flood from being told is the
    // bound and not an open request.
    ASSERT_TRUE(flood());
    EXPECT_EQ(toldOf(account("mallory")), o.invitationLimits.strangerChecks);

    auto carol = signedIn("carol");
    ASSERT_FALSE(
        call([&](ImCompletion c) { carol->chat().addBuddy(account("bob"), "carol here", c); }));
    // Bob still hears of carol after mallory has used up her bound, so one stranger's requests do
    // not count against another's.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return toldOf(account("carol")) == 1; }, waitMs(deliveryBound(o))));
    EXPECT_EQ(toldOf(account("mallory")), o.invitationLimits.strangerChecks);
}
