// The small kits: refresh header and load-more footer on a table, the drop-down filter menu, the
// picture banner, the round avatar, the photo browser and the anchor layout.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAbstractListModel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include "platform/anchor_layout.h"
#include "platform/avatar_view.h"
#include "platform/drop_down_menu.h"
#include "platform/phone_window.h"
#include "platform/photo_browser.h"
#include "platform/picture_banner.h"
#include "platform/refresh_control.h"
#include "platform/screen_picture.h"
#include "platform/table_view.h"
#include "test_support/declared_png.h"
#include "test_support/global_queue_hold.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using test::picturePath;
using test::waitFor;

// A list of `rows` tasks; `setRows` replaces it as a reload after a refresh does.
class Rows : public QAbstractListModel {
public:
    int rows = 0;
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent is a row, and a row has no children. Answering `rows` for it
        // as well would make the model endlessly nested, which the model tester attached below
        // rejects.
        return parent.isValid() ? 0 : rows;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // checkIndex turns down an index that is out of range or belongs to another model, so such
        // a request yields an empty QVariant like any role other than the display one.
        if (role != Qt::DisplayRole || !checkIndex(index)) return {};
        return QStringLiteral("巡查任务 %1").arg(index.row());
    }
    void setRows(int n) {
        // The count may change only between begin and end: views drop their old indexes at the
        // reset and read rowCount again after it. Assigning `rows` directly is fine only while no
        // view or tester is attached.
        beginResetModel();
        rows = n;
        endResetModel();
    }
};

TableViewCell* taskCell(TableView& t, const QModelIndex& index) {
    TableViewCell* cell = t.dequeueCell("r");
    if (!cell) cell = new TableViewCell(TableViewCell::Style::Default, "r");
    // The text is set on reused cells too, since a dequeued cell may still carry that of the row
    // it last showed.
    cell->textLabel()->setText(index.data().toString());
    return cell;
}

