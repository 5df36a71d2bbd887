// Alerts and sheets answer through callbacks and are pressed like a user would; the edit menu and
// the pasteboard; progress overlays that block touches or let them through and dismiss themselves.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringListModel>
#include <QVBoxLayout>

#include "platform/alert_controller.h"
#include "platform/menu_controller.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/screen_picture.h"
#include "platform/tab_bar_controller.h"
#include "platform/table_view.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using test::drainDeletes;
using test::waitFor;

class CountingScreen : public Screen {
public:
    QPushButton* button = nullptr;
    int presses = 0;
    int disappearances = 0;

protected:
    void viewDidLoad() override {
        auto* column = new QVBoxLayout(this);
        button = new QPushButton(QStringLiteral("按我"), this);
        connect(button, &QPushButton::clicked, this, [this] { ++presses; });
        column->addWidget(button);
    }
    void viewWillDisappear(bool) override { ++disappearances; }
};

class AlertOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = new CountingScreen;
        window.setRootScreen(screen);
        window.show();
        overlayTiming() =
            OverlayTiming{std::chrono::milliseconds(30), std::chrono::milliseconds(30)};
    }
    void TearDown() override { overlayTiming() = OverlayTiming{}; }

    PhoneWindow window;
    CountingScreen* screen = nullptr;
};

TEST_F(AlertOverlayTest, AlertAnswersWithTheIndexOfThePressedButton) {
    QList<int> answers;
    bool presentedDuringAnswer = true;
    AlertController* alert =
        showAlert(QStringLiteral("提示"), QStringLiteral("确定删除吗？"), QStringLiteral("取消"),
                  {QStringLiteral("确定")}, [&](int index) {
                      answers.append(index);
                      presentedDuringAnswer = screen->presentedScreen();
                  });
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(screen->presentedScreen(), alert);
    EXPECT_EQ(screen->disappearances, 0);  // an alert leaves its screen showing
    ASSERT_EQ(alert->actionCount(), 2);
    EXPECT_TRUE(saveScreenPicture(&window, test::picturePath("alert")));

    QTest::mouseClick(alert->button(1), Qt::LeftButton);
    EXPECT_EQ(answers, QList<int>{1});
    EXPECT_FALSE(presentedDuringAnswer);  // dismissed before the answer
    drainDeletes();

    // Without a cancel button the first other button is index 0; with no button at all there is
    // no alert.
    alert = showAlert(QString(), QStringLiteral("好"), QString(), {QStringLiteral("好的")},
                      [&](int index) { answers.append(index); });
    QTest::mouseClick(alert->button(0), Qt::LeftButton);
    EXPECT_EQ(answers, (QList<int>{1, 0}));
    EXPECT_EQ(showAlert("t", "m", QString(), {}, {}), nullptr);
}

TEST_F(AlertOverlayTest, AlertWithTextInput) {
    auto* alert = new AlertController(QStringLiteral("修改名称"), QString());
    alert->addTextField(
        [](QLineEdit* field) { field->setPlaceholderText(QStringLiteral("名称")); });
    QString typed;
    alert->addAction(QStringLiteral("取消"), AlertController::ActionStyle::Cancel);
    alert->addAction(QStringLiteral("保存"), AlertController::ActionStyle::Default,
                     [&] { typed = alert->textFields().at(0)->text(); });
    ASSERT_TRUE(alert->show(screen));
    // Chinese arrives through the input method, which QTest does not drive: insert it.
    alert->textFields().at(0)->insert(QStringLiteral("一号店"));
    QTest::keyClicks(alert->textFields().at(0), "A1");
    alert->setActionEnabled(1, false);
    QTest::mouseClick(alert->button(1), Qt::LeftButton);
    EXPECT_TRUE(typed.isEmpty());
    alert->setActionEnabled(1, true);
    QTest::mouseClick(alert->button(1), Qt::LeftButton);
    EXPECT_EQ(typed, QStringLiteral("一号店A1"));
}

