// The chat screens' bases and the search display: the alert's button indexes, the placeholder
// text view, the row's long press, the avatar tile, and search as the user types over a list
// model (case-insensitive containment, the list's order, cancel giving the table back).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QtTest/QTest>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/vk_alert_view.h"
#include "chat/ui/vk_remark_image_view.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "chat/ui/vk_text_view.h"
#include "platform/alert_controller.h"
#include "platform/gestures.h"
#include "platform/phone_window.h"
#include "test_support/value_scope.h"

namespace kx::test {
using namespace kx::app;

namespace {

// A cancel button takes index 0 and moves the others up by one; without it the others start at 0.
// With "cancel", "ok" and "more", pressing button 2 reports 2, which is "more".
struct AlertCase {
    const char* name;
    QString cancel;
    QStringList others;
    int pressed;   // the button pressed, in the alert's order
    int reported;  // the index the completion gets
};

// showAlertWithTitle is given no window, so the fixture has one on show with a root screen before
// the alert is asked for.
class ChatAlertTest : public ::testing::TestWithParam<AlertCase> {
protected:
    platform::PhoneWindow window;
    void SetUp() override {
        window.setRootScreen(new platform::Screen);
        window.show();
    }
    // Dismissed alerts go once the event loop runs.
    void TearDown() override {
        // Deferred deletes are asked for by type, because processing events outside a running loop
        // would leave them waiting; the window is still alive here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_P(ChatAlertTest, ReportsTheButtonIndexCancelFirst) {
    // Starts at -1, which is no button's index, so a completion that never ran cannot pass for
    // button 0.
    int got = -1;
    platform::AlertController* alert = VKAlertView::showAlertWithTitle(
        "prompt", "sureToDelete", [&](int i) { got = i; }, GetParam().cancel, GetParam().others);
    ASSERT_TRUE(alert);
    // Checked before the press, so that the index used below is known to lie within the alert's
    // buttons.
    ASSERT_EQ(alert->actionCount(),
              GetParam().others.size() + (GetParam().cancel.isEmpty() ? 0 : 1));
    alert->button(GetParam().pressed)->click();
    EXPECT_EQ(got, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ChatAlertTest,
    ::testing::Values(AlertCase{"onlyOthersFirstIsZero", "", {"ok"}, 0, 0},
                      AlertCase{"cancelIsZero", "cancel", {"ok", "more"}, 0, 0},
                      AlertCase{"othersFollowCancel", "cancel", {"ok", "more"}, 2, 2}),
    [](const ::testing::TestParamInfo<AlertCase>& p) { return std::string(p.param.name); });

// With neither a cancel title nor others there would be nothing to press, so the result is null
// and callers must allow for that.
TEST(ChatAlertViewTest, NoButtonsShowsNothing) {
    EXPECT_EQ(VKAlertView::showAlertWithTitle("t", "m", {}, QString(), {}), nullptr);
}

// The placeholder sits in the widget as real text, so toPlainText() returns it while text()
// returns nothing. Code that wants the user's words has to call text().
TEST(VKTextViewTest, PlaceholderIsNoTextButTypedWordsAreKept) {
    VKTextView view;
    view.setPlaceholder("describe");
    EXPECT_TRUE(view.isShowingPlaceholder());
    EXPECT_EQ(view.toPlainText(), "describe");
    EXPECT_EQ(view.text(), "");

    view.startEditing();
    EXPECT_TRUE(view.editing());
    EXPECT_EQ(view.toPlainText(), "");
    // Typing the same words shows that the view tracks whether the placeholder is up, instead of
    // comparing the text with it.
    QTest::keyClicks(&view, "describe");  // the placeholder's very words
    view.finishEditing();
    EXPECT_FALSE(view.isShowingPlaceholder());
    EXPECT_EQ(view.text(), "describe");
    // The text colour must be back to the content's once real words are in.
    EXPECT_EQ(view.palette().color(QPalette::Text), view.contentColor());

    view.setText("");  // ignored
    EXPECT_EQ(view.text(), "describe");
}

TEST(VKTextViewTest, ReturnEndsEditingWithoutALineBreak) {
    VKTextView view;
    view.setReturnKeyEndsEditing(true);
    view.startEditing();
    QTest::keyClicks(&view, "ab");
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.text(), "ab");
    EXPECT_FALSE(view.editing());
}

TEST(BaseTableViewCellTest, LongPressReportsOnlyARowWithAnIndex) {
    kx_test::value_scope gestures(platform::gestureTiming());
    // The hold is cut to 20 ms so each press becomes a long press quickly.
    gestures->longPress = std::chrono::milliseconds(20);
    QStringListModel model({"a", "b"});
    BaseTableViewCell cell;
    cell.resize(320, 50);
    cell.show();
    std::vector<int> rows;
    QObject::connect(&cell, &BaseTableViewCell::cellImageViewLongPressAtIndexPath,
                     [&](const QModelIndex& i) { rows.push_back(i.row()); });
    // Held until the long press has begun (the cell's recogniser says so): without a row, the
    // cell reports nothing.
    auto* recognizer = cell.findChild<platform::GestureRecognizer*>();
    ASSERT_TRUE(recognizer);
    QSignalSpy began(recognizer, &platform::GestureRecognizer::longPressBegan);
    QTest::mousePress(&cell, Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !began.isEmpty(); }, 10000));
    QTest::mouseRelease(&cell, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_TRUE(rows.empty());
    // The index points into the model above, which is declared before the cell and so outlives it.
    cell.setIndexPath(model.index(1));
    QTest::mousePress(&cell, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rows.empty(); }, 5000));
    QTest::mouseRelease(&cell, Qt::LeftButton, {}, QPoint(100, 20));
    // Exactly one entry, so the earlier press without an index was not reported late either.
    EXPECT_EQ(rows, std::vector<int>({1}));
    // The name is shown as it is, and never taken as a picture's address.
    cell.setUsername("kx_lisi");
    EXPECT_EQ(cell.textLabel()->text(), "kx_lisi");
}

