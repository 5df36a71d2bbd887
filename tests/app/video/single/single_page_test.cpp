// The single-camera page on a real GL context (Mesa under a private X server) against simulated
// cameras: the operation row asks the page before it flips a button (the alarm label follows the
// alarm button, a refused press leaves the button as it was); a missing right shows "没有权限"
// and runs nothing; listening shows its indicator once the camera plays; the patrol snapshot
// writes image_<guid>_0..3.jpg, announces each once and stops the video; a swipe with no other
// online camera changes nothing; a swipe goes to the next
// online camera of the store, wrapping round; a video-only account has no tool bar. The zoom
// view: a pinch zooms the player's screen between 1 and 3, the screen is centred by the rule after
// each change, taps move the camera at any zoom, and swipes switch cameras only unzoomed (zoomed
// in, a drag pans the video).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTouchDevice>

#include "../player/player_fixture.h"
#include "core/snapshot_files.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "platform/screen_checks.h"
#include "test_app_services.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/sing_screen_view_controller.h"
#include "video/ui/single_screen_cells.h"
#include "video/ui/video_zoom_view.h"

using namespace kx::app;
using namespace kx::app::testing;
namespace sim = kx::sim;

namespace {

bool overlayShows(QWidget* host, const QString& text) {
    for (auto* overlay : host->findChildren<platform::ProgressOverlay*>())
        if (overlay->text() == text) return true;
    return false;
}

TEST(SingleScreenRows, AlarmPressAsksThePageThenSelectsButtonAndLabel) {
    KXSingleScreenOperationCell cell;
    QList<bool> heard;
    cell.setCellDelegate([&](KXSingleScreenOperationCell* from, QPushButton* button) {
        EXPECT_EQ(from, &cell);
        heard << button->isChecked();
        return true;
    });
    QTest::mouseClick(cell.alarmButton(), Qt::LeftButton);
    EXPECT_EQ(heard, QList<bool>{false}) << "the page hears the old state";
    EXPECT_TRUE(cell.alarmButton()->isChecked());
    EXPECT_TRUE(cell.alarmLabel()->isChecked());
    cell.setCellDelegate([](KXSingleScreenOperationCell*, QPushButton*) { return false; });
    QTest::mouseClick(cell.listenButton(), Qt::LeftButton);
    EXPECT_FALSE(cell.listenButton()->isChecked()) << "a refused press keeps the state";

    KXSingleScreenNameCell name;
    int asked = 0;
    name.setCellDelegate([&](KXSingleScreenNameCell*, QPushButton*) { return ++asked > 0; });
    QTest::mouseClick(name.sdOrHDButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(name.sdOrHDButton()->isChecked());
}

class SinglePageTest : public ::testing::Test {
protected:
    SinglePageTest() : services(folder.path()) {}
    void SetUp() override {
        qRegisterMetaType<QList<QImage>>();
        services.devices.start();
        store->groupName = QStringLiteral("一号店");
        store->groupType = 1;
        auto a = recordOf(camA, QStringLiteral("Door"));
        a->guid = QStringLiteral("guid-a");
        auto b = std::make_shared<KXDeviceInfo>();
        b->name = QStringLiteral("Back");
        b->isOnline = false;
        auto c = recordOf(camC, QStringLiteral("Till"));
        c->guid = QStringLiteral("guid-c");
        store->storeDevicesArray = {a, b, c};
    }
    void TearDown() override { services.devices.stop(); }

    std::unique_ptr<KXSingScreenViewController> open(qint64 rights) {
        auto user = std::make_shared<KXUserInfo>();
        user->powerValue = rights;
        auto page = std::make_unique<KXSingScreenViewController>(services.context);
        page->setProperty("groupInfo", QVariant::fromValue(store));
        page->setProperty("deviceInfo", QVariant::fromValue(store->storeDevicesArray.first()));
        page->setProperty("devicesUserInfo", QVariant::fromValue(user));
        page->resize(320, 568);
        page->loadViewIfNeeded();
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        page->beginAppearance(true, false);
        page->endAppearance(false);
        return page;
    }
    // Playing and past connecting (its first frame came): only then do the snapshot and the
    // other buttons act rather than say "正在连接视频".
    static bool waitPlaying(KXSingScreenViewController& page) {
        return QTest::qWaitFor(
            [&] {
                return page.playController()->isPlaying() && !page.playController()->isConnecting();
            },
            kBound);
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
    platform::Application application;
    sim::camera_sim_t camA{twoStreamCamera("KXPAGE000001")};
    sim::camera_sim_t camC{twoStreamCamera("KXPAGE000003")};
    std::shared_ptr<KXGroupNode> store = std::make_shared<KXGroupNode>();
};

constexpr qint64 kAllRights = 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x10000;

// The tool bar's way home and call to the store show their pictures over captions that fit
// ("呼叫店长" whole in its 50 points), and no other text of the page is cut off.
TEST_F(SinglePageTest, ToolBarAndRowsShowTheirTextsWhole) {
    auto page = open(kAllRights);
    ASSERT_TRUE(page->toolBar() && page->toolBar()->isVisible());
    EXPECT_EQ(platform::clippedTexts(page.get()), QStringList());
    for (const char* name : {"homeButton", "callButton"}) {
        auto* button = page->toolBar()->findChild<QAbstractButton*>(QLatin1String(name));
        ASSERT_TRUE(button) << name;
        EXPECT_FALSE(button->icon().isNull()) << name;
    }
}

TEST_F(SinglePageTest, MissingRightShowsNoRightAndRunsNothing) {
    auto page = open(kAllRights & ~qint64(0x40) & ~qint64(0x10000));
    ASSERT_TRUE(waitPlaying(*page));
    QPushButton* listen = page->operationCell()->listenButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listen->isEnabled(); }, kBound));
    QTest::mouseClick(listen, Qt::LeftButton);
    EXPECT_TRUE(overlayShows(page.get(), QStringLiteral("没有权限")));
    EXPECT_FALSE(listen->isChecked()) << "the button stays as it was";
    QTest::qWait(200);
    EXPECT_FALSE(page->playController()->player().isListening());
    EXPECT_EQ(camA.recorder().count(sim::code::live_audio), 0u);

