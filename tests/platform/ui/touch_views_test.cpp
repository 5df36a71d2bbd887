// Gestures synthesised with the mouse: tap and double tap on a zoom view (its single tap waits
// for the double tap to fail), long press with a drag, swipes; a swipe that deletes a table row;
// the paging view's live pages and title; the zoom view's limits and zoom to a rectangle; the
// circular progress and the search bar.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>
#include <QTouchDevice>

#include "platform/gestures.h"
#include "platform/scroll_views.h"
#include "platform/small_views.h"
#include "platform/table_view.h"
#include "platform/table_view_cell.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A press, a few moves and a release, as a finger sliding over the view.
void drag(QWidget* w, QPoint from, QPoint to, int steps = 5) {
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

class GestureTimingGuard {
public:
    GestureTimingGuard() : saved_(gestureTiming()) {
        gestureTiming().doubleTapInterval = 150ms;
        gestureTiming().longPress = 100ms;
    }
    ~GestureTimingGuard() { gestureTiming() = saved_; }

private:
    GestureTiming saved_;
};

// Long enough that two clicks in a row always fall inside it.
constexpr auto kPairInterval = 60s;

// Two quick taps on the same spot: a double tap while they fall inside the interval; with an
// interval of 0 never, however fast the machine, whether or not a single tap waits for the
// double tap to fail.
TEST(Gestures, TwoQuickTapsAreADoubleTapOnlyInsideTheInterval) {
    struct Case {
        std::chrono::milliseconds interval;
        bool waits;
        int taps;
        int doubleTaps;
    };
    const Case cases[] = {
        {0ms, false, 2, 0},
        {0ms, true, 2, 0},
        {kPairInterval, false, 1, 1},
        {kPairInterval, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval.count() << " ms, waits " << c.waits);
        GestureTimingGuard timing;
        gestureTiming().doubleTapInterval = c.interval;
        QWidget view;
        view.resize(200, 200);
        view.show();
        GestureRecognizer gestures(&view);
        gestures.setSingleTapWaitsForDoubleTap(c.waits);
        int taps = 0;
        int doubleTaps = 0;
        QObject::connect(&gestures, &GestureRecognizer::tapped, [&](QPoint) { ++taps; });
        QObject::connect(&gestures, &GestureRecognizer::doubleTapped,
                         [&](QPoint) { ++doubleTaps; });
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        EXPECT_TRUE(test::waitFor([&] { return taps == c.taps && doubleTaps == c.doubleTaps; }))
            << taps << " taps, " << doubleTaps << " double taps";
        QCoreApplication::processEvents();
        EXPECT_EQ(taps, c.taps);
        EXPECT_EQ(doubleTaps, c.doubleTaps);
    }
}

TEST(Gestures, ADoubleTapZoomsAndItsSingleTapDoesNotFire) {
    GestureTimingGuard timing;
    ZoomView view;
    view.resize(300, 200);
    view.setImage(picture(600, 400));
    view.show();
    QSignalSpy taps(&view, &ZoomView::tapped);
    QSignalSpy zooms(&view, &ZoomView::zoomed);
    QWidget* surface = view.viewport();
    // The pairs of taps get an interval no stall of a loaded machine between two clicks reaches;
    // the lone tap a short one, to see it fire once the interval has passed.
    gestureTiming().doubleTapInterval = kPairInterval;
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    ASSERT_EQ(zooms.size(), 1);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 2.0);
    QTest::qWait(300);  // nothing comes (a tap left pending would also show at the lone tap)
    EXPECT_EQ(taps.size(), 0) << "the two taps made a double tap, not a tap";

    // A lone tap fires once the double-tap interval has passed.
    gestureTiming().doubleTapInterval = 150ms;
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(taps.size(), 0) << "not before the interval";
    ASSERT_TRUE(test::waitFor([&] { return taps.size() == 1; }));

    // A second double tap zooms back out.
    gestureTiming().doubleTapInterval = kPairInterval;
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    EXPECT_DOUBLE_EQ(view.zoomScale(), 1.0);
}