// The picture fills y 10 to 59 of the 60-high tile and the label starts at 33, so the name lies
// over the picture, not beneath it.
TEST(VKRemarkImageViewTest, TileShowsTheNickNameOverTheLowerThird) {
    VKRemarkImageView tile(QRect(0, 0, 60, 60));
    EXPECT_EQ(tile.imageView()->geometry(), QRect(5, 10, 50, 50));
    EXPECT_EQ(tile.remarkLabel()->geometry().top(), 33);
    auto user = std::make_shared<kx::app::KXUserInfo>();
    user->nickName = "李四";
    user->avatar = "kx_lisi";  // not an address: the default head stays
    tile.setRemarkUserInfo(user);
    EXPECT_EQ(tile.remarkLabel()->text(), "李四");
    EXPECT_FALSE(tile.imageView()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(tile.editing());
}

namespace {

// The screen owns the bar and the table as their parent. The controller is declared last and so is
// destroyed first, while the bar, the table and the list it works on still exist.
class SearchDisplayTest : public ::testing::Test {
protected:
    QWidget screen;
    VKSearchBar* bar = new VKSearchBar(&screen);
    platform::TableView* table =
        new platform::TableView(platform::TableView::Style::Plain, &screen);
    QStringListModel list{{"xaby", "Store B", "ab", "other", "ABBA"}};
    std::unique_ptr<VKSearchDisplayController> search;

    void SetUp() override {
        screen.resize(320, 500);
        bar->setGeometry(0, 0, 320, 44);
        table->setGeometry(0, 0, 320, 500);
        table->setModel(&list);
        // The table covers the whole screen from y 0, so the bar must be raised to stay visible
        // and usable above it.
        bar->raise();
        search = std::make_unique<VKSearchDisplayController>(bar, table);
        search->setSourceModel(&list);
        screen.show();
    }
    // Reads the matches from the controller's own results model, in row order; the list itself is
    // not filtered.
    QStringList results() {
        QStringList out;
        auto* m = search->resultsSource();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
        return out;
    }
};

}  // namespace

TEST_F(SearchDisplayTest, MatchesCaseInsensitivelyInListOrderAndCancelGivesTheTableBack) {
    // Attached before the first search so that it watches each change to the results; Fatal aborts
    // the test on a wrong model signal or index.
    QAbstractItemModelTester tester(search->resultsSource(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(search->isActive());
    // The search becomes active at once, but the matches come later, hence the wait on results().
    // "Store B" has no adjacent "ab" and drops out; "ABBA" matches despite its case.
    bar->field()->setText("AB");
    EXPECT_TRUE(search->isActive());
    EXPECT_TRUE(search->searchResultsTableView()->isVisible());
    // The matching runs on the search queue.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return results() == QStringList({"xaby", "ab", "ABBA"});
        },
        5000))
        << results().join(',').toStdString();
    EXPECT_GE(search->searchResultsTableView()->geometry().top(), 44);

    // The list changes under a running search: the results follow.
    list.insertRows(0, 1);
    // The inserted row is empty and does not match until this sets its text, so the search has to
    // follow changed data as well as inserted rows.
    list.setData(list.index(0), "cab");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return results() == QStringList({"cab", "xaby", "ab", "ABBA"});
        },
        5000))
        << results().join(',').toStdString();

    QModelIndex chosen;
    search->didSelectRowAtIndexPathCompletion = [&](const QModelIndex& i) { chosen = i; };
    // Result row 1 is "xaby", which the insertion moved to row 1 of the list as well. The row
    // number alone could not tell the two models apart, so the index's model is checked too.
    search->searchResultsTableView()->cellForRow({0, 1})->tapped();
    EXPECT_EQ(chosen.model(), &list);
    EXPECT_EQ(chosen.row(), 1);

    bool ended = false;
    QObject::connect(search.get(), &VKSearchDisplayController::searchEnded, [&] { ended = true; });
    // The button found in the bar is the cancel button: one press must clear the text, end the
    // search and hide the results.
    bar->findChild<QPushButton*>()->click();
    EXPECT_TRUE(ended);
    EXPECT_EQ(bar->text(), "");
    EXPECT_FALSE(search->isActive());
    EXPECT_FALSE(search->searchResultsTableView()->isVisible());
}

TEST_F(SearchDisplayTest, CancelTitleChanges) {
    bar->setCancelButtonTitle("ok");
    EXPECT_EQ(bar->cancelButtonTitle(), "ok");
}

}  // namespace kx::test
