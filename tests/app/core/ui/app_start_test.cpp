// Start-up: the launch sequence's seeds and settings, the launch picture over three starts, the
// life-cycle notifications, the app identity's phone names, and Qt's own texts in Chinese.
#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_info.h"
#include "core/device_gateway.h"
#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/shell/app_shell.h"
#include "core/ui/launch_view_controller.h"
#include "core/web_service_settings.h"
#include "platform/app_folders.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/user_defaults.h"
#include "test_app_services.h"
#include "test_support/app_home_scope.h"

using namespace kx::app;

namespace {
// The time marks that must all exist after a launch, whether launch seeded them or they were
// stored before it.
const char* kMarks[] = {"kLastSysMsgTime", "kLastAfficheTime", "kLastAlarmTime", "kLastReportTime",
                        "kLastTaskTime"};
}

TEST(AppStart, LaunchSeedsOnlyAbsentMarksAndStoresTheBitrate) {
    QTemporaryDir home;
    kx_test::app_home_scope homeScope(home.path());
    kx::test::TestAppServices services(home.path());
    platform::UserDefaults& defaults = services.defaults;
    ImService& im = services.chat;
    // Two of the five marks exist before launch, so only the other three may come out as the 2016
    // seed. The empty kLastTaskTime tells a test for an absent key from a test for an empty value:
    // seeding on emptiness would overwrite it.
    defaults.setString("kLastAlarmTime", "2026-05-01T10:00:00.000");  // advanced by a screen
    defaults.setString("kLastTaskTime", "");                          // any value stays
    // Unlike the marks, a stored bitrate does not survive: 900 goes in here and 200 is expected
    // after launch.
    defaults.setString("VeskoraLocalCallBitrate", "900");
    AppDelegate app(services.context);
    // Stored after the delegate is built but before launch, so the address check below passes only
    // if launch itself reads the defaults.
    defaults.setString(kWebServiceBaseAddressKey, "https://elsewhere.test");
    EXPECT_TRUE(app.didFinishLaunching({}));
    // The device side started, the service address read from the defaults.
    EXPECT_TRUE(services.devices.isStarted());
    EXPECT_EQ(services.web.settings().baseAddress, "https://elsewhere.test");
    EXPECT_EQ(defaults.string("kLastSysMsgTime"), "2016-01-01T00:00:00.000");
    EXPECT_EQ(defaults.string("kLastAfficheTime"), "2016-01-01T00:00:00.000");
    EXPECT_EQ(defaults.string("kLastReportTime"), "2016-01-01T00:00:00.000");
    EXPECT_EQ(defaults.string("kLastAlarmTime"), "2026-05-01T10:00:00.000");
    EXPECT_EQ(defaults.string("kLastTaskTime"), "");
    EXPECT_EQ(defaults.string("VeskoraLocalCallBitrate"), "200");
    EXPECT_EQ(im.domain(), "store.kxinspect");
    EXPECT_TRUE(im.chatManager().isAutoFetchBuddyList());
    ASSERT_NE(app.mainStoryboard(), nullptr);
    EXPECT_EQ(app.mainStoryboard()->name(), "Main");
    for (const char* key : kMarks) EXPECT_TRUE(defaults.contains(key)) << key;
    // Termination stops the device gateway.
    app.willTerminate();
    EXPECT_FALSE(services.devices.isStarted());
}

TEST(AppStart, WindowShowsTheLaunchScreenThenTheSignIn) {
    QTemporaryDir home;
    kx_test::app_home_scope homeScope(home.path());
    kx::test::TestAppServices services(home.path());
    // launchTiming() gives access to a value shared between tests. The guard puts the saved copy
    // back however the test ends, and being declared before the window and the delegate, it runs
    // after both are destroyed.
    const KXLaunchTiming saved = launchTiming();
    const auto restore = qScopeGuard([&saved] { launchTiming() = saved; });
    launchTiming().launchScreen = std::chrono::milliseconds(10);
    platform::PhoneWindow window;
    AppDelegate app(services.context, &window);
    app.didFinishLaunching({});
    EXPECT_EQ(window.rootScreen()->sceneIdentifier(), "KXLaunchViewController");
    // The launch scene carries an identifier and the root that replaces it has an empty one, so an
    // empty identifier marks the switch. The 5000 ms is only an upper limit; the wait ends as soon
    // as the root changes.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.rootScreen()->sceneIdentifier().isEmpty(); }, 5000));
}

