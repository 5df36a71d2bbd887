// The contact list (sections by initial, blocked contacts hidden, the count of waiting
// applications, the account itself no contact of its own, delete and block), adding a friend
// (each refusal, the message sent, a failed and a sent request) and the applications screen
// (accept and reject, a failure keeping the entry, the applicant by name).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "chat/invitation_manager.h"
#include "chat/ui/add_friend_view_controller.h"
#include "chat/ui/apply_view_controller.h"
#include "chat/ui/contact_list_view_controller.h"
#include "chat/ui/contact_texts.h"
#include "chat/ui/vk_search_bar.h"
#include "chatkit/ui/vesk_user_cell.h"
#include "contact_screens_fixture.h"
#include "core/app_manager.h"
#include "platform/notification_center.h"
#include "platform/screen_checks.h"
#include "platform/table_roles.h"

using namespace kx::app;
using namespace kx::test;

namespace {

std::shared_ptr<KXUserInfo> addressBookEntry(const QString& imUser) {
    auto user = std::make_shared<KXUserInfo>();
    user->imUser = imUser;
    user->nickName = imUser;
    return user;
}

ApplyEntity waitingEntry(const QString& from, int style, const QString& reason,
                         const QString& group = {}) {
    ApplyEntity e;
    e.applicantUsername = from;
    e.reason = reason;
    e.receiverUsername = QStringLiteral("me");
    e.style = style;
    // A friend request's group fields are empty strings, as the service records them.
    e.groupId = group.isEmpty() ? QStringLiteral("") : group;
    e.groupSubject = group.isEmpty() ? QStringLiteral("") : group + QStringLiteral(" subject");
    return e;
}

QStringList contactRows(const ContactListModel& model) {
    QStringList out;
    for (int s = 1; s < model.rowCount(); ++s) {
        const QModelIndex section = model.index(s, 0);
        QStringList names;
        for (int r = 0; r < model.rowCount(section); ++r)
            names << model.usernameAt(model.index(r, 0, section));
        out << section.data().toString() + ":" + names.join(',');
    }
    return out;
}

TEST_F(ContactScreensTest, ContactListSectionsHideBlockedAndCountWaitingApplications) {
    chat.buddies = {buddy("bob"), buddy("amy"), buddy("carl"), buddy("ann")};
    chat.blocked = QStringList{"carl"};
    InvitationManager store(services->defaults);
    store.addInvitation(waitingEntry("zed", ApplyEntity::friendRequest, "hi"), "me");
    store.addInvitation(waitingEntry("yan", ApplyEntity::groupInvitation, "join", "g1"), "me");
    auto* list = push<ContactListViewController>(kContactListScene);
    ContactListModel& model = *list->contacts();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The account itself ("me") is no contact of its own.
    EXPECT_EQ(contactRows(model), QStringList({"A:amy,ann", "B:bob"}));
    EXPECT_EQ(list->unapplyCount(), 2);
    EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data(ContactListModel::BadgeRole).toLongLong(),
              2);
    EXPECT_EQ(list->tableView()->numberOfSections(), 3);
    EXPECT_EQ(list->tableView()->numberOfRows(0), 4);

    // Blocking reported by the service takes the contact out.
    chat.blocked << "bob";
    chat.notify([&](ImChatManagerDelegate& d) { d.didUpdateBlockedList(chat.blocked); });
    EXPECT_EQ(contactRows(model), QStringList({"A:amy,ann"}));

    // A refresh from the server keeps blocked contacts out of the sections, not out of search.
    list->autoTriggerHeaderRefresh();
    ASSERT_TRUE(waitFor([&] { return !chat.buddyFetches.empty(); }));
    FakeContactsChat::take(chat.buddyFetches)({buddy("bob"), buddy("dora"), buddy("me")},
                                              std::nullopt);
    EXPECT_EQ(contactRows(model), QStringList({"D:dora"}));
    EXPECT_EQ(list->contacts()->contactsSource().size(), 2u);
}