void wheel(QWidget* target, int delta) {
    // The pixel delta stays empty and `delta` goes in as the vertical angle delta, in eighths of a
    // degree: 120 is one notch of a common wheel, positive towards the top of the content,
    // negative towards its end. sendEvent delivers at once, so callers can check the effect on the
    // next line.
    QWheelEvent event(QPointF(10, 10), QPointF(target->mapToGlobal(QPoint(10, 10))), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

QImage solid(QColor colour, QSize size = QSize(64, 48)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(RefreshControlTest, PullDownRefreshesOnceAndPushingPastTheEndLoadsMore) {
    Rows rows;
    rows.rows = 30;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    TableView table;
    table.resize(320, 400);
    table.setCellFactory(taskCell);
    table.setModel(&rows);
    table.show();
    int refreshes = 0;
    int loads = 0;
    RefreshControl* header = addRefreshHeader(&table, [&] { ++refreshes; });
    RefreshControl* footer = addLoadMoreFooter(&table, [&] { ++loads; });
    int started = 0;
    QObject::connect(header, &RefreshControl::started, &table, [&] { ++started; });

    wheel(table.viewport(), 120);  // pulled down at the top
    EXPECT_TRUE(header->isRefreshing());
    // A second pull while the first refresh is still under way must not start another: the
    // callback and the signal both stay at 1.
    wheel(table.viewport(), 120);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(started, 1);
    // While refreshing, the strip takes up room above the rows, so the first row starts at
    // stripHeight; endRefreshing gives the room back and the row returns to 0.
    EXPECT_EQ(table.rectForRow({0, 0}).top(), RefreshControl::stripHeight);
    EXPECT_TRUE(saveScreenPicture(&table, picturePath("refresh_header")));
    header->endRefreshing();
    EXPECT_EQ(table.rectForRow({0, 0}).top(), 0);

    // The full content height lies beyond any offset that still fills the 400 high view, so this
    // reaches the end without working out the last offset.
    table.setContentOffset(table.contentHeight());  // onto the end
    EXPECT_TRUE(footer->isRefreshing());
    EXPECT_EQ(loads, 1);
    // The new rows arrive before the footer is told to stop, in the order a real load delivers
    // them.
    rows.setRows(40);
    footer->endRefreshing();
    EXPECT_FALSE(footer->isRefreshing());
    EXPECT_EQ(table.numberOfRows(0), 40);

    // A list shorter than the screen loads more when pushed on at its end.
    rows.setRows(2);
    table.setContentOffset(0);
    // Two rows leave nothing to scroll, so the offset cannot show a push past the end; the wheel
    // turn itself has to start the load, taking the count from 1 to 2.
    wheel(table.viewport(), -120);
    EXPECT_EQ(loads, 2);
}

TEST(DropDownMenuTest, ChoosingARowRetitlesTheColumnAndReports) {
    PhoneWindow window;
    auto* menu = new DropDownMenu(&window);
    menu->setGeometry(0, 30, 320, 45);
    // One inner list is one column; its first entry serves as the title until a row is chosen.
    menu->setColumns({{QStringLiteral("全部"), QStringLiteral("待整改"), QStringLiteral("待审核"),
                       QStringLiteral("已完成")}});
    menu->setTextColour(QColor(83, 83, 83));
    window.show();
    QList<int> chosen;
    QObject::connect(menu, &DropDownMenu::selected,
                     [&](int column, int row) { chosen << column << row; });
    EXPECT_EQ(menu->columnTitle(0), QStringLiteral("全部"));

    QTest::mouseClick(menu->titleButton(0), Qt::LeftButton);
    QListWidget* list = menu->openList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 4);
    // The bar starts at 30 and is 45 high, hence 75.
    EXPECT_EQ(list->geometry().top(), 75);  // hangs from the bar
    EXPECT_TRUE(saveScreenPicture(&window, picturePath("drop_down_menu")));
    // An item view takes its mouse input on the viewport, and visualItemRect answers in viewport
    // coordinates, so the two belong together.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(2)).center());
    // Column and row are appended for each report, so exactly two entries also prove that the
    // choice was reported once.
    EXPECT_EQ(chosen, (QList<int>{0, 2}));
    EXPECT_EQ(menu->columnTitle(0), QStringLiteral("待审核"));
    EXPECT_EQ(menu->openList(), nullptr);

    // A press on the mask closes the list with nothing chosen.
    menu->open(0);
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(160, 540));
    EXPECT_EQ(chosen.size(), 2);
}

// Each column's title stands in the middle of its column with its triangle after it, never at
// the column's edge (read off the drawn pixels: the ink of a column is as far from its left edge
// as from its right).
TEST(DropDownMenuTest, EachTitleStandsInTheMiddleOfItsColumn) {
    for (const int columns : {1, 2}) {
        SCOPED_TRACE(columns);
        PhoneWindow window;
        auto* menu = new DropDownMenu(&window);
        menu->setGeometry(0, 30, 320, 45);
        QList<QStringList> titles;
        for (int c = 0; c < columns; ++c)
            titles << QStringList{QStringLiteral("全部"), QStringLiteral("整改待审核")};
        menu->setColumns(titles);
        window.show();
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 5000));
        QCoreApplication::processEvents();
        const QImage drawn = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Measured on the grabbed image and not on the widget, so the columns still match the
        // pixels on a screen with a device pixel ratio above 1.
        const int width = drawn.width() / columns;
        for (int c = 0; c < columns; ++c) {
            SCOPED_TRACE(c);
            int first = -1;
            int last = -1;
            // Above the bottom separator; the dividers between columns are left out.
            for (int x = c * width + 2; x < (c + 1) * width - 2; ++x)
                for (int y = 0; y < drawn.height() - 2; ++y)
                    if (qGray(drawn.pixel(x, y)) < 200) {
                        // x grows in the outer loop, so the first dark pixel found is the leftmost
                        // and the last one found the rightmost. -1 remains if the column has no
                        // ink.
                        if (first < 0) first = x;
                        last = x;
                    }
            ASSERT_GE(first, 0) << "the title is drawn";
            // Both count the blank pixels beside the ink. For the second of two columns, 160 wide
            // and spanning 160 to 319, ink from 200 to 279 gives 200 - 160 = 40 before and 319 -
            // 279 = 40 after.
            const int before = first - c * width;
            const int after = (c + 1) * width - 1 - last;
            EXPECT_GT(before, 10) << "clear of the column's left edge";
            // A difference of 4 means the ink's middle is 2 pixels off the column's middle.
            EXPECT_LE(std::abs(before - after), 4) << before << " before, " << after << " after";
        }
    }
}

TEST(PictureBannerTest, ScrollsByItselfWrapsAndSkipsUnreadablePictures) {
    QTemporaryDir dir;
    const QString first = dir.filePath("kAdOneImage.png");
    // A picture named ".png" holding JPEG data still reads.
    ASSERT_TRUE(solid(Qt::red).save(first, "JPG"));
    const QString second = dir.filePath("kAdTwoImage.png");
    ASSERT_TRUE(solid(Qt::blue).save(second, "PNG"));
    // A picture whose header declares 30,000 x 30,000 pixels is left out undecoded, and the
    // files are read off the GUI thread: nothing shows while the global queue is held.
    const QString huge = dir.filePath("kAdThreeImage.png");
    ASSERT_TRUE(kx::test::writeDeclaredPng(huge, 30000, 30000));
    PictureBanner banner;
    banner.resize(320, 160);
    {
        // The hold lasts for this block only; the pictures can load once it ends. The wait inside
        // is expected to run its full 300 ms and fail.
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        banner.setImagePaths({first, dir.filePath("missing.png"), huge, second});
        EXPECT_FALSE(waitFor([&] { return banner.count() > 0; }, 300));
    }
    // Of four paths the missing and the huge one drop out, so the indexes run over the two that
    // remain: 0 is red, 1 is blue.
    ASSERT_TRUE(waitFor([&] { return banner.count() == 2; }));
    int tapped = -1;
    QObject::connect(&banner, &PictureBanner::selected, [&](int index) { tapped = index; });
    banner.show();
    banner.setInterval(std::chrono::milliseconds(10));
    // Page 1 is awaited first: the banner may already stand at 0, so only a 0 seen after a 1 shows
    // that it wrapped.
    EXPECT_TRUE(waitFor([&] { return banner.currentIndex() == 1; }));
    EXPECT_TRUE(waitFor([&] { return banner.currentIndex() == 0; }));
    QTest::mouseClick(&banner, Qt::LeftButton);
    // Compared with the banner's own index because the page turns every 10 ms and a fixed number
    // could be out of date.
    EXPECT_EQ(tapped, banner.currentIndex());
    EXPECT_TRUE(saveScreenPicture(&banner, picturePath("picture_banner")));
}