TEST(Gestures, ALongPressStartsADragAndASwipeIsNoTap) {
    GestureTimingGuard timing;
    QWidget view;
    view.resize(300, 300);
    view.show();
    GestureRecognizer gestures(&view);
    QStringList log;
    QObject::connect(&gestures, &GestureRecognizer::tapped, [&](QPoint) { log << "tap"; });
    QObject::connect(&gestures, &GestureRecognizer::longPressBegan,
                     [&](QPoint at) { log << QStringLiteral("began %1").arg(at.x()); });
    QObject::connect(&gestures, &GestureRecognizer::longPressMoved,
                     [&](QPoint at) { log << QStringLiteral("moved %1").arg(at.x()); });
    QObject::connect(&gestures, &GestureRecognizer::longPressEnded,
                     [&](QPoint at) { log << QStringLiteral("ended %1").arg(at.x()); });
    QObject::connect(&gestures, &GestureRecognizer::swiped,
                     [&](GestureRecognizer::Direction d, QPoint) {
                         log << QStringLiteral("swipe %1").arg(static_cast<int>(d));
                     });

    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    ASSERT_TRUE(test::waitFor([&] { return !log.isEmpty(); }));
    QMouseEvent move(QEvent::MouseMove, QPoint(120, 60), view.mapToGlobal(QPoint(120, 60)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(120, 60));
    EXPECT_EQ(log, (QStringList{"began 50", "moved 120", "ended 120"}));

    log.clear();
    drag(&view, QPoint(250, 100), QPoint(100, 110));
    drag(&view, QPoint(100, 250), QPoint(110, 60));
    drag(&view, QPoint(100, 100), QPoint(120, 110));  // too short for a swipe, too far for a tap
    QTest::qWait(200);                                // nothing more comes
    EXPECT_EQ(log, (QStringList{"swipe 0", "swipe 2"}));
}

// Rows of texts; a delete asked for is done on the model, as screens do it.
TableViewCell* textCell(TableView& table, const QModelIndex& index) {
    TableViewCell* cell = table.dequeueCell("Row");
    if (!cell) cell = new TableViewCell(TableViewCell::Style::Default, "Row");
    cell->textLabel()->setText(index.data().toString());
    return cell;
}

bool deleteShown(TableViewCell* cell) {
    return cell->deleteButton() != nullptr && cell->deleteButton()->isVisibleTo(cell);
}

TEST(Gestures, ASwipeShowsTheRowsDeleteButtonWhichDeletesIt) {
    QStringListModel model({"A", "B", "C"});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    TableView table;
    table.resize(320, 400);
    table.setCellFactory(textCell);
    table.setModel(&model);
    QObject::connect(&table, &TableView::deleteRequested, &model,
                     [&](const QModelIndex& index) { model.removeRow(index.row()); });
    table.show();
    table.reloadData();
    TableViewCell* b = table.cellForRow({0, 1});
    ASSERT_NE(b, nullptr);
    ASSERT_FALSE(deleteShown(b));
    drag(b, QPoint(280, 20), QPoint(60, 22));
    ASSERT_TRUE(deleteShown(b));
    EXPECT_FALSE(table.isEditing()) << "only that row opened";
    EXPECT_FALSE(deleteShown(table.cellForRow({0, 0})));

    b->deleteButton()->click();
    EXPECT_EQ(model.stringList(), (QStringList{"A", "C"}));
    EXPECT_EQ(table.cellForRow({0, 1})->textLabel()->text(), QStringLiteral("C"));

    // A swipe to the right closes an open button; so does a tap, which selects nothing.
    TableViewCell* c = table.cellForRow({0, 1});
    drag(c, QPoint(280, 20), QPoint(60, 22));
    ASSERT_TRUE(deleteShown(c));
    drag(c, QPoint(60, 20), QPoint(280, 22));
    EXPECT_FALSE(deleteShown(c));
    drag(c, QPoint(280, 20), QPoint(60, 22));
    QTest::mouseClick(table.cellForRow({0, 0}), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_FALSE(deleteShown(c));
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(PagingView, FivePicturesKeepAtMostThreePagesAliveAndShowTheirTitle) {
    PagingView pages;
    pages.resize(320, 480);
    int made = 0;
    pages.setPageFactory([&](int index, QWidget* recycled) {
        auto* label = qobject_cast<QLabel*>(recycled);
        if (label == nullptr) {
            ++made;
            label = new QLabel;
        }
        label->setText(QString::number(index));
        return label;
    });
    pages.setPageCount(5);
    pages.show();
    EXPECT_EQ(pages.pageTitle(), QStringLiteral("1 / 5"));
    EXPECT_EQ(pages.livePageCount(), 2) << "the first page has one neighbour";
    QSignalSpy changed(&pages, &PagingView::pageChanged);
    pages.next();
    pages.next();
    EXPECT_EQ(pages.pageTitle(), QStringLiteral("3 / 5"));
    EXPECT_EQ(pages.livePageCount(), 3);
    ASSERT_NE(pages.pageAt(2), nullptr);
    EXPECT_TRUE(pages.pageAt(2)->isVisible());
    EXPECT_FALSE(pages.pageAt(1)->isVisible());
    EXPECT_EQ(qobject_cast<QLabel*>(pages.pageAt(3))->text(), QStringLiteral("3"));
    for (int i = 0; i < 6; ++i) pages.next();  // runs into the end and stays there
    EXPECT_EQ(pages.pageTitle(), QStringLiteral("5 / 5"));
    for (int i = 0; i < 6; ++i) pages.previous();
    EXPECT_EQ(pages.currentIndex(), 0);
    EXPECT_LE(pages.livePageCount(), 3);
    EXPECT_LE(made, 3 + PagingView::kPoolSize) << "pages are recycled, not made anew";
    EXPECT_EQ(changed.size(), 8);

    // A swipe to the left turns to the next page.
    drag(&pages, QPoint(280, 200), QPoint(40, 205));
    EXPECT_EQ(pages.pageTitle(), QStringLiteral("2 / 5"));
    QTest::keyClick(&pages, Qt::Key_Right);
    EXPECT_EQ(pages.currentIndex(), 2);
    EXPECT_LE(pages.findChildren<QLabel*>().size(), 3 + PagingView::kPoolSize);
}

TEST(ZoomView, KeepsItsLimitsCentresSmallContentAndZoomsToARectangle) {
    ZoomView view;
    view.resize(300, 200);
    view.setImage(picture(600, 400));
    view.setMinimumZoomScale(1.0);
    view.setMaximumZoomScale(4.0);
    view.show();
    // Fitted: 300 x 200, filling the view.
    EXPECT_EQ(view.contentFrame().size(), QSizeF(300, 200));
    QSignalSpy zooms(&view, &ZoomView::zoomed);
    view.setZoomScale(10.0);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 4.0);
    view.setZoomScale(0.1);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 1.0);
    EXPECT_EQ(zooms.size(), 2);

    // The picture's rectangle (300,200)-(600,400) fills the view: twice the fit, scrolled so that
    // its corner is the view's corner.
    QSignalSpy scrolls(&view, &ZoomView::scrolled);
    view.zoomToRect(QRectF(300, 200, 300, 200));
    EXPECT_DOUBLE_EQ(view.zoomScale(), 2.0);
    EXPECT_GE(scrolls.size(), 1);
    const QRectF frame = view.contentFrame();
    EXPECT_NEAR(frame.x(), -300, 1.0);
    EXPECT_NEAR(frame.y(), -200, 1.0);
    view.zoomToRect(QRectF(0, 0, 10, 10));
    EXPECT_DOUBLE_EQ(view.zoomScale(), 4.0) << "as far as the maximum allows";

    // A picture smaller than the view at the least scale is centred.
    view.setMinimumZoomScale(0.5);
    view.setZoomScale(0.5);
    const QRectF small = view.contentFrame();
    EXPECT_NEAR(small.center().x(), 150, 1.0);
    EXPECT_NEAR(small.center().y(), 100, 1.0);
}

// The picture point under `at` in the view, as a fraction of the picture.
QPointF pictureFractionAt(const ZoomView& view, QPointF at) {
    const QRectF f = view.contentFrame();
    return QPointF((at.x() - f.x()) / f.width(), (at.y() - f.y()) / f.height());
}

TEST(ZoomView, APinchScalesAboutItsCentreWithinTheLimitsAndFollowsTheFingers) {
    QTouchDevice* device = QTest::createTouchDevice();
    ZoomView view;
    view.resize(400, 300);
    view.setImage(picture(800, 600));
    view.setMinimumZoomScale(1.0);
    view.setMaximumZoomScale(3.0);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWidget* w = view.viewport();
    QSignalSpy zooms(&view, &ZoomView::zoomed);
    QSignalSpy ends(&view, &ZoomView::zoomEnded);

    // Fingers 100 apart around (100, 100), spread to 200 apart: twice the scale, the picture
    // point between them stays between them.
    const QPointF under = pictureFractionAt(view, QPointF(100, 100));
    QTest::touchEvent(w, device).press(0, QPoint(50, 100), w).press(1, QPoint(150, 100), w);
    QTest::touchEvent(w, device).move(0, QPoint(25, 100), w).move(1, QPoint(175, 100), w);
    QTest::touchEvent(w, device).move(0, QPoint(0, 100), w).move(1, QPoint(200, 100), w);
    EXPECT_NEAR(view.zoomScale(), 2.0, 1e-9);
    EXPECT_EQ(zooms.size(), 2);
    const QPointF now = pictureFractionAt(view, QPointF(100, 100));
    EXPECT_NEAR(now.x(), under.x(), 0.01);
    EXPECT_NEAR(now.y(), under.y(), 0.01);

    // Both fingers slide right by 50 with their spread kept: the same scale, the picture moves
    // with them.
    QTest::touchEvent(w, device).move(0, QPoint(50, 100), w).move(1, QPoint(250, 100), w);
    EXPECT_NEAR(view.zoomScale(), 2.0, 1e-9);
    const QPointF followed = pictureFractionAt(view, QPointF(150, 100));
    EXPECT_NEAR(followed.x(), under.x(), 0.01);

    // Spreading far past the maximum stops at it; a third finger changes nothing.
    QTest::touchEvent(w, device)
        .move(0, QPoint(0, 100), w)
        .move(1, QPoint(399, 100), w)
        .press(2, QPoint(200, 250), w);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 3.0);
    EXPECT_EQ(ends.size(), 0);
    // Lifting one of the two ends the pinch.
    QTest::touchEvent(w, device).release(0, QPoint(0, 100), w).stationary(1).stationary(2);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_DOUBLE_EQ(ends[0][0].toDouble(), 3.0);
    QTest::touchEvent(w, device).release(1, QPoint(399, 100), w).release(2, QPoint(200, 250), w);

    // Pinching in below the minimum stops at it.
    QTest::touchEvent(w, device).press(0, QPoint(0, 150), w).press(1, QPoint(400, 150), w);
    QTest::touchEvent(w, device).move(0, QPoint(190, 150), w).move(1, QPoint(210, 150), w);
    QTest::touchEvent(w, device).release(0, QPoint(190, 150), w).release(1, QPoint(210, 150), w);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 1.0);
    EXPECT_EQ(view.contentFrame().size(), QSizeF(400, 300));
    EXPECT_EQ(ends.size(), 2);

    // While a view is being drawn on, pinching does not zoom.
    view.setPinchZoomEnabled(false);
    zooms.clear();
    QTest::touchEvent(w, device).press(0, QPoint(150, 150), w).press(1, QPoint(250, 150), w);
    QTest::touchEvent(w, device).move(0, QPoint(50, 150), w).move(1, QPoint(350, 150), w);
    QTest::touchEvent(w, device).release(0, QPoint(50, 150), w).release(1, QPoint(350, 150), w);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 1.0);
    EXPECT_EQ(zooms.size(), 0);
}