// The contact list is the kit's user list: its rows are the contact sections, the fixed rows and
// the contacts are user rows, the applications row carrying the count as its avatar's badge, and
// a long press on a contact row reaches the block offer.
TEST_F(ContactScreensTest, ContactListIsTheKitsUserListWithTheFixedRowsFirst) {
    chat.buddies = {buddy("bob")};
    InvitationManager store(services->defaults);
    store.addInvitation(waitingEntry("zed", ApplyEntity::friendRequest, "hi"), "me");
    auto* list = push<ContactListViewController>(kContactListScene);
    ASSERT_EQ(list->users(), list->contacts());
    QAbstractItemModelTester tester(list->users(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(list->users()->sectionTitles(), QStringList({"B"}));

    platform::TableView* table = list->tableView();
    const char* const titles[] = {"title.apply", "title.group", "title.chatroomlist",
                                  "title.robotlist"};
    for (int row = 0; row < 4; ++row) {
        auto* cell = dynamic_cast<VeskUserCell*>(table->cellForRow({0, row}));
        ASSERT_TRUE(cell) << row;
        EXPECT_EQ(cell->title(), contactText(titles[row]));
        EXPECT_EQ(cell->avatarView()->badge(), row == 0 ? 1 : 0) << row;
    }
    auto* apply = dynamic_cast<VeskUserCell*>(table->cellForRow({0, 0}));
    EXPECT_EQ(apply->reuseIdentifier(), "addFriend");
    EXPECT_EQ(apply->avatarView()->badge(), 1);

    // No application waiting: the badge goes.
    store.removeInvitation(waitingEntry("zed", ApplyEntity::friendRequest, "hi"), "me");
    list->reloadApplyView();
    ASSERT_TRUE(waitFor([&] {
        auto* cell = dynamic_cast<VeskUserCell*>(table->cellForRow({0, 0}));
        return cell && cell->avatarView()->badge() == 0;
    }));

    auto* bob = dynamic_cast<VeskUserCell*>(table->cellForRow({1, 0}));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->model()->buddy().username, "bob");
    ASSERT_TRUE(bob->indexPath().isValid());
    emit bob->cellLongPressAtIndexPath(bob->indexPath());
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->actionTitle(0), contactText("friend.block"));
    alert()->button(0)->click();
    EXPECT_TRUE(chat.calls.contains("blockBuddy bob 1"));
}

// Every control of the contact list can be seen: the bar's add-friend button and each fixed
// row show their pictures, and the search bar's "取消" reads against its face (in a list, whose
// colours a button must not take on).
TEST_F(ContactScreensTest, ContactListShowsItsAddButtonRowPicturesAndALegibleCancel) {
    chat.buddies = {buddy("bob")};
    auto* list = push<ContactListViewController>(kContactListScene);
    QToolButton* add = nullptr;
    for (QToolButton* b : window.findChildren<QToolButton*>())
        if (b->isVisible() && b->defaultAction() &&
            b->defaultAction()->objectName() == QLatin1String("addContact"))
            add = b;
    ASSERT_TRUE(add) << "the bar shows the add-friend item";
    EXPECT_FALSE(add->icon().isNull());
    EXPECT_GE(platform::renderedTextContrast(add), 3.0);
    for (int row = 0; row < 4; ++row) {
        auto* cell = dynamic_cast<VeskUserCell*>(list->tableView()->cellForRow({0, row}));
        ASSERT_TRUE(cell) << row;
        EXPECT_FALSE(cell->avatarView()->image().isNull()) << "fixed row " << row;
    }
    QPushButton* cancel = nullptr;
    for (QPushButton* b : list->searchBar()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("取消")) cancel = b;
    ASSERT_TRUE(cancel);
    if (!cancel->isVisible()) list->searchBar()->field()->setFocus();
    ASSERT_TRUE(waitFor([&] { return cancel->isVisible(); }));
    EXPECT_GE(platform::renderedTextContrast(cancel), 4.5);
}

