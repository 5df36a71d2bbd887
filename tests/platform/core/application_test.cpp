// The application's life cycle, opened addresses, local notifications and the idle timer.
#include "platform/application.h"

#include <gtest/gtest.h>

#include <QTest>

#include "platform/date_formatter.h"
#include "platform/notification_center.h"

namespace {

using platform::Application;
using platform::ApplicationState;

// Checks one Application object by what its delegate hears, what the notification center posts and
// what the object records about itself. The delegate logs life cycle calls and incoming addresses
// as strings in one list, so a single comparison covers both which calls came and their order;
// delivered notifications are kept apart. The fixture connects it to the application and logs two
// posted names beside it. One test walks the states from launch to termination. The other launches
// first, then covers addresses, notifications, the badge and the idle timer, partly under a
// replaced process-wide clock that it puts back.
struct RecordingDelegate : platform::ApplicationDelegate {
    QStringList calls;
    QVariantMap launchOptions;
    QList<platform::LocalNotification> received;
    bool didFinishLaunching(const QVariantMap& options) override {
        launchOptions = options;
        calls << QStringLiteral("launch");
        return true;
    }
    void willResignActive() override { calls << QStringLiteral("resign"); }
    void didEnterBackground() override { calls << QStringLiteral("background"); }
    void willEnterForeground() override { calls << QStringLiteral("foreground"); }
    void didBecomeActive() override { calls << QStringLiteral("active"); }
    void willTerminate() override { calls << QStringLiteral("terminate"); }
    bool openURL(const QUrl& url, const QString& source) override {
        calls << QStringLiteral("open ") + url.toString() + QStringLiteral(" from ") + source;
        return url.scheme() == QLatin1String("kx");
    }
    void didReceiveLocalNotification(const platform::LocalNotification& n) override {
        received << n;
    }
};

// googletest builds a new fixture for each test, so the logs start empty and the application
// starts out not running.
class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        app.setDelegate(&delegate);
        // Only these two names are observed, so resigning, returning to the foreground and
        // terminating leave no trace in `posted`.
        for (const QString& name : {platform::applicationDidBecomeActiveNotification,
                                    platform::applicationDidEnterBackgroundNotification})
            tokens << platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& n) { posted << n.name; });
    }
    void TearDown() override {
        // The default center outlives the fixture and the observers capture `this`; one left
        // registered would append to a destroyed list at the next post.
        for (auto token : tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    Application app;
    RecordingDelegate delegate;
    QStringList posted;
    QList<platform::NotificationCenter::Token> tokens;
};

TEST_F(ApplicationTest, LifeCycleCallsAndStatesInThePhonesOrder) {
    // Constructing the fixture's object is enough to make it the shared one; nothing here
    // registers it.
    EXPECT_EQ(Application::shared(), &app);
    EXPECT_EQ(app.state(), ApplicationState::notRunning);
    EXPECT_TRUE(app.finishLaunching({{QStringLiteral("url"), QStringLiteral("kx://x")}}));
    EXPECT_EQ(app.state(), ApplicationState::active);
    EXPECT_EQ(delegate.launchOptions.value(QStringLiteral("url")).toString(),
              QStringLiteral("kx://x"));
    EXPECT_FALSE(app.finishLaunching());  // once only

    // A short interruption: only resign and become active.
    app.resignActive();
    EXPECT_EQ(app.state(), ApplicationState::inactive);
    app.becomeActive();
    // Away and back.
    app.enterBackground();
    EXPECT_EQ(app.state(), ApplicationState::background);
    app.enterBackground();  // already there: nothing
    app.becomeActive();
    app.terminate();
    EXPECT_EQ(app.state(), ApplicationState::notRunning);

    // Entering the background from active resigns first, and becoming active from there passes
    // through the foreground call. The second enterBackground adds nothing, and terminating from
    // active adds no resign.
    EXPECT_EQ(delegate.calls, (QStringList{"launch", "active", "resign", "active", "resign",
                                           "background", "foreground", "active", "terminate"}));
    // Four posts: active at launch, active after the interruption, background once, active on
    // return.
    EXPECT_EQ(posted, (QStringList{platform::applicationDidBecomeActiveNotification,
                                   platform::applicationDidBecomeActiveNotification,
                                   platform::applicationDidEnterBackgroundNotification,
                                   platform::applicationDidBecomeActiveNotification}));
}

TEST_F(ApplicationTest, AddressesNotificationsBadgeAndIdleTimer) {
    app.finishLaunching();
    EXPECT_TRUE(app.handleOpenURL(QUrl(QStringLiteral("kx://open")), QStringLiteral("share")));
    EXPECT_FALSE(app.handleOpenURL(QUrl(QStringLiteral("other://open"))));

    EXPECT_TRUE(app.openURL(QUrl(QStringLiteral("tel://01012345678"))));
    // An address without a scheme is refused and also stays out of openedURLs, which the next
    // check compares as a whole.
    EXPECT_FALSE(app.openURL(QUrl(QStringLiteral("no scheme"))));
    EXPECT_EQ(app.openedURLs(), QList<QUrl>{QUrl(QStringLiteral("tel://01012345678"))});

    platform::LocalNotification note;
    note.alertBody = QStringLiteral("您有一条新消息");
    note.soundName = QStringLiteral("default");
    app.presentLocalNotificationNow(note);  // in the foreground: the delegate gets it
    app.enterBackground();
    app.presentLocalNotificationNow(note);  // in the background: only recorded
    EXPECT_EQ(app.presentedLocalNotifications().size(), 2);
    EXPECT_EQ(delegate.received.size(), 1);
    EXPECT_EQ(delegate.received.at(0).alertBody, note.alertBody);

    // Scheduled: at once when due (as the tab bar does for a message in the background), later
    // when its date is ahead, never once cancelled. The dates are told against a clock that
    // stands still while they are scheduled, so "ahead" does not depend on how fast this runs.
    app.scheduleLocalNotification(note);
    EXPECT_EQ(app.presentedLocalNotifications().size(), 3);
    const QDateTime scheduledAt = platform::now();
    // The clock is shared by the whole process. An ASSERT between here and the reset could return
    // early and leave it frozen for later tests.
    platform::setClock([scheduledAt] { return scheduledAt; });
    platform::LocalNotification later = note;
    later.alertBody = QStringLiteral("later");
    later.fireDate = scheduledAt.addMSecs(20);
    app.scheduleLocalNotification(later);
    platform::LocalNotification cancelled = note;
    cancelled.fireDate = scheduledAt.addMSecs(10);
    app.scheduleLocalNotification(cancelled);
    EXPECT_EQ(app.scheduledLocalNotifications().size(), 2);
    app.cancelAllLocalNotifications();
    // Scheduled again after the cancellation, so exactly one notification is pending: 2, then 0,
    // then 1.
    app.scheduleLocalNotification(later);
    platform::setClock(nullptr);
    EXPECT_EQ(app.scheduledLocalNotifications().size(), 1);
    // qWaitFor runs the event loop, so delayed work can happen while it polls; it returns as soon
    // as the fourth presentation is recorded, or fails after 5 seconds.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.presentedLocalNotifications().size() == 4; }, 5000));
    EXPECT_EQ(app.presentedLocalNotifications().last().alertBody, QStringLiteral("later"));
    EXPECT_TRUE(app.scheduledLocalNotifications().isEmpty());
    // Waits past the 10 and 20 ms offsets of the cancelled pair; if either were still pending, the
    // count would rise above 4.
    QTest::qWait(30);
    EXPECT_EQ(app.presentedLocalNotifications().size(), 4);

    app.setApplicationIconBadgeNumber(3);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
    EXPECT_FALSE(app.isIdleTimerDisabled());
    app.setIdleTimerDisabled(true);
    EXPECT_TRUE(app.isIdleTimerDisabled());
}

}  // namespace
