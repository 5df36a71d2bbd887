// The group screens on a scripted chat service: creation (the style table, 199 chosen against
// 200, an empty name), the list (the id for an empty subject, the search, the list event), the
// details by role (rows, add tile, long press, buttons, grid rows, the member limit, removing by
// the sheet, the conversation's keys, rebuilt after bans changed), the subject (a rename updates
// "groupSubject"; a failure stays), the settings and the ban list ("GroupBansChanged").
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextLayout>

#include "chat/ui/chat_group_detail_view_controller.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_selection_view_controller.h"
#include "chat/ui/contact_view.h"
#include "chat/ui/create_group_view_controller.h"
#include "chat/ui/group_bans_view_controller.h"
#include "chat/ui/group_list_view_controller.h"
#include "chat/ui/group_setting_view_controller.h"
#include "chat/ui/group_subject_changing_view_controller.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "chat/vk_group_details_layout.h"
#include "group_screens_fixture.h"
#include "platform/gestures.h"
#include "platform/screen_checks.h"
#include "platform/shown_text.h"

namespace kx::test {
using namespace kx::app;

namespace {

QList<std::shared_ptr<KXUserInfo>> people(int n) {
    QList<std::shared_ptr<KXUserInfo>> out;
    for (int i = 0; i < n; ++i)
        out << person(QStringLiteral("p%1").arg(i), QStringLiteral("P%1").arg(i), QString());
    return out;
}

// Whether every character of `text` outside the isolates a name is shut in (the app's own words)
// reads left to right, laid out as a label lays out a line: a direction mark left open in a name
// would turn the words after it.
bool ownWordsReadLeftToRight(const QString& text) {
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    int depth = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar(platform::kFirstStrongIsolate)) {
            ++depth;
        } else if (c == QChar(platform::kPopDirectionalIsolate)) {
            --depth;
        } else if (depth == 0 && !c.isSpace() && line.cursorToX(i) >= line.cursorToX(i + 1)) {
            return false;
        }
    }
    return true;
}

struct StyleCase {
    const char* name;
    bool publicOn;
    bool memberOn;
    ImGroupStyle style;
};

class CreateGroupStyleTest : public GroupScreensTest,
                             public ::testing::WithParamInterface<StyleCase> {};

}  // namespace

TEST_P(CreateGroupStyleTest, SwitchesChooseTheStyleAndThePickerCreates) {
    auto* form = push(new CreateGroupViewController(services->context));
    form->textField()->setText("Night shift");
    form->groupMemberSwitch()->setChecked(true);  // reset by the first switch below
    form->groupTypeSwitch()->setChecked(GetParam().publicOn);
    form->groupMemberSwitch()->setChecked(GetParam().memberOn);
    EXPECT_EQ(CreateGroupViewController::groupStyleFor(form->isPublic(), form->isMemberOn()),
              GetParam().style);
    form->addContacts();
    auto* picker = qobject_cast<ContactSelectionViewController*>(nav->topScreen());
    ASSERT_TRUE(picker);
    picker->doneButton()->click();
    ASSERT_TRUE(waitFor([&] { return nav->topScreen() == nav->rootScreen(); }));
    ASSERT_TRUE(chat.created);
    EXPECT_EQ(chat.created->setting.groupStyle, GetParam().style);
    EXPECT_EQ(chat.created->setting.groupMaxUsersCount, 200);
    EXPECT_EQ(chat.created->subject, "Night shift");
    EXPECT_EQ(chat.created->description, "");  // an empty description is sent empty
    EXPECT_TRUE(chat.created->welcome.contains("alice"));
}

INSTANTIATE_TEST_SUITE_P(
    Styles, CreateGroupStyleTest,
    ::testing::Values(
        StyleCase{"privateOwnerInvites", false, false, ImGroupStyle::privateOnlyOwnerInvite},
        StyleCase{"privateMembersInvite", false, true, ImGroupStyle::privateMemberCanInvite},
        StyleCase{"publicNeedsApproval", true, false, ImGroupStyle::publicJoinNeedApproval},
        StyleCase{"publicOpen", true, true, ImGroupStyle::publicOpenJoin}),
    [](const ::testing::TestParamInfo<StyleCase>& p) { return std::string(p.param.name); });

