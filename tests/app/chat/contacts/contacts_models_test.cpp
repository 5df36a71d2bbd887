// The application store and list, the add-friend checks, the contact list's sections and
// actions, and the profile cache.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "chat/add_friend_checks.h"
#include "chat/application_inbox.h"
#include "chat/apply_list_model.h"
#include "chat/contact_list_model.h"
#include "chat/invitation_manager.h"
#include "chat/user_profile_manager.h"
#include "fake_contacts_chat.h"
#include "platform/user_defaults.h"
#include "test_support/log_lines.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// The group id and subject are set to "" and not left null. The store tells the two apart: an
// entry with an empty id can be removed, one with a null id cannot.
ApplyEntity friendRequestFrom(const QString& who, const QString& text = "hi") {
    ApplyEntity e;
    e.applicantUsername = who;
    e.reason = text;
    e.receiverUsername = "me";
    e.style = ApplyEntity::friendRequest;
    e.groupId = "";
    e.groupSubject = "";
    return e;
}

// Each test gets its own settings file in a temporary directory, so nothing stored by one test is
// seen by the next. The members are built in this order because the defaults need the directory's
// path and the store needs the defaults.
class ApplicationStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath("defaults.ini")};
    InvitationManager store{defaults};
};

TEST_F(ApplicationStoreTest, EntriesStayPerAccountInOrderAndLeaveOneByOne) {
    // An account that never stored anything reads as no value. That differs from an account whose
    // last entry was removed, which reads as an empty list (see ApplyAnswerTest).
    EXPECT_FALSE(store.applyEntitiesWithLoginUser("me").has_value());
    store.addInvitation(friendRequestFrom("ann"), "me");
    ASSERT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 1u);
    store.addInvitation(friendRequestFrom("bob"), "me");
    store.addInvitation(friendRequestFrom("cat"), "other");

    // Two friend requests (same kind, same empty group) stay distinct.
    store.removeInvitation(friendRequestFrom("ann"), "me");
    const auto mine = *store.applyEntitiesWithLoginUser("me");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].applicantUsername, "bob");
    EXPECT_EQ(mine[0].groupId, "");
    // A null QString also compares equal to "", so the check above would pass for both. This one
    // proves that the empty id was not turned into a null one by storing it.
    EXPECT_FALSE(mine[0].groupId.isNull());
    ASSERT_EQ(store.applyEntitiesWithLoginUser("other")->size(), 1u);

    // An entry without a group id (none, not empty) is never removed.
    ApplyEntity loose = friendRequestFrom("dan");
    loose.groupId = QString();
    store.addInvitation(loose, "me");
    store.removeInvitation(loose, "me");
    // The two left are bob, who was there before, and dan, whose removal did nothing.
    EXPECT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 2u);
    EXPECT_TRUE(store.applyEntitiesWithLoginUser("me")->back().groupId.isNull());
}

// Account names and setting names share one settings file. Here the account is called exactly like
// an existing key, so the store has to keep its entries under a key that differs from the bare
// account name.
TEST_F(ApplicationStoreTest, AnAccountNamedLikeASettingDoesNotOverwriteIt) {
    defaults.setString("kLoginPass", "kept");
    store.addInvitation(friendRequestFrom("ann"), "kLoginPass");
    EXPECT_EQ(defaults.string("kLoginPass"), "kept");
    EXPECT_EQ(store.applyEntitiesWithLoginUser("kLoginPass")->size(), 1u);
}