    page->snapBtnPressed();
    EXPECT_FALSE(page->playController()->player().isSnaping());
}

TEST_F(SinglePageTest, ListeningShowsItsIndicatorAndTheSdHdSwitchRestartsTheMainStream) {
    auto page = open(kAllRights);
    ASSERT_TRUE(waitPlaying(*page));
    EXPECT_EQ(page->playController()->codeStream(), 1) << "the page asks for stream 1";
    QPushButton* listen = page->operationCell()->listenButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listen->isEnabled(); }, kBound));
    QTest::mouseClick(listen, Qt::LeftButton);
    EXPECT_TRUE(page->playView()->listenImageView()->isVisible());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->playController()->player().isListening(); }, kBound));
    EXPECT_TRUE(listen->isChecked());

    QPushButton* sdhd = page->nameCell()->sdOrHDButton();
    ASSERT_TRUE(sdhd->isChecked()) << "selected while stream 1 plays";
    page->sdHDPressed(sdhd);
    EXPECT_EQ(page->codeStream(), 2);
    EXPECT_FALSE(listen->isChecked());
    EXPECT_FALSE(page->playView()->listenImageView()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page->playController()->isPlaying() &&
                   page->playController()->player().videoSize() == QSize(640, 360);
        },
        kBound));
    EXPECT_FALSE(page->playController()->player().isListening());
}