TEST_F(GroupScreensTest, CreationTakes199ChosenAndRefuses200) {
    auto* form = push(new CreateGroupViewController(services->context));
    form->addContacts();  // no name: the prompt, no picker
    ASSERT_TRUE(alert());
    EXPECT_EQ(nav->topScreen(), form);
    alert()->button(0)->click();

    form->textField()->setText("Big");
    EXPECT_FALSE(form->didFinishSelectedSources(people(200)));
    ASSERT_TRUE(alert());
    EXPECT_FALSE(chat.created);
    alert()->button(0)->click();
    EXPECT_TRUE(form->didFinishSelectedSources(people(199)));
    ASSERT_TRUE(waitFor([&] { return bool(chat.created); }));
    EXPECT_EQ(chat.created->invitees.size(), 199);
}

TEST_F(GroupScreensTest, FailedCreationKeepsTheForm) {
    auto* form = push(new CreateGroupViewController(services->context));
    form->textField()->setText("Will fail");
    chat.failNext = true;
    EXPECT_TRUE(form->didFinishSelectedSources({}));
    ASSERT_TRUE(answered());
    EXPECT_EQ(nav->topScreen(), form);
    EXPECT_EQ(form->textField()->text(), "Will fail");
}

// A toast belongs to the screen it is told on: the creation's success shows over the list the
// form returns to, and goes as soon as that list is left, never lying over the screens that come
// next (the contact list, a group's details).
TEST_F(GroupScreensTest, CreationSuccessIsToldOnTheListAndGoesWithIt) {
    platform::overlayTiming().hint = std::chrono::minutes(1);  // it may not just time out
    auto* form = push(new CreateGroupViewController(services->context));
    form->textField()->setText("Night shift");
    EXPECT_TRUE(form->didFinishSelectedSources({}));
    ASSERT_TRUE(waitFor([&] { return nav->topScreen() == nav->rootScreen(); }));
    QPointer<platform::ProgressOverlay> told = platform::ProgressOverlay::current(&window);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->text(), chatText("group.create.success"));
    nav->pushScreen(new platform::Screen, false);  // the next screen the user opens
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(told.isNull());
    EXPECT_EQ(platform::ProgressOverlay::current(&window), nullptr);
}