// The list model works on the fixture's store and a fake service signed in as "me". The tester is
// declared last because it watches the model; it checks the model's signals and indexes at each
// change and aborts the run on a breach.
class ApplyListTest : public ApplicationStoreTest {
protected:
    FakeContactsChat chat;
    ApplyListModel model{chat, store};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ApplyListTest, ServiceEventsAreRecordedNewestFirstAndRepeatedRequestsMoveUp) {
    // The events are sent through the service's delegates and not by calling the model, so the
    // test also covers that the model listens to the service.
    chat.notify([](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest("ann", "first"); });
    chat.notify(
        [](ImChatManagerDelegate& d) { d.didReceiveGroupInvitation("me.g1", "bob", "join us"); });
    chat.notify([](ImChatManagerDelegate& d) {
        d.didReceiveJoinGroupApplication("me.g2", "Night", "cat", "let me in");
    });
    ASSERT_EQ(model.rowCount(), 3);
    // Row 0 is the last event, the application to join a group, whose style is 2. Its title is a
    // general text key, while the friend request in row 2 shows the applicant's name.
    EXPECT_EQ(model.index(0).data(ApplyListModel::StyleRole).toInt(), 2);
    EXPECT_EQ(model.index(0).data().toString(), "title.groupApply");
    EXPECT_EQ(model.index(2).data().toString(), "ann");
    EXPECT_EQ(model.index(2).data(ApplyListModel::PictureRole).toString(), "chatListCellHead");

    chat.notify([](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest("ann", "again"); });
    // Still three rows: the repeated request from ann takes the place of her earlier row and moves
    // from row 2 to row 0 with the new reason.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0).data().toString(), "ann");
    EXPECT_EQ(model.index(0).data(ApplyListModel::ReasonRole).toString(), "again");
    // The store holds each once, oldest first.
    ASSERT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 3u);
    // The reload fills the rows from the store, in the store's order. Ann is in row 0 again, but
    // now as the oldest entry and with the reason "first": the repeat changed the list on screen
    // and not what was stored.
    model.loadDataSourceFromLocalDB();
    EXPECT_EQ(model.index(0).data().toString(), "ann");
    EXPECT_EQ(model.index(0).data(ApplyListModel::ReasonRole).toString(), "first");
}

using LogLines = kx_test::log_lines;

// What arrives while no screen is open is kept, for the account signed in when it arrives.
TEST_F(ApplicationStoreTest, TheInboxKeepsWhatArrivesForTheAccountSignedInThen) {
    FakeContactsChat chat;
    // The inbox is built before anyone is signed in, so it has to cope with an empty account name
    // and start with no rows.
    chat.account = "";
    ApplicationInbox inbox(chat, defaults);
    QAbstractItemModelTester tester(&inbox.list(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(inbox.list().rowCount(), 0);

    // Signed in: what the server sends again at sign-in is stored.
    chat.account = "me";
    chat.notify([](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest("ann", "hi"); });
    chat.notify([](ImChatManagerDelegate& d) {
        d.didReceiveJoinGroupApplication("me.g2", "Night", "cat", "let me in");
    });
    EXPECT_EQ(inbox.list().rowCount(), 2);
    // This reads through the fixture's store, a second InvitationManager over the same defaults,
    // so it proves that the entries reached the settings and not just the inbox's own objects.
    ASSERT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 2u);

    // Another account signs in: its list is shown, and its applications go to its own store.
    chat.account = "other";
    // Nothing announces the change of account here. The event itself has to make the list drop the
    // two rows of "me" and show the rows of "other", which is dan alone.
    chat.notify([](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest("dan", "yo"); });
    ASSERT_EQ(inbox.list().rowCount(), 1);
    EXPECT_EQ(inbox.list().index(0).data().toString(), "dan");
    EXPECT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 2u);
    ASSERT_EQ(store.applyEntitiesWithLoginUser("other")->size(), 1u);
    // The receiver is taken from the account signed in when the event arrives, not from the one
    // the inbox started with.
    EXPECT_EQ(store.applyEntitiesWithLoginUser("other")->front().receiverUsername, "other");

    // Back to the first account: the screen's reload shows its entries again.
    chat.account = "me";
    // Setting the account on the fake sends no event, so the list would go on showing dan until it
    // is told to reload.
    inbox.list().loadDataSourceFromLocalDB();
    EXPECT_EQ(inbox.list().rowCount(), 2);
}