TEST(ZoomView, TouchTapsStillTapAndAPinchIsNoTap) {
    GestureTimingGuard timing;
    QTouchDevice* device = QTest::createTouchDevice();
    ZoomView view;
    view.resize(300, 200);
    view.setImage(picture(600, 400));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWidget* w = view.viewport();
    QSignalSpy taps(&view, &ZoomView::tapped);
    auto touchTap = [&](QPoint at) {
        QTest::touchEvent(w, device).press(0, at, w);
        QTest::touchEvent(w, device).release(0, at, w);
    };
    gestureTiming().doubleTapInterval = kPairInterval;
    touchTap(QPoint(150, 100));
    touchTap(QPoint(150, 100));
    EXPECT_DOUBLE_EQ(view.zoomScale(), 2.0) << "a double tap by finger";
    gestureTiming().doubleTapInterval = 150ms;
    touchTap(QPoint(40, 40));
    ASSERT_TRUE(test::waitFor([&] { return taps.size() == 1; }));

    // One finger down, a second one later, a pinch, both lifted: no tap, whatever the timing.
    view.setZoomScale(1.0);
    QTest::touchEvent(w, device).press(0, QPoint(100, 100), w);
    // (The first finger is "moved" to where it is: QTest gives a stationary point no position.)
    QTest::touchEvent(w, device).move(0, QPoint(100, 100), w).press(1, QPoint(140, 100), w);
    QTest::touchEvent(w, device).move(0, QPoint(80, 100), w).move(1, QPoint(160, 100), w);
    QTest::touchEvent(w, device).release(0, QPoint(80, 100), w).release(1, QPoint(160, 100), w);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 2.0);
    QTest::qWait(2 * int(gestureTiming().doubleTapInterval.count()));  // past any pending tap
    EXPECT_EQ(taps.size(), 1);
}

