// The recording screens on a sample store tree: the store picker's search and its refusal of a
// store without cameras, the camera picker's source choice and range, the list showing each
// publication under its count and opening the playback screen with the tapped entry, and the
// playback screen (a failed open, the fixed slider of a local file, the bars toggled by a tap,
// the device's end message closing the screen of that playback, the landscape layout with its
// turned bars, every move of the slider seeking once with the seek label fading in and out).
#include <gtest/gtest.h>

#include <QGraphicsProxyWidget>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../player/player_fixture.h"
#include "../stores/store_tree_fixture.h"
#include "core/date_formatter_manager.h"
#include "core/device_gateway_playback.h"
#include "platform/date_formatter.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "test_app_services.h"
#include "video/record_list.h"
#include "video/record_player.h"
#include "video/store_sections_model.h"
#include "video/ui/gl_view.h"
#include "video/ui/quarter_turn_view.h"
#include "video/ui/record_list_controller.h"
#include "video/ui/record_pickers.h"
#include "video/ui/record_play_controller.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;
using namespace kx::test;
using kx::app::testing::kBound;
namespace sim = kx::sim;

namespace {

class HomeScreen : public platform::Screen {};

// A camera keeping `frames` frames of recording at 25 a second, `length` seconds long as it
// answers (0: it gives no length).
sim::camera_config_t playbackCamera(const char* serial, size_t frames, long long length) {
    sim::camera_config_t cfg;
    cfg.serial = serial;
    cfg.secret = "guest";
    cfg.playback.frames = frames;
    cfg.playback.push_fps = 25;
    if (length > 0) cfg.playback.continuous_time = length;
    return cfg;
}

// The camera's recording "rec0001.dat" as the list hands it over: on a session logged in to the
// camera (none when the login fails).
KXRecordObject cameraRecordOn(const sim::camera_sim_t& cam) {
    auto session = std::make_shared<KXRecordSession>();
    KXDeviceLogin login;
    login.sn = QString::fromStdString(cam.config().serial);
    login.uri = QStringLiteral("tcp://127.0.0.1:%1").arg(cam.port());
    KXRecordObject record;
    record.fileName = QStringLiteral("rec0001.dat");
    record.fileShowName = QStringLiteral("2015-03-01 00:00:00");
    record.recordType = 1;
    if (session->login(login) == 0) record.userId = session;
    return record;
}

long long playTimeOf(const sim::received_frame_t& f) {
    const auto at = f.body.find("PlayTime");
    if (at == std::string::npos) return -1;
    const size_t i = f.body.find_first_of("0123456789", at);
    return i == std::string::npos ? -1 : std::stoll(f.body.substr(i));
}

// Camera and recorder answers of the test.
class CannedSources : public KXRecordSources {
public:
    KXFoundRecords cameraRecords(const KXDeviceInfo&, const QDateTime&, const QDateTime&) override {
        KXRecordObject r;
        r.fileName = QStringLiteral("a.dat");
        r.startTime = QStringLiteral("2015-03-01 00:00:00");
        r.fileShowName = r.startTime;
        r.recordType = 1;
        return {{r}};
    }
    KXFoundRecords recorderRecords(const KXDeviceInfo&, const QDateTime&,
                                   const QDateTime&) override {
        KXRecordObject r;
        r.fileName = QStringLiteral("/nvs/b.dat");
        r.startTime = QStringLiteral("2015-03-01 01:00:00");
        r.fileShowName = r.startTime;
        r.recordType = 2;
        return {{r}};
    }
    void closeSessions() override {}
};

class RecordScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        services_.session.setGroupNode(tree_.root);
        registerVideoScenes(board_, services_.context);
        home_ = new HomeScreen;
        nav_ = new platform::NavigationController(home_);
        window_.setRootScreen(nav_);
        window_.show();
    }

    template <class T>
    T* push(const QString& scene, std::function<void(T*)> prepare = {}) {
        auto screen = board_.instantiateAs<T>(scene);
        T* raw = screen.get();
        if (prepare) prepare(raw);
        nav_->pushScreen(screen.release(), false);
        return raw;
    }

    QString overlayText(QWidget* host) const {
        auto* overlay = platform::ProgressOverlay::current(host);
        return overlay ? overlay->text() : QString();
    }

    QTemporaryDir folder_;
    TestAppServices services_{folder_.path()};
    SampleTree tree_;
    platform::Storyboard board_{QStringLiteral("Main")};
    platform::PhoneWindow window_;
    HomeScreen* home_ = nullptr;
    platform::NavigationController* nav_ = nullptr;
};