TEST_F(SinglePageTest, PatrolSnapshotWritesFourAnnouncedFilesThenStopsTheVideo) {
    auto page = open(kAllRights);
    ASSERT_TRUE(waitPlaying(*page));
    QStringList announced;
    QStringList guids;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        QString::fromLatin1(kSnapImageWriteSucceedNotification),
        [&](const platform::Notification& n) {
            announced << n.object.toString();
            const auto dev = n.userInfo.value(QString::fromLatin1(kSnapDeviceInfoKey))
                                 .value<std::shared_ptr<KXDeviceInfo>>();
            guids << (dev ? dev->guid : QString());
        },
        page.get());
    QSignalSpy written(page.get(), &KXSingScreenViewController::snapshotsWritten);
    QSignalSpy stopped(&page->playController()->player(), &KXLivePlayer::stopFinished);
    page->snapBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return written.count() >= 1; }, kBound));
    const QString images = services.session.inspectionImagesPath();
    QStringList expected;
    for (int i = 0; i < 4; ++i) expected << snapshotFilePath(images, QStringLiteral("guid-a"), i);
    EXPECT_EQ(announced, expected) << "one notification per file, in order";
    EXPECT_EQ(guids, QStringList(QVector<QString>(4, QStringLiteral("guid-a")).toList()));
    for (const QString& path : expected) {
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("image_guid-a_")));
        QImage image(path);
        EXPECT_EQ(image.size(), QSize(1280, 720)) << path.toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.count() >= 1; }, kBound));
    EXPECT_FALSE(page->playController()->isPlaying()) << "the video stopped";
    center.removeObserver(page.get());
}

TEST_F(SinglePageTest, RecordingShowsOnlyOnceTheWriterStarted) {
    auto page = open(kAllRights);
    ASSERT_TRUE(waitPlaying(*page));
    QPushButton* record = page->operationCell()->recordButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->isEnabled(); }, kBound));
    QSignalSpy changed(&page->playController()->player(), &KXLivePlayer::recordChanged);
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 1; }, kBound));
    EXPECT_TRUE(record->isChecked());
    EXPECT_TRUE(page->playView()->recordGifView()->isVisible());
    const QString path = changed.last().at(1).toString();
    EXPECT_TRUE(path.startsWith(services.session.localVideoPath() + QLatin1Char('/')));
    EXPECT_TRUE(path.endsWith(QStringLiteral("_Door.kxv")));
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 2; }, kBound));
    EXPECT_FALSE(record->isChecked());
    EXPECT_FALSE(page->playView()->recordGifView()->isVisible());
    EXPECT_GT(QFileInfo(path).size(), 0);

    // A writer that cannot make its file: no "recording", an error instead.
    ASSERT_TRUE(QDir(services.session.localVideoPath()).removeRecursively());
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 3; }, kBound));
    EXPECT_FALSE(changed.last().at(0).toBool());
    EXPECT_FALSE(record->isChecked());
    EXPECT_FALSE(page->playView()->recordGifView()->isVisible());
    EXPECT_TRUE(overlayShows(page.get(), QStringLiteral("录像失败")));
    EXPECT_FALSE(page->playController()->player().isRecording());
}

TEST_F(SinglePageTest, SwipeGoesToTheNextOnlineCameraWrappingRound) {
    auto page = open(kAllRights);
    ASSERT_TRUE(waitPlaying(*page));
    page->swipeDirection(2);  // left: the next camera, the offline one skipped
    EXPECT_EQ(page->playController()->targetDevice()->name, QStringLiteral("Till"));
    EXPECT_EQ(page->codeStream(), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return camC.recorder().count(sim::code::live_video) >= 1; }, kBound));
    page->swipeDirection(2);  // past the end: the first
    EXPECT_EQ(page->playController()->targetDevice()->name, QStringLiteral("Door"));
    page->swipeDirection(1);  // right from the first: the last online one
    EXPECT_EQ(page->playController()->targetDevice()->name, QStringLiteral("Till"));
    EXPECT_EQ(page->nameCell()->deviceNameLabel()->text(), QStringLiteral("Till"));
}

