#pragma once
// The application object: the life-cycle states and the calls that move between them, addresses
// opened into and out of the app, local notifications (recorded, since the desktop shows none),
// the icon badge and the idle timer. The shell (or a test) drives the life cycle; the app's
// delegate answers it, and each change is also posted on the default notification centre under
// the names below.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace platform {

enum class ApplicationState { notRunning, inactive, active, background };

struct LocalNotification {
    QDateTime fireDate;  // invalid: at once
    QString alertBody;
    QString alertAction;
    QString soundName;
    QVariantMap userInfo;
    int applicationIconBadgeNumber = 0;
};

// The app's answers to the life cycle; every call comes on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(const QVariantMap& /*options*/) { return true; }
    virtual void willResignActive() {}
    virtual void didEnterBackground() {}
    virtual void willEnterForeground() {}
    virtual void didBecomeActive() {}
    virtual void willTerminate() {}
    // An address handed to the app from outside; true when the app took it.
    virtual bool openURL(const QUrl& /*url*/, const QString& /*sourceApplication*/) {
        return false;
    }
    virtual void didReceiveLocalNotification(const LocalNotification& /*notification*/) {}
};

// Names posted on the default notification centre (no object) after the delegate's call.
inline const QString applicationDidFinishLaunchingNotification =
    QStringLiteral("ApplicationDidFinishLaunching");
inline const QString applicationWillResignActiveNotification =
    QStringLiteral("ApplicationWillResignActive");
inline const QString applicationDidEnterBackgroundNotification =
    QStringLiteral("ApplicationDidEnterBackground");
inline const QString applicationWillEnterForegroundNotification =
    QStringLiteral("ApplicationWillEnterForeground");
inline const QString applicationDidBecomeActiveNotification =
    QStringLiteral("ApplicationDidBecomeActive");
inline const QString applicationWillTerminateNotification =
    QStringLiteral("ApplicationWillTerminate");

class Application : public QObject {
    Q_OBJECT
public:
    // At most one exists at a time; it is then `shared()`.
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    static Application* shared();

    // Not owned; must outlive its use here.
    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    ApplicationDelegate* delegate() const { return delegate_; }

    ApplicationState state() const { return state_; }

    // The life cycle. Launching goes from not running through inactive to active; the others
    // do nothing when the app is not in the state they leave (a short interruption is
    // resignActive then becomeActive; going away is resignActive, enterBackground; coming back is
    // enterForeground, becomeActive).
    bool finishLaunching(const QVariantMap& options = QVariantMap());
    void resignActive();
    void enterBackground();
    void enterForeground();
    void becomeActive();
    void terminate();

    // Follows the window system's state from now on: active, inactive, hidden/suspended map to
    // active, inactive and background.
    void followWindowSystemState();

    // An address handed to the app (delegate's openURL); true when the app took it.
    bool handleOpenURL(const QUrl& url, const QString& sourceApplication = QString());
    // The app opens an address outside itself ("tel://..."): recorded, since the desktop places
    // no calls; true for a valid address.
    bool openURL(const QUrl& url);
    QList<QUrl> openedURLs() const { return openedUrls_; }

    // Local notifications: presented ones are recorded (the latest `kMostPresentedNotifications`,
    // as the phone's list keeps the latest: a chat peer can send without end) and, in the
    // foreground, handed to the delegate as the phone does. A scheduled one is presented at its
    // fire date (by the clock `platform::now()`), at once when the date is unset or past; until
    // then it is pending.
    static constexpr int kMostPresentedNotifications = 64;
    void presentLocalNotificationNow(const LocalNotification& notification);
    void scheduleLocalNotification(const LocalNotification& notification);
    void cancelAllLocalNotifications();
    QList<LocalNotification> presentedLocalNotifications() const { return presented_; }
    QList<LocalNotification> scheduledLocalNotifications() const;

    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int number) { badge_ = number; }

    // The screen does not lock by itself while disabled.
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }

signals:
    void stateChanged(platform::ApplicationState state);
    void localNotificationPresented(const platform::LocalNotification& notification);
    void urlOpened(const QUrl& url);

private:
    void moveTo(ApplicationState state);

    ApplicationDelegate* delegate_ = nullptr;
    ApplicationState state_ = ApplicationState::notRunning;
    QList<QUrl> openedUrls_;
    struct Pending {
        LocalNotification notification;
        QTimer* timer;  // a child of the application
    };
    QList<Pending> scheduled_;
    QList<LocalNotification> presented_;
    int badge_ = 0;
    bool idleTimerDisabled_ = false;
};

}  // namespace platform