TEST_F(RecordScreensTest, StorePickerSearchesAndOpensOnlyStoresWithCameras) {
    auto* stores = push<KXRecordStoresController>(kRecordStoresScene, [&](auto* s) {
        s->setProperty("groupNode", QVariant::fromValue(tree_.root));
    });
    ASSERT_EQ(stores->groupNode(), tree_.root);
    stores->updateSearch(true, QStringLiteral("A"));
    QStringList found;
    for (const auto& node : stores->sections()->searchResults()) found << node->groupName;
    for (const auto& name : found)
        EXPECT_TRUE(name.contains(QLatin1Char('a'), Qt::CaseInsensitive)) << name.toStdString();
    EXPECT_TRUE(found.contains(QStringLiteral("apple mall")));
    EXPECT_TRUE(found.contains(QStringLiteral("Bay View")));
    stores->updateSearch(false, QString());

    stores->didSelectStore(tree_.hq);  // no cameras: an alert, and the picker stays
    EXPECT_EQ(nav_->topScreen(), stores);
    stores->didSelectStore(tree_.lujiazui);
    auto* devices = qobject_cast<KXRecordDeviceListController*>(nav_->topScreen());
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->group(), tree_.lujiazui);
}

TEST_F(RecordScreensTest, CameraPickerGivesTheSourceChoiceAndTheRange) {
    // The range ends now, by the app's clock: the test's.
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 30, 15), Qt::UTC);
    platform::setClock([now] { return now; });
    const auto restore = qScopeGuard([] { platform::setClock({}); });
    auto* picker = push<KXRecordDeviceListController>(
        kRecordDeviceListScene, [&](auto* p) { p->setGroup(tree_.lujiazui); });
    EXPECT_EQ(picker->startDate().secsTo(picker->endDate()), 518400);
    EXPECT_EQ(picker->endDate(), now);
    EXPECT_EQ(picker->deviceListTableView()->model()->rowCount(), 7);

    // The camera tapped at once: local files only.
    picker->didSelectDevice(6);  // an offline camera can be chosen
    auto* list = qobject_cast<KXRecordListController*>(nav_->topScreen());
    ASSERT_TRUE(list);
    EXPECT_EQ(picker->recordType(), 1);
    EXPECT_EQ(picker->selectedDeviceInfo(), tree_.lujiazui->storeDevicesArray[6]);
    nav_->popScreen(false);

    picker->localRecordBtn()->click();  // no source left
    picker->didSelectDevice(0);
    EXPECT_EQ(nav_->topScreen(), picker);
    EXPECT_EQ(overlayText(picker), QStringLiteral("至少选择一种录像类型"));

    picker->localRecordBtn()->click();
    picker->cameraBtn()->click();
    picker->cloudBtn()->click();
    const QDateTime from = QDateTime::fromSecsSinceEpoch(1450000000);
    picker->setRange(from, from.addDays(1));
    picker->didSelectDevice(0);
    EXPECT_EQ(picker->recordType(), 7);
    ASSERT_TRUE(qobject_cast<KXRecordListController*>(nav_->topScreen()));
}

