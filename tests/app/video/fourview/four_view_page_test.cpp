// The four-view page on a real GL context (Mesa under a private X server) against simulated
// cameras. A store of six cameras: two live ones, an offline one, one whose start fails, a live
// fifth and an offline sixth. Camera k sits in pane (k mod 4) + 1 and the strip is two lines
// (60 high); the fifth camera's button replaces pane 1, an offline camera's button changes
// nothing; a pane whose start failed says so on its own cover and does not count as connecting.
// The patrol snapshot takes one picture from each playing, connected pane, announces each file
// once, stops those panes and hands the store to the snapshot report; covered panes stop and
// start again when the page shows; background and active stop and restart them; a rename from
// the details screen updates the list row and the strip button.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include "../player/player_fixture.h"
#include "core/snapshot_files.h"
#include "core/ui/core_scenes.h"
#include "platform/application.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/screen_checks.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "test_app_services.h"
#include "video/four_screen_layout.h"
#include "video/recent_stores.h"
#include "video/ui/cover_view.h"
#include "video/ui/detailed_device_info_controller.h"
#include "video/ui/four_screen_view_controller.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/store_cells.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;
using namespace kx::app::testing;
namespace sim = kx::sim;

namespace {

// A screen standing for the snapshot report; it keeps what it was handed.
class FourViewStandIn : public platform::Screen {
public:
    explicit FourViewStandIn(const QString& name) { setObjectName(name); }
};

class FourViewPageTest : public ::testing::Test {
protected:
    FourViewPageTest() : services(folder.path()) {}

    void SetUp() override {
        qRegisterMetaType<QList<QImage>>();
        savedOverlay = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(5000);
        services.devices.start();
        services.session.setCredentials("zhangsan@kxdemo", "pw");
        services.transport.reply("GetShopInfo", "<Phone>021555</Phone>");
        store->groupId = 31;
        store->groupName = QStringLiteral("一号店");
        store->groupType = 1;
        const auto live = [](const sim::camera_sim_t& cam, const QString& name) {
            auto d = recordOf(cam, name);
            d->guid = "guid-" + name;
            return d;
        };
        auto offline = std::make_shared<KXDeviceInfo>();
        offline->name = QStringLiteral("Back");
        offline->guid = QStringLiteral("guid-Back");
        // Online in the tree, but nobody answers at its address.
        auto failing = std::make_shared<KXDeviceInfo>(*recordOf(camA, QStringLiteral("Gone")));
        failing->uri = QStringLiteral("tcp://127.0.0.1:1");
        failing->sn = QStringLiteral("KXFOUR000009");
        auto sixth = std::make_shared<KXDeviceInfo>(*offline);
        sixth->name = QStringLiteral("Store room");
        store->storeDevicesArray = {
            live(camA, "Door"), live(camB, "Till"), offline, failing, live(camC, "Yard"), sixth};
        registerVideoScenes(board, services.context);
        board.addScene(kInspectionSnapScene,
                       [] { return std::make_unique<FourViewStandIn>(kInspectionSnapScene); });
        home = new FourViewStandIn("home");
        nav = new platform::NavigationController(home);
        window.setRootScreen(nav);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        platform::overlayTiming() = savedOverlay;
        if (page) page->stopAllVideoPlay();
        services.devices.stop();
    }