TEST_F(GroupScreensTest, GroupListShowsTheIdForAnEmptySubjectAndSearchesSubjects) {
    chat.add("g-1", "alice", {"bob"})->groupSubject = "xaby";
    chat.add("g-2", "bob", {"alice"})->groupSubject = "";
    chat.add("g-3", "bob", {"alice"})->groupSubject = "Stores";
    auto* list = push(new GroupListViewController(services->context));
    QAbstractItemModelTester tester(&list->dataSource(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(waitFor([&] { return list->tableView()->numberOfRows(1) == 3; }));
    EXPECT_EQ(list->tableView()->numberOfRows(0), 1);
    EXPECT_EQ(list->tableView()->cellForRow({1, 1})->textLabel()->text(), "g-2");

    list->searchBar()->field()->setText("AB");
    auto* results = list->searchController()->resultsSource();
    // The matching runs on the search queue.
    ASSERT_TRUE(waitFor([&] { return !results->isSearching(); }));
    ASSERT_EQ(results->rowCount(), 1);
    EXPECT_EQ(results->index(0, 0).data(VKGroupListModel::SubjectRole).toString(), "xaby");
    list->searchBar()->field()->setText("g-2");  // ids are never searched
    ASSERT_TRUE(waitFor([&] { return !results->isSearching(); }));
    EXPECT_EQ(results->rowCount(), 0);
    list->searchController()->cancelSearch();

    // The list event carries the new list: shown without asking again.
    const int fetches = int(chat.calls.count("fetchMyGroups"));
    chat.notifyDelegates(
        [&](ImChatManagerDelegate& d) { d.didUpdateGroupList({chat.copy("g-3")}, std::nullopt); });
    EXPECT_EQ(list->tableView()->numberOfRows(1), 1);
    EXPECT_EQ(chat.calls.count("fetchMyGroups"), fetches);

    QString opened;
    QObject::connect(list, &GroupListViewController::groupChatOpened,
                     [&](const QString& id) { opened = id; });
    emit list->tableView()->cellForRow({1, 0})->tapped();
    EXPECT_EQ(opened, "g-3");
    emit list->tableView()->cellForRow({0, 0})->tapped();
    EXPECT_TRUE(qobject_cast<CreateGroupViewController*>(nav->topScreen()));
}

namespace {

struct RoleCase {
    const char* name;
    QString owner;
    ImGroupStyle style;
    int rows;
    bool addTile;
    bool longPress;
    bool dissolve;
};

class GroupDetailRoleTest : public GroupScreensTest,
                            public ::testing::WithParamInterface<RoleCase> {};

}  // namespace

TEST_P(GroupDetailRoleTest, RowsAndButtonsFollowTheRole) {
    const QString owner = GetParam().owner;
    QStringList members = {"alice", "bob", "carol"};
    members.removeAll(owner);
    chat.add("g-1", owner, members, GetParam().style);
    auto* details = push(new ChatGroupDetailViewController(services->context, "g-1"));
    QAbstractItemModelTester tester(&details->rowsModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 3; }));
    EXPECT_EQ(details->title(), QStringLiteral("群组详情"));
    EXPECT_EQ(details->tableView()->numberOfRows(0), GetParam().rows);
    EXPECT_EQ(details->addButton()->isVisible(), GetParam().addTile);
    EXPECT_EQ(details->hasLongPress(), GetParam().longPress);
    EXPECT_EQ(details->dissolveButton()->isVisible(), GetParam().dissolve);
    EXPECT_EQ(details->exitButton()->isVisible(), !GetParam().dissolve);
    EXPECT_EQ(details->dataSource().front(), owner);
    EXPECT_EQ(details->tiles().size(), 3);
    // Members go through the sheet: no tile shows a delete button.
    for (ContactView* tile : details->tiles()) EXPECT_FALSE(tile->deleteButton()->isVisible());
    // The conversation's keys, other keys kept.
    const auto& ext = chat.conversations["g-1"]->ext;
    EXPECT_EQ(ext.value("groupSubject").toString(), "g-1 subject");
    EXPECT_EQ(ext.value("isPublic").toBool(), false);
    EXPECT_EQ(ext.value("kept").toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, GroupDetailRoleTest,
    ::testing::Values(
        RoleCase{"owner", "alice", ImGroupStyle::privateOnlyOwnerInvite, 6, true, true, true},
        RoleCase{"memberWhoMayInvite", "bob", ImGroupStyle::privateMemberCanInvite, 5, true, false,
                 false},
        RoleCase{"member", "bob", ImGroupStyle::publicJoinNeedApproval, 5, false, false, false}),
    [](const ::testing::TestParamInfo<RoleCase>& p) { return std::string(p.param.name); });

namespace {

struct GridCase {
    const char* name;
    int names;
    int rows;
};

class GroupGridTest : public ::testing::TestWithParam<GridCase> {};

}  // namespace

TEST_P(GroupGridTest, AddTilePlaceCountsInTheRows) {
    EXPECT_EQ(VKGroupDetailsLayout::gridRows(GetParam().names), GetParam().rows);
    EXPECT_EQ(VKGroupDetailsLayout::gridHeight(GetParam().names), GetParam().rows * 60);
}

INSTANTIATE_TEST_SUITE_P(Grids, GroupGridTest,
                         ::testing::Values(GridCase{"none", 0, 1}, GridCase{"four", 4, 1},
                                           GridCase{"five", 5, 2}, GridCase{"nine", 9, 2},
                                           GridCase{"ten", 10, 3}),
                         [](const ::testing::TestParamInfo<GridCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(GroupScreensTest, DetailsGridRowHeightFollowsTheMembers) {
    chat.add("g-1", "alice", {"bob", "carol", "dave", "bob2"});
    auto* details = push(new ChatGroupDetailViewController(services->context, "g-1"));
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 5; }));
    EXPECT_EQ(details->tableView()->rectForRow({0, 0}).height(), 2 * 60 + 40);
    EXPECT_EQ(details->addButton()->geometry(), QRect(5, 70, 50, 50));  // alone on row 2
}