TEST(PinchRecognizer, OneFingerIsNoPinchAndACancelEndsOne) {
    QTouchDevice* device = QTest::createTouchDevice();
    QWidget view;
    view.resize(200, 200);
    PinchRecognizer pinch(&view);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    std::vector<std::pair<PinchRecognizer::State, double>> seen;
    QObject::connect(
        &pinch, &PinchRecognizer::pinched,
        [&](PinchRecognizer::State s, double scale, QPointF) { seen.emplace_back(s, scale); });
    QTest::touchEvent(&view, device).press(0, QPoint(10, 10), &view);
    QTest::touchEvent(&view, device).move(0, QPoint(100, 100), &view);
    QTest::touchEvent(&view, device).release(0, QPoint(100, 100), &view);
    EXPECT_TRUE(seen.empty());

    // Two fingers on one spot measure nothing yet; the pinch begins once they part.
    QTest::touchEvent(&view, device)
        .press(0, QPoint(50, 50), &view)
        .press(1, QPoint(50, 50), &view);
    EXPECT_TRUE(seen.empty());
    QTest::touchEvent(&view, device).move(0, QPoint(40, 50), &view).move(1, QPoint(60, 50), &view);
    QTest::touchEvent(&view, device).move(0, QPoint(30, 50), &view).move(1, QPoint(70, 50), &view);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, PinchRecognizer::State::began);
    EXPECT_EQ(seen[1].first, PinchRecognizer::State::changed);
    EXPECT_DOUBLE_EQ(seen[1].second, 2.0);
    pinch.setEnabled(false);  // as a cancelled touch: the pinch under way ends
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].first, PinchRecognizer::State::ended);
    EXPECT_FALSE(pinch.isPinching());
}

