// A small two-screen app on the platform layer, as the app's screens will be built: a storyboard
// "Main" with a store list and a store detail, a table whose row tap runs a segue that hands the
// store over in prepareForSegue, an alert whose second button deletes, a blocking success overlay
// that dismisses itself, a delayed pop, and a tab whose badge is none or a dot.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/alert_controller.h"
#include "platform/badge_view.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/screen_picture.h"
#include "platform/storyboard.h"
#include "platform/tab_bar_controller.h"
#include "platform/table_view.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using test::picturePath;
using test::waitFor;

// The example's time limits; the test runs them in milliseconds.
struct ExampleTiming {
    // The detail screen gets its own copy when its scene is made, so a change has to come before
    // the push.
    std::chrono::milliseconds popAfterDelete{500};
};

// Shows one store and lets the user delete it. The name must be set before the view loads, because
// viewDidLoad copies it into the label once and setStoreName does not touch the label afterwards.
// The screen does not know the list: it reports a deletion through onDeleted and then pops itself.
class StoreDetailScreen : public Screen {
public:
    explicit StoreDetailScreen(ExampleTiming timing) : timing_(timing) {}
    void setStoreName(const QString& name) { storeName_ = name; }
    QString storeName() const { return storeName_; }
    QLabel* nameLabel = nullptr;
    // May be left empty; askToDelete checks it before the call.
    std::function<void(const QString&)> onDeleted;

protected:
    void viewDidLoad() override {
        setTitle(QStringLiteral("门店详情"));
        auto* column = new QVBoxLayout(this);
        nameLabel = new QLabel(storeName_, this);
        column->addWidget(nameLabel);
        column->addWidget(new QLabel(QStringLiteral("巡店报告 · 实时视频 · 录像回放"), this));
        column->addStretch(1);
        navigationItem()->setRightItem(QStringLiteral("删除"), [this] { askToDelete(); });
    }

private:
    void askToDelete() {
        showAlert(QStringLiteral("提示"), QStringLiteral("确定删除该门店吗？"),
                  QStringLiteral("取消"), {QStringLiteral("确定")}, [this](int index) {
                      // Index 0 is the cancel button and the other buttons count from 1, so only
                      // the confirming one goes on.
                      if (index != 1) return;
                      if (onDeleted) onDeleted(storeName_);
                      showSuccess(this, QStringLiteral("删除成功"),
                                  ProgressOverlay::Backdrop::Dark);
                      // With `this` as the timer's context, the pop is dropped if the screen is
                      // destroyed before the delay ends.
                      QTimer::singleShot(timing_.popAfterDelete, this,
                                         [this] { navigationController()->popScreen(true); });
                  });
    }

    ExampleTiming timing_;
    QString storeName_;
};

