/*
 * Runs the full home: a tab bar with four tabs that also acts as delegate of the chat and call
 * services. viewDidLoad registers it and builds the tabs; viewWillAppear then pushes the current
 * user and unread counts into them. Chat events end in a sound, a local notification, an alert or
 * a forced return to the root screen. A call, made or received, opens a call screen, and from then
 * until the callControllerClose notification arrives the home is not a call delegate.
 */
#include "core/ui/home_view_controller.h"

#include "core/app_log.h"
#include "core/app_manager.h"
#include "core/im_error_text.h"
#include "core/localized_strings.h"
#include "core/system_version.h"
#include "core/ui/core_scenes.h"
#include "core/ui/menu_view_controller.h"
#include "core/ui/person_view_controller.h"
#include "core/unread_counts.h"
#include "core/usage_analytics.h"
#include "platform/alert_controller.h"
#include "platform/application.h"
#include "platform/audio_file.h"
#include "platform/audio_session.h"
#include "platform/bundle.h"
#include "platform/device_identity.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

constexpr std::chrono::seconds kCallRingTime{50};

QString tr_(const char* key) {
    return localizedString(QLatin1String(key));
}

// Without a shared application object the state counts as active, so a new message then gives a
// sound rather than a notification, and an incoming video call is not refused on this ground.
platform::ApplicationState appState() {
    platform::Application* app = platform::Application::shared();
    return app ? app->state() : platform::ApplicationState::active;
}

}  // namespace

KXHomeViewController::KXHomeViewController(const KXAppContext& context, platform::Storyboard* board,
                                           ImChatManager& chat, ImCallManager& calls,
                                           QWidget* parent)
    : platform::TabBarController(parent),
      context_(context),
      board_(board),
      chat_(chat),
      calls_(calls) {
    setObjectName(kHomeScene);
    // The new-message sound: a short sound of the app's own.
    messageSound_ = platform::systemSounds::create(platform::Bundle::mainBundle().pathForResource(
        QStringLiteral("beep"), QStringLiteral("wav")));
}

KXHomeViewController::~KXHomeViewController() {
    unregisterNotifications();
    if (messageSound_) platform::systemSounds::dispose(messageSound_);
}

// These are the navigation titles, not the tab labels: tab 0 is titled 澜视 here but labelled 首页 in
// viewDidLoad. An index outside 0 to 3 gives an empty string, and the page view calls to the
// analytics are skipped while the title is empty.
QString KXHomeViewController::titleForTab(int index) {
    static const QString titles[4] = {QStringLiteral("澜视"), QStringLiteral("通讯录"),
                                      QStringLiteral("消息"), QStringLiteral("我")};
    return index >= 0 && index < 4 ? titles[index] : QString();
}

std::unique_ptr<platform::Screen> KXHomeViewController::makeTab(const QString& scene) {
    std::unique_ptr<platform::Screen> screen = board_ ? board_->instantiate(scene) : nullptr;
    if (!screen) {
        // Without a storyboard scene the tab still stands, empty and named.
        screen = std::make_unique<platform::Screen>();
        screen->setObjectName(scene);
    }
    return screen;
}

void KXHomeViewController::viewDidLoad() {
    platform::TabBarController::viewDidLoad();
    connect(this, &platform::TabBarController::selectionChanged, this,
            [this](int index) { setTitle(titleForTab(index)); });
    setTitle(titleForTab(0));
    // The sign-in screen below is not reached by going back.
    navigationItem()->setLeftItems({});
    navigationItem()->setHidesBackButton(true);
    registerNotifications();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        QStringLiteral("callOutWithChatter"),
        [this](const platform::Notification& n) { callOutWithChatter(n.object); }, this);
    center.addObserver(
        QStringLiteral("callControllerClose"),
        [this](const platform::Notification&) { callControllerClose(); }, this);

    std::unique_ptr<platform::Screen> menu = makeTab(kMenuScene);
    // The menu and person tabs need their own classes, since viewWillAppear calls methods of those
    // classes. When the board gives a screen of another class, or makeTab a plain one, the cast
    // yields null and the screen is replaced; the assignment destroys the first one.
    menuController_ = qobject_cast<KXMenuViewController*>(menu.get());
    if (!menuController_) {
        menu = std::make_unique<KXMenuViewController>(context_);
        menuController_ = static_cast<KXMenuViewController*>(menu.get());
    }
    std::unique_ptr<platform::Screen> contacts = makeTab(kContactsScene);
    std::unique_ptr<platform::Screen> messages = makeTab(kMessagesScene);
    std::unique_ptr<platform::Screen> person = makeTab(kPersonScene);
    personController_ = qobject_cast<KXPersonViewController*>(person.get());
    if (!personController_) {
        person = std::make_unique<KXPersonViewController>(context_);
        personController_ = static_cast<KXPersonViewController*>(person.get());
    }
    // Contacts and messages are kept as plain screens, whatever their class. The pointers are
    // taken before release(), which empties the unique_ptr; after that setScreens has to take over
    // the four screens.
    contactsController_ = contacts.get();
    messageController_ = messages.get();
    const QString tabTitles[4] = {QStringLiteral("首页"), QStringLiteral("通讯录"),
                                  QStringLiteral("消息"), QStringLiteral("我")};
    QList<platform::Screen*> tabs = {menu.release(), contacts.release(), messages.release(),
                                     person.release()};
    for (int i = 0; i < tabs.size(); ++i) tabs[i]->tabBarItem()->setTitle(tabTitles[i]);
    setScreens(tabs);
}