// A full store takes the new entry and lets the oldest go, saying so in the log; the list on
// screen follows.
TEST_F(ApplicationStoreTest, AFullStoreKeepsTheNewestAndLogsWhatLeft) {
    FakeContactsChat chat;
    // The third argument is the most entries kept for each account, set to 3 so that two more
    // requests are enough to overflow it.
    ApplicationInbox inbox(chat, defaults, 3);
    QAbstractItemModelTester tester(&inbox.list(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    LogLines log;
    for (const char* who : {"a1", "a2", "a3"})
        chat.notify([&](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest(who, "hi"); });
    // Three entries in a store of three fill it without pushing anything out, so nothing may be
    // logged yet.
    EXPECT_TRUE(LogLines::lines().filter("full").isEmpty());
    // a4 pushes out a1 and a5 pushes out a2, which leaves a3, a4 and a5 in the store.
    for (const char* who : {"a4", "a5"})
        chat.notify([&](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest(who, "hi"); });

    QStringList stored;
    const auto kept = inbox.store().applyEntitiesWithLoginUser("me");
    ASSERT_TRUE(kept.has_value());
    for (const ApplyEntity& e : *kept) stored << e.applicantUsername;
    EXPECT_EQ(stored, QStringList({"a3", "a4", "a5"}));
    QStringList shown;
    for (int r = 0; r < inbox.list().rowCount(); ++r)
        shown << inbox.list().index(r).data().toString();
    // The list runs the other way round from the store, newest first, and must have lost the same
    // two entries.
    EXPECT_EQ(shown, QStringList({"a5", "a4", "a3"}));
    // One line for each entry that left: a1 and a2.
    EXPECT_EQ(LogLines::lines().filter("full").size(), 2);

    // A list stored longer than the limit (by an earlier version) reads as its newest entries.
    InvitationManager wide(defaults, 10);
    for (const char* who : {"b1", "b2", "b3", "b4"})
        wide.addInvitation(friendRequestFrom(who), "x");
    const auto newest = inbox.store().applyEntitiesWithLoginUser("x");
    ASSERT_EQ(newest->size(), 3u);
    EXPECT_EQ(newest->front().applicantUsername, "b2");
    EXPECT_EQ(newest->back().applicantUsername, "b4");
}

// One answer to one kind of application. The style is the number ApplyEntity uses, accept picks
// the button, and call is the exact text the fake records, so a changed format there breaks these
// cases.
struct AnswerCase {
    const char* name;
    int style;
    bool accept;
    const char* call;
};

// ApplyListTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ApplyAnswerTest : public ApplyListTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ApplyAnswerTest, EntryLeavesOnlyWhenTheServiceDidIt) {
    const AnswerCase c = GetParam();
    QSignalSpy hints(&model, &ApplyListModel::hint);
    // Style 0 is the friend request and gets an empty group id and subject. Styles 1 and 2 both
    // concern the group me.g1.
    model.addNewApply("ann", c.style, "hello", c.style ? "me.g1" : "", c.style ? "Night" : "");
    // First the service refuses: the entry stays, with the failure's hint.
    c.accept ? model.accept(0) : model.refuse(0);
    ASSERT_EQ(chat.calls.size(), 1);
    EXPECT_EQ(chat.calls.back(), QString(c.call));
    // Accepting an invitation or a join application is answered with a group, so its completion
    // waits in groupDone; the other four cases wait in plain. Taking from the wrong queue would
    // read the front of an empty deque.
    if (c.accept && c.style != ApplyEntity::friendRequest)
        FakeContactsChat::take(chat.groupDone)(nullptr, fakeError());
    else
        FakeContactsChat::take(chat.plain)(fakeError());
    EXPECT_EQ(model.rowCount(), 1);
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints[0][0].toString(), c.accept ? "acceptFail" : "rejectFail");
    // The entry must stay in the store as well as on screen, or a reload would lose an application
    // that was never answered.
    EXPECT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 1u);

    // The same row is answered a second time, so a refusal by the service must leave the entry
    // usable and not marked as handled.
    c.accept ? model.accept(0) : model.refuse(0);
    if (c.accept && c.style != ApplyEntity::friendRequest)
        FakeContactsChat::take(chat.groupDone)(std::make_shared<ImGroup>(), std::nullopt);
    else
        FakeContactsChat::take(chat.plain)(std::nullopt);
    EXPECT_EQ(model.rowCount(), 0);
    // The list is there but empty, since removing the last entry does not turn it back into no
    // value.
    EXPECT_TRUE(store.applyEntitiesWithLoginUser("me")->empty());
    // A row outside the list does nothing.
    model.accept(0);
    model.refuse(3);
    // The two calls are the refused attempt and the successful one. Row 0 of the emptied list and
    // row 3 sent nothing.
    EXPECT_EQ(chat.calls.size(), 2);
}