TEST_F(SinglePageTest, ASwipeWithNoOtherOnlineCameraChangesNothing) {
    store->storeDevicesArray[2]->isOnline = false;  // "Door" is the only camera online
    auto page = open(kAllRights);
    ASSERT_TRUE(waitPlaying(*page));
    QPushButton* listen = page->operationCell()->listenButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listen->isEnabled(); }, kBound));
    QTest::mouseClick(listen, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->playController()->player().isListening(); }, kBound));
    const size_t streams = camA.recorder().count(sim::code::live_video);
    for (const int direction : {1, 2}) {
        SCOPED_TRACE(direction);
        page->swipeDirection(direction);
        EXPECT_EQ(page->playController()->targetDevice()->name, QStringLiteral("Door"));
        EXPECT_TRUE(listen->isChecked()) << "the button still shows the listening";
        EXPECT_TRUE(page->playView()->listenImageView()->isVisible());
        EXPECT_TRUE(page->playController()->isPlaying());
    }
    QTest::qWait(100);
    EXPECT_TRUE(page->playController()->player().isListening());
    EXPECT_EQ(camA.recorder().count(sim::code::live_video), streams) << "no restart";
    // The listening can still be ended from its button.
    QTest::mouseClick(listen, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !page->playController()->player().isListening(); }, kBound));
}

TEST_F(SinglePageTest, VideoOnlyAccountHasNoToolBar) {
    services.defaults.setString(QStringLiteral("KOnlyVideo"), QStringLiteral("KOnlyVideo"));
    auto page = open(kAllRights);
    EXPECT_EQ(page->toolBar(), nullptr);
    services.defaults.setString(QStringLiteral("KOnlyVideo"), QString());
    auto full = open(kAllRights);
    ASSERT_NE(full->toolBar(), nullptr);
    EXPECT_TRUE(full->toolBar()->isVisible());
}

// A press, a few moves with the button held and a release, as a finger sliding over the view.
// The finger's screen positions are fixed when it lands (a panned view moves under it).
void dragOnSinglePage(QWidget* w, QPoint from, QPoint to, int steps = 5) {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        QMouseEvent move(QEvent::MouseMove, at, origin + at, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

// Two fingers `from` apart around the middle of the zoom view, over the zoomed view `w`,
// spread (or closed) to `to` apart.
void pinchOnSinglePage(QWidget* w, QTouchDevice* device, KXVideoZoomView* zoom, int from, int to) {
    const QPoint centre = w->mapFrom(zoom, QPoint(zoom->width() / 2, zoom->height() / 2));
    const QPoint a(from / 2, 0), b(to / 2, 0);
    QTest::touchEvent(w, device).press(0, centre - a, w).press(1, centre + a, w);
    QTest::touchEvent(w, device).move(0, centre - b, w).move(1, centre + b, w);
    QTest::touchEvent(w, device).release(0, centre - b, w).release(1, centre + b, w);
}

struct ZoomCentreCase {
    const char* name;
    QSizeF bounds;
    QSizeF content;
    QPointF centre;
};

class ZoomCentreRule : public ::testing::TestWithParam<ZoomCentreCase> {};

TEST_P(ZoomCentreRule, ShiftsBySurplusHalvesOnlyWhereTheBoundsAreLarger) {
    const ZoomCentreCase& c = GetParam();
    EXPECT_EQ(KXVideoZoomView::centerForZoomedView(c.bounds, c.content), c.centre);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ZoomCentreRule,
    ::testing::Values(ZoomCentreCase{"SameSize", {320, 180}, {320, 180}, {160, 90}},
                      ZoomCentreCase{"ContentLarger", {320, 180}, {960, 540}, {480, 270}},
                      ZoomCentreCase{"ContentSmaller", {320, 180}, {160, 90}, {160, 90}},
                      ZoomCentreCase{"NarrowerButTaller", {320, 180}, {200, 400}, {160, 200}},
                      ZoomCentreCase{"WiderButShorter", {320, 180}, {400, 100}, {200, 90}}),
    [](const ::testing::TestParamInfo<ZoomCentreCase>& info) {
        return std::string(info.param.name);
    });

// A zoom view holding one plain view, its own delegate that counts the calls.
class ZoomViewAlone : public ::testing::Test, public KXVideoZoomViewDelegate {
protected:
    void SetUp() override {
        zoom.resize(320, 180);
        content = new QWidget(&zoom);
        content->setGeometry(0, 0, 320, 180);
        zoom.setMinimumZoomScale(1.0);
        zoom.setMaximumZoomScale(3.0);
        zoom.setDelegate(this);
        zoom.resetZoom();
        zoom.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&zoom));
    }
    QWidget* viewForZoomingInScrollView(KXVideoZoomView*) override {
        ++asked;
        return content;
    }
    void scrollViewDidZoom(KXVideoZoomView* view) override {
        ++zoomed;
        view->setZoomedViewCenter(
            KXVideoZoomView::centerForZoomedView(view->size(), view->contentSize()));
    }

    platform::Application application;
    KXVideoZoomView zoom;
    QWidget* content = nullptr;
    int asked = 0;
    int zoomed = 0;
};