void KXHomeViewController::viewWillAppear(bool animated) {
    platform::TabBarController::viewWillAppear(animated);
    KXAppManager& session = context_.session();
    const platform::UserDefaults& defaults = context_.settings();
    // The tab pointers are set in viewDidLoad, so it must have run before this. Reading the
    // session and settings anew each time brings the tabs up to date after a change made while the
    // home was covered.
    menuController_->setGroupNode(session.groupNode());
    menuController_->setMenuUserInfo(session.userInfo());
    menuController_->setTaskBadgeText(unreadCountText(defaults, kTaskUnreadCountKey));
    menuController_->setReportBadgeText(unreadCountText(defaults, kReportUnreadCountKey));
    personController_->setPersonUserInfo(session.userInfo());
    personController_->reloadData();
    // The messages screen is known here only as a plain screen, so its counts go in as named
    // properties. They are set before refreshMessages, so a refresh finds the new values.
    messageController_->setProperty("afficheUnreadCount",
                                    unreadCountText(defaults, kAfficheUnreadCountKey));
    messageController_->setProperty("alarmUnreadCount",
                                    unreadCountText(defaults, kAlarmUnreadCountKey));
    messageController_->setProperty("sysMsgUnreadCount",
                                    unreadCountText(defaults, kSysMsgUnreadCountKey));
    messageController_->tabBarItem()->setBadgeValue(messagesTabMark(defaults));
    refreshMessages();
}

void KXHomeViewController::viewDidAppear(bool animated) {
    platform::TabBarController::viewDidAppear(animated);
    showStoreProblem();
    if (!title().isEmpty()) KXUsageAnalytics::sharedInstance().beginLogPageView(title());
}

void KXHomeViewController::viewDidDisappear(bool animated) {
    platform::TabBarController::viewDidDisappear(animated);
    if (!title().isEmpty()) KXUsageAnalytics::sharedInstance().endLogPageView(title());
}

// viewDidLoad registers the delegate before it sets messageController_, so the pointer can still
// be null here. The method is looked up by its signature first: a plain screen from makeTab lacks
// it, and invoking a missing method makes Qt print a warning.
void KXHomeViewController::refreshMessages() {
    // The messages screen re-reads its counts and conversations when it can.
    if (messageController_ &&
        messageController_->metaObject()->indexOfMethod("refreshDataSource()") >= 0)
        QMetaObject::invokeMethod(messageController_, "refreshDataSource");
}

// Leaving before joining keeps a single entry per service even if this runs twice; otherwise one
// message could be announced twice.
void KXHomeViewController::registerNotifications() {
    unregisterNotifications();
    chat_.addDelegate(this);
    calls_.addDelegate(this);
}

void KXHomeViewController::unregisterNotifications() {
    chat_.removeDelegate(this);
    calls_.removeDelegate(this);
}

bool KXHomeViewController::canRecord() {
    bool granted = true;
    // Versions compare as numbers: a system from version 7 on offers the request.
    const QString version = platform::deviceIdentity(platform::IdentityField::systemVersion);
    // Compared as text, 10.0 would sort before 7.0 and skip the request; as numbers it is the
    // later one. On a system older than 7.0 granted stays true and no question is asked.
    if (compareSystemVersions(version, QStringLiteral("7.0")) >= 0) {
        platform::AudioSession& session = platform::AudioSession::shared();
        // The request decides at once; its answer arrives later and is not needed here.
        session.requestRecordPermission(nullptr);
        // Only the status at this very moment counts. Any value but granted shows the alert and
        // returns false, so the caller drops the call, and a yes given a moment later helps only
        // the next one.
        granted = session.recordPermission() == platform::AudioSession::RecordPermission::granted;
    }
    if (!granted)
        platform::showAlert(tr_("setting.microphoneNoAuthority"),
                            tr_("setting.microphoneAuthority"), tr_("ok"), {}, nullptr, this);
    return granted;
}