// The six cases pair each of the three styles with both answers. The function at the end names the
// tests after the case, so case names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Styles, ApplyAnswerTest,
    ::testing::Values(AnswerCase{"acceptFriend", 0, true, "acceptBuddyRequest ann"},
                      AnswerCase{"refuseFriend", 0, false, "rejectBuddyRequest ann"},
                      AnswerCase{"acceptInvitationJoins", 1, true,
                                 "acceptInvitationFromGroup me.g1"},
                      AnswerCase{"refuseInvitation", 1, false, "rejectGroupInvitation me.g1 ann"},
                      AnswerCase{"acceptApplication", 2, true, "acceptApplyJoinGroup me.g1 ann"},
                      AnswerCase{"refuseApplication", 2, false, "rejectApplyJoinGroup me.g1 ann"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyListTest, WithoutAnAccountNameTheListIsEmpty) {
    // An entry is stored for "me" first, so the empty list below comes from the missing account
    // name and not from an empty store.
    store.addInvitation(friendRequestFrom("ann"), "me");
    chat.account.clear();
    model.loadDataSourceFromLocalDB();
    EXPECT_EQ(model.rowCount(), 0);
}

// The refusals are text keys, and an empty one means that the check lets the name through.
struct AddFriendCase {
    const char* name;
    const char* typed;
    const char* searchRefusal;
    const char* sendRefusal;
};

class AddFriendCheckTest : public ::testing::TestWithParam<AddFriendCase> {};

TEST_P(AddFriendCheckTest, RefusesOwnNameWaitingApplicationContactAndPendingRequest) {
    const std::vector<ApplyEntity> waiting = {friendRequestFrom("ann")};
    // The three contacts differ in what counts for sending: bob is an established contact, cat has
    // not agreed yet but a request is pending, and dan has neither.
    const std::vector<ImBuddy> buddies = {buddy("bob", ImBuddy::both),
                                          buddy("cat", ImBuddy::none, true),
                                          buddy("dan", ImBuddy::none, false)};
    // The two checks look at different data. The search check knows the own name and the waiting
    // applications, the send check knows the contacts, so bob can be searched for and is refused
    // only when the request is sent.
    EXPECT_EQ(addFriendSearchRefusal(GetParam().typed, "me", waiting), GetParam().searchRefusal);
    EXPECT_EQ(addFriendSendRefusal(GetParam().typed, buddies), GetParam().sendRefusal);
}

// dan is in the contact list and still passes both checks, so being listed is not enough for a
// refusal: it takes a follow state or a pending request.
INSTANTIATE_TEST_SUITE_P(
    Names, AddFriendCheckTest,
    ::testing::Values(AddFriendCase{"ownName", "me", "friend.notAddSelf", ""},
                      AddFriendCase{"waitingApplication", "ann", "friend.repeatInvite", ""},
                      AddFriendCase{"contact", "bob", "", "friend.repeat"},
                      AddFriendCase{"pendingRequest", "cat", "", "friend.repeatApply"},
                      AddFriendCase{"refusedBefore", "dan", "", ""},
                      AddFriendCase{"stranger", "eve", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddFriendMessageTest, TextOrTheInvitationWithTheAccountsName) {
    // Typed text is sent with the account's name in front. The template is used only when the text
    // is empty, with the name in place of %1.
    EXPECT_EQ(friendRequestMessage("me", "hello", "%1 invites you"),
              QString::fromUtf8("me\xEF\xBC\x9Ahello"));
    EXPECT_EQ(friendRequestMessage("me", "", "%1 invites you"), "me invites you");
}

class ContactListTest : public ::testing::Test {
protected:
    FakeContactsChat chat;
    ContactListModel model{chat};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    // The model is a tree of two levels: sections at the top and their rows below. The names are
    // therefore read through the section's own index as the parent.
    QStringList sectionNames(int section) {
        QStringList out;
        const QModelIndex parent = model.index(section, 0);
        for (int r = 0; r < model.rowCount(parent); ++r)
            out << model.index(r, 0, parent).data().toString();
        return out;
    }
};

// The server's list may name the account itself: it is no contact of its own, in no section
// and not searched.
TEST_F(ContactListTest, PinyinSectionsWithoutTheAccountOrBlockedContacts) {
    // Seven names from the server become five contacts, because the blocked one and the account
    // itself are left out. They are given unsorted on purpose.
    chat.buddies = {buddy(QString::fromUtf8("张三")),
                    buddy("lucy"),
                    buddy("Li"),
                    buddy("9lives"),
                    buddy("zed"),
                    buddy("blocked"),
                    buddy("me")};
    chat.blocked = QStringList{"blocked"};
    model.reloadDataSource();
    // The titles cover only the letter sections. The model has one section more, the fixed rows at
    // 0, so title n belongs to section n + 1.
    EXPECT_EQ(model.sectionTitles(), QStringList({"L", "Z", "#"}));
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 4);
    EXPECT_EQ(sectionNames(1), QStringList({"Li", "lucy"}));
    // The Chinese name is filed under Z by its pinyin, zhang san, and comes after zed because "ze"
    // sorts before "zh".
    EXPECT_EQ(sectionNames(2), QStringList({"zed", QString::fromUtf8("张三")}));
    // A name that starts with a digit has no letter to go under and lands in "#", which comes
    // last.
    EXPECT_EQ(sectionNames(3), QStringList({"9lives"}));
    EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data().toString(), "title.apply");
    EXPECT_EQ(model.index(3, 0, model.index(0, 0)).data().toString(), "title.robotlist");
    EXPECT_EQ(model.contactsSource().size(), 5u);

    // A refresh keeps the blocked contact for the search only, and the account out of both.
    model.refresh();
    FakeContactsChat::take(chat.buddyFetches)(chat.buddies, std::nullopt);
    // Five contacts plus the blocked one. The load from the service's local list above had left it
    // out of the search source as well.
    EXPECT_EQ(model.contactsSource().size(), 6u);
    for (const ImBuddy& b : model.contactsSource()) EXPECT_NE(b.username, "me");
    EXPECT_EQ(model.sectionTitles(), QStringList({"L", "Z", "#"}));
    // Section 0 holds the fixed rows, so the check starts at the first letter section.
    for (int s = 1; s < model.rowCount(); ++s) EXPECT_FALSE(sectionNames(s).contains("blocked"));

    // A new block list rebuilds the sections.
    chat.blocked << "zed";
    // The fake's own list and the one passed with the event agree, so the result is the same
    // whichever of them the model reads.
    chat.notify([&](ImChatManagerDelegate& d) { d.didUpdateBlockedList(chat.blocked); });
    EXPECT_EQ(sectionNames(2), QStringList({QString::fromUtf8("张三")}));
}

TEST_F(ContactListTest, NoContactsAndNoAccountLeaveTheFixedRowsOnly) {
    chat.account.clear();
    model.reloadDataSource();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.sectionTitles().isEmpty());
    // The count of unanswered applications appears as the badge of the first fixed row, which is
    // there even without an account or contacts.
    model.setUnapplyCount(3);
    EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data(ContactListModel::BadgeRole).toInt(), 3);
}

