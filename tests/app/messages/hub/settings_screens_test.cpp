// The feedback screen on the fake web transport (length refusals, one request per press until
// its answer, success closing the screen after its delay, refusal and failure keeping the text),
// the about page, and the alarm-sound list playing its previews.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include "core/app_info.h"
#include "core/app_manager.h"
#include "messages/settings_timing.h"
#include "messages/ui/settings_controllers.h"
#include "platform/audio_file.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "test_app_services.h"

using namespace kx::app;

namespace {

// Drives the feedback, about and alarm-sound screens inside a real navigation controller and phone
// window, with a fake web transport behind them. Each case pushes a screen, presses its controls
// and reads the result from the overlay, the screen's signals and the transport's request counts.
// Held answers let a case look at the waiting state before it releases the reply. The overlay and
// settings timings are shared beyond a single case, so SetUp saves and shortens or lengthens them
// and TearDown puts them back.
class SettingsScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both timings come back by reference, so they must be copied before the lines below write
        // through them; otherwise TearDown would restore the changed values and the next case
        // would inherit them.
        savedOverlay_ = platform::overlayTiming();
        savedTiming_ = settingsTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(60000);
        settingsTiming().feedbackCloseDelay = std::chrono::milliseconds(150);
        services_.session.setCredentials("zhangsan@kxdemo", "pass1234");
        auto* root = new platform::Screen;
        root->setObjectName(QStringLiteral("settings"));
        nav_ = new platform::NavigationController(root);
        window_.setRootScreen(nav_);
        window_.show();
    }

    void TearDown() override {
        platform::overlayTiming() = savedOverlay_;
        settingsTiming() = savedTiming_;
        // Runs the deletions that popped screens have queued with deleteLater while services_
        // still exists; the fixture's members are destroyed only after TearDown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Returns the pointer with its concrete type, so a case can create, show and keep a screen in
    // one expression.
    template <class T>
    T* push(T* screen) {
        nav_->pushScreen(screen, false);
        return screen;
    }

    // Gives a null string when no overlay is up, so a comparison with an expected text fails
    // instead of dereferencing null.
    QString overlayText(QWidget* host) const {
        platform::ProgressOverlay* o = platform::ProgressOverlay::current(host);
        return o ? o->text() : QString();
    }

    platform::OverlayTiming savedOverlay_;
    KXSettingsTiming savedTiming_;
    // Declared before services_, which is built from its path. Destruction runs in reverse, so the
    // window and the services go before the folder is removed.
    QTemporaryDir folder_;
    kx::test::TestAppServices services_{folder_.path()};
    platform::PhoneWindow window_;
    platform::NavigationController* nav_ = nullptr;
};

}  // namespace

TEST_F(SettingsScreensTest, FeedbackOutsideTheLengthIsRefusedWithoutARequest) {
    auto* screen = push(new KXFeedbackController(services_.context));
    // Lengths 0, 1 and 201 lie just outside the accepted 2 to 200, covering both ends.
    for (const QString& text : {QString(), QStringLiteral("a"), QString(201, QLatin1Char('x'))}) {
        screen->textView()->setPlainText(text);
        screen->submitButton()->click();
        EXPECT_EQ(overlayText(screen), QStringLiteral("字数在2-200以内"));
        EXPECT_EQ(platform::ProgressOverlay::current(screen)->mode(),
                  platform::ProgressOverlay::Mode::Success);
    }
    EXPECT_EQ(services_.transport.count("UpFeedback"), 0);
}

TEST_F(SettingsScreensTest, FeedbackSendsOncePerAnswerAndClosesAfterSuccess) {
    services_.transport.reply("UpFeedback", "<Code>1</Code>");
    // Keeps the answer back until release(), so all three presses below fall while the first
    // request is still waiting.
    services_.transport.hold("UpFeedback");
    // A QPointer, because a successful submission closes the screen: it turns null if the screen
    // is deleted, and the wait and the timer below both test for that.
    QPointer<KXFeedbackController> screen = push(new KXFeedbackController(services_.context));
    QStringList shown;
    QObject::connect(screen, &KXFeedbackController::messageShown,
                     [&](const QString& text) { shown << text; });
    screen->textView()->setPlainText(QStringLiteral("门店的灯 <坏了>"));
    for (int i = 0; i < 3; ++i) screen->submitButton()->click();
    EXPECT_EQ(overlayText(screen), QStringLiteral("正在提交意见"));
    EXPECT_FALSE(platform::ProgressOverlay::current(screen)->blocksTouches());
    // Lets the event loop run, so a request queued by the second or third press would be counted
    // below.
    QTest::qWait(30);
    EXPECT_EQ(services_.transport.held("UpFeedback"), 1) << "presses while waiting send nothing";
    const auto request = services_.transport.requests().last();
    EXPECT_EQ(request.userName, QStringLiteral("zhangsan@kxdemo"));
    // The angle brackets typed by the user must reach the body escaped, or they would read as
    // markup in the request.
    EXPECT_TRUE(QString::fromUtf8(request.body).contains(QStringLiteral("门店的灯 &lt;坏了&gt;")));
    // The screen stays for its delay after the success: a timer of the same delay started
    // before the answer is let go comes first (timers of one thread come in the order they
    // are due) and finds it still shown.
    bool successShown = false;
    QObject::connect(screen, &KXFeedbackController::messageShown, [&](const QString& text) {
        if (text == QStringLiteral("意见反馈成功")) successShown = true;
    });
    QTimer delay;
    delay.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5%, some 7 ms on 150 ms, which could upset the
    // order this check relies on.
    delay.setTimerType(Qt::PreciseTimer);
    // Stays empty until the timer fires, which separates a screen that closed before the delay was
    // up from one found missing when it fired.
    std::optional<bool> shownAtTheDelay;
    QObject::connect(&delay, &QTimer::timeout,
                     [&] { shownAtTheDelay = screen && nav_->topScreen() == screen; });
    delay.start(settingsTiming().feedbackCloseDelay);
    services_.transport.release("UpFeedback");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen || nav_->topScreen() != screen; }, 5000));
    EXPECT_TRUE(successShown);
    ASSERT_TRUE(shownAtTheDelay.has_value()) << "the screen went before its delay was up";
    EXPECT_TRUE(*shownAtTheDelay) << "the screen stays for its delay";
    // The exact list also proves that the two ignored presses announced nothing.
    EXPECT_EQ(shown, (QStringList{"正在提交意见", "意见反馈成功"}));
    EXPECT_EQ(services_.transport.count("UpFeedback"), 1);
}