    KXFourScreenViewController* open(qint64 rights) {
        auto user = std::make_shared<KXUserInfo>();
        user->powerValue = rights;
        auto screen = board.instantiateAs<KXFourScreenViewController>(kFourScreenScene);
        screen->setProperty("group", QVariant::fromValue(store));
        screen->setProperty("devicesUserInfo", QVariant::fromValue(user));
        page = screen.get();
        nav->pushScreen(screen.release(), false);
        return page;
    }
    bool waitPlaying(int pane, bool playing = true) {
        return QTest::qWaitFor(
            [&] {
                auto* p = page->playVideoController(pane);
                return p->isPlaying() == playing && !p->isConnecting();
            },
            kBound);
    }
    QString overlay() const {
        auto* o = platform::ProgressOverlay::current(page);
        return o ? o->text() : QString();
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
    platform::Application application;
    sim::camera_sim_t camA{twoStreamCamera("KXFOUR000001")};
    sim::camera_sim_t camB{twoStreamCamera("KXFOUR000002")};
    sim::camera_sim_t camC{twoStreamCamera("KXFOUR000005")};
    std::shared_ptr<KXGroupNode> store = std::make_shared<KXGroupNode>();
    platform::Storyboard board{"Main"};
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
    platform::Screen* home = nullptr;
    KXFourScreenViewController* page = nullptr;
    platform::OverlayTiming savedOverlay;
};

constexpr qint64 kFourViewAllRights = 0x1000 | 0x10000;

}  // namespace

TEST(FourViewLayout, PanesStripAndRowFrames) {
    const KXFourScreenLayout layout(320, 64);
    EXPECT_EQ(layout.paneWidth(), 157);
    EXPECT_EQ(layout.paneHeight(), 117.75);
    EXPECT_EQ(layout.paneFrame(1), QRectF(2, 66, 157, 117.75));
    EXPECT_EQ(layout.paneFrame(2), QRectF(161, 66, 157, 117.75));
    EXPECT_EQ(layout.paneFrame(3), QRectF(2, 185.75, 157, 117.75));
    EXPECT_EQ(layout.paneFrame(4), QRectF(161, 185.75, 157, 117.75));
    EXPECT_TRUE(layout.paneFrame(5).isNull());
    EXPECT_EQ(layout.stripTop(), 305.5);
    EXPECT_EQ(KXFourScreenLayout::stripContentHeight(6), 60);
    EXPECT_EQ(KXFourScreenLayout::stripContentHeight(7), 90);
    EXPECT_EQ(KXFourScreenLayout::stripContentHeight(0), 0);
    EXPECT_EQ(layout.stripButtonFrame(4), QRectF(100 + 10, 35, 100, 25));
    for (int k = 0; k < 9; ++k) EXPECT_EQ(fourScreenPaneOf(k), k % 4 + 1) << k;

    KXStoreDisplayViewFrame row(320);
    row.setControllerArray({QVariant(1), QVariant(2)});
    EXPECT_EQ(row.controllerArray().size(), 2);
    EXPECT_EQ(row.rowWidth(), 320);
    EXPECT_EQ(row.displayView2Frame(), QRectF(161, 2, 157, 117.75));
    EXPECT_EQ(row.displayView4Frame(), QRectF(161, 121.75, 157, 117.75));
    EXPECT_EQ(row.rowHeight(), 2 * 117.75 + 4);
}

// A camera's row of the list keeps its setting mark 20 from the right edge and its name the room
// between, at every phone's width.
TEST(FourViewLayout, ACamerasSettingMarkKeepsToTheRowsRightEdge) {
    for (const int width : {320, 360, 414}) {
        SCOPED_TRACE(width);
        KXStoreDeviceCell cell;
        cell.resize(width, 44);
        cell.show();  // a hidden widget hears of its size only once shown
        const QRect mark = cell.deviceSettingImageView()->geometry();
        EXPECT_EQ(mark.right() + 1, width - 20);
        EXPECT_EQ(cell.deviceNameLabel()->geometry().right() + 1, width - 68);
        EXPECT_LT(cell.deviceNameLabel()->geometry().right(), mark.left());
    }
}

TEST_F(FourViewPageTest, CamerasTakeTheirPanesAndAFailedStartShowsOnItsPane) {
    open(kFourViewAllRights);
    for (int pane = 1; pane <= 4; ++pane) {
        EXPECT_EQ(page->playDevice(pane), store->storeDevicesArray[pane - 1]) << pane;
        EXPECT_EQ(page->playVideoController(pane)->geometry(),
                  page->playControllerFrame(pane).toRect());
    }
    EXPECT_EQ(page->devicesScrollView()->widget()->height(), 60) << "six cameras, two lines";
    const auto buttons = page->deviceButtons();
    ASSERT_EQ(buttons.size(), 6);
    EXPECT_EQ(buttons[5]->titleLabel()->text(), QString("Store room"));
    EXPECT_TRUE(page->hasAddButton());
    QAbstractItemModelTester tester(page->devicesListModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(page->devicesListModel()->rowCount(), 6);
    EXPECT_EQ(KXRecentStores(services.session.recentBrowseStorePath()).groupIds(),
              QList<qint64>{31})
        << "the visit is recorded";
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shopInfo().phone == "021555"; }, kBound));
    page->telBtnPressed();
    ASSERT_FALSE(application.openedURLs().isEmpty());
    EXPECT_EQ(application.openedURLs().last().toString(), QString("tel:021555"));

    ASSERT_TRUE(waitPlaying(1));
    ASSERT_TRUE(waitPlaying(2));
    // The failing camera's pane ends its connecting and says so; the offline pane never starts.
    auto* failed = page->playVideoController(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed->coverView()->text() == QString("加载失败"); },
                                kBound));
    EXPECT_FALSE(failed->isConnecting());
    EXPECT_FALSE(failed->isPlaying());
    EXPECT_TRUE(failed->coverView()->isVisible());
    EXPECT_FALSE(page->playVideoController(3)->isPlaying());
    EXPECT_FALSE(page->playVideoController(3)->isConnecting());

    // The fifth camera's button puts it into pane 1; an offline camera's button changes nothing.
    page->deviceButtonTouch(buttons[4]);
    EXPECT_EQ(page->playDevice(1), store->storeDevicesArray[4]);
    EXPECT_EQ(page->playVideoController(1)->targetDevice(), store->storeDevicesArray[4]);
    ASSERT_TRUE(waitPlaying(1));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return camC.recorder().count(sim::code::live_video) > 0; }, kBound));
    page->deviceButtonTouch(buttons[5]);
    EXPECT_EQ(overlay(), QString("\u2068Store room\u2069不在线"));
    EXPECT_EQ(page->playDevice(2), store->storeDevicesArray[1]);
    EXPECT_TRUE(page->playVideoController(2)->isPlaying());
}