TEST(AppStart, LaunchPictureOverThreeStarts) {
    QTemporaryDir home;
    platform::UserDefaults defaults(home.path() + "/defaults.plist");
    const QString folder = home.path() + "/LaunchImage";
    // QImage::save does not create missing folders, so the folder must exist before the third
    // start's picture is stored.
    QDir().mkpath(folder);
    // Each call is one start: a new screen over the same defaults and folder, which are all that
    // carries over from one start to the next. The result is a null image when the screen shows no
    // picture.
    auto launch = [&] {
        KXLaunchViewController screen(defaults, folder);
        // A stored picture is read off the GUI thread: shown once read.
        QSignalSpy read(&screen, &KXLaunchViewController::launchImageRead);
        screen.loadViewIfNeeded();
        // Loading the view updates kFirstLaunch, so this is checked afterwards: "YES" on the first
        // start, which skips the wait, and "NO" later. The signal is expected on the second start
        // too, although no picture is stored then. It may come during loading, hence the count
        // before the wait.
        if (defaults.string("kFirstLaunch") == "NO") {
            EXPECT_TRUE(read.count() > 0 || read.wait(10000));
        }
        return screen.launchImageView()->pixmap(Qt::ReturnByValue).toImage();
    };
    // First start: the shipped picture.
    QImage first = launch();
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(defaults.string("kFirstLaunch"), "YES");
    // Second start without a stored picture: nothing.
    EXPECT_TRUE(launch().isNull());
    EXPECT_EQ(defaults.string("kFirstLaunch"), "NO");
    // Third start with a stored picture: that picture.
    QImage stored(40, 60, QImage::Format_RGB32);
    stored.fill(Qt::red);
    // The file holds JPEG data under a .png name, so the screen must read it by content and not by
    // suffix.
    ASSERT_TRUE(stored.save(folder + "/kLaunch.png", "JPEG", 100));
    const QImage third = launch();
    ASSERT_FALSE(third.isNull());
    EXPECT_EQ(third.size(), QSize(40, 60));
    EXPECT_EQ(defaults.string("kFirstLaunch"), "NO");
}

TEST(AppStart, LifeCycleNotifications) {
    QTemporaryDir home;
    kx::test::TestAppServices services(home.path());
    AppDelegate app(services.context);
    platform::Application application;
    application.setDelegate(&app);
    QStringList seen;
    // The observers are registered with owner and write to seen by reference. Declared after seen,
    // owner is destroyed first.
    QObject owner;
    auto& centre = platform::NotificationCenter::defaultCenter();
    for (const char* name : {"KWillEnterForegroundNotification", "KDidBecomeActiveNotification"})
        centre.addObserver(
            name, [&seen, name](const platform::Notification&) { seen << name; }, &owner);
    application.finishLaunching();
    // Drops whatever the launch itself posted, so the next comparison covers the interruption
    // alone.
    seen.clear();
    // A short interruption: only "became active".
    application.resignActive();
    application.becomeActive();
    EXPECT_EQ(seen, QStringList{"KDidBecomeActiveNotification"});
    seen.clear();
    // Away and back.
    application.resignActive();
    application.enterBackground();
    application.enterForeground();
    application.becomeActive();
    EXPECT_EQ(seen,
              (QStringList{"KWillEnterForegroundNotification", "KDidBecomeActiveNotification"}));
    // Detaches the delegate while both objects still exist, so application holds no pointer to it
    // during its own destruction.
    application.setDelegate(nullptr);
}

TEST(AppStart, PhoneNamesAndIdentity) {
    // Known identifiers map to a name, an unlisted one such as "iPhone9,1" comes back unchanged,
    // and an empty one stays empty.
    const struct {
        const char* id;
        const char* name;
    } cases[] = {{"x86_64", "Simulator"},  {"iPhone3,2", "iPhone 4"},  {"iPhone7,1", "iPhone6Plus"},
                 {"iPad2,6", "iPad Mini"}, {"iPhone9,1", "iPhone9,1"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(KXAppInfo::currentPhoneType(c.id), QString::fromUtf8(c.name)) << c.id;
    const KXAppInfo& info = KXAppInfo::sharedAppInfo();
    EXPECT_EQ(&info, &KXAppInfo::sharedAppInfo());
    EXPECT_FALSE(info.bundleCurVersion.isEmpty());
    EXPECT_FALSE(info.bundleCurName.isEmpty());
    EXPECT_FALSE(info.aboutUs.isEmpty());
    // 36 characters is a UUID's text without braces: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(info.uuid.size(), 36);
    EXPECT_EQ(info.phoneType, KXAppInfo::currentPhoneType(KXAppInfo::KX_DeviceVersionInfo()));
}

// The app's shell speaks Chinese in Qt's own words too (a standard button, a text field's menu),
// whatever the machine's locale, and leaves them as they were when it goes.
TEST(AppStart, QtsOwnTextsAreChineseWhileTheShellLives) {
    QTemporaryDir home;
    kx_test::app_home_scope scope(home.path());
    // Lambdas, so that each call looks the text up afresh and sees the translators installed at
    // that moment.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    const auto copy = [] { return QCoreApplication::translate("QLineEdit", "&Copy"); };
    // Asserted first, because with Chinese texts already in place the checks inside the block
    // would prove nothing about the shell.
    ASSERT_EQ(cancel(), QStringLiteral("Cancel"));
    {
        // The block sets the shell's lifetime: its destructor has run before the last check.
        KXAppShell shell;
        EXPECT_EQ(cancel(), QStringLiteral("取消"));
        // Only the start is compared, since a translation may carry its shortcut letter after the
        // words.
        EXPECT_TRUE(copy().startsWith(QStringLiteral("复制"))) << copy().toStdString();
    }
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
}
