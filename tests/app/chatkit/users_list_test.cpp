// The kit's user rows and user list: the rows of the address book, the last contact first, each
// contact with a row (also one without a chat account) named by its display name; the row's
// name falling back to the user name, the long press reported once and only with an index, the
// avatar switched off moving the name; the list's sections, the data source deciding both the
// cell's model and the tapped one, taps without a listener only deselecting, and the header
// refresh ending also for an empty book.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_user_cell.h"
#include "chatkit/ui/vesk_users_list_view_controller.h"
#include "core/app_manager.h"
#include "fake_chat_manager.h"
#include "platform/gestures.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/refresh_control.h"
#include "platform/table_roles.h"
#include "test_support/phone_stack.h"

namespace kx::app {
namespace {

std::shared_ptr<KXUserInfo> usersListContact(const QString& imUser, const QString& nickName,
                                             const QString& avatar = {}) {
    auto user = std::make_shared<KXUserInfo>();
    user->imUser = imUser;
    user->nickName = nickName;
    user->avatar = avatar;
    return user;
}

QStringList usersListNames(const VeskUsersListModel& model, int role) {
    QStringList out;
    for (int r = 0; r < model.rowCount(model.index(VeskUsersListModel::kUsersSection, 0)); ++r)
        out << model.rowIndex(VeskUsersListModel::kUsersSection, r).data(role).toString();
    return out;
}

TEST(UsersListModel, RowsReadTheBookBackwardsWithEveryContactAndItsDisplayName) {
    VeskUsersListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reload({usersListContact("kx_a", "阿明", "https://img.example/a.png"),
                  usersListContact("kx_b", ""), usersListContact("", "没有聊天账号"),
                  usersListContact("kx_c", "陈经理")},
                 2);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowCount(model.index(VeskUsersListModel::kFirstSection, 0)), 2);
    EXPECT_EQ(usersListNames(model, VeskUsersListModel::UsernameRole),
              QStringList({"kx_c", "", "kx_b", "kx_a"}));
    // The display name when the book has one, else the chat account name.
    EXPECT_EQ(usersListNames(model, Qt::DisplayRole),
              QStringList({"陈经理", "没有聊天账号", "kx_b", "阿明"}));
    EXPECT_EQ(model.userModelAt(3)->avatarURLPath(), "https://img.example/a.png");
    EXPECT_FALSE(model.userModelAt(3)->avatarImage().isNull());
    EXPECT_FALSE(model.userModelAt(4));
    EXPECT_FALSE(model.userModelAt(-1));

    model.setFirstSectionRowCount(0);
    model.reload({}, 0);
    EXPECT_EQ(model.rowCount(model.index(VeskUsersListModel::kUsersSection, 0)), 0);
    EXPECT_FALSE(model.rowIndex(VeskUsersListModel::kUsersSection, 0).isValid());
}

std::shared_ptr<IUserModel> usersListRow(const QString& username) {
    ImBuddy buddy;
    buddy.username = username;
    return std::make_shared<VeskUserModel>(buddy);
}

// A list that keeps sections of its own (the contact list) puts them in place of the one user
// section: titled sections after the first one, rows taken out one by one, a section left empty
// staying until the next rebuild.
TEST(UsersListModel, UserSectionsOfTheirOwnWithTitlesAndRowsTakenOut) {
    VeskUsersListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 2);  // the plain list: the first section and one user section
    model.setFirstSectionRowCount(4);
    std::vector<VeskUsersListModel::UserRows> sections(2);
    sections[0] = {usersListRow("amy"), usersListRow("ann")};
    sections[1] = {usersListRow("bob")};
    model.setUserSections({"A", "B"}, std::move(sections));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.userSectionCount(), 2);
    EXPECT_EQ(model.sectionTitles(), QStringList({"A", "B"}));
    EXPECT_EQ(model.index(1, 0).data().toString(), "A");
    EXPECT_TRUE(model.index(0, 0).data().isNull());
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 4);
    EXPECT_TRUE(model.rowIndex(0, 2).data().isNull());  // the owner draws the first section
    // The owner's rows are kept out of editing; the user rows are the table's to decide.
    for (int row = 0; row < 4; ++row) {
        const QVariant canEdit = model.rowIndex(0, row).data(platform::TableRole::CanEdit);
        ASSERT_TRUE(canEdit.isValid()) << row;
        EXPECT_FALSE(canEdit.toBool()) << row;
    }
    EXPECT_FALSE(model.rowIndex(2, 0).data(platform::TableRole::CanEdit).isValid());
    EXPECT_EQ(model.rowIndex(2, 0).data(VeskUsersListModel::UsernameRole).toString(), "bob");
    EXPECT_EQ(model.userModelAt(2, 0)->buddy().username, "bob");
    EXPECT_EQ(model.userModelAt(1)->buddy().username, "ann");
    EXPECT_FALSE(model.userModelAt(0, 0));
    EXPECT_FALSE(model.userModelAt(3, 0));

    EXPECT_TRUE(model.removeUserRow(2, 0));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.rowCount(model.index(2, 0)), 0);
    EXPECT_FALSE(model.removeUserRow(2, 0));
    EXPECT_FALSE(model.removeUserRow(0, 1));  // the first section's rows are not user rows

    // No user section at all leaves the first one only.
    model.setUserSections({}, {});
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.userModels().empty());
    EXPECT_FALSE(model.userModelAt(0));
}