class StoreListScreen : public Screen {
public:
    QStringListModel stores{{QStringLiteral("北京朝阳门店"), QStringLiteral("上海徐汇门店"),
                             QStringLiteral("广州天河门店"), QStringLiteral("深圳南山门店")}};
    // Checks the model's signals and indexes as rows are removed and ends the test run on a
    // breach. Declared after `stores`, it is built after the model and destroyed before it.
    QAbstractItemModelTester tester{&stores, QAbstractItemModelTester::FailureReportingMode::Fatal};
    TableView* table = nullptr;

protected:
    void viewDidLoad() override {
        setTitle(QStringLiteral("门店"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        table = new TableView(TableView::Style::Plain, this);
        table->registerCell(QStringLiteral("StoreCell"), [](const QString& id) {
            return new TableViewCell(TableViewCell::Style::Value1, id);
        });
        table->setCellFactory([](TableView& t, const QModelIndex& index) {
            // The cell is used without a null check, so the identifier must be the one registered
            // above.
            TableViewCell* cell = t.dequeueCell(QStringLiteral("StoreCell"));
            cell->textLabel()->setText(index.data().toString());
            cell->detailTextLabel()->setText(QStringLiteral("在线"));
            cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
            return cell;
        });
        table->setModel(&stores);
        connect(table, &TableView::selected, this, [this](const QModelIndex& index) {
            const auto path = table->indexPathFor(index);
            if (!path) return;
            // The row is deselected before the push, so it is not still marked when the user comes
            // back.
            table->deselectRow(*path);
            // The cell travels as the segue's sender, and prepareForSegue reads the store's name
            // from its label.
            performSegue(QStringLiteral("storeDetailPush"), table->cellForRow(*path));
        });
        column->addWidget(table);
    }
    void prepareForSegue(StoryboardSegue& segue, QObject* sender) override {
        // The cast is not checked at run time. It holds because this scene's one segue leads to
        // the store detail; a segue to another kind of screen would need a test of its identifier
        // first.
        auto* detail = static_cast<StoreDetailScreen*>(segue.destination());
        auto* cell = qobject_cast<TableViewCell*>(sender);
        if (detail && cell) {
            detail->setStoreName(cell->textLabel()->text());
            detail->onDeleted = [this](const QString& name) {
                // The row is looked up by name at the time of deletion, since a row number
                // remembered from the tap could be out of date by then. A name no longer in the
                // list gives -1 and removes nothing.
                const int row = stores.stringList().indexOf(name);
                if (row >= 0) stores.removeRow(row);
            };
        }
    }
};

// Builds the app as a user would meet it: a window with two tabs, the first a navigation stack
// that starts at the store list, the second a plain messages screen.
class ExampleAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The overlay's 40 ms are shorter than the 60 ms before the pop, so the overlay is due to
        // go first, as it would with the real times.
        overlayTiming().mark = std::chrono::milliseconds(40);
        timing.popAfterDelete = std::chrono::milliseconds(60);
        board.addScene(QStringLiteral("storeList"),
                       [] { return std::make_unique<StoreListScreen>(); });
        board.addScene(QStringLiteral("storeDetail"),
                       [this] { return std::make_unique<StoreDetailScreen>(timing); });
        board.addSegue(QStringLiteral("storeList"), QStringLiteral("storeDetailPush"),
                       Storyboard::SegueKind::Push, QStringLiteral("storeDetail"));
        board.addScene(QStringLiteral("messages"), [] {
            auto screen = std::make_unique<Screen>();
            screen->setTitle(QStringLiteral("消息"));
            return screen;
        });

        auto* tabs = new TabBarController;
        auto* nav = new NavigationController(board.instantiateInitial().release());
        nav->tabBarItem()->setTitle(QStringLiteral("门店"));
        tabs->setScreens({nav, board.instantiate(QStringLiteral("messages")).release()});
        window.setRootScreen(tabs);
        window.show();
        this->tabs = tabs;
        this->nav = nav;
        // Relies on the storyboard's initial scene being the store list, the first one added
        // above.
        list = static_cast<StoreListScreen*>(nav->rootScreen());
    }
    // The overlay's times are shared by all tests in the process, so the defaults are put back.
    void TearDown() override { overlayTiming() = OverlayTiming{}; }

    ExampleTiming timing;
    Storyboard board{QStringLiteral("Main")};
    PhoneWindow window;
    TabBarController* tabs = nullptr;
    NavigationController* nav = nullptr;
    StoreListScreen* list = nullptr;
};

