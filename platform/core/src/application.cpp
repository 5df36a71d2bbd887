/*
 * Drives the app's life as a state machine, from not running through inactive to active or
 * background and back, telling the delegate and then the notification center at each step. Nothing
 * moves until finishLaunching has run, and a call that does not fit the present state does
 * nothing. The window system's state can be wired to the same transitions. It also passes on URLs
 * and presents local notifications, at once or by a timer each, the delegate hearing of them only
 * while the app is active.
 */
#include "platform/application.h"

#include <QGuiApplication>

#include "platform/date_formatter.h"
#include "platform/log.h"
#include "platform/notification_center.h"

namespace platform {
namespace {
Application* current = nullptr;

void postNamed(const QString& name) {
    NotificationCenter::defaultCenter().post(name);
}
}  // namespace

Application::Application(QObject* parent) : QObject(parent) {
    if (current) qCWarning(kxPlatformLog) << "a second application object replaces the first";
    current = this;
}

Application::~Application() {
    // A newer object may have taken the place; destroying the older one must not clear it.
    if (current == this) current = nullptr;
}

Application* Application::shared() {
    return current;
}

void Application::moveTo(ApplicationState state) {
    state_ = state;
    emit stateChanged(state);
}

bool Application::finishLaunching(const QVariantMap& options) {
    if (state_ != ApplicationState::notRunning) return false;
    moveTo(ApplicationState::inactive);
    const bool launched = delegate_ ? delegate_->didFinishLaunching(options) : true;
    postNamed(applicationDidFinishLaunchingNotification);
    // Activation follows even when the delegate returned false; the caller learns of that from the
    // result alone.
    becomeActive();
    return launched;
}

// The delegate and observers still see the active state here; enterBackground, by contrast,
// changes the state before telling them.
void Application::resignActive() {
    if (state_ != ApplicationState::active) return;
    if (delegate_) delegate_->willResignActive();
    postNamed(applicationWillResignActiveNotification);
    moveTo(ApplicationState::inactive);
}

void Application::enterBackground() {
    if (state_ == ApplicationState::active) resignActive();
    if (state_ != ApplicationState::inactive) return;
    moveTo(ApplicationState::background);
    if (delegate_) delegate_->didEnterBackground();
    postNamed(applicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ != ApplicationState::background) return;
    if (delegate_) delegate_->willEnterForeground();
    postNamed(applicationWillEnterForegroundNotification);
    moveTo(ApplicationState::inactive);
}

void Application::becomeActive() {
    // From the background this passes through inactive, so willEnterForeground comes before
    // didBecomeActive; before launch the next check ends the call.
    if (state_ == ApplicationState::background) enterForeground();
    if (state_ != ApplicationState::inactive) return;
    moveTo(ApplicationState::active);
    if (delegate_) delegate_->didBecomeActive();
    postNamed(applicationDidBecomeActiveNotification);
}

void Application::terminate() {
    if (state_ == ApplicationState::notRunning) return;
    if (delegate_) delegate_->willTerminate();
    postNamed(applicationWillTerminateNotification);
    moveTo(ApplicationState::notRunning);
}

void Application::followWindowSystemState() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui) return;
    connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        switch (s) {
            case Qt::ApplicationActive:
                becomeActive();
                break;
            case Qt::ApplicationInactive:
                resignActive();
                break;
            case Qt::ApplicationHidden:
            case Qt::ApplicationSuspended:
                enterBackground();
                break;
        }
    });
}

bool Application::handleOpenURL(const QUrl& url, const QString& sourceApplication) {
    return delegate_ && delegate_->openURL(url, sourceApplication);
}

// Opens nothing itself: the URL is recorded and announced, and true means only that it was valid
// and had a scheme.
bool Application::openURL(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    openedUrls_.append(url);
    emit urlOpened(url);
    return true;
}

void Application::presentLocalNotificationNow(const LocalNotification& notification) {
    presented_.append(notification);
    while (presented_.size() > kMostPresentedNotifications) presented_.removeFirst();
    emit localNotificationPresented(notification);
    if (state_ == ApplicationState::active && delegate_)
        delegate_->didReceiveLocalNotification(notification);
}

void Application::scheduleLocalNotification(const LocalNotification& notification) {
    // A fire date 5 s ahead gives 5000 and a timer; one 2 s past gives -2000 and, like none at
    // all, is presented at once.
    const qint64 delay =
        notification.fireDate.isValid() ? now().msecsTo(notification.fireDate) : qint64(0);
    if (delay <= 0) {
        presentLocalNotificationNow(notification);
        return;
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        for (int i = 0; i < scheduled_.size(); ++i) {
            if (scheduled_[i].timer != timer) continue;
            // Taken from the list before it is presented, so a delegate that cancels everything
            // from there cannot delete the timer whose signal is still running; deleteLater waits
            // for the same reason.
            const LocalNotification due = scheduled_.takeAt(i).notification;
            timer->deleteLater();
            presentLocalNotificationNow(due);
            return;
        }
    });
    timer->start(std::chrono::milliseconds(delay));
    scheduled_.append({notification, timer});
}

void Application::cancelAllLocalNotifications() {
    for (const Pending& pending : scheduled_) delete pending.timer;
    scheduled_.clear();
}

QList<LocalNotification> Application::scheduledLocalNotifications() const {
    QList<LocalNotification> pending;
    for (const Pending& p : scheduled_) pending.append(p.notification);
    return pending;
}

}  // namespace platform