TEST(UserModel, StartsNamedByTheUserNameWithThePersonPicture) {
    ImBuddy buddy;
    buddy.username = "kx_wang";
    VeskUserModel model(buddy);
    EXPECT_EQ(model.buddy().username, "kx_wang");
    EXPECT_EQ(model.nickname(), "kx_wang");
    EXPECT_TRUE(model.avatarURLPath().isEmpty());
    EXPECT_FALSE(model.avatarImage().isNull());
}

std::shared_ptr<VeskUserModel> userCellModel(const QString& username, const QString& nickname) {
    ImBuddy buddy;
    buddy.username = username;
    auto model = std::make_shared<VeskUserModel>(buddy);
    model->setNickname(nickname);
    return model;
}

struct UserCellNameCase {
    const char* name;
    QString nickname;
    QString shown;
};

class UserCellNames : public ::testing::TestWithParam<UserCellNameCase> {};

TEST_P(UserCellNames, ShowTheNicknameOrElseTheUserName) {
    VeskUserCell cell;
    cell.resize(320, 50);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    cell.setModel(userCellModel("kx_wang", GetParam().nickname));
    EXPECT_EQ(cell.title(), GetParam().shown);
    EXPECT_EQ(cell.titleLabel()->text(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    UserCell, UserCellNames,
    ::testing::Values(UserCellNameCase{"emptyNickname", QStringLiteral(""), "kx_wang"},
                      UserCellNameCase{"noNickname", QString(), "kx_wang"},
                      UserCellNameCase{"displayName", QStringLiteral("王店长"), "王店长"}),
    [](const ::testing::TestParamInfo<UserCellNameCase>& info) { return info.param.name; });

TEST(UserCell, LayoutLooksAndTheAvatarSwitchedOffMovesTheName) {
    VeskUserCell cell;
    cell.resize(320, 50);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    EXPECT_EQ(VeskUserCell::cellIdentifierWithModel(nullptr), "VeskUserCell");
    EXPECT_EQ(VeskUserCell::cellHeightWithModel(nullptr), 50);
    EXPECT_TRUE(cell.showAvatar());
    EXPECT_EQ(cell.avatarView()->geometry(), QRect(10, 10, 30, 30));
    EXPECT_EQ(cell.titleLabel()->geometry().left(), 50);
    EXPECT_EQ(cell.titleLabel()->geometry().right(), cell.contentView()->width() - 10 - 1);
    EXPECT_EQ(cell.titleLabelFont().pixelSize(), 18);
    EXPECT_EQ(cell.titleLabelColor(), QColor(Qt::black));
    cell.setTitleLabelColor(Qt::darkGreen);
    EXPECT_EQ(cell.titleLabel()->palette().color(QPalette::WindowText), QColor(Qt::darkGreen));

    // Without the avatar, the avatar is hidden, still filled, and the name starts at 10.
    cell.setShowAvatar(false);
    const QImage picture(8, 8, QImage::Format_ARGB32);
    auto model = userCellModel("kx_li", "李娜");
    model->setAvatarImage(picture);
    cell.setModel(model);
    EXPECT_FALSE(cell.avatarView()->isVisible());
    EXPECT_EQ(cell.avatarView()->image(), picture);
    EXPECT_EQ(cell.titleLeft(), 10);
    EXPECT_EQ(cell.titleLabel()->geometry().left(), 10);
    cell.setShowAvatar(true);
    EXPECT_TRUE(cell.avatarView()->isVisible());
    EXPECT_EQ(cell.titleLabel()->geometry().left(), 50);

    // A badge keeps its red when the row is selected.
    cell.avatarView()->setBadge(3);
    cell.avatarView()->setShowBadge(true);
    cell.setSelected(true);
    EXPECT_EQ(cell.avatarView()->badgeBackgroudColor(), QColor(Qt::red));
}

}  // namespace

// A class of this test's own: its defaults are installed here alone. Outside the unnamed
// namespace, where its meta-object's functions would be unused.
class UsersListLookProbe : public QObject {
    Q_OBJECT
};

namespace {

// A class value set before the class was first used and dropped after: the class then has the
// kit's default (installed meanwhile by its first instance), not nothing.
TEST(Appearance, AValueDroppedAfterTheDefaultsCameLeavesTheDefault) {
    const QMetaObject& cls = UsersListLookProbe::staticMetaObject;
    {
        const VeskAppearanceScope scope(cls, "titleSize", 24);
        VeskAppearance::installDefaults(cls, {{QStringLiteral("titleSize"), 18}});
        EXPECT_EQ(VeskAppearance::value(cls, "titleSize"), QVariant(24));
    }
    EXPECT_EQ(VeskAppearance::value(cls, "titleSize"), QVariant(18));
    VeskAppearance::setValue(cls, "titleSize", 30);
    VeskAppearance::setValue(cls, "titleSize", QVariant());
    EXPECT_EQ(VeskAppearance::valueSetOn(cls, "titleSize"), QVariant(18));
}

TEST(UserCell, ClassLevelFontReachesNewCells) {
    QFont big;
    big.setPixelSize(24);
    VeskAppearanceScope scope(VeskUserCell::staticMetaObject, "titleLabelFont",
                              QVariant::fromValue(big));
    VeskUserCell cell;
    EXPECT_EQ(cell.titleLabelFont().pixelSize(), 24);
}

TEST(UserCell, ALongNameWrapsToASecondLineAndIsCutAfterIt) {
    VeskUserCell cell;
    cell.resize(200, 50);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    const QString name =
        QStringLiteral("华东大区上海浦东新区世纪大道旗舰店第三楼层生鲜区值班经理王小明");
    cell.setModel(userCellModel("kx_wang", name));
    const QString shown = cell.titleLabel()->text();
    EXPECT_EQ(cell.title(), name);
    EXPECT_EQ(shown.count('\n'), 1) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    const QFontMetrics metrics(cell.titleLabelFont());
    for (const QString& line : shown.split('\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), cell.titleLabel()->width());
}

class UserCellLongPress : public ::testing::Test {
protected:
    void SetUp() override {
        saved = platform::gestureTiming();
        platform::gestureTiming().longPress = std::chrono::milliseconds(40);
    }
    void TearDown() override { platform::gestureTiming() = saved; }

    // Presses and holds the row until the long press has begun (the cell's recogniser says so,
    // whatever the cell makes of it), moves the finger a little, then lifts it.
    static void pressAndHold(QWidget& cell) {
        auto* gestures = cell.findChild<platform::GestureRecognizer*>();
        ASSERT_TRUE(gestures);
        QSignalSpy began(gestures, &platform::GestureRecognizer::longPressBegan);
        const QPoint at(100, 25);
        QTest::mousePress(&cell, Qt::LeftButton, {}, at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !began.isEmpty(); }, 10000));
        QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(2, 0)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&cell, &move);
        QTest::mouseRelease(&cell, Qt::LeftButton, {}, at + QPoint(2, 0));
    }

    platform::GestureTiming saved;
};

TEST_F(UserCellLongPress, ReportsOnceWhenItBeginsAndNotWithoutAnIndex) {
    VeskUsersListModel rows;
    rows.reload({usersListContact("kx_a", "阿明")}, 0);
    VeskUserCell cell;
    cell.resize(320, 50);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    QList<QModelIndex> reports;
    QObject::connect(&cell, &VeskUserCell::cellLongPressAtIndexPath,
                     [&](const QModelIndex& index) { reports << index; });

    pressAndHold(cell);
    EXPECT_TRUE(reports.isEmpty());

    const QModelIndex row = rows.rowIndex(VeskUsersListModel::kUsersSection, 0);
    cell.setIndexPath(row);
    pressAndHold(cell);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.front(), row);

    // A cell handed out again has no index until the list gives it one.
    cell.prepareForReuse();
    pressAndHold(cell);
    EXPECT_EQ(reports.size(), 1);
}

