/*
 * Runs the app's launch sequence and passes later application state changes to the services held
 * by the context. didFinishLaunching starts the outside services, fills in missing settings,
 * points the web client at this installation's services and sets up chat, then builds the
 * storyboard. With a window, the launch screen shows first and a timer replaces it with the
 * sign-in screen. The delegate reaches its services through the context, so those services must
 * outlive it.
 */
#include "core/shell/app_delegate.h"

#include <QApplication>
#include <QTimer>

#include "chat/ui/chat_scenes.h"
#include "core/app_info.h"
#include "core/app_log.h"
#include "core/device_gateway.h"
#include "core/im_service.h"
#include "core/service_keys.h"
#include "core/shell/placeholder_screen.h"
#include "core/ui/core_scenes.h"
#include "core/usage_analytics.h"
#include "core/web_service_client.h"
#include "inspection/ui/inspection_scenes.h"
#include "messages/ui/messages_scenes.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/outside_services.h"
#include "platform/phone_window.h"
#include "platform/user_defaults.h"
#include "video/ui/video_scenes.h"

namespace kx::app {

// One timing object serves the whole process and is returned by mutable reference. A changed
// launchScreen takes effect only if it is set before didFinishLaunching starts its timer.
KXLaunchTiming& launchTiming() {
    static KXLaunchTiming timing;
    return timing;
}

void saveCallBitrate(platform::UserDefaults& defaults, const QString& bitrate) {
    defaults.setString(QStringLiteral("VeskoraLocalCallBitrate"), bitrate);
}

std::unique_ptr<platform::Storyboard> makeMainStoryboard(const KXAppContext& context) {
    auto board = std::make_unique<platform::Storyboard>(QStringLiteral("Main"));
    registerCoreScenes(*board, context);
    registerVideoScenes(*board, context);
    registerInspectionScenes(*board, context);
    registerMessagesScenes(*board, context);
    registerChatScenes(*board, context);
    // The scenes that the core's screens name and other folders build; each stands as a named
    // placeholder (showing what it was handed) until its folder registers it.
    const std::pair<QString, QString> placeholders[] = {
        {kStoresListScene, QStringLiteral("门店列表")},
        {kContactsScene, QStringLiteral("通讯录")},
        {kRecentBrowseStoreScene, QStringLiteral("最近浏览")},
        {kAddStoreScene, QStringLiteral("添加门店")}};
    // Placeholders fill only the names still free, so this loop has to come after the register
    // calls: a folder that registered kContactsScene keeps its own screen. The factory copies both
    // strings, because it runs after this array is gone.
    for (const auto& [scene, title] : placeholders)
        if (!board->hasScene(scene))
            board->addScene(scene, [scene = scene, title = title] {
                return std::make_unique<KXPlaceholderScreen>(scene, title);
            });
    board->setInitialScene(kLaunchScene);
    return board;
}

AppDelegate::AppDelegate(const KXAppContext& context, platform::PhoneWindow* window)
    : context_(context), window_(window) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::loadInitKXSDK() {
    context_.devices().start();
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
    // The share service uses the same key as analytics; the link kit and the crash reporter have
    // ids of their own.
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
    // Only missing keys are written, so a time kept from an earlier run survives. On a first run
    // all five start at 2016-01-01T00:00:00.000.
    for (const char* key : {"kLastSysMsgTime", "kLastAfficheTime", "kLastAlarmTime",
                            "kLastReportTime", "kLastTaskTime"})
        if (!context_.settings().contains(QLatin1String(key)))
            context_.settings().setString(QLatin1String(key),
                                          QStringLiteral("2016-01-01T00:00:00.000"));
}

bool AppDelegate::didFinishLaunching(const QVariantMap& options) {
    loadInitKXSDK();
    loadAnalytics();
    loadShare();
    loadCrashReporter();
    loadLastTimeData();
    // Where this installation's services are (the defaults may name others than the built-in).
    context_.web().setSettings(context_.web().settings().overriddenBy(context_.settings()));
    // Chat reads its options before the SDK is registered, and gets the launch options only after
    // that.
    context_.chat().loadOptions(context_.settings());
    (void)context_.chat().registerSDK(QLatin1String(kImAppKey), QString());
    context_.chat().applicationDidFinishLaunching(options);
    context_.chat().chatManager().setIsAutoFetchBuddyList(true);
    // This runs at each launch and replaces whatever bitrate was stored before with the built-in
    // one.
    saveCallBitrate(context_.settings(), QLatin1String(kCallBitrate));
    // The storyboard has to exist before the timer below is set, since showSignIn takes the login
    // screen from it.
    mainStoryboard_ = makeMainStoryboard(context_);

    if (window_) {
        // release() gives up the pointer's ownership, so from here the screen is in the window's
        // hands.
        window_->setRootScreen(mainStoryboard_->instantiateInitial().release());
        // The window is the timer's context object: if it is destroyed first, the callback is
        // dropped.
        QTimer::singleShot(launchTiming().launchScreen, window_, [this] { showSignIn(); });
    }
    return true;
}

void AppDelegate::showSignIn() {
    // Works at most once. A second call would otherwise replace the navigation controller, and the
    // screens pushed on it, with a fresh login screen.
    if (!window_ || signInShown_) return;
    signInShown_ = true;
    auto login = mainStoryboard_->instantiate(kLoginScene);
    window_->setRootScreen(new platform::NavigationController(login.release()));
}

void AppDelegate::didEnterBackground() {
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KWillEnterForegroundNotification"));
    context_.chat().applicationDidEnterBackground();
    // The desktop needs no background running time; its expiry handler would do nothing.
}

void AppDelegate::willEnterForeground() {
    context_.chat().applicationWillEnterForeground();
}

void AppDelegate::didBecomeActive() {
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KDidBecomeActiveNotification"));
}

void AppDelegate::willTerminate() {
    context_.chat().applicationWillTerminate();
    // Ends what loadInitKXSDK started, after chat has been told of the termination.
    context_.devices().stop();
}

}  // namespace kx::app