// An alert's title and message come from anywhere (a server's error, a peer's message, a page):
// each is shown as it is, never laid out as markup (no picture, no link, no bold).
TEST_F(AlertOverlayTest, AnAlertShowsItsTextsAsTheyAreNeverAsMarkup) {
    const QString title = QStringLiteral("<b>来自</b> <a href=\"http://x\">对方</a>");
    const QString message = QStringLiteral("<img src=\"file:///etc/hostname\"><i>你好</i> &amp;");
    AlertController* alert = showAlert(title, message, QStringLiteral("确定"), {}, {}, screen);
    ASSERT_NE(alert, nullptr);
    int plain = 0;
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (label->text() != title && label->text() != message) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        plain += label->textFormat() == Qt::PlainText;
    }
    EXPECT_EQ(plain, 2);
    EXPECT_TRUE(saveScreenPicture(&window, test::picturePath("alert_plain_text")));
}

TEST_F(AlertOverlayTest, ActionSheetOrdersDestructiveOthersCancelAndTapOutsideCancels) {
    QList<int> answers;
    AlertController* sheet =
        showActionSheet(QString(), QStringLiteral("取消"), QStringLiteral("删除"),
                        {QStringLiteral("拉黑")}, [&](int index) { answers.append(index); });
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->actionTitle(0), QStringLiteral("删除"));
    EXPECT_EQ(sheet->actionTitle(1), QStringLiteral("拉黑"));
    EXPECT_EQ(sheet->actionTitle(2), QStringLiteral("取消"));
    EXPECT_TRUE(saveScreenPicture(&window, test::picturePath("action_sheet")));
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(answers, QList<int>{2});
    EXPECT_EQ(screen->presentedScreen(), nullptr);
}

TEST_F(AlertOverlayTest, MenuItemsRunAndCopyReachesThePasteboard) {
    MenuController& menu = MenuController::shared();
    int deleted = 0;
    menu.setMenuItems(
        {{QStringLiteral("复制"), [] { pasteboard::setString(QStringLiteral("你好")); }},
         {QStringLiteral("删除"), [&] { ++deleted; }}});
    menu.setTargetRect(QRect(10, 10, 100, 30), screen->button);
    menu.setMenuVisible(true);
    ASSERT_NE(menu.menu(), nullptr);
    ASSERT_EQ(menu.menu()->actions().size(), 2);
    menu.menu()->actions().at(0)->trigger();
    menu.menu()->actions().at(1)->trigger();
    EXPECT_EQ(pasteboard::string(), QStringLiteral("你好"));
    EXPECT_EQ(deleted, 1);
    menu.setMenuVisible(false);
    EXPECT_FALSE(menu.isMenuVisible());
}

// A picture of the screen shows the menu open over it, where it shows (the menu is a window of
// its own, which a picture of the screen alone leaves out).
TEST_F(AlertOverlayTest, APictureOfTheScreenShowsTheMenuOpenOverIt) {
    MenuController& menu = MenuController::shared();
    menu.setMenuItems({{QStringLiteral("复制"), [] {}}, {QStringLiteral("删除"), [] {}}});
    menu.setTargetRect(QRect(10, 10, 100, 30), screen->button);
    const QImage before = screenPicture(&window);
    menu.setMenuVisible(true);
    ASSERT_NE(menu.menu(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.menu()->isVisible(); }, 5000));
    const QImage with = screenPicture(&window);
    const QRect at(menu.menu()->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                   menu.menu()->size());
    menu.setMenuVisible(false);
    ASSERT_TRUE(QRect(QPoint(0, 0), window.size()).intersects(at));
    ASSERT_EQ(with.size(), before.size());
    const QRect seen = at & QRect(QPoint(0, 0), window.size());
    int changed = 0;
    for (int y = seen.top(); y <= seen.bottom(); ++y)
        for (int x = seen.left(); x <= seen.right(); ++x)
            changed += with.pixel(x, y) != before.pixel(x, y);
    EXPECT_GT(changed, seen.width() * seen.height() / 10) << "no menu in the picture";
}