TEST_F(ZoomViewAlone, APinchZoomsWithinOneToThreeKeepingTheMiddleAndADragPans) {
    QTouchDevice* device = QTest::createTouchDevice();
    pinchOnSinglePage(content, device, &zoom, 100, 200);
    EXPECT_NEAR(zoom.zoomScale(), 2.0, 1e-9);
    EXPECT_EQ(content->size(), QSize(640, 360));
    EXPECT_EQ(zoom.contentSize(), QSizeF(640, 360));
    // The middle of the content stays in the middle of the bounds.
    EXPECT_EQ(zoom.contentOffset(), QPointF(160, 90));
    EXPECT_EQ(content->pos(), QPoint(-160, -90));
    EXPECT_GT(zoomed, 0);
    EXPECT_GE(asked, zoomed) << "the delegate names the zoomed view at every change";

    // Far past the maximum stops at 3; far below the minimum stops at 1.
    pinchOnSinglePage(content, device, &zoom, 20, 300);
    EXPECT_DOUBLE_EQ(zoom.zoomScale(), 3.0);
    EXPECT_EQ(content->size(), QSize(960, 540));
    zoom.setZoomScale(7.5);
    EXPECT_DOUBLE_EQ(zoom.zoomScale(), 3.0);

    // Zoomed in, a drag moves the content with the finger, within the bounds.
    const QPointF before = zoom.contentOffset();
    dragOnSinglePage(content, QPoint(400, 300), QPoint(350, 280));
    EXPECT_EQ(zoom.contentOffset(), before + QPointF(50, 20));
    dragOnSinglePage(content, QPoint(100, 100), QPoint(300, 300));
    dragOnSinglePage(content, QPoint(100, 100), QPoint(300, 300));
    EXPECT_EQ(zoom.contentOffset(), QPointF(0, 0)) << "no further than the content's edge";
    EXPECT_EQ(content->pos(), QPoint(0, 0));

    pinchOnSinglePage(content, device, &zoom, 300, 10);
    EXPECT_DOUBLE_EQ(zoom.zoomScale(), 1.0);
    EXPECT_EQ(content->geometry(), QRect(0, 0, 320, 180)) << "back where it began";
    EXPECT_FALSE(zoom.isZoomed());

    // Unzoomed, a drag pans nothing.
    dragOnSinglePage(content, QPoint(200, 100), QPoint(100, 100));
    EXPECT_EQ(content->pos(), QPoint(0, 0));
}

TEST_F(ZoomViewAlone, ASmallerZoomedViewIsCentredInTheBounds) {
    content->setGeometry(0, 0, 100, 60);
    zoom.resetZoom();
    zoom.setZoomScale(1.5);
    EXPECT_EQ(content->size(), QSize(150, 90));
    // dx = (320 - 150) / 2, dy = (180 - 90) / 2: centred.
    EXPECT_EQ(content->geometry(), QRect(85, 45, 150, 90));
}

