/*
 * Launches the app with a window, a settings store and a chat service that the caller may supply.
 * didFinishLaunching starts the SDK and the outside services, fills in missing settings, loads the
 * service addresses and prepares chat, then builds a storyboard of launch, login and home scenes.
 * A timer swaps the launch screen for the login screen, whose homePagePush segue leads on to home.
 * Later application state changes are passed on to chat or posted as notifications.
 */
#include "core/app_delegate.h"

#include <QApplication>
#include <QTimer>

#include "api/sdk.h"
#include "core/app_info.h"
#include "core/home_screens.h"
#include "core/im_service.h"
#include "core/launch_view_controller.h"
#include "core/login_view_controller.h"
#include "core/service_keys.h"
#include "core/usage_analytics.h"
#include "core/web_service_settings.h"
#include "core_log.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/outside_services.h"
#include "platform/phone_window.h"
#include "platform/user_defaults.h"

// The same object is handed out on each call and can be changed. The launch reads launchScreen
// when it sets its timer, so another duration must be in place by then.
KXLaunchTiming& launchTiming() {
    static KXLaunchTiming timing;
    return timing;
}

void saveCallBitrate(platform::UserDefaults& defaults, const QString& bitrate) {
    defaults.setString(QStringLiteral("VeskoraLocalCallBitrate"), bitrate);
}

std::unique_ptr<platform::Storyboard> makeMainStoryboard(const KXLoginContext& context) {
    auto board = std::make_unique<platform::Storyboard>(QStringLiteral("Main"));
    board->addScene(QStringLiteral("KXLaunchViewController"),
                    [] { return std::make_unique<KXLaunchViewController>(); });
    // The factory holds its own copy of the sign-in context, because it runs long after the
    // caller's argument may be gone.
    board->addScene(QStringLiteral("KXLoginViewController"),
                    [context] { return std::make_unique<KXLoginViewController>(context); });
    board->addScene(QStringLiteral("KXHomeViewController"),
                    [] { return std::make_unique<KXHomeViewController>(); });
    board->setInitialScene(QStringLiteral("KXLaunchViewController"));
    // The segue refers to both scenes by name, so these texts must match the names given to
    // addScene above.
    board->addSegue(QStringLiteral("KXLoginViewController"), QStringLiteral("homePagePush"),
                    platform::Storyboard::SegueKind::Push, QStringLiteral("KXHomeViewController"));
    return board;
}

// Null for the defaults or the chat service selects the shared one. A null window is kept as it is
// and means that no screen is shown.
AppDelegate::AppDelegate(platform::PhoneWindow* window, platform::UserDefaults* defaults,
                         ImService* im)
    : window_(window),
      defaults_(defaults ? *defaults : platform::UserDefaults::standard()),
      im_(im ? *im : ImService::sharedInstance()) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::loadInitKXSDK() {
    (void)sdk_init();
}

void AppDelegate::loadAnalytics() {
    const QString key = serviceKeys().analyticsAppKey;
    KXUsageAnalytics& analytics = KXUsageAnalytics::sharedInstance();
    analytics.setLogEnabled(true);
    analytics.setAppVersion(KXAppInfo::sharedAppInfo().bundleCurVersion);
    analytics.start(key, 0, QString());
}

void AppDelegate::loadShare() {
    const KXServiceKeys& keys = serviceKeys();
    platform::share::setAppKey(keys.analyticsAppKey);
    platform::share::setLogEnabled(true);
    platform::share::registerLinkKit(keys.messagingAppId);
    platform::reportServiceCall(
        QStringLiteral("share"), QStringLiteral("setMessageType"),
        {{QStringLiteral("target"), QStringLiteral("wxsession")}, {QStringLiteral("type"), 4}});
}

void AppDelegate::loadCrashReporter() {
    platform::crash::install(serviceKeys().crashAppId);
}

void AppDelegate::loadLastTimeData() {
    // A key that already has a value is left alone, so times recorded in earlier runs are not set
    // back. Only absent ones get the 2016 starting time.
    for (const char* key : {"kLastSysMsgTime", "kLastAfficheTime", "kLastAlarmTime",
                            "kLastReportTime", "kLastTaskTime"})
        if (!defaults_.contains(QLatin1String(key)))
            defaults_.setString(QLatin1String(key), QStringLiteral("2016-01-01T00:00:00.000"));
}

bool AppDelegate::didFinishLaunching(const QVariantMap& options) {
    loadInitKXSDK();
    loadAnalytics();
    loadShare();
    loadCrashReporter();
    loadLastTimeData();
    // Where this installation's services are (the defaults may name others than the built-in).
    loadWebServiceSettings(defaults_);
    // The order matters to chat: its options come first, then the registration, then the launch
    // options.
    im_.loadOptions(defaults_);
    (void)im_.registerSDK(QLatin1String(kImAppKey), QString());
    im_.applicationDidFinishLaunching(options);
    im_.chatManager().setIsAutoFetchBuddyList(true);
    // Stored afresh at each launch, so a bitrate saved earlier under this key does not last.
    saveCallBitrate(defaults_, QLatin1String(kCallBitrate));
    mainStoryboard_ = makeMainStoryboard();

    // Without a window the launch still completes and returns true; the storyboard is built but no
    // screen is made from it.
    if (window_) {
        window_->setRootScreen(mainStoryboard_->instantiateInitial().release());
        // Passing the window as context object ties the callback to it: no window, no call.
        QTimer::singleShot(launchTiming().launchScreen, window_, [this] { showSignIn(); });
    }
    return true;
}

void AppDelegate::showSignIn() {
    // The flag lets only the first call through, so a later one cannot discard the navigation
    // stack built since.
    if (!window_ || signInShown_) return;
    signInShown_ = true;
    auto login = mainStoryboard_->instantiate(QStringLiteral("KXLoginViewController"));
    window_->setRootScreen(new platform::NavigationController(login.release()));
}

void AppDelegate::didEnterBackground() {
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KWillEnterForegroundNotification"));
    im_.applicationDidEnterBackground();
    // The desktop needs no background running time; its expiry handler would do nothing.
}

void AppDelegate::willEnterForeground() {
    im_.applicationWillEnterForeground();
}

void AppDelegate::didBecomeActive() {
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KDidBecomeActiveNotification"));
}

void AppDelegate::willTerminate() {
    im_.applicationWillTerminate();
}