TEST_F(AlertOverlayTest, BlockingOverlayTakesTouchesAndMarksDismissThemselves) {
    QPushButton* button = screen->button;
    ProgressOverlay* progress = showProgress(screen, QStringLiteral("正在获取登录信息"), 0.1);
    ASSERT_TRUE(progress->blocksTouches());
    QTest::mouseClick(button, Qt::LeftButton);
    // A click lands on the widget under the pointer: with a blocking overlay that is the overlay.
    QWidget* under = screen->childAt(button->geometry().center());
    EXPECT_EQ(under, progress);
    // The same kind of overlay moves on in place.
    EXPECT_EQ(showProgress(screen, QStringLiteral("正在获取登录信息"), 0.3), progress);
    EXPECT_DOUBLE_EQ(progress->fraction(), 0.3);
    EXPECT_TRUE(saveScreenPicture(&window, test::picturePath("overlay_progress")));

    // An error replaces it; one that lets touches through does not stand in the way.
    QPointer<ProgressOverlay> error = showError(screen, QStringLiteral("没有权限"));
    EXPECT_EQ(ProgressOverlay::current(screen), error);
    EXPECT_FALSE(error->blocksTouches());
    EXPECT_EQ(screen->childAt(button->geometry().center()), button);
    EXPECT_TRUE(waitFor([&] { return error.isNull(); }));

    QPointer<ProgressOverlay> info =
        showInfo(screen, QStringLiteral("至少选择一个巡查项"), ProgressOverlay::Backdrop::Dark);
    EXPECT_EQ(screen->childAt(button->geometry().center()), info);
    EXPECT_TRUE(waitFor([&] { return info.isNull(); }));
    EXPECT_EQ(screen->childAt(button->geometry().center()), button);

    QPointer<ProgressOverlay> hint = showHint(screen, QStringLiteral("已复制"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->parentWidget(), &window);
    EXPECT_TRUE(waitFor([&] { return hint.isNull(); }));

    showSpinner(screen, QStringLiteral("加载中"));
    ProgressOverlay::dismiss(screen);
    EXPECT_EQ(ProgressOverlay::current(screen), nullptr);
}

// A screen's spinner is taken away when the screen asks, also while another screen covers it
// (the answer it waited for came meanwhile): back on top, the screen shows no spinner. A covered
// screen's overlay is not visible, yet it is the screen's overlay all the same.
TEST(Spinners, GoWhenDismissedWhileTheirScreenIsCovered) {
    PhoneWindow window;
    auto* first = new CountingScreen;
    auto* nav = new NavigationController(first);
    window.setRootScreen(nav);
    window.show();
    ASSERT_TRUE(waitFor([&] { return first->isVisible(); }));
    QPointer<ProgressOverlay> spinner = showSpinner(first, QStringLiteral("正在下载图片..."));
    ASSERT_TRUE(spinner);
    nav->pushScreen(new CountingScreen, false);
    ASSERT_TRUE(waitFor([&] { return !first->isVisible(); }));
    EXPECT_EQ(ProgressOverlay::current(first), spinner) << "still the covered screen's overlay";
    ProgressOverlay::dismiss(first);
    EXPECT_EQ(ProgressOverlay::current(first), nullptr);
    nav->popScreen(false);
    ASSERT_TRUE(waitFor([&] { return first->isVisible(); }));
    drainDeletes();
    EXPECT_TRUE(spinner.isNull() || !spinner->isVisible()) << "the spinner came back with it";
    for (auto* overlay : first->findChildren<ProgressOverlay*>()) {
        EXPECT_FALSE(overlay->isVisible());
    }
}

// A toast (a hint, a mark) belongs to the screen that raised it: it goes when that screen is
// covered by a push or a full-screen presentation, popped, left for another tab or destroyed,
// and never shows on the screens that come after it; a screen that is not showing raises none.
TEST(Toasts, GoWithTheScreenThatRaisedThem) {
    // Long enough that no toast hides itself while the test looks.
    const OverlayTiming saved = overlayTiming();
    overlayTiming() = OverlayTiming{std::chrono::minutes(1), std::chrono::minutes(1)};
    const auto restore = qScopeGuard([&] { overlayTiming() = saved; });
    PhoneWindow window;
    auto* list = new Screen;
    auto* nav = new NavigationController(list);
    auto* other = new Screen;
    auto* tabs = new TabBarController;
    tabs->setScreens({nav, other});
    window.setRootScreen(tabs);
    window.show();
    // Gone for good: a toast only hidden would come back when its screen shows again.
    const auto gone = [](const QPointer<ProgressOverlay>& toast) {
        drainDeletes();
        return toast.isNull();
    };

    // Covered by a pushed screen: the list's hint and mark go, and do not come back with it.
    QPointer<ProgressOverlay> hint = showHint(list, QStringLiteral("创建群组成功"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->parentWidget(), &window);  // on the window, 180 below its centre
    QPointer<ProgressOverlay> mark = showSuccess(list, QStringLiteral("添加门店成功"));
    ASSERT_TRUE(mark);
    auto* details = new Screen;
    nav->pushScreen(details, false);
    EXPECT_TRUE(gone(hint));
    EXPECT_TRUE(gone(mark));
    // The covered list raises none; the screen on top does.
    EXPECT_EQ(showHint(list, QStringLiteral("迟到的提示")), nullptr);
    EXPECT_EQ(showError(list, QStringLiteral("迟到的错误")), nullptr);
    hint = showHint(details, QStringLiteral("获取群组信息失败"));
    ASSERT_TRUE(hint);

    // Popped: its toasts go, and the list it reveals shows none of them.
    nav->popScreen(false);
    EXPECT_TRUE(gone(hint));
    EXPECT_EQ(ProgressOverlay::current(&window), nullptr);
    EXPECT_EQ(ProgressOverlay::current(list), nullptr);

    // A mark on the window tied to its screen goes with the screen.
    mark = showInfo(&window, QStringLiteral("门口不在线"), ProgressOverlay::Backdrop::Dark);
    ASSERT_TRUE(mark);
    mark->tieTo(list);
    // Covered by a full-screen presentation.
    hint = showHint(list, QStringLiteral("已复制"));
    list->present(new Screen, false);
    EXPECT_TRUE(gone(hint));
    EXPECT_TRUE(gone(mark));
    list->dismiss(false);
    drainDeletes();

    // Left for another tab.
    hint = showHint(list, QStringLiteral("删除失败"));
    ASSERT_TRUE(hint);
    tabs->setSelectedIndex(1);
    EXPECT_TRUE(gone(hint));
    tabs->setSelectedIndex(0);

    // Destroyed: a row of the list that raised one.
    auto* row = new QWidget(list);
    row->show();
    hint = showHint(row, QStringLiteral("发送失败"));
    ASSERT_TRUE(hint);
    delete row;
    EXPECT_TRUE(gone(hint));

    // Neither kind stays past its own time either.
    overlayTiming() = OverlayTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(20)};
    hint = showHint(list, QStringLiteral("已复制"));
    mark = showSuccess(list, QStringLiteral("成功"));
    EXPECT_TRUE(waitFor([&] { return gone(hint) && gone(mark); }));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TableViewCell* subtitleCell(TableView& t, const QModelIndex&) {
    TableViewCell* cell = t.dequeueCell("c");
    return cell ? cell : new TableViewCell(TableViewCell::Style::Subtitle, "c");
}

// Screens with a table, an alert answered and an overlay, made and torn down again and again,
// leave no widget behind.
TEST_F(AlertOverlayTest, AlertsTablesAndOverlaysLeaveNoWidget) {
    QStringListModel rows({"a", "b"});
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    test::drainDeletes();
    const int before = QApplication::allWidgets().size();
    for (int i = 0; i < 200; ++i) {
        auto* s = new Screen;
        auto* table = new TableView(TableView::Style::Grouped, s);
        table->resize(320, 200);
        table->setCellFactory(subtitleCell);
        table->setModel(&rows);
        screen->present(s, false);
        AlertController* alert = showAlert("t", "m", QStringLiteral("取消"), {"ok"}, {}, s);
        QTest::mouseClick(alert->button(0), Qt::LeftButton);
        showSuccess(s, QStringLiteral("成功"));
        s->dismiss(false);
        test::drainDeletes();
    }
    EXPECT_EQ(QApplication::allWidgets().size(), before);
}

}  // namespace
}  // namespace platform