// The account is no contact of its own, also where the server's list names it: its only contact
// row is another's, which a long press offers to block and a tap opens.
TEST_F(ContactScreensTest, ContactListLeavesTheAccountOutAndOffersToBlockOthers) {
    chat.buddies = {buddy("bob"), buddy("me")};
    auto* list = push<ContactListViewController>(kContactListScene);
    ContactListModel& model = *list->contacts();
    EXPECT_EQ(contactRows(model), QStringList({"B:bob"}));
    const QModelIndex bob = model.index(0, 0, model.index(1, 0));
    ASSERT_EQ(model.usernameAt(bob), "bob");

    // The sheet's destructive button blocks it with relationship 1.
    list->cellLongPressAtIndexPath(bob);
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->actionTitle(0), contactText("friend.block"));
    alert()->button(0)->click();
    EXPECT_TRUE(chat.calls.contains("blockBuddy bob 1"));

    // Tapping the contact opens its chat, one-to-one.
    list->selectRow(bob);
    ASSERT_TRUE(waitFor([&] { return nav->topScreen()->objectName() == kChatScene; }));
    EXPECT_EQ(nav->topScreen()->property("conversationChatter").toString(), "bob");
    EXPECT_EQ(nav->topScreen()->property("conversationType").toInt(), 0);
}

TEST_F(ContactScreensTest, ContactListFixedRowsOpenApplicationsAndRooms) {
    auto* list = push<ContactListViewController>(kContactListScene);
    ContactListModel& model = *list->contacts();
    const QModelIndex fixed = model.index(0, 0);
    list->selectRow(model.index(ContactListModel::robotRow, 0, fixed));
    EXPECT_EQ(nav->topScreen(), list);
    list->selectRow(model.index(ContactListModel::applyRow, 0, fixed));
    ASSERT_TRUE(waitFor([&] { return nav->topScreen()->objectName() == kApplyScene; }));
    nav->popScreen(false);
    list->selectRow(model.index(ContactListModel::chatroomRow, 0, fixed));
    ASSERT_TRUE(waitFor([&] { return nav->topScreen()->objectName() == kChatroomListScene; }));
}