// A group's id is long: its row shows it up to an ellipsis, inside the row, and no other text of
// the screen is cut either.
TEST_F(GroupScreensTest, DetailsShowALongIdWithinItsRow) {
    const QString id = QStringLiteral("kx_zhangsan.4c891e7744154f9f885a0c7d2e6b13aa");
    chat.add(id, "alice", {"bob"});
    auto* details = push(new ChatGroupDetailViewController(services->context, id));
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(platform::clippedTexts(&window), QStringList());
    bool shown = false;
    for (QLabel* label : details->findChildren<QLabel*>())
        shown = shown || (label->isVisible() && label->text() == id);
    EXPECT_TRUE(shown) << "the id is on its row";
}

TEST_F(GroupScreensTest, MemberLimitAlertKeepsThePickerOpen) {
    auto g = chat.add("g-1", "alice", {"bob"});
    g->groupSetting.groupMaxUsersCount = 4;
    auto* details = push(new ChatGroupDetailViewController(services->context, "g-1"));
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 2; }));
    details->addButton()->click();
    auto* picker = qobject_cast<ContactSelectionViewController*>(nav->topScreen());
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->contacts().isLocked(1));                 // bob
    EXPECT_FALSE(details->didFinishSelectedSources(people(3)));  // 2 + 3 > 4
    ASSERT_TRUE(alert());
    alert()->button(0)->click();
    EXPECT_TRUE(details->didFinishSelectedSources(people(2)));  // 2 + 2 = 4
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 4; }));
    EXPECT_EQ(chat.calls.filter("add ").value(0), "add p0,p1");
    EXPECT_TRUE(chat.lastWelcome.contains("alice"));
}

TEST_F(GroupScreensTest, LongPressOnAnotherTileRemovesThroughTheSheet) {
    platform::gestureTiming().longPress = std::chrono::milliseconds(20);
    chat.add("g-1", "alice", {"bob", "carol"});
    auto* details = push(new ChatGroupDetailViewController(services->context, "g-1"));
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 3; }));
    details->deleteContactBegin(QPoint(30, 30));  // the owner's own tile
    EXPECT_FALSE(alert());
    details->deleteContactBegin(QPoint(280, 30));  // empty space
    EXPECT_FALSE(alert());
    details->deleteContactBegin(QPoint(90, 30));  // bob
    ASSERT_TRUE(alert());
    alert()->button(0)->click();  // "delete"
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 2; }));
    EXPECT_EQ(chat.calls.filter("remove").value(0), "remove bob");
    EXPECT_EQ(details->dataSource(), QStringList({"alice", "carol"}));

    details->deleteContactBegin(QPoint(90, 30));  // carol
    ASSERT_TRUE(alert());
    alert()->button(1)->click();  // "friend.block"
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 1; }));
    EXPECT_EQ(chat.calls.filter("ban").value(0), "ban carol");
}