TEST(AvatarViewTest, PictureIsCutToACircle) {
    AvatarView avatar;
    avatar.resize(60, 60);
    avatar.setImage(solid(Qt::green, QSize(100, 80)));
    avatar.setBorder(1, Qt::white);
    const QImage shown = screenPicture(&avatar).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::green));
    // In a 60 x 60 picture this pixel is about 41 from the centre, outside the radius of 30.
    EXPECT_NE(QColor(shown.pixel(1, 1)), QColor(Qt::green));  // corners are outside the circle
}

TEST(PhotoBrowserTest, PagesZoomsWithinBoundsSavesAndCloses) {
    PhoneWindow window;
    auto* root = new Screen;
    window.setRootScreen(root);
    window.show();
    // The second argument is the starting index, counted from 0, so the page text reads "2 / 3".
    auto* browser = new PhotoBrowser({solid(Qt::red), solid(Qt::green), solid(Qt::blue)}, 1);
    int saved = -1;
    browser->setSaveEnabled(true);
    QObject::connect(browser, &PhotoBrowser::saveRequested,
                     [&](int index, const QImage&) { saved = index; });
    root->present(browser, false);
    EXPECT_EQ(browser->pageText(), "2 / 3");
    QTest::keyClick(browser, Qt::Key_Right);
    EXPECT_EQ(browser->pageText(), "3 / 3");
    // Already on the last picture: next stays there and does not wrap as the banner does.
    browser->next();
    EXPECT_EQ(browser->currentIndex(), 2);

    QTest::mouseDClick(browser, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(browser->scale(), 2.0);
    browser->setScale(10);
    EXPECT_DOUBLE_EQ(browser->scale(), PhotoBrowser::maximumScale);
    browser->setScale(0.1);
    EXPECT_DOUBLE_EQ(browser->scale(), PhotoBrowser::minimumScale);
    EXPECT_TRUE(saveScreenPicture(&window, picturePath("photo_browser")));

    EXPECT_TRUE(browser->saveButton()->isVisible());
    QTest::mouseClick(browser->saveButton(), Qt::LeftButton);
    // The index of the page now showing, not the 1 the browser was opened with.
    EXPECT_EQ(saved, 2);
    // Without saving enabled there is no button to press.
    browser->setSaveEnabled(false);
    EXPECT_FALSE(browser->saveButton()->isVisible());
    QTest::mouseClick(browser->closeButton(), Qt::LeftButton);
    EXPECT_EQ(root->presentedScreen(), nullptr);
}

TEST(AnchorLayoutTest, PlacesByEdgesSizesAndCentre) {
    const QRect area(0, 0, 320, 480);
    struct Case {
        Anchors anchors;
        QRect want;
    };
    // 10 off each side leaves 320 - 20 = 300 by 480 - 20 = 460.
    Anchors edges = Anchors::fill(10);
    Anchors topBar;
    topBar.left = 0;
    topBar.right = 0;
    topBar.top = 30;
    topBar.height = 45;
    // The centre values are offsets from the area's centre: x = (320 - 100) / 2 + 0 = 110 and y =
    // (480 - 40) / 2 - 20 = 200.
    Anchors centred;
    centred.width = 100;
    centred.height = 40;
    centred.centreX = 0;
    centred.centreY = -20;
    Anchors bottomRight;
    bottomRight.right = 8;
    bottomRight.bottom = 8;
    const Case cases[] = {
        {edges, QRect(10, 10, 300, 460)},
        {topBar, QRect(0, 30, 320, 45)},
        {centred, QRect(110, 200, 100, 40)},
        {bottomRight, QRect(320 - 8 - 50, 480 - 8 - 20, 50, 20)},  // the hint decides the size
    };
    // The 50 x 20 hint counts only where neither a size nor a pair of opposite edges fixes an
    // extent, as for the bottom right case.
    for (const Case& c : cases)
        EXPECT_EQ(AnchorLayout::place(c.anchors, area, QSize(50, 20)), c.want);

    QWidget parent;
    auto* layout = new AnchorLayout(&parent);
    auto* child = new QWidget;
    layout->add(child, topBar);
    parent.resize(320, 480);
    parent.show();
    // Lays out at once instead of waiting for the event loop. The parent has the size of `area`,
    // so the child must land on the same rectangle as the top bar case above.
    layout->activate();
    EXPECT_EQ(child->geometry(), QRect(0, 30, 320, 45));
}

}  // namespace
}  // namespace platform