// A contact's row is chatted with, deleted and blocked; nothing is refused for it.
TEST_F(ContactListTest, AContactIsChattedWithAndTheAccountIsNoRow) {
    chat.buddies = {buddy("mia"), buddy("me")};
    model.reloadDataSource();
    EXPECT_EQ(model.sectionTitles(), QStringList({"M"}));
    ASSERT_EQ(model.rowCount(model.index(1, 0)), 1);
    // Sections are counted with the fixed one, so the first letter section is 1.
    const QModelIndex mia = model.indexOfContact(1, 0);
    ASSERT_EQ(model.usernameAt(mia), "mia");
    // An empty refusal means that the chat may be opened.
    EXPECT_EQ(model.chatRefusal(mia), "");
    EXPECT_EQ(model.contactsSource().size(), 1u);
}

TEST_F(ContactListTest, DeleteRemovesOnTheServerThenTheRowAndBlockAsksTheService) {
    chat.buddies = {buddy("ann"), buddy("bob")};
    model.reloadDataSource();
    QSignalSpy failed(&model, &ContactListModel::deleteFailed);
    model.deleteContact(model.indexOfContact(1, 0));
    // What the screen says is the app's text for the service's error, never its own words.
    FakeContactsChat::take(chat.plain)(fakeError("No such contact."));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toString(), QStringLiteral("联系人不存在"));
    // The server refused, so the row stays.
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 1);

    model.deleteContact(model.indexOfContact(1, 0));
    FakeContactsChat::take(chat.plain)(std::nullopt);
    // Once the server has deleted the contact, the conversation with it is removed too.
    EXPECT_EQ(chat.removedConversations, QStringList({"ann"}));
    // The emptied section stays until the next rebuild.
    EXPECT_EQ(model.sectionTitles().first(), "A");
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 0);

    // bob is still in section 2 because the emptied section A was kept; had it gone, this index
    // would point past the end.
    model.blockContact(model.indexOfContact(2, 0));
    EXPECT_EQ(chat.calls.back(), "blockBuddy bob 1");
    // The spy may start after the call because the hint comes only with the completion, which the
    // fake holds until the next line.
    QSignalSpy hints(&model, &ContactListModel::hint);
    FakeContactsChat::take(chat.plain)(fakeError("blocked list full"));
    ASSERT_EQ(hints.size(), 1);
    EXPECT_EQ(hints[0][0].toString(), QStringLiteral("服务器拒绝了请求"));
}