// No text of the page is cut off: the tool bar's "呼叫店长" fits its 50 points under its
// picture, the mode buttons and the camera strip show their titles whole.
TEST_F(FourViewPageTest, NoTextOfThePageIsCutOff) {
    open(kFourViewAllRights);
    ASSERT_TRUE(page->toolBar() && page->toolBar()->isVisible());
    EXPECT_EQ(platform::clippedTexts(&window), QStringList());
    auto* call = page->toolBar()->findChild<QAbstractButton*>(QStringLiteral("callButton"));
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->icon().isNull());
}

TEST_F(FourViewPageTest, PatrolSnapshotTakesPlayingPanesAndHandsTheStoreOn) {
    open(0x1000);
    ASSERT_TRUE(waitPlaying(1));
    page->snapBtnPressed();
    EXPECT_EQ(overlay(), QString("没有权限"));
    page->stopAllVideoPlay();
    nav->popScreen(false);
    page = nullptr;

    open(kFourViewAllRights);
    ASSERT_TRUE(waitPlaying(1));
    ASSERT_TRUE(waitPlaying(2));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !page->playVideoController(4)->isConnecting(); }, kBound));
    QStringList announced;
    QObject observer;
    platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kSnapImageWriteSucceedNotification),
        [&](const platform::Notification& n) { announced << n.object.toString(); }, &observer);
    QSignalSpy written(page, &KXFourScreenViewController::snapshotWritten);
    page->snapBtnPressed();
    auto* report = nav->topScreen();
    ASSERT_EQ(report->objectName(), kInspectionSnapScene);
    EXPECT_EQ(report->property("groupInfo").value<std::shared_ptr<KXGroupNode>>(), store);
    EXPECT_EQ(report->property("imageCount").toLongLong(), 4);

    ASSERT_TRUE(QTest::qWaitFor([&] { return written.count() == 2; }, kBound));
    QTest::qWait(300);
    EXPECT_EQ(written.count(), 2) << "only the two playing panes";
    ASSERT_EQ(announced.size(), 2) << "one notification per file";
    for (const QString& path : announced) {
        const QFileInfo file(path);
        EXPECT_TRUE(file.exists()) << path.toStdString();
        EXPECT_EQ(file.absolutePath(),
                  QDir(services.session.inspectionImagesPath()).absolutePath());
        EXPECT_TRUE(file.fileName().startsWith("image_guid-Door_0") ||
                    file.fileName().startsWith("image_guid-Till_0"))
            << file.fileName().toStdString();
    }
    EXPECT_TRUE(waitPlaying(1, false)) << "the panes that gave a picture stop";
    EXPECT_TRUE(waitPlaying(2, false));

    // Back on the page, the panes play again.
    nav->popScreen(false);
    EXPECT_TRUE(waitPlaying(1));
    EXPECT_TRUE(waitPlaying(2));
}