// Only a contact's row can be swiped to show its delete button: the four fixed rows lead to other
// lists and have nothing to delete.
TEST_F(ContactScreensTest, ContactListOnlyContactRowsShowDeleteWhenSwiped) {
    chat.buddies = {buddy("bob")};
    auto* list = push<ContactListViewController>(kContactListScene);
    platform::TableView* table = list->tableView();
    for (int row = 0; row < ContactListModel::kFixedRows; ++row) {
        platform::TableViewCell* cell = table->cellForRow({0, row});
        ASSERT_TRUE(cell) << row;
        emit cell->swiped(true);
        EXPECT_EQ(table->cellForRow({0, row})->deleteButton(), nullptr) << row;
    }
    platform::TableViewCell* bob = table->cellForRow({1, 0});
    ASSERT_TRUE(bob);
    emit bob->swiped(true);
    ASSERT_NE(table->cellForRow({1, 0})->deleteButton(), nullptr);
    QStringList asked;
    QObject::connect(table, &platform::TableView::deleteRequested, [&](const QModelIndex& index) {
        asked << list->contacts()->usernameAt(index);
    });
    QTest::mouseClick(table->cellForRow({1, 0})->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(asked, QStringList({"bob"}));
    EXPECT_TRUE(chat.calls.join(';').contains("removeBuddy bob"));
}

struct SearchRefusalCase {
    const char* name;
    const char* typed;
    const char* refusal;  // empty: the name is listed
};

class AddFriendSearchTest : public ContactScreensTest,
                            public ::testing::WithParamInterface<SearchRefusalCase> {};

TEST_P(AddFriendSearchTest, RefusesOneselfAndAWaitingRequest) {
    InvitationManager store(services->defaults);
    // An invitation into a group from the same person is no friend request.
    store.addInvitation(waitingEntry("gia", ApplyEntity::groupInvitation, "", "g1"), "me");
    store.addInvitation(waitingEntry("ann", ApplyEntity::friendRequest, "hello"), "me");
    auto* screen = push<AddFriendViewController>(kAddFriendScene);
    QString refused;
    QObject::connect(screen, &AddFriendViewController::refused,
                     [&](const QString& key) { refused = key; });
    screen->textField()->setText(QString::fromUtf8(GetParam().typed));
    screen->searchAction();
    EXPECT_EQ(refused, QString::fromUtf8(GetParam().refusal));
    if (refused.isEmpty()) {
        EXPECT_EQ(screen->dataSource(), QStringList({GetParam().typed}));
    } else {
        EXPECT_TRUE(screen->dataSource().isEmpty());
        ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
        EXPECT_EQ(alert()->alertTitle(), contactText("prompt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, AddFriendSearchTest,
                         ::testing::Values(SearchRefusalCase{"own", "me", "friend.notAddSelf"},
                                           SearchRefusalCase{"waitingFriendRequest", "ann",
                                                             "friend.repeatInvite"},
                                           SearchRefusalCase{"groupInvitationOnly", "gia", ""},
                                           SearchRefusalCase{"stranger", "sam", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddFriendSearchTest, EmptyFieldAndReturnKeyDoNotSearch) {
    auto* screen = push<AddFriendViewController>(kAddFriendScene);
    screen->searchAction();
    EXPECT_TRUE(screen->dataSource().isEmpty());
    screen->textField()->setText("sam");
    QTest::keyClick(screen->textField(), Qt::Key_Return);
    EXPECT_TRUE(screen->dataSource().isEmpty());
    screen->searchAction();
    screen->textField()->setText("tom");
    screen->searchAction();
    EXPECT_EQ(screen->dataSource(), QStringList({"tom"}));
}

TEST_F(ContactScreensTest, AddFriendRefusesContactsAndPendingThenSendsTheRequest) {
    chat.buddies = {buddy("bob"), buddy("pat", ImBuddy::none, true)};
    services->session.setContactsList({addressBookEntry("sam")});
    auto* screen = push<AddFriendViewController>(kAddFriendScene);
    QStringList refusals;
    QObject::connect(screen, &AddFriendViewController::refused,
                     [&](const QString& key) { refusals << key; });
    for (const char* name : {"bob", "pat"}) {
        screen->textField()->setText(name);
        screen->searchAction();
        screen->selectRow(0);
        ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
        EXPECT_TRUE(alert()->alertTitle().contains(name));
        alert()->button(0)->click();
        ASSERT_TRUE(waitFor([&] { return alert() == nullptr; }));
    }
    EXPECT_EQ(refusals, QStringList({"friend.repeat", "friend.repeatApply"}));

    // A stranger: the message is asked for; an empty one sends the account's own line.
    screen->textField()->setText("sam");
    screen->searchAction();
    screen->selectRow(0);
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
    ASSERT_EQ(alert()->textFields().size(), 1);
    alert()->button(1)->click();
    ASSERT_EQ(chat.calls.size(), 1);
    EXPECT_EQ(chat.calls.at(0), "addBuddy sam " + contactText("friend.somebodyInvite").arg("me"));
    FakeContactsChat::take(chat.plain)(fakeError());
    EXPECT_EQ(nav->topScreen(), screen);
    EXPECT_EQ(screen->dataSource(), QStringList({"sam"}));

    // Written text goes after the account's name and a full-width colon; success closes.
    screen->sendFriendApplyAtRow(0, "hello");
    EXPECT_EQ(chat.calls.at(1), QString::fromUtf8("addBuddy sam me：hello"));
    FakeContactsChat::take(chat.plain)(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return nav->topScreen() != screen; }));
}

// A name that is nobody's chat account fails as a refused request would: the hint, no request,
// the screen stays with the name listed.
TEST_F(ContactScreensTest, AddFriendFailsForAnAccountThatDoesNotExist) {
    services->session.setContactsList({addressBookEntry("sam")});
    auto* screen = push<AddFriendViewController>(kAddFriendScene);
    QStringList refusals;
    QObject::connect(screen, &AddFriendViewController::refused,
                     [&](const QString& key) { refusals << key; });
    for (const char* name : {"nobody", "Sam", "sam "}) {
        screen->textField()->setText(name);
        screen->searchAction();
        screen->sendFriendApplyAtRow(0, "hello");
        EXPECT_EQ(screen->dataSource(), QStringList({name}));
    }
    EXPECT_EQ(refusals, QStringList({"friend.sendApplyFail", "friend.sendApplyFail",
                                     "friend.sendApplyFail"}));
    EXPECT_TRUE(chat.calls.isEmpty()) << chat.calls.join(';').toStdString();
    EXPECT_EQ(nav->topScreen(), screen);
}

// The applications are kept by the app, not by the screen: what arrives while the screen is
// closed is stored and shown when it opens again, newest first.
TEST_F(ContactScreensTest, ApplicationsArrivingWhileTheScreenIsClosedAreShownLater) {
    auto* first = push<ApplyViewController>(kApplyScene);
    ASSERT_EQ(first->tableView()->model()->rowCount(), 0);
    first->back();
    ASSERT_TRUE(waitFor([&] { return nav->topScreen() != first; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    chat.notify([](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest("ann", "hi"); });
    chat.notify([](ImChatManagerDelegate& d) { d.didReceiveGroupInvitation("g1", "gia", "come"); });
    ASSERT_EQ(InvitationManager(services->defaults).applyEntitiesWithLoginUser("me")->size(), 2u);

    auto* again = push<ApplyViewController>(kApplyScene);
    QAbstractItemModel* rows = again->tableView()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(0, 0).data().toString(), "ann");
    EXPECT_EQ(rows->index(1, 0).data(ApplyListModel::GroupIdRole).toString(), "g1");
    // And while it is open, a new one goes on top.
    chat.notify([](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest("bo", "hello"); });
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->index(0, 0).data().toString(), "bo");
}

// A friend request is titled with the applicant's name where the address book knows the
// account, with the account itself where it does not; a group's entry with its kind.
TEST_F(ContactScreensTest, ApplicationsNameTheApplicantAsTheAddressBookDoes) {
    auto lisi = std::make_shared<KXUserInfo>();
    lisi->imUser = QStringLiteral("kx_lisi");
    lisi->nickName = QStringLiteral("李四");
    auto unnamed = std::make_shared<KXUserInfo>();
    unnamed->imUser = QStringLiteral("kx_wangwu");
    services->session.setContactsList({lisi, unnamed});
    InvitationManager store(services->defaults);
    store.addInvitation(waitingEntry("kx_lisi", ApplyEntity::friendRequest, "我是李四"), "me");
    store.addInvitation(waitingEntry("kx_stranger", ApplyEntity::friendRequest, "hi"), "me");
    store.addInvitation(waitingEntry("kx_wangwu", ApplyEntity::friendRequest, ""), "me");
    store.addInvitation(waitingEntry("kx_lisi", ApplyEntity::groupInvitation, "come", "g1"), "me");
    auto* screen = push<ApplyViewController>(kApplyScene);
    QCoreApplication::processEvents();
    QStringList titles;
    for (int row = 0; row < 4; ++row) {
        auto* cell = dynamic_cast<ApplyFriendCell*>(screen->tableView()->cellForRow({0, row}));
        ASSERT_TRUE(cell) << row;
        titles << cell->titleLabel()->text();
    }
    EXPECT_EQ(titles, QStringList({QStringLiteral("李四"), QStringLiteral("kx_stranger"),
                                   QStringLiteral("kx_wangwu"), contactText("title.groupApply")}));
    // What is answered is still the account.
    screen->applyCellAddFriendAtIndexPath(screen->tableView()->model()->index(0, 0));
    EXPECT_EQ(chat.calls.last(), "acceptBuddyRequest kx_lisi");
    FakeContactsChat::take(chat.plain)(fakeError());
}

// Whether a label's drawn characters reach its right edge, where the label cuts them off: the
// last columns of its picture hold anything but its face.
bool inkAtRightEdge(QLabel* label) {
    const QImage shot = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
    QRgb face = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) face = it.key(), most = it.value();
    const auto far = [face](QRgb c) { return std::abs(qGray(c) - qGray(face)) > 40; };
    for (int x = std::max(0, shot.width() - 2); x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (far(shot.pixel(x, y))) return true;
    return false;
}

// A message is wrapped in the room left of the two buttons, with a gap: no character runs under
// "reject" or is cut at the edge of its box, and the row is high enough for every line.
TEST_F(ContactScreensTest, ApplicationsMessagesWrapClearOfTheButtons) {
    InvitationManager store(services->defaults);
    const QStringList reasons = {
        QStringLiteral("我是李四，门店巡检请加我为好友"),
        QStringLiteral("门店巡检门店巡检门店巡检门店巡检门店巡检门店巡检"),
        QStringLiteral("Hello, I am the new manager of store 12, please add me"),
    };
    for (int i = 0; i < reasons.size(); ++i)
        store.addInvitation(
            waitingEntry(QStringLiteral("p%1").arg(i), ApplyEntity::friendRequest, reasons[i]),
            "me");
    auto* screen = push<ApplyViewController>(kApplyScene);
    QCoreApplication::processEvents();
    const QList<ApplyFriendCell*> cells = screen->findChildren<ApplyFriendCell*>();
    ASSERT_EQ(cells.size(), reasons.size());
    for (ApplyFriendCell* cell : cells) {
        QLabel* text = cell->contentLabel();
        SCOPED_TRACE(text->text().toStdString());
        ASSERT_TRUE(reasons.contains(text->text()));
        EXPECT_LE(text->geometry().right() + 1 + 4, cell->refuseButton()->geometry().left())
            << "a gap before the button";
        EXPECT_FALSE(inkAtRightEdge(text)) << "no character cut at the edge of its box";
        const QRect needed = QFontMetrics(text->font())
                                 .boundingRect(QRect(0, 0, text->width(), 100000),
                                               int(Qt::TextWordWrap), text->text());
        EXPECT_LE(needed.height(), text->height()) << "every line in the row";
    }
    EXPECT_EQ(platform::clippedTexts(&window), QStringList());
}

TEST_F(ContactScreensTest, ApplicationsAcceptAndRejectLeaveTheStoreOnlyWhenDone) {
    InvitationManager store(services->defaults);
    store.addInvitation(waitingEntry("ann", ApplyEntity::friendRequest, "hi, I'm Ann"), "me");
    store.addInvitation(waitingEntry("bo", ApplyEntity::friendRequest, ""), "me");
    store.addInvitation(waitingEntry("gia", ApplyEntity::groupInvitation, "come", "g1"), "me");
    auto* screen = push<ApplyViewController>(kApplyScene);
    QAbstractItemModel* rows = screen->tableView()->model();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->index(0, 0).data().toString(), "ann");
    EXPECT_EQ(rows->index(2, 0).data().toString(), "title.groupApply");
    EXPECT_EQ(rows->index(1, 0).data(platform::TableRole::RowHeight).toInt(), 60);
    EXPECT_GT(ApplyFriendCell::heightWithContent(QString(200, 'x')), 60);

    // Accepting a friend request that fails keeps it.
    screen->applyCellAddFriendAtIndexPath(rows->index(0, 0));
    ASSERT_EQ(chat.calls.last(), "acceptBuddyRequest ann");
    FakeContactsChat::take(chat.plain)(fakeError());
    EXPECT_EQ(rows->rowCount(), 3);
    // Then it succeeds: the entry leaves the list and the store.
    screen->applyCellAddFriendAtIndexPath(rows->index(0, 0));
    FakeContactsChat::take(chat.plain)(std::nullopt);
    EXPECT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 2u);

    // Rejecting a friend request that fails keeps it; a refused invitation leaves.
    screen->applyCellRefuseFriendAtIndexPath(rows->index(0, 0));
    ASSERT_EQ(chat.calls.last(), "rejectBuddyRequest bo");
    FakeContactsChat::take(chat.plain)(fakeError());
    EXPECT_EQ(rows->rowCount(), 2);
    screen->applyCellRefuseFriendAtIndexPath(rows->index(1, 0));
    ASSERT_EQ(chat.calls.last(), "rejectGroupInvitation g1 gia");
    FakeContactsChat::take(chat.plain)(std::nullopt);
    EXPECT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(store.applyEntitiesWithLoginUser("me")->size(), 1u);

    // The back button tells the counts elsewhere to follow.
    int posted = 0;
    QObject owner;
    platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("setupUntreatedApplyCount"),
        [&](const platform::Notification&) { ++posted; }, &owner);
    screen->back();
    EXPECT_EQ(posted, 1);
}

}  // namespace