TEST_F(RecordScreensTest, ListShowsEachPublicationAndOpensThePlaybackScreen) {
    auto device = std::make_shared<KXDeviceInfo>();
    device->name = QStringLiteral("Cam1");
    device->isOnline = true;
    QDir(folder_.path()).mkpath(services_.session.localVideoPath());
    QFile local(services_.session.localVideoPath() +
                QStringLiteral("/2016-05-01_10:00:00_Cam1.kxv"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.close();
    QList<int> shown;
    QObject watcher;
    auto* list = push<KXRecordListController>(kRecordListScene, [&](auto* l) {
        l->setDeviceInfo(device);
        l->setStartDate(QDateTime::fromString(QStringLiteral("2016-05-01T00:00:00"), Qt::ISODate));
        l->setEndDate(QDateTime::fromString(QStringLiteral("2016-05-02T00:00:00"), Qt::ISODate));
        l->setRecordType(7);
        l->setRecordSources(std::make_unique<CannedSources>());
        QObject::connect(l, &KXRecordListController::listShown, &watcher,
                         [&](int n) { shown << n; });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, kBound));
    EXPECT_EQ(shown, (QList<int>{2, 3}));
    EXPECT_EQ(list->headerLabel()->text(), QStringLiteral("共3个录像文件"));
    EXPECT_EQ(list->model()->index(1).data().toString(), QStringLiteral("2015-03-01 00:00:00"));
    list->didSelectRow(0);
    auto* play = qobject_cast<KXRecordPlayController*>(nav_->topScreen());
    ASSERT_TRUE(play);
    EXPECT_EQ(play->object().fileName, QStringLiteral("2016-05-01_10:00:00_Cam1.kxv"));
    // An empty file does not open: the overlay tells, the slider of a local file stays fixed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlayText(play) == QStringLiteral("打开录像失败"); },
                                kBound));
    EXPECT_FALSE(play->progressSlider()->isEnabled());
    play->viewTouch();
    EXPECT_FALSE(play->navView()->isVisible());
    EXPECT_FALSE(play->bottomView()->isVisible());
    play->viewTouch();
    EXPECT_TRUE(play->navView()->isVisible());
    EXPECT_TRUE(play->bottomView()->isVisible());
    play->backBtnPressed();
    EXPECT_EQ(nav_->topScreen(), list);
}

// A camera that keeps more recordings in the period than one answer lists: the list shows the
// first ones and its header says that there are more, so that the user narrows the period.
TEST_F(RecordScreensTest, ListOfACameraWithMoreRecordingsThanOneAnswerSaysSo) {
    sim::camera_config_t cfg = playbackCamera("KXREC0000004", 30, 0);
    cfg.records.files.resize(5000);
    for (size_t i = 0; i < cfg.records.files.size(); ++i)
        cfg.records.files[i].file_name = "rec" + std::to_string(i) + ".dat";
    sim::camera_sim_t cam(cfg);
    auto device = std::make_shared<KXDeviceInfo>();
    device->name = QStringLiteral("Cam4");
    device->sn = QString::fromStdString(cfg.serial);
    device->uri = QStringLiteral("tcp://127.0.0.1:%1").arg(cam.port());
    device->channelIndex = QStringLiteral("0");
    device->isOnline = true;
    QList<int> shown;
    QObject watcher;
    auto* list = push<KXRecordListController>(kRecordListScene, [&](auto* l) {
        l->setDeviceInfo(device);
        l->setStartDate(QDateTime::fromString(QStringLiteral("2015-03-01T00:00:00"), Qt::ISODate));
        l->setEndDate(QDateTime::fromString(QStringLiteral("2015-03-02T00:00:00"), Qt::ISODate));
        l->setRecordType(2);  // the camera's own recordings
        QObject::connect(l, &KXRecordListController::listShown, &watcher,
                         [&](int n) { shown << n; });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 1; }, kBound));
    EXPECT_EQ(shown.front(), 4096);
    EXPECT_EQ(list->headerLabel()->text(),
              QStringLiteral("共4096个录像文件(录像过多未全部列出，请缩短时间段)"));
    EXPECT_EQ(cam.recorder().count(0x701), 1u);
}

