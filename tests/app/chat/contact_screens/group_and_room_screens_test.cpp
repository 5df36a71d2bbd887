// Public groups page by page (one next-page fetch at a time, the footer's states, a search by
// id answered from the list or the server), a public group's page (joined, open, needing
// approval, private) and the remembered rooms (sorted regardless of case, a deleted row
// forgotten here only).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPushButton>

#include "chat/ui/contact_texts.h"
#include "chat/ui/my_chatroom_list_view_controller.h"
#include "chat/ui/public_group_view_controllers.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "contact_screens_fixture.h"
#include "platform/screen_checks.h"
#include "platform/user_defaults.h"
#include "test_support/hostile_text.h"
#include "test_support/screen_walk.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// The flag isPublic is derived from the style rather than passed in, so the two can't disagree:
// publicOpenJoin and publicJoinNeedApproval give true, while privateOnlyOwnerInvite gives false,
// which the search test reads back through IsPublicRole.
std::shared_ptr<ImGroup> publicGroup(const QString& id, const QString& subject,
                                     ImGroupStyle style = ImGroupStyle::publicOpenJoin) {
    auto g = std::make_shared<ImGroup>();
    g->groupId = id;
    g->groupSubject = subject;
    g->owner = QStringLiteral("olga");
    g->groupDescription = QStringLiteral("shift leads");
    g->groupSetting.groupStyle = style;
    g->isPublic =
        style == ImGroupStyle::publicOpenJoin || style == ImGroupStyle::publicJoinNeedApproval;
    return g;
}

// Builds count groups numbered upwards from from, so groupPage(50, 3, "") holds g50, g51 and g52
// and continues groupPage(0, 50, ...) with no repeated id. The cursor is what the next fetch must
// send back; an empty one means that no page follows.
ImCursorResult<std::shared_ptr<ImGroup>> groupPage(int from, int count, const QString& cursor) {
    ImCursorResult<std::shared_ptr<ImGroup>> page;
    for (int i = from; i < from + count; ++i)
        page.list.push_back(publicGroup(QString("g%1").arg(i), QString("Group %1").arg(i)));
    page.cursor = cursor;
    return page;
}

TEST_F(ContactScreensTest, PublicGroupsPageOneFetchAtATimeUntilTheEnd) {
    // No model tester here: it asks for more rows itself (the model's own test has one).
    auto* screen = push<PublicGroupListViewController>(kPublicGroupListScene);
    ASSERT_TRUE(waitFor([&] { return chat.pages.size() == 1; }));
    // The cursor stands between the two spaces and is empty for the first page; later pages read
    // "fetchPublicGroups c1 50".
    EXPECT_EQ(chat.calls.last(), "fetchPublicGroups  50");
    FakeContactsChat::take(chat.pages).second(groupPage(0, 50, "c1"), std::nullopt);
    ASSERT_EQ(screen->dataSource()->rowCount(), 50);

    // The 50th row showing again and again (the table shows it too) while its page loads asks
    // once.
    for (int i = 0; i < 3; ++i) screen->willDisplayRow(49);
    // Three displays of row 49, the last of rows 0 to 49, leave a single pending fetch. The first
    // page's entry was already taken out of the queue, so the one at the front is the request for
    // c1.
    ASSERT_EQ(chat.pages.size(), 1u);
    EXPECT_EQ(chat.pages.front().first, "c1");
    EXPECT_TRUE(screen->footerView()->isSpinning());

    // A failed page shows the failure and is asked again when the last row shows.
    FakeContactsChat::take(chat.pages).second({}, fakeError());
    EXPECT_EQ(screen->footerView()->state(), PublicGroupListModel::failed);
    EXPECT_EQ(screen->footerView()->label()->text(), contactText("loadDataFailed"));
    screen->willDisplayRow(49);
    ASSERT_EQ(chat.pages.size(), 1u);
    // A short page with an empty cursor ends the list: 50 + 3 = 53 rows, the last at index 52.
    // Showing that row must then fetch nothing.
    FakeContactsChat::take(chat.pages).second(groupPage(50, 3, ""), std::nullopt);
    EXPECT_EQ(screen->dataSource()->rowCount(), 53);
    EXPECT_EQ(screen->footerView()->state(), PublicGroupListModel::noMore);
    EXPECT_EQ(screen->footerView()->label()->text(), contactText("noMore"));
    screen->willDisplayRow(52);
    EXPECT_TRUE(chat.pages.empty()) << chat.calls.join(";").toStdString();
    // One c1 fetch failed and one succeeded. A third would mean that a repeated display of the
    // last row had slipped past the check for a running fetch.
    EXPECT_EQ(chat.calls.count("fetchPublicGroups c1 50"), 2);
}