TEST_F(FourViewPageTest, CoveredBackgroundAndActiveStopAndRestartThePanes) {
    open(kFourViewAllRights);
    ASSERT_TRUE(waitPlaying(1));
    ASSERT_TRUE(waitPlaying(2));
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(QStringLiteral("KWillEnterForegroundNotification"));
    EXPECT_TRUE(waitPlaying(1, false));
    EXPECT_TRUE(waitPlaying(2, false));
    center.post(QStringLiteral("KDidBecomeActiveNotification"));
    EXPECT_TRUE(waitPlaying(1));
    EXPECT_TRUE(waitPlaying(2));

    // A tap on a pane opens the single-camera page; the covered panes stop meanwhile.
    const auto started = camA.recorder().count(sim::code::live_video);
    page->controllerDidSelect(page->playVideoController(2));
    auto* single = nav->topScreen();
    ASSERT_EQ(single->objectName(), kSingleScreenScene);
    EXPECT_EQ(single->property("deviceInfo").value<std::shared_ptr<KXDeviceInfo>>(),
              store->storeDevicesArray[1]);
    EXPECT_EQ(single->property("groupInfo").value<std::shared_ptr<KXGroupNode>>(), store);
    EXPECT_TRUE(waitPlaying(1, false)) << "no pane decodes beside the single-camera page";
    nav->popScreen(false);
    EXPECT_TRUE(waitPlaying(1));
    EXPECT_GT(camA.recorder().count(sim::code::live_video), started);

    // An offline pane's tap tells so and opens nothing.
    page->controllerDidSelect(page->playVideoController(3));
    EXPECT_EQ(overlay(), QString("\u2068Back\u2069不在线"));
    EXPECT_EQ(nav->topScreen(), page);
}

// A pane whose camera answered its start but had sent no picture yet when the single-camera
// page covered the four-view page stops with the others and is no longer connecting, so the
// page starts it again when it shows again.
TEST_F(FourViewPageTest, APaneCoveredBeforeItsFirstPictureStartsAgainWhenThePageShows) {
    // Door's camera answers the stream's start and sends no frame: its pane stays connecting.
    camA.update([](sim::camera_config_t& c) {
        c.answers[static_cast<uint16_t>(sim::code::live_video)].start_stream = false;
    });
    open(kFourViewAllRights);
    auto* door = page->playVideoController(1);
    QSignalSpy started(&door->player(), &KXLivePlayer::startFinished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() == 1; }, kBound));
    ASSERT_TRUE(started.first().at(0).toBool()) << "the stream started";
    EXPECT_TRUE(door->isConnecting()) << "no picture yet";
    ASSERT_TRUE(waitPlaying(2));

    const auto asked = camA.recorder().count(sim::code::live_video);
    page->controllerDidSelect(page->playVideoController(2));
    ASSERT_EQ(nav->topScreen()->objectName(), kSingleScreenScene);
    EXPECT_FALSE(door->isPlaying());
    EXPECT_FALSE(door->isConnecting()) << "a stopped pane is not connecting";
    camA.update([](sim::camera_config_t& c) { c.answers.clear(); });
    nav->popScreen(false);
    EXPECT_TRUE(waitPlaying(1)) << "the pane plays again";
    EXPECT_GT(camA.recorder().count(sim::code::live_video), asked);
}

TEST_F(FourViewPageTest, ListModeAndARenameUpdateTheRowAndTheStripButton) {
    open(kFourViewAllRights);
    page->segRightBtn()->click();
    EXPECT_TRUE(page->segRightBtn()->isChecked());
    EXPECT_FALSE(page->segLeftBtn()->isChecked());
    EXPECT_TRUE(page->devicesListTableView()->isVisible());
    EXPECT_FALSE(page->toolBar()->isVisible());
    page->segRightBtn()->click();
    EXPECT_TRUE(page->segRightBtn()->isChecked()) << "pressing the selected mode does nothing";

    page->didSelectDeviceRow(1);
    auto* details = qobject_cast<KXDetailedDeviceInfoController*>(nav->topScreen());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->deviceNameTextField()->text(), QString("Till"));
    services.transport.reply("RenameDevice", "true");
    details->deviceNameTextField()->setText("收银台");
    details->resetBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->devicesListModel()->index(1, 0).data().toString() == "收银台"; },
        kBound));
    EXPECT_EQ(store->storeDevicesArray[1]->name, QString("收银台"));
    EXPECT_EQ(page->deviceButtons()[1]->titleLabel()->text(), QString("收银台"));
    nav->popScreen(false);

    page->segLeftBtn()->click();
    EXPECT_FALSE(page->devicesListTableView()->isVisible());
    EXPECT_TRUE(page->toolBar()->isVisible());
}

TEST_F(FourViewPageTest, WithoutTheRightNoAddButtonAndNoVideoNoSnapshot) {
    store->storeDevicesArray = {store->storeDevicesArray[2]};  // only the offline camera
    open(0x10000);
    EXPECT_FALSE(page->hasAddButton());
    page->snapBtnPressed();
    EXPECT_EQ(overlay(), QString("当前无视频"));
    EXPECT_EQ(nav->topScreen(), page);
    EXPECT_EQ(page->devicesScrollView()->widget()->height(), 30);
}