TEST_F(RecordScreensTest, TheDevicesEndMessageClosesTheScreenOfThatPlayback) {
    sim::camera_sim_t cam(playbackCamera("KXREC0000002", 30, 0));
    const KXRecordObject record = cameraRecordOn(cam);
    ASSERT_TRUE(record.userId);
    auto* play =
        push<KXRecordPlayController>(kRecordPlayScene, [&](auto* p) { p->setObject(record); });
    EXPECT_TRUE(play->progressSlider()->isEnabled());
    EXPECT_EQ(play->titleLabel()->text(), record.fileShowName);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->topScreen() == home_; }, kBound));
    ASSERT_TRUE(cam.recorder().wait_count(0x705, 1, std::chrono::seconds(20)));
}

TEST_F(RecordScreensTest, PlaybackReadsInLandscapeAndEveryMoveOfTheSliderSeeksOnce) {
    sim::camera_sim_t cam(playbackCamera("KXREC0000003", 100000, 3600));
    const KXRecordObject record = cameraRecordOn(cam);
    ASSERT_TRUE(record.userId);
    KXRecordPlayerTiming timing;
    timing.openDelay = std::chrono::milliseconds(100);
    auto* play = push<KXRecordPlayController>(kRecordPlayScene, [&](auto* p) {
        p->setObject(record);
        p->setPlayerTiming(timing);
    });
    QSignalSpy length(play->player(), &KXRecordPlayer::lengthKnown);
    QSignalSpy seeked(play->player(), &KXRecordPlayer::seekFinished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return length.count() == 1; }, kBound));

    // The picture takes the screen; the bars run along its long edges, turned: the top bar on
    // the right, the bottom bar on the left; the seek label in the middle, unseen.
    const int w = play->width(), h = play->height();
    ASSERT_GT(h, w) << "the phone stays in portrait";
    EXPECT_EQ(play->showView()->geometry(), QRect(0, 0, w, h));
    EXPECT_EQ(play->navView()->geometry(), QRect(w - 44, 0, 44, h));
    EXPECT_EQ(play->bottomView()->geometry(), QRect(0, 0, 44, h));
    EXPECT_EQ(play->navView()->content()->size(), QSize(h, 44)) << "a bar reads along the screen";
    EXPECT_EQ(play->bottomView()->content()->size(), QSize(h, 44));
    EXPECT_EQ(play->progressView()->size(), QSize(100, 50));
    EXPECT_EQ(play->seekLabelView()->geometry(), QRect((w - 50) / 2, (h - 100) / 2, 50, 100));
    EXPECT_EQ(play->seekLabelOpacity(), 0.0);
    // What the seek label's place shows over black: nothing while it is faded out.
    const auto seekLabelCentre = [&] {
        QImage image(50, 100, QImage::Format_ARGB32);
        image.fill(Qt::black);
        static_cast<QWidget*>(play->seekLabelView())->render(&image);
        return image.pixelColor(25, 50);
    };
    EXPECT_EQ(seekLabelCentre(), QColor(Qt::black)) << "background and all";
    EXPECT_EQ(play->navView()->mapToParent(play->navView()->mapFromScene(
                  play->navView()->proxy()->mapToScene(QPointF(0, 0)))),
              QPoint(w, 0))
        << "the bar's top left is turned to the screen's top right";

    QSlider* slider = play->progressSlider();
    ASSERT_EQ(slider->maximum(), 3600);
    const auto opens = [&] { return cam.recorder().frames_of(0x702); };
    ASSERT_EQ(opens().size(), 1u);

    // A move that is not a drag (a key, the wheel, a press on the groove) seeks at once.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const int stepped = slider->value();
    ASSERT_GT(stepped, 0);
    EXPECT_FALSE(play->player()->isSliding()) << "the move is over";
    EXPECT_EQ(play->seekLabelOpacity(), 1.0) << "the label shows the second, then fades";
    EXPECT_NE(seekLabelCentre(), QColor(Qt::black)) << "its background shows with it";
    EXPECT_EQ(play->progressView()->text(),
              KXDateFormatterManager::SecondConvertTime(quint32(stepped)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->seekLabelOpacity() == 0.0; }, kBound));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seeked.count() == 1; }, kBound));
    ASSERT_EQ(opens().size(), 2u) << "one seek for the move";
    EXPECT_EQ(playTimeOf(opens()[1]), stepped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->value() > stepped; }, kBound))
        << "the position moves the slider again";

    // A drag shows the seek label and seeks once, when it is let go.
    slider->setSliderDown(true);
    slider->setValue(1800);
    slider->setValue(2000);
    EXPECT_TRUE(play->player()->isSliding());
    EXPECT_EQ(play->progressView()->text(), QStringLiteral("00:33:20"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->seekLabelOpacity() == 1.0; }, kBound));
    QTest::qWait(150);
    EXPECT_EQ(opens().size(), 2u) << "no seek while dragging";
    slider->setSliderDown(false);
    EXPECT_FALSE(play->player()->isSliding());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seeked.count() == 2; }, kBound));
    ASSERT_EQ(opens().size(), 3u);
    EXPECT_EQ(playTimeOf(opens()[2]), 2000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->seekLabelOpacity() == 0.0; }, kBound));

    play->backBtnPressed();
    EXPECT_EQ(nav_->topScreen(), home_);
    ASSERT_TRUE(cam.recorder().wait_count(0x705, 3, std::chrono::seconds(20)));
}