TEST_F(ContactScreensTest, PublicGroupsFirstPageWithoutCursorNeverPages) {
    auto* screen = push<PublicGroupListViewController>(kPublicGroupListScene);
    ASSERT_TRUE(waitFor([&] { return chat.pages.size() == 1; }));
    auto page = groupPage(0, 2, "");
    // A group without a subject is listed by its id, so row 1 must read "g1" and not be blank.
    page.list[1]->groupSubject.clear();
    FakeContactsChat::take(chat.pages).second(page, std::nullopt);
    EXPECT_EQ(screen->footerView()->state(), PublicGroupListModel::noMore);
    EXPECT_EQ(screen->dataSource()->index(1).data().toString(), "g1");
    // Row 1 is the last of the two rows, the place where a list with a cursor would ask for its
    // next page.
    screen->willDisplayRow(1);
    EXPECT_TRUE(chat.pages.empty());
}

TEST_F(ContactScreensTest, PublicGroupSearchAnswersFromTheListThenTheServer) {
    auto* screen = push<PublicGroupListViewController>(kPublicGroupListScene);
    ASSERT_TRUE(waitFor([&] { return chat.pages.size() == 1; }));
    FakeContactsChat::take(chat.pages).second(groupPage(0, 3, ""), std::nullopt);
    VKSearchDisplayController* search = screen->searchController();

    // Text matching subjects lists them; the search button then sends nothing.
    screen->searchBar()->setText("group 1");
    // Of "Group 0", "Group 1" and "Group 2" just one contains "group 1", and only when case is
    // ignored.
    ASSERT_TRUE(waitFor([&] { return search->resultsSource()->rowCount() == 1; }));
    screen->searchBarSearchButtonClicked();
    EXPECT_FALSE(chat.calls.join(';').contains("searchPublicGroup"));

    // An exact id of a loaded group is answered from the list (same case only).
    screen->searchBar()->setText("g2");
    // No subject contains "g2" ("Group 2" has a space before the digit), so the filter empties the
    // results first. Waiting for that matters: the row left from the previous search would
    // otherwise satisfy the wait for one row below, whether or not the button found the group.
    ASSERT_TRUE(waitFor([&] { return search->resultsSource()->rowCount() == 0; }));
    screen->searchBarSearchButtonClicked();
    EXPECT_FALSE(chat.calls.join(';').contains("searchPublicGroup"));
    ASSERT_TRUE(waitFor([&] { return search->resultsSource()->rowCount() == 1; }));

    // Another id goes to the server; a private group found there shows as private.
    screen->searchBar()->setText("G2");
    // The previous step left one row, so the results must be seen empty again before the server's
    // answer can be told from it.
    ASSERT_TRUE(waitFor([&] { return search->resultsSource()->rowCount() == 0; }));
    screen->searchBarSearchButtonClicked();
    ASSERT_EQ(chat.calls.last(), "searchPublicGroup G2");
    FakeContactsChat::take(chat.searches)(
        publicGroup("G2", "Hidden", ImGroupStyle::privateOnlyOwnerInvite), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return search->resultsSource()->rowCount() == 1; }));
    EXPECT_FALSE(
        search->resultsSource()->index(0, 0).data(PublicGroupListModel::IsPublicRole).toBool());
}

// One row of the join table. The name becomes the suffix of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct JoinCase {
    const char* name;
    ImGroupStyle style;
    bool alreadyMember;
    const char* call;  // what the join button asks of the service ("" nothing)
};

class PublicGroupJoinTest : public ContactScreensTest,
                            public ::testing::WithParamInterface<JoinCase> {};