bool KXHomeViewController::needShowNotification(const ImMessage& message) const {
    return KXNewMessageAlerts::needShowNotification(message, chat_.ignoredGroupIds());
}

// Messages the filter rejects, given the ignored groups, make neither sound nor notification. Of
// the application states only background leads to a notification; any other one plays the sound.
void KXHomeViewController::didReceiveMessage(const std::shared_ptr<ImMessage>& message) {
    if (!message || !needShowNotification(*message)) return;
    if (appState() == platform::ApplicationState::background)
        showNotificationWithMessage(*message);
    else
        playSoundAndVibration();
}

void KXHomeViewController::playSoundAndVibration() {
    if (!alerts_.takeSoundTurn()) return;
    platform::systemSounds::play(messageSound_);
    platform::systemSounds::vibrate();
}

// Gathers the names and leaves the making of the notification to alerts_. The group or room name
// stays empty for other kinds of chat, and also when no group matches or the room is not among the
// stored ones.
void KXHomeViewController::showNotificationWithMessage(const ImMessage& message) {
    KXNotificationFacts facts;
    facts.displayStyle = chat_.pushOptions().displayStyle;
    facts.senderNickName = context_.session().getUserInfoByIMUser(message.from)->nickName;
    if (message.messageType == ImMessageType::groupChat) {
        for (const std::shared_ptr<ImGroup>& group : chat_.groupList())
            if (group && group->groupId == message.conversationChatter) {
                facts.groupOrRoomName = group->groupSubject;
                break;
            }
    } else if (message.messageType == ImMessageType::chatRoom) {
        const QString user = chat_.loginInfo().value(QStringLiteral("username")).toString();
        const QVariantMap rooms =
            context_.settings().object(QStringLiteral("OnceJoinedChatrooms_") + user).toMap();
        facts.groupOrRoomName = rooms.value(message.conversationChatter).toString();
    }
    const platform::LocalNotification n = alerts_.notification(message, facts);
    if (platform::Application* app = platform::Application::shared())
        app->scheduleLocalNotification(n);
}

void KXHomeViewController::didUpdateConversationList(
    const std::vector<std::shared_ptr<ImConversation>>&) {
    refreshMessages();
}

// QT_TRANSLATE_NOOP only marks the key for the translation tools; the text is looked up in
// forcedLogout when the alert opens. The tag tells alertClicked which event it was.
void KXHomeViewController::loggedInElsewhere() {
    forcedLogout(QStringLiteral(QT_TRANSLATE_NOOP("localizedString", "loginAtOtherDevice")), 100);
}

void KXHomeViewController::removedFromServer() {
    forcedLogout(QStringLiteral(QT_TRANSLATE_NOOP("localizedString", "loginUserRemoveFromServer")),
                 101);
}

// The text handed in is not used. Taking it from the service instead means it is no longer waiting
// there, so viewDidAppear does not show it again.
void KXHomeViewController::chatStoreProblem(const QString& /*text*/) {
    showStoreProblem();
}

// The chat service keeps what it told until a screen shows it: the sign-in opens the store (and
// tells what became of a damaged one) before the home is made, so the home also asks when it
// appears. Taken once, shown once.
void KXHomeViewController::showStoreProblem() {
    const QString text = chat_.takeUnshownStoreProblem();
    if (text.isEmpty()) return;
    platform::showAlert(tr_("prompt"), text, tr_("ok"), {}, {}, this);
    emit chatStoreProblemShown(text);
}

// The sign-off answers later, and the alert later still, so both callbacks hold a QPointer and do
// nothing once the home is gone. The result of the sign-off is not looked at: the alert appears on
// an error as well.
void KXHomeViewController::forcedLogout(const QString& messageKey, int tag) {
    QPointer<KXHomeViewController> self(this);
    chat_.asyncLogoff(false,
                      [self, messageKey, tag](const ImLoginInfo&, const std::optional<ImError>&) {
                          if (!self) return;
                          platform::showAlert(
                              tr_("prompt"), localizedString(messageKey), tr_("ok"), {},
                              [self, tag](int) {
                                  if (self) self->alertClicked(tag);
                              },
                              self);
                          emit self->forcedLogoutAlertShown(tag);
                      });
}