// The list over a scripted chat service and a session of its own, in a navigation stack.
class UsersListScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<KXAppManager>(dir.path());
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override { kx_test::closeScreens(window); }
    VeskUsersListViewController* show(
        const std::function<void(VeskUsersListViewController&)>& before = {}) {
        auto* list = new VeskUsersListViewController(*session, chat);
        if (before) before(*list);
        nav->pushScreen(list, false);
        list->loadViewIfNeeded();
        return list;
    }
    VeskUserCell* cellAt(VeskUsersListViewController& list, int row) {
        return dynamic_cast<VeskUserCell*>(
            list.tableView()->cellForRow({VeskUsersListModel::kUsersSection, row}));
    }

    QTemporaryDir dir;
    std::unique_ptr<KXAppManager> session;
    test::FakeChatManager chat;
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

TEST_F(UsersListScreenTest, RowsShowTheBookBackwardsInTheSecondSection) {
    session->setContactsList({usersListContact("kx_a", "阿明"), usersListContact("kx_b", "包红"),
                              usersListContact("kx_c", "陈经理")});
    auto* list = show();
    EXPECT_TRUE(chat.hasDelegate(list));
    list->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->tableView()->numberOfRows(1) == 3; }, 5000));
    EXPECT_EQ(list->tableView()->numberOfSections(), 2);
    EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
    QStringList names;
    for (int row = 0; row < 3; ++row) {
        VeskUserCell* cell = cellAt(*list, row);
        ASSERT_TRUE(cell) << row;
        names << cell->model()->buddy().username;
    }
    EXPECT_EQ(names, QStringList({"kx_c", "kx_b", "kx_a"}));
    EXPECT_EQ(list->tableView()->rowHeight(), 50);
}