// Loads the page for one style, checks what it shows, then presses the button and compares the
// calls recorded by the fake service. An existing member leaves early, since the button is
// disabled and there is nothing to press.
TEST_P(PublicGroupJoinTest, TheJoinButtonFollowsTheStyle) {
    auto group = publicGroup("g7", "Night shift", GetParam().style);
    // Membership comes from the account's own groups holding the same id; the group fetched for
    // the page is built alike in both cases.
    if (GetParam().alreadyMember)
        chat.myGroups = {publicGroup("g7", "Night shift", GetParam().style)};
    auto* screen = push<PublicGroupDetailViewController>(
        kPublicGroupDetailScene,
        [](PublicGroupDetailViewController& s) { s.setProperty("groupId", "g7"); });
    bool asked = false;
    QObject::connect(screen, &PublicGroupDetailViewController::messageAsked, [&] { asked = true; });
    ASSERT_TRUE(waitFor([&] { return !chat.groupInfos.empty(); }));
    EXPECT_EQ(chat.calls.last(), "fetchGroupInfo g7 0");
    FakeContactsChat::take(chat.groupInfos)(group, std::nullopt);
    EXPECT_EQ(screen->nameLabel()->text(), "Night shift");
    EXPECT_EQ(screen->rowDetail(0), "olga");
    EXPECT_EQ(screen->footerButton()->isEnabled(), !GetParam().alreadyMember);
    EXPECT_EQ(screen->footerButton()->text(),
              contactText(GetParam().alreadyMember ? "group.joined" : "group.join"));
    if (GetParam().alreadyMember) return;
    // Counted after the page has loaded, so that the difference is due to the button alone.
    const int before = int(chat.calls.size());
    screen->footerButton()->click();
    // Only this style puts a message prompt between the click and the request. The alert must be
    // confirmed before the calls are compared, or the request would not have been sent yet.
    if (GetParam().style == ImGroupStyle::publicJoinNeedApproval) {
        EXPECT_TRUE(asked);
        ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
        alert()->button(1)->click();  // ok, nothing written
    }
    const QString call = QString::fromUtf8(GetParam().call);
    // For the private style the button is still enabled, yet pressing it must add no call.
    // Comparing the count shows this, where looking at the last call would find the earlier fetch.
    if (call.isEmpty()) {
        EXPECT_EQ(int(chat.calls.size()), before);
        return;
    }
    ASSERT_EQ(int(chat.calls.size()), before + 1);
    EXPECT_EQ(chat.calls.last(), call);
}