void KXHomeViewController::alertClicked(int tag) {
    if (tag != 100 && tag != 101) return;
    if (tag == 101)
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("loginStateChange"),
                                                           false);
    // Either way the chat session is gone: back to the sign-in screen at the root.
    if (platform::NavigationController* nav = navigationController()) nav->popToRoot(true);
}

void KXHomeViewController::callOutWithChatter(const QVariant& object) {
    if (object.userType() != QMetaType::QVariantMap) return;
    if (!canRecord()) return;
    const QVariantMap info = object.toMap();
    const QString chatter = info.value(QStringLiteral("chatter")).toString();
    const QVariant typeValue = info.value(QStringLiteral("type"));
    bool isNumber = false;
    const int type = typeValue.toInt(&isNumber);
    // QVariant turns the text "1" into a number too, so the type of the value is checked besides:
    // an int passes, a string of digits does not, and a missing entry already fails toInt.
    if (!isNumber || typeValue.userType() == QMetaType::QString) return;
    QPointer<KXHomeViewController> self(this);
    ImCallCompletion done = [self](const std::shared_ptr<ImCallSession>& session,
                                   const std::optional<ImError>& error) {
        if (!self) return;
        if (error) {
            platform::showAlert(tr_("error"), imErrorText(*error), tr_("ok"), {}, nullptr, self);
            return;
        }
        if (!session) return;
        // Given up before the call screen opens, so that status changes of this call do not come
        // here as well; callControllerClose takes the role up again.
        self->calls_.removeDelegate(self);
        self->presentCallScreen(session, false);
    };
    if (type == int(ImCallType::video)) {
        if (!canVideo()) return;
        calls_.makeVideoCall(chatter, kCallRingTime, std::move(done));
    } else if (type == int(ImCallType::voice)) {
        calls_.makeVoiceCall(chatter, kCallRingTime, std::move(done));
    }
}

void KXHomeViewController::callControllerClose() {
    calls_.removeDelegate(this);
    calls_.addDelegate(this);
}

// The session must not be null, as its id is read at the end; both callers check that. The
// properties are set before present, so the call screen has them when it comes up.
void KXHomeViewController::presentCallScreen(const std::shared_ptr<ImCallSession>& session,
                                             bool incoming) {
    std::unique_ptr<platform::Screen> screen = board_ ? board_->instantiate(kCallScene) : nullptr;
    if (!screen) {
        screen = std::make_unique<platform::Screen>();
        screen->setObjectName(kCallScene);
    }
    screen->setProperty("callSession", QVariant::fromValue(session));
    screen->setProperty("isIncoming", incoming);
    // Over the full screen: the screens under the call stay where they are.
    screen->setModalPresentation(platform::Screen::Presentation::OverFullScreen);
    present(screen.release(), false);
    emit callScreenPresented(session->sessionId, incoming);
}

void KXHomeViewController::statusChanged(const std::shared_ptr<ImCallSession>& session,
                                         ImCallEndReason, const std::optional<ImError>&) {
    if (!session || session->status != ImCallSessionStatus::incomingReady) return;
    // While the image picker shows, an incoming call is refused.
    const bool pickerShows = context_.settings().boolean(QStringLiteral("isShowPicker"));
    bool show = false;
    // The order matters: with the picker open canRecord is not called, so neither its permission
    // request nor its alert appears. A voice call needs only the microphone; a video call also
    // needs the active application state and canVideo, so one that comes in while the program is
    // in the background is ended as a hang-up.
    if (!pickerShows && canRecord()) {
        if (session->type != ImCallType::video)
            show = true;
        else
            show = appState() == platform::ApplicationState::active && canVideo();
    }
    if (!show) {
        calls_.endCall(session->sessionId, ImCallEndReason::hangup);
        return;
    }
    calls_.removeDelegate(this);
    presentCallScreen(session, true);
    // A chat screen under the call pauses its read acknowledgements.
    platform::NavigationController* nav = navigationController();
    platform::Screen* top = nav ? nav->topScreen() : nullptr;
    if (top && top->objectName() == kChatScene &&
        top->metaObject()->indexOfMethod("setIsViewDidAppear(bool)") >= 0)
        QMetaObject::invokeMethod(top, "setIsViewDidAppear", Q_ARG(bool, false));
}

}  // namespace kx::app