TEST_F(ExampleAppTest, RowTapSeguesAlertDeletesOverlayBlocksAndTheScreenPopsLater) {
    ASSERT_TRUE(saveScreenPicture(&window, picturePath("example_store_list")));
    // Chinese text is drawn with a font that has the glyphs, not boxes.
    TableViewCell* third = list->table->cellForRow({0, 2});
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(QFontMetrics(third->textLabel()->font()).inFontUcs4(U'门'));

    QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(30, third->height() / 2));
    auto* detail = dynamic_cast<StoreDetailScreen*>(nav->topScreen());
    ASSERT_NE(detail, nullptr);
    // Watches the screen's lifetime: the pointer turns null once the popped screen is deleted,
    // which the wait near the end requires.
    QPointer<Screen> leaving = detail;
    EXPECT_EQ(detail->sceneIdentifier(), QStringLiteral("storeDetail"));
    // The label is filled only in viewDidLoad, so this also shows that prepareForSegue ran before
    // the view loaded.
    EXPECT_EQ(detail->nameLabel->text(), QStringLiteral("广州天河门店"));
    EXPECT_EQ(nav->navigationBar()->titleText(), QStringLiteral("门店详情"));
    ASSERT_TRUE(saveScreenPicture(&window, picturePath("example_store_detail")));

    ASSERT_EQ(nav->navigationBar()->rightButtons().size(), 1);
    QTest::mouseClick(nav->navigationBar()->rightButtons().at(0), Qt::LeftButton);
    // The detail screen raised the alert, but it is the tab controller that presents it, so it is
    // looked up there.
    auto* alert = qobject_cast<AlertController*>(tabs->presentedScreen());
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(saveScreenPicture(&window, picturePath("example_alert")));
    QTest::mouseClick(alert->button(1), Qt::LeftButton);

    // The store is gone from the list; the success overlay blocks the back button while it shows.
    EXPECT_FALSE(list->stores.stringList().contains(QStringLiteral("广州天河门店")));
    ProgressOverlay* overlay = ProgressOverlay::current(detail);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->mode(), ProgressOverlay::Mode::Success);
    ASSERT_TRUE(saveScreenPicture(&window, picturePath("example_overlay")));
    // Taken while the detail screen is on top, to check after the pop that the button is hidden at
    // the root.
    QPushButton* back = nav->navigationBar()->backButton();
    // The overlay is the topmost child at the centre, so a click there lands on it and not on the
    // screen's content.
    EXPECT_EQ(detail->childAt(detail->rect().center()), overlay);
    EXPECT_EQ(nav->topScreen(), detail);  // the pop waits for its own delay
    QPointer<ProgressOverlay> watched = overlay;
    EXPECT_TRUE(waitFor([&] { return watched.isNull(); }));

    // Both parts are needed: the list is on top again, and the detail screen is really deleted,
    // not just taken off the stack.
    EXPECT_TRUE(waitFor([&] { return nav->topScreen() == list && leaving.isNull(); }));
    EXPECT_FALSE(back->isVisible());
    // Four stores less the deleted one: the table followed the model's removal without a reload by
    // the screen.
    EXPECT_EQ(list->table->numberOfRows(0), 3);
    ASSERT_TRUE(saveScreenPicture(&window, picturePath("example_store_list_after_delete")));
}

TEST_F(ExampleAppTest, TabBadgeNoneDotAndText) {
    TabBarItem* messages = tabs->screens().at(1)->tabBarItem();
    BadgeView* badge = tabs->tabBar()->badge(1);
    // A null value means no badge, while a value that is set but empty means a dot. The two must
    // therefore be told apart with isNull(), as isEmpty() is true for both.
    EXPECT_TRUE(messages->badgeValue().isNull());
    EXPECT_FALSE(badge->isVisible());
    messages->setBadgeValue(QStringLiteral(""));
    EXPECT_FALSE(messages->badgeValue().isNull());
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->size(), QSize(BadgeView::dotSize, BadgeView::dotSize));
    ASSERT_TRUE(saveScreenPicture(&window, picturePath("example_tab_badge_dot")));
    messages->setBadgeValue(QString());
    EXPECT_FALSE(badge->isVisible());

    QTest::mouseClick(tabs->tabBar()->button(1), Qt::LeftButton);
    EXPECT_EQ(tabs->selectedScreen()->title(), QStringLiteral("消息"));
    ASSERT_TRUE(saveScreenPicture(&window, picturePath("example_messages")));
}

}  // namespace
}  // namespace platform