// Steps that come while a seek waits for its reopen move its target: five wheel notches (a
// quick turn, all within the pause) reopen the recording once, at the last notch's second, and
// a held arrow key (its repeats) does not queue a seek per repeat either.
TEST_F(RecordScreensTest, QuickSliderStepsGiveOneReopenAtTheLastSecond) {
    sim::camera_sim_t cam(playbackCamera("KXREC0000004", 100000, 3600));
    const KXRecordObject record = cameraRecordOn(cam);
    ASSERT_TRUE(record.userId);
    auto* play =
        push<KXRecordPlayController>(kRecordPlayScene, [&](auto* p) { p->setObject(record); });
    QSignalSpy length(play->player(), &KXRecordPlayer::lengthKnown);
    QSignalSpy seeked(play->player(), &KXRecordPlayer::seekFinished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return length.count() == 1; }, kBound));
    const auto opens = [&] { return cam.recorder().frames_of(0x702); };
    ASSERT_EQ(opens().size(), 1u);
    QSlider* slider = play->progressSlider();

    // The notches come one after another, well within the seek's pause (the player's own 1 s).
    const int before = slider->value();
    for (int notch = 0; notch < 5; ++notch) {
        QWheelEvent wheel(QPointF(5, 5), slider->mapToGlobal(QPoint(5, 5)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(slider, &wheel);
    }
    const int turned = slider->value();
    ASSERT_GT(turned, before + 4) << "every notch moved the slider";
    ASSERT_TRUE(QTest::qWaitFor([&] { return seeked.count() == 1; }, kBound));
    ASSERT_EQ(opens().size(), 2u) << "one reopen for the five notches";
    EXPECT_EQ(playTimeOf(opens()[1]), turned);

    // A held key: its first press and every repeat while the seek waits.
    const int held = slider->value();
    for (int repeat = 0; repeat < 20; ++repeat) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), repeat > 0);
        QCoreApplication::sendEvent(slider, &key);
    }
    const int stepped = slider->value();
    ASSERT_GT(stepped, held);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seeked.count() == 2; }, kBound));
    ASSERT_EQ(opens().size(), 3u) << "one reopen for the held key, none left over";
    EXPECT_EQ(playTimeOf(opens()[2]), stepped);
    EXPECT_TRUE(seeked[0].at(0).toBool());
    EXPECT_TRUE(seeked[1].at(0).toBool());

    play->backBtnPressed();
    ASSERT_TRUE(cam.recorder().wait_count(0x705, 3, std::chrono::seconds(20)));
}

}  // namespace