TEST_F(ContactListTest, FailedRefreshKeepsTheList) {
    chat.buddies = {buddy("ann")};
    model.reloadDataSource();
    QSignalSpy hints(&model, &ContactListModel::hint);
    QSignalSpy finished(&model, &ContactListModel::refreshFinished);
    model.refresh();
    // The failure comes with an empty list, which must not be taken for an answer that there are
    // no contacts.
    FakeContactsChat::take(chat.buddyFetches)({}, fakeError());
    EXPECT_EQ(hints[0][0].toString(), "loadDataFailed");
    // The finished signal comes after a failure too, so a screen that waits for it is released
    // either way.
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(model.contactsSource().size(), 1u);
}

struct ScaleCase {
    const char* name;
    QSize source;
    QSize target;
    QPoint filledAt;  // a point the picture must cover
};

class ScaleAndCropTest : public ::testing::TestWithParam<ScaleCase> {};

// Covering means scaling by the larger ratio and cutting the rest. A 400 x 100 picture has to grow
// to 480 x 120 for a 120 x 120 target and loses 360 columns. Fitted inside instead, it would be
// 120 x 30 and leave the corners unpainted.
TEST_P(ScaleAndCropTest, GivesExactlyTheTargetSizeCovered) {
    QImage source(GetParam().source, QImage::Format_ARGB32);
    // One solid colour survives scaling unchanged, so single pixels can be compared exactly.
    source.fill(Qt::red);
    const QImage out = imageByScalingAndCroppingForSize(source, GetParam().target);
    ASSERT_EQ(out.size(), GetParam().target);
    EXPECT_EQ(QColor(out.pixel(GetParam().filledAt)), QColor(Qt::red));
    EXPECT_EQ(QColor(out.pixel(0, 0)), QColor(Qt::red));
}