// The empty call of "alreadyMember" is never compared, as that case returns before the click; the
// one of "private" is.
INSTANTIATE_TEST_SUITE_P(
    Styles, PublicGroupJoinTest,
    ::testing::Values(JoinCase{"open", ImGroupStyle::publicOpenJoin, false, "joinPublicGroup g7"},
                      JoinCase{"needsApproval", ImGroupStyle::publicJoinNeedApproval, false,
                               "applyJoinPublicGroup g7 Night shift []"},
                      JoinCase{"private", ImGroupStyle::privateOnlyOwnerInvite, false, ""},
                      JoinCase{"alreadyMember", ImGroupStyle::publicOpenJoin, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A description its owner wrote of any length shows in a few lines, ending with "…", and leaves
// the join button on the screen at the tour's phone sizes.
TEST_F(ContactScreensTest, APublicGroupsLongDescriptionKeepsTheJoinButtonInView) {
    auto group = publicGroup("g7", "Night shift");
    group->groupDescription = kx::test::hostileText().left(900);
    auto* screen = push<PublicGroupDetailViewController>(
        kPublicGroupDetailScene,
        [](PublicGroupDetailViewController& s) { s.setProperty("groupId", "g7"); });
    ASSERT_TRUE(waitFor([&] { return !chat.groupInfos.empty(); }));
    FakeContactsChat::take(chat.groupInfos)(group, std::nullopt);
    // The row keeps the whole description as its data, so the shortening happens in the display
    // and not in the text.
    ASSERT_EQ(screen->rowDetail(1), group->groupDescription);
    // The same open page is resized through all four sizes, so each step also checks that the
    // layout follows a change and not just a first showing.
    for (const QSize phone : {platform::PhoneWindow::defaultSize, kx_test::kSmallerPhone,
                              kx_test::kWiderPhone, kx_test::kWidestPhone}) {
        SCOPED_TRACE(phone.width());
        window.setPhoneSize(phone);
        kx_test::settleLayouts();
        QPushButton* join = screen->footerButton();
        // The button's own geometry is relative to its parent, so it is mapped into the window
        // before being compared with the window's rectangle.
        const QRect at(join->mapTo(&window, QPoint(0, 0)), join->size());
        EXPECT_TRUE(window.rect().contains(at)) << "the join button at " << at.y();
        // Joining the findings into one string makes a failure print which controls are meant.
        EXPECT_EQ(platform::controlsOutside(&window).join('\n').toStdString(), "");
        EXPECT_EQ(platform::clippedTexts(&window).join('\n').toStdString(), "");
    }
}

TEST_F(ContactScreensTest, PublicGroupJoinFailureStaysAndSuccessCloses) {
    auto* screen = push<PublicGroupDetailViewController>(
        kPublicGroupDetailScene,
        [](PublicGroupDetailViewController& s) { s.setProperty("groupId", "g7"); });
    ASSERT_TRUE(waitFor([&] { return !chat.groupInfos.empty(); }));
    FakeContactsChat::take(chat.groupInfos)(publicGroup("g7", ""), std::nullopt);
    // With an empty subject the page is titled with the group's id.
    EXPECT_EQ(screen->nameLabel()->text(), "g7");
    screen->footerButton()->click();
    FakeContactsChat::take(chat.groupDone)(nullptr, fakeError());
    EXPECT_EQ(nav->topScreen(), screen);
    // The second take needs a second request, so a failed join must leave the button working.
    screen->footerButton()->click();
    FakeContactsChat::take(chat.groupDone)(publicGroup("g7", ""), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return nav->topScreen() != screen; }));
}

TEST_F(ContactScreensTest, PublicGroupDetailsFailureLeavesNothingToJoin) {
    auto* screen = push<PublicGroupDetailViewController>(
        kPublicGroupDetailScene,
        [](PublicGroupDetailViewController& s) { s.setProperty("groupId", "g7"); });
    ASSERT_TRUE(waitFor([&] { return !chat.groupInfos.empty(); }));
    FakeContactsChat::take(chat.groupInfos)(nullptr, fakeError());
    // The button stays enabled after a failed load, but with no group to act on a click must send
    // nothing.
    EXPECT_TRUE(screen->footerButton()->isEnabled());
    EXPECT_EQ(screen->rowDetail(1), "");
    const int before = int(chat.calls.size());
    screen->footerButton()->click();
    EXPECT_EQ(int(chat.calls.size()), before);
}

TEST_F(ContactScreensTest, RememberedRoomsSortedAndADeletedOneForgottenHereOnly) {
    // Room ids map to names, under a key that ends in the account's name. The names are chosen so
    // that neither the order of the ids nor a case-sensitive sort gives the expected result.
    QVariantMap stored;
    stored["r1"] = "gamma";
    stored["r2"] = "Beta";
    stored["r3"] = "alpha";
    stored["r4"] = "";
    services->defaults.setObject("OnceJoinedChatrooms_me", stored);
    auto* screen = push<MyChatroomListViewController>(kMyChatroomListScene);
    QAbstractItemModelTester tester(screen->tableView()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(waitFor([&] { return screen->dataSource()->rowCount() == 4; }));
    QStringList names;
    for (const MyChatroom& r : screen->dataSource()->dataSource()) names << r.chatroomName;
    // An empty name sorts first. Comparing by character code would put "Beta" before "alpha",
    // since capitals come before small letters.
    EXPECT_EQ(names, QStringList({"", "alpha", "Beta", "gamma"}));
    // Section 0 is the single entry row leading to all rooms; the remembered rooms are in section
    // 1.
    EXPECT_EQ(screen->tableView()->numberOfRows(0), 1);
    EXPECT_EQ(screen->tableView()->numberOfRows(1), 4);
    // A room without a name shows its id.
    EXPECT_EQ(screen->tableView()->indexAt({1, 0}).data().toString(), "r4");

    // Row numbers follow the sorted order, r4, r3, r2, r1, so row 1 is "alpha", stored as r3. The
    // model tester is still attached and checks the signals of this removal.
    screen->dataSource()->removeRow(1);
    EXPECT_EQ(screen->tableView()->numberOfRows(1), 3);
    EXPECT_FALSE(services->defaults.dictionary("OnceJoinedChatrooms_me").contains("r3"));
    EXPECT_FALSE(chat.calls.join(';').contains("leaveChatroom"));

    // The entry row opens every room; a room row its chat.
    screen->showChatroomList();
    ASSERT_TRUE(waitFor([&] { return nav->topScreen()->objectName() == kChatroomListScene; }));
    nav->popScreen(false);
    // With r3 gone, the rooms are r4, r2, r1, so index 1 now means "Beta", whose id r2 is expected
    // as the chatter below.
    screen->openChat(screen->dataSource()->dataSource().at(1));
    ASSERT_TRUE(waitFor([&] { return nav->topScreen()->objectName() == kChatScene; }));
    EXPECT_EQ(nav->topScreen()->property("conversationType").toInt(),
              int(ImConversationType::chatRoom));
    EXPECT_EQ(nav->topScreen()->property("conversationChatter").toString(), "r2");
}

}  // namespace