TEST_F(GroupScreensTest, LeaveAndClearPostTheirNotifications) {
    chat.add("g-1", "bob", {"alice"});
    auto* details = push(new ChatGroupDetailViewController(services->context, "g-1"));
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 2; }));
    QStringList posted;
    QObject owner;
    for (const char* name : {"RemoveAllMessages", "ExitGroup"})
        platform::NotificationCenter::defaultCenter().addObserver(
            name,
            [&posted](const platform::Notification& n) {
                posted << n.name + ":" + n.object.toString();
            },
            &owner);
    details->clearButton()->click();
    ASSERT_TRUE(alert());
    alert()->button(1)->click();  // "ok"
    chat.failNext = true;
    details->exitButton()->click();
    ASSERT_TRUE(answered());
    EXPECT_EQ(posted, QStringList({"RemoveAllMessages:g-1"}));  // a failed leave posts nothing
    details->exitButton()->click();
    ASSERT_TRUE(waitFor([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted[1], "ExitGroup:");
    EXPECT_TRUE(chat.calls.contains("leave"));
}

TEST_F(GroupScreensTest, RenameUpdatesTheConversationSubjectAndAFailureStays) {
    chat.add("g-1", "alice", {"bob"});
    auto* screen =
        push(new GroupSubjectChangingViewController(services->context, chat.copy("g-1")));
    EXPECT_TRUE(screen->subjectField()->isEnabled());
    chat.failNext = true;
    screen->subjectField()->setText("Renamed");
    screen->saveSubject();
    ASSERT_TRUE(answered());
    EXPECT_EQ(nav->topScreen(), screen);  // the failure is said and the screen stays
    EXPECT_EQ(screen->subjectField()->text(), "Renamed");
    EXPECT_FALSE(chat.conversations.count("g-1"));
    screen->saveSubject();
    ASSERT_TRUE(waitFor([&] { return nav->topScreen() != screen; }));
    EXPECT_EQ(chat.conversations["g-1"]->ext.value("groupSubject").toString(), "Renamed");

    // A member sees the subject in a disabled field, with no save.
    chat.add("g-2", "bob", {"alice"});
    auto* member =
        push(new GroupSubjectChangingViewController(services->context, chat.copy("g-2")));
    EXPECT_FALSE(member->subjectField()->isEnabled());
    EXPECT_TRUE(member->navigationItem()->rightItems().isEmpty());
}

TEST_F(GroupScreensTest, SettingsOwnerAppliesAtOnceMemberOnSave) {
    chat.add("g-1", "alice", {"bob"});
    auto* owner = push(new GroupSettingViewController(services->context, chat.copy("g-1")));
    EXPECT_EQ(owner->tableView()->numberOfRows(0), 1);
    EXPECT_TRUE(owner->navigationItem()->rightItems().isEmpty());
    owner->pushSwitch()->setChecked(false);
    ASSERT_TRUE(waitFor([&] { return chat.calls.contains("ignore 1"); }));
    nav->popScreen(false);

    chat.add("g-2", "bob", {"alice"});
    auto* member = push(new GroupSettingViewController(services->context, chat.copy("g-2")));
    EXPECT_EQ(member->tableView()->numberOfRows(0), 2);
    member->pushSwitch()->setChecked(false);
    member->blockSwitch()->setChecked(true);
    EXPECT_EQ(member->tableView()->numberOfRows(0), 1);  // the push row hides
    EXPECT_FALSE(chat.calls.contains("block"));
    member->saveAction();
    ASSERT_TRUE(waitFor([&] { return chat.calls.contains("block"); }));
    EXPECT_TRUE(chat.calls.contains("ignore 1"));
}

TEST_F(GroupScreensTest, BanListLiftsABanAndPostsOnLeaving) {
    auto g = chat.add("g-1", "alice", {});
    g->bans = QStringList({"bob", "carol", "dave", "p1", "p2"});
    auto* details = push(new ChatGroupDetailViewController(services->context, "g-1"));
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 1; }));
    auto* bans = push(new GroupBansViewController(services->context, chat.copy("g-1")));
    ASSERT_TRUE(waitFor([&] { return bans->tiles().size() == 5; }));
    EXPECT_EQ(bans->scrollView()->height(), 2 * 60);  // 5 bans: 2 rows
    EXPECT_FALSE(bans->tiles()[0]->deleteButton()->isVisible());
    bans->setScrollViewEditing(true);
    EXPECT_TRUE(bans->tiles()[0]->deleteButton()->isVisible());
    bans->tiles()[0]->deleteButton()->click();
    ASSERT_TRUE(waitFor([&] { return bans->bans().size() == 4; }));
    EXPECT_EQ(chat.calls.filter("unban").value(0), "unban bob");

    // The details hear "GroupBansChanged" and read the group again.
    const int reads = int(chat.calls.count("fetchGroupInfo"));
    bans->back();
    ASSERT_TRUE(waitFor([&] { return chat.calls.count("fetchGroupInfo") == reads + 1; }));
    EXPECT_EQ(nav->topScreen(), details);
}