TEST_F(UsersListScreenTest, AnEmptyBookGivesNoRowsAndStillEndsTheHeaderRefresh) {
    auto* list = show();
    list->setShowRefreshHeader(true);
    list->refreshHeader()->beginRefreshing();
    EXPECT_TRUE(list->refreshHeader()->isRefreshing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->refreshHeader()->isRefreshing(); }, 5000));
    EXPECT_EQ(list->tableView()->numberOfRows(VeskUsersListModel::kUsersSection), 0);
}

TEST_F(UsersListScreenTest, TheDataSourceDecidesTheCellsModelAndTheTappedOne) {
    session->setContactsList({usersListContact("kx_a", "阿明"), usersListContact("kx_b", "包红")});
    ImBuddy stand;
    stand.username = "kx_stand_in";
    auto decided = std::make_shared<VeskUserModel>(stand);
    bool answer = true;
    int firstSectionCells = 0;
    auto* list = show([&](VeskUsersListViewController& l) {
        VKUserListDataSource source;
        source.numberOfRowInUserListViewController = [] { return qint64(2); };
        source.userModelForIndexPath = [&](platform::IndexPath) {
            return answer ? std::shared_ptr<IUserModel>(decided) : nullptr;
        };
        source.cellForFirstSectionRow = [&](platform::TableView&, platform::IndexPath) {
            ++firstSectionCells;
            return new platform::TableViewCell;
        };
        l.setDataSource(source);
    });
    std::vector<std::shared_ptr<IUserModel>> tapped;
    QObject::connect(list, &VeskUsersListViewController::didSelectUserModel,
                     [&](const std::shared_ptr<IUserModel>& m) { tapped.push_back(m); });
    list->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->tableView()->numberOfRows(1) == 2; }, 5000));
    EXPECT_EQ(list->tableView()->numberOfRows(0), 2);
    EXPECT_EQ(firstSectionCells, 2);
    ASSERT_TRUE(cellAt(*list, 0));
    EXPECT_EQ(cellAt(*list, 0)->model(), decided);
    EXPECT_EQ(cellAt(*list, 0)->title(), "kx_stand_in");

    emit list->tableView()->rowTapped(list->users()->rowIndex(1, 1));
    ASSERT_EQ(tapped.size(), 1u);
    EXPECT_EQ(tapped.front(), decided);

    // Answering none: cells keep the model they had, and a tap hands nothing on.
    answer = false;
    list->tableView()->reloadData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cellAt(*list, 1) != nullptr; }, 5000));
    EXPECT_EQ(cellAt(*list, 1)->model(), decided);
    emit list->tableView()->rowTapped(list->users()->rowIndex(1, 1));
    EXPECT_EQ(tapped.size(), 1u);
}