// The small case shows that a picture below the target size is enlarged and not just placed in the
// middle, since its corner must be red too.
INSTANTIATE_TEST_SUITE_P(Shapes, ScaleAndCropTest,
                         ::testing::Values(ScaleCase{"wide", {400, 100}, {120, 120}, {119, 119}},
                                           ScaleCase{"tall", {50, 300}, {120, 120}, {119, 0}},
                                           ScaleCase{"same", {120, 120}, {120, 120}, {119, 119}},
                                           ScaleCase{"small", {10, 10}, {120, 120}, {60, 60}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScaleAndCropNullTest, NoPictureGivesNone) {
    // A null picture must stay null and not become a blank one of the target size.
    EXPECT_TRUE(imageByScalingAndCroppingForSize(QImage(), {120, 120}).isNull());
}

TEST(UserProfileManagerTest, LoadsOnlyWhatIsNotCachedAndFallsBackToTheName) {
    FakeContactsChat chat;
    UserProfileManager profiles(chat);
    profiles.initStore();
    bool loaded = false;
    profiles.loadUserProfiles({"ann", "", "ann", "bob"},
                              [&](bool ok, const auto&) { loaded = ok; });
    // Four names lead to two fetches: the empty one is skipped and the second ann is not asked for
    // again.
    ASSERT_EQ(chat.profiles.size(), 2u);
    ImUserProfile ann;
    ann.username = "ann";
    ann.nickname = "Annie";
    // The fake hands out completions in the order of the calls, so ann is answered before bob.
    FakeContactsChat::take(chat.profiles)(ann, std::nullopt);
    ImUserProfile bob;
    bob.username = "bob";
    FakeContactsChat::take(chat.profiles)(bob, std::nullopt);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(profiles.getNickNameWithUsername("ann"), "Annie");
    // bob is cached without a nickname and cat was never loaded; both fall back to the name that
    // was asked for.
    EXPECT_EQ(profiles.getNickNameWithUsername("bob"), "bob");
    EXPECT_EQ(profiles.getNickNameWithUsername("cat"), "cat");
    profiles.loadUserProfiles({"ann", "bob"}, [](bool, const auto&) {});
    // The two earlier fetches were taken from the queue, so an empty queue means that the second
    // load asked the service for nothing.
    EXPECT_TRUE(chat.profiles.empty());

    // The own avatar goes up as a 120 x 120 JPEG; the own profile is cached once written.
    QImage face(300, 200, QImage::Format_RGB32);
    face.fill(Qt::blue);
    bool written = false;
    profiles.uploadUserHeadImageProfile(face, [&](bool ok, const auto&) { written = ok; });
    FakeContactsChat::take(chat.plain)(std::nullopt);
    EXPECT_TRUE(written);
    // The fake keeps the profile it was sent, so this decodes the very bytes that were uploaded.
    EXPECT_EQ(QImage::fromData(chat.lastProfile.avatar, "JPEG").size(), QSize(120, 120));
    ASSERT_TRUE(profiles.getCurUserProfile());
    EXPECT_EQ(profiles.getCurUserProfile()->avatar, chat.lastProfile.avatar);
}

}  // namespace