TEST(SmallViews, CircularProgressAndSearchBar) {
    CircularProgressView ring;
    ring.resize(60, 60);
    ring.setThicknessRatio(0.2);
    ring.setProgress(1.7);
    EXPECT_DOUBLE_EQ(ring.progress(), 1.0);
    ring.setProgress(0.25);
    ring.setColours(Qt::white, Qt::blue);
    const QImage image = ring.grab().toImage();
    // A quarter from twelve o'clock clockwise: the right of the top is filled, the left is not.
    EXPECT_EQ(image.pixelColor(40, 3), QColor(Qt::blue));
    EXPECT_NE(image.pixelColor(20, 3), QColor(Qt::blue));

    // Shown, so that the field's clear button fades in and out as it does in use. Each fade is a
    // Qt animation that owns itself until it ends: the test waits for both, so that the process
    // does not end with one still running.
    SearchBar bar;
    bar.show();
    auto* clear = bar.field()->findChild<QToolButton*>();
    ASSERT_NE(clear, nullptr);
    const auto clearOpacityIs = [clear](qreal value) {
        return QTest::qWaitFor([&] { return clear->property("opacity").toReal() == value; }, 5000);
    };
    QSignalSpy texts(&bar, &SearchBar::textChanged);
    QSignalSpy cancels(&bar, &SearchBar::cancelled);
    QTest::keyClicks(bar.field(), QStringLiteral("ab"));
    EXPECT_EQ(texts.size(), 2);
    EXPECT_EQ(bar.text(), QStringLiteral("ab"));
    EXPECT_TRUE(clearOpacityIs(1.0));
    bar.findChild<QPushButton*>()->click();
    EXPECT_EQ(cancels.size(), 1);
    EXPECT_TRUE(bar.text().isEmpty());
    EXPECT_TRUE(clearOpacityIs(0.0));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace platform