// A subclass with sections of its own: the list shows them after its first section, their
// rows as user rows, and a tap on any of them hands on that row's model.
class SectionedUsersList : public VeskUsersListViewController {
public:
    using VeskUsersListViewController::VeskUsersListViewController;
    VeskUsersListModel* sections = nullptr;

protected:
    void viewDidLoad() override {
        sections = new VeskUsersListModel;
        std::vector<VeskUsersListModel::UserRows> rows(2);
        rows[0] = {usersListRow("amy")};
        rows[1] = {usersListRow("bob"), usersListRow("bea")};
        sections->setUserSections({"A", "B"}, std::move(rows));
        setUsers(sections);
        VeskUsersListViewController::viewDidLoad();
    }
};

TEST_F(UsersListScreenTest, ASubclassPutsItsOwnSectionsInPlaceOfTheRows) {
    auto* list = new SectionedUsersList(*session, chat);
    VeskUsersListModel* made = list->users();
    nav->pushScreen(list, false);
    list->loadViewIfNeeded();
    ASSERT_TRUE(list->sections);
    EXPECT_EQ(list->users(), list->sections);
    EXPECT_NE(list->users(), made);
    EXPECT_EQ(list->sections->QObject::parent(), list);
    QAbstractItemModelTester tester(list->users(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->tableView()->numberOfSections() == 3; }, 5000));
    EXPECT_EQ(list->tableView()->numberOfRows(2), 2);
    auto* bea = dynamic_cast<VeskUserCell*>(list->tableView()->cellForRow({2, 1}));
    ASSERT_TRUE(bea);
    EXPECT_EQ(bea->title(), "bea");
    std::vector<std::shared_ptr<IUserModel>> tapped;
    QObject::connect(list, &VeskUsersListViewController::didSelectUserModel,
                     [&](const std::shared_ptr<IUserModel>& m) { tapped.push_back(m); });
    emit list->tableView()->rowTapped(list->users()->rowIndex(2, 1));
    ASSERT_EQ(tapped.size(), 1u);
    EXPECT_EQ(tapped.front()->buddy().username, "bea");
}

TEST_F(UsersListScreenTest, WithoutAListenerATapOnlyDeselects) {
    session->setContactsList({usersListContact("kx_a", "阿明")});
    int asked = 0;
    auto* list = show([&](VeskUsersListViewController& l) {
        VKUserListDataSource source;
        source.userModelForIndexPath = [&](platform::IndexPath path) {
            ++asked;
            return l.users()->userModelAt(path.row);
        };
        l.setDataSource(source);
    });
    list->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->tableView()->numberOfRows(1) == 1; }, 5000));
    const int askedForCells = asked;
    list->tableView()->selectRow({1, 0});
    ASSERT_TRUE(list->tableView()->indexPathForSelectedRow());
    emit list->tableView()->rowTapped(list->users()->rowIndex(1, 0));
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
    EXPECT_EQ(asked, askedForCells);
}

TEST_F(UsersListScreenTest, ListensToTheChatServiceFromCreationToItsEnd) {
    auto* list = new VeskUsersListViewController(*session, chat);
    EXPECT_TRUE(chat.hasDelegate(list));
    test::FakeChatManager other;
    list->setChatManager(other);
    EXPECT_FALSE(chat.hasDelegate(list));
    EXPECT_TRUE(other.hasDelegate(list));
    const ImChatManagerDelegate* asDelegate = list;
    delete list;
    EXPECT_FALSE(other.hasDelegate(asDelegate));
}

}  // namespace
}  // namespace kx::app

#include "users_list_test.moc"