TEST_F(GroupScreensTest, BanListLeftWithoutALiftPostsNothing) {
    chat.add("g-1", "alice", {});
    int posts = 0;
    QObject owner;
    platform::NotificationCenter::defaultCenter().addObserver(
        "GroupBansChanged", [&](const platform::Notification&) { ++posts; }, &owner);
    auto* bans = push(new GroupBansViewController(services->context, chat.copy("g-1")));
    ASSERT_TRUE(waitFor([&] { return chat.calls.contains("fetchBans"); }));
    EXPECT_EQ(bans->scrollView()->height(), 60);  // no bans: one empty row
    bans->back();
    EXPECT_EQ(posts, 0);
}

// A member tile places its picture, its name strip and its delete button again when resized,
// and the delete button shows whole inside the tile (a tile clips what runs past its edge).
TEST(MemberTiles, ATilePlacesItsViewsForItsSizeAndItsDeleteButtonWhole) {
    ContactView tile(QRect(0, 0, 60, 60));
    tile.setEditing(true);
    tile.show();
    EXPECT_EQ(platform::controlsOutside(&tile), QStringList());
    EXPECT_EQ(platform::viewsOutside(&tile), QStringList());
    tile.resize(90, 90);
    QCoreApplication::processEvents();
    EXPECT_EQ(tile.imageView()->geometry(), QRect(7, 15, 75, 75));
    EXPECT_EQ(platform::controlsOutside(&tile), QStringList());
    EXPECT_EQ(platform::viewsOutside(&tile), QStringList());
}

// The invitation sent to a group's new members is the app's words around the inviter's name and
// the group's, which its owner (maybe a peer) set: a direction override, an embedding or an
// isolate left open in either turns none of the words after it, on the group created through the
// form nor on one a member is added to through its details.
TEST_F(GroupScreensTest, AnInvitationsNamesTurnNoneOfItsOwnWords) {
    const QString names[] = {
        QStringLiteral("\u202Eevil"),                 // right-to-left override, never popped
        QStringLiteral("shift \u202B\u05D0"),         // right-to-left embedding
        QStringLiteral("\u2067\u05D0 night"),         // right-to-left isolate left open
        QStringLiteral("a\u2069\u202E\u202C\u202E"),  // a stray pop, then overrides
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(ownWordsReadLeftToRight(groupInvitationText(name, QStringLiteral("Night"))));
        EXPECT_TRUE(ownWordsReadLeftToRight(groupInvitationText(QStringLiteral("alice"), name)));
    }
    // The name of a group the user creates.
    auto* form = push(new CreateGroupViewController(services->context));
    form->textField()->setText(names[0]);
    form->addContacts();
    auto* picker = qobject_cast<ContactSelectionViewController*>(nav->topScreen());
    ASSERT_TRUE(picker);
    picker->doneButton()->click();
    ASSERT_TRUE(waitFor([&] { return nav->topScreen() == nav->rootScreen(); }));
    ASSERT_TRUE(chat.created);
    EXPECT_TRUE(chat.created->welcome.contains(QStringLiteral("evil")));
    EXPECT_TRUE(ownWordsReadLeftToRight(chat.created->welcome))
        << chat.created->welcome.toStdString();
    // The name another member gave the group the user adds people to.
    auto g = chat.add("g-1", "alice", {"bob"});
    g->groupSubject = names[0];
    auto* details = push(new ChatGroupDetailViewController(services->context, "g-1"));
    ASSERT_TRUE(waitFor([&] { return details->dataSource().size() == 2; }));
    EXPECT_TRUE(details->didFinishSelectedSources(people(1)));
    ASSERT_TRUE(waitFor([&] { return !chat.lastWelcome.isEmpty(); }));
    EXPECT_TRUE(chat.lastWelcome.contains(QStringLiteral("evil")));
    EXPECT_TRUE(ownWordsReadLeftToRight(chat.lastWelcome)) << chat.lastWelcome.toStdString();
}

}  // namespace kx::test
