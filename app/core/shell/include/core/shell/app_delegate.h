#pragma once
// The application's delegate: the launch sequence (device side, analytics,
// share kit, crash reporter, the last-fetch marks, the instant-messaging service, the call
// bitrate, the storyboard "Main") and the answers to the life-cycle events: the live views learn
// through the event bus when the app leaves ("KWillEnterForegroundNotification") and comes back
// ("KDidBecomeActiveNotification"); the chat service is told of each event. At termination the
// device gateway is stopped.
#include <QPointer>
#include <chrono>
#include <memory>

#include "core/app_context.h"
#include "platform/application.h"
#include "platform/storyboard.h"

namespace platform {
class PhoneWindow;
class UserDefaults;
}  // namespace platform

namespace kx::app {

// How long the launch screen shows before the sign-in screen takes the window.
struct KXLaunchTiming {
    std::chrono::milliseconds launchScreen{1500};
};
KXLaunchTiming& launchTiming();

// The instant-messaging app key ("org#app", 15 characters) and the call bitrate stored at launch.
inline constexpr const char* kImAppKey = "kxinspect#store";
inline constexpr const char* kCallBitrate = "200";

class AppDelegate : public platform::ApplicationDelegate {
public:
    // `window`: where the storyboard's screens show (none: nothing is shown). The services of
    // `context` outlive the delegate.
    explicit AppDelegate(const KXAppContext& context, platform::PhoneWindow* window = nullptr);
    ~AppDelegate() override;

    bool didFinishLaunching(const QVariantMap& options) override;
    void willResignActive() override {}
    void didEnterBackground() override;
    void willEnterForeground() override;
    void didBecomeActive() override;
    void willTerminate() override;

    // The launch steps, each on its own.
    void loadInitKXSDK();
    void loadAnalytics();
    void loadShare();
    void loadCrashReporter();
    void loadLastTimeData();

    const KXAppContext& context() const { return context_; }
    platform::PhoneWindow* window() const { return window_; }
    platform::Storyboard* mainStoryboard() const { return mainStoryboard_.get(); }
    // Replaces the launch screen with the navigation stack whose root is the sign-in screen
    // (done by itself after `launchTiming().launchScreen`).
    void showSignIn();

private:
    KXAppContext context_;
    QPointer<platform::PhoneWindow> window_;
    std::unique_ptr<platform::Storyboard> mainStoryboard_;
    bool signInShown_ = false;
};

// The storyboard "Main": every folder's scenes and segues, with placeholders for the scenes a
// segue names whose screens are not built yet; every screen made works with `context`.
std::unique_ptr<platform::Storyboard> makeMainStoryboard(const KXAppContext& context);

// The call screen's stored bitrate ("VeskoraLocalCallBitrate").
void saveCallBitrate(platform::UserDefaults& defaults, const QString& bitrate);

}  // namespace kx::app