TEST_F(SinglePageTest, APinchZoomsThePlayersScreenFromOneToThreeCentredInTheZoomView) {
    auto page = open(kAllRights);
    ASSERT_TRUE(waitPlaying(*page));
    KXVideoZoomView* zoom = page->scrollView();
    ASSERT_NE(zoom, nullptr);
    EXPECT_DOUBLE_EQ(zoom->minimumZoomScale(), 1.0);
    EXPECT_DOUBLE_EQ(zoom->maximumZoomScale(), 3.0);
    EXPECT_FALSE(zoom->showsHorizontalScrollIndicator());
    EXPECT_FALSE(zoom->showsVerticalScrollIndicator());
    EXPECT_EQ(zoom->delegate(), page.get());
    EXPECT_TRUE(zoom->isAncestorOf(page->playView())) << "the zoom view holds the video area";
    QWidget* screen = page->playController();
    EXPECT_EQ(page->viewForZoomingInScrollView(zoom), screen);
    const QSize unzoomed = screen->size();
    ASSERT_FALSE(unzoomed.isEmpty());

    QTouchDevice* device = QTest::createTouchDevice();
    pinchOnSinglePage(screen, device, zoom, 60, 120);
    EXPECT_NEAR(zoom->zoomScale(), 2.0, 1e-9);
    EXPECT_EQ(screen->size(), unzoomed * 2);
    pinchOnSinglePage(screen, device, zoom, 10, 200);
    EXPECT_DOUBLE_EQ(zoom->zoomScale(), 3.0) << "never past 3";
    EXPECT_EQ(screen->size(), unzoomed * 3);
    // The content is larger than the zoom view: no shift, the offset alone places it.
    const QPoint shown = screen->mapTo(zoom, QPoint(0, 0));
    EXPECT_EQ(QPointF(-shown), zoom->contentOffset());
    pinchOnSinglePage(screen, device, zoom, 200, 10);
    EXPECT_DOUBLE_EQ(zoom->zoomScale(), 1.0) << "never below 1";
    EXPECT_EQ(screen->size(), unzoomed);
    EXPECT_EQ(screen->mapTo(zoom, QPoint(0, 0)),
              page->playView()->displayView()->mapTo(zoom, QPoint(0, 0)));
}

TEST_F(SinglePageTest, TapsMoveTheCameraAtAnyZoomAndSwipesSwitchOnlyUnzoomed) {
    auto page = open(kAllRights);
    ASSERT_TRUE(waitPlaying(*page));
    KXPlayVideoViewController* screen = page->playController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->player().isPTZSupport(); }, kBound));
    QSignalSpy moves(screen, &KXPlayVideoViewController::cameraMoveRequested);

    // Unzoomed: a tap at the top left moves the camera up and left; a swipe goes to the next.
    QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_EQ(moves.count(), 1);
    EXPECT_EQ(moves.last().at(0).toInt(), 0);
    ASSERT_TRUE(camA.recorder().wait_count(sim::code::ptz, 2, std::chrono::milliseconds(kBound)));
    dragOnSinglePage(screen, QPoint(250, 60), QPoint(100, 65));
    EXPECT_EQ(screen->targetDevice()->name, QStringLiteral("Till"));
    ASSERT_TRUE(waitPlaying(*page));

    // Zoomed in: the drag pans the video and the camera stays; a tap still moves the camera.
    page->scrollView()->setZoomScale(2.0);
    ASSERT_TRUE(page->scrollView()->isZoomed());
    KXVideoZoomView* zoom = page->scrollView();
    const QPointF offset = zoom->contentOffset();
    const QPoint middle = screen->mapFrom(zoom, QPoint(zoom->width() / 2, zoom->height() / 2));
    dragOnSinglePage(screen, middle + QPoint(75, 0), middle - QPoint(75, -5));
    EXPECT_EQ(screen->targetDevice()->name, QStringLiteral("Till")) << "no camera switch";
    EXPECT_NE(zoom->contentOffset(), offset) << "the video panned";
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->player().isPTZSupport(); }, kBound));
    // The bottom right corner of the zoom view is the zoomed screen's bottom right part.
    QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier,
                      screen->mapFrom(zoom, QPoint(zoom->width() - 5, zoom->height() - 5)));
    ASSERT_EQ(moves.count(), 2);
    EXPECT_EQ(moves.last().at(0).toInt(), 8) << "bottom right of the zoomed screen";
    ASSERT_TRUE(camC.recorder().wait_count(sim::code::ptz, 2, std::chrono::milliseconds(kBound)));
}

}  // namespace