TEST_F(SettingsScreensTest, RefusedOrFailedFeedbackKeepsTheScreenAndTheText) {
    auto* screen = push(new KXFeedbackController(services_.context));
    screen->textView()->setPlainText(QStringLiteral("意见"));
    services_.transport.reply("UpFeedback", "<Code>0</Code>");
    screen->submitButton()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return overlayText(screen) == QStringLiteral("意见反馈失败"); }));
    // Replaces the refusal with a transport failure for the next press; its text is expected in
    // the overlay unchanged.
    services_.transport.fail("UpFeedback", "请求失败：服务器拒绝了请求（404）");
    screen->submitButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return overlayText(screen) == QStringLiteral("请求失败：服务器拒绝了请求（404）");
    }));
    EXPECT_FALSE(platform::ProgressOverlay::current(screen)->blocksTouches());
    EXPECT_EQ(services_.transport.count("UpFeedback"), 2) << "each answered press sends once";
    QTest::qWait(50);
    EXPECT_EQ(nav_->topScreen(), screen);
    EXPECT_EQ(screen->textView()->toPlainText(), QStringLiteral("意见"));
}

TEST_F(SettingsScreensTest, AboutShowsTheAppsNameVersionAndText) {
    auto* screen = push(new KXAboutViewController);
    const KXAppInfo& info = KXAppInfo::sharedAppInfo();
    EXPECT_EQ(screen->appNameLabel()->text(), info.bundleCurName);
    EXPECT_EQ(screen->appVersionLabel()->text(), QStringLiteral("V") + info.bundleCurVersion);
    EXPECT_FALSE(screen->appVersionLabel()->text().contains(QLatin1Char(' ')));
    EXPECT_EQ(screen->aboutUsTextView()->toPlainText(), info.aboutUs);
}

TEST_F(SettingsScreensTest, SoundListPreviewsEachTapFromTheStartAndKeepsEarlierMarks) {
    auto* screen = push(new KXAlarmSoundsListController);
    KXAlarmSoundsModel& sounds = screen->alarmSounds();
    ASSERT_EQ(sounds.rowCount(), 4);
    EXPECT_EQ(screen->tableView()->numberOfRows(0), 4);
    // Rows are found by file name, so the case doesn't depend on the list's order; -1 marks a
    // missing sound and stops the case at the assertions below.
    int siren = -1, bell = -1;
    for (int r = 0; r < 4; ++r) {
        if (sounds.fileAt(r) == QLatin1String("Siren")) siren = r;
        if (sounds.fileAt(r) == QLatin1String("Bell")) bell = r;
    }
    ASSERT_GE(siren, 0);
    ASSERT_GE(bell, 0);
    QStringList previews;
    QObject::connect(screen, &KXAlarmSoundsListController::previewStarted,
                     [&](const QString& name) { previews << name; });

    platform::TableViewCell* cell = nullptr;
    // The row may have no cell until the table has been laid out, so the wait repeats the lookup
    // and keeps the pointer it finds.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return (cell = screen->tableView()->cellForRow({0, bell}));
    }));
    emit cell->tapped();
    ASSERT_TRUE(screen->audioPlayer());
    EXPECT_TRUE(screen->audioPlayer()->isPlaying());
    EXPECT_TRUE(sounds.isChosen(bell));
    EXPECT_TRUE(sounds.isChosen(siren)) << "the list's own mark stays";
    // Playback has to move past 0.2 first, so that a restart reads clearly lower than the position
    // saved in before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->audioPlayer()->currentTime() > 0.2; }, 3000));
    const double before = screen->audioPlayer()->currentTime();

    screen->didSelectRow(bell);
    ASSERT_TRUE(screen->audioPlayer());
    EXPECT_TRUE(screen->audioPlayer()->isPlaying());
    EXPECT_LT(screen->audioPlayer()->currentTime(), before) << "a second tap starts again";
    EXPECT_EQ(previews, (QStringList{"钟声", "钟声"}));

    nav_->popScreen(false);
    // A new controller brings a fresh model: the tapped bell is unmarked again, while the siren,
    // never tapped here, is marked from the start.
    auto* again = push(new KXAlarmSoundsListController);
    EXPECT_FALSE(again->alarmSounds().isChosen(bell)) << "marks live only while the list is open";
    EXPECT_TRUE(again->alarmSounds().isChosen(siren));
}
