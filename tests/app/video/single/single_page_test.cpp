// The single-camera page on a real GL context (Mesa under a private X server) against simulated
// cameras: the operation row asks the page before it flips a button (the alarm label follows the
// alarm button, a refused press leaves the button as it was); a missing right shows "没有权限"
// and runs nothing; listening shows its indicator once the camera plays; the patrol snapshot
// writes image_<guid>_0..3.jpg, announces each once and stops the video; a swipe goes to the next
// online camera of the store, wrapping round; a video-only account has no tool bar.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "../player/player_fixture.h"
#include "core/snapshot_files.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "test_app_services.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/sing_screen_view_controller.h"
#include "video/ui/single_screen_cells.h"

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
    static bool waitPlaying(KXSingScreenViewController& page) {
        return QTest::qWaitFor([&] { return page.playController()->isPlaying(); }, kBound);
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
    platform::Application application;
    sim::camera_sim_t camA{twoStreamCamera("KXPAGE000001")};
    sim::camera_sim_t camC{twoStreamCamera("KXPAGE000003")};
    std::shared_ptr<KXGroupNode> store = std::make_shared<KXGroupNode>();
};

constexpr qint64 kAllRights = 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x10000;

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

TEST_F(SinglePageTest, VideoOnlyAccountHasNoToolBar) {
    services.defaults.setString(QStringLiteral("KOnlyVideo"), QStringLiteral("KOnlyVideo"));
    auto page = open(kAllRights);
    EXPECT_EQ(page->toolBar(), nullptr);
    services.defaults.setString(QStringLiteral("KOnlyVideo"), QString());
    auto full = open(kAllRights);
    ASSERT_NE(full->toolBar(), nullptr);
    EXPECT_TRUE(full->toolBar()->isVisible());
}

}  // namespace
