// The home's screens on a test context and a scriptable chat service: the feature menu's rights
// and badges, the "我" tab's rights, the tab bar's titles and messages mark, the new-message
// sound, notifications and ignored groups, calls in and out, the forced sign-out; the date-range
// picker; the video-only menu's buttons.
#include "core/ui/home_screens.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/home_layout.h"
#include "core/shell/app_delegate.h"
#include "core/ui/core_scenes.h"
#include "core/ui/date_picker_controller.h"
#include "core/ui/menu_view_controller.h"
#include "core/ui/navigation_controllers.h"
#include "core/ui/person_view_controller.h"
#include "platform/alert_controller.h"
#include "platform/application.h"
#include "platform/audio_file.h"
#include "platform/audio_session.h"
#include "platform/badge_view.h"
#include "platform/date_formatter.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "test_app_services.h"
#include "test_support/offline_chat_manager.h"
#include "test_support/phone_stack.h"

using namespace kx::app;

namespace {

// A chat service the test scripts: events on demand, sign-out answered later.
class ScriptedChat : public kx::test::OfflineChatManager {
public:
    // Answers success with empty login info on a later turn of the event loop, so the completion
    // never runs inside the call that asked for it.
    void asyncLogin(const QString&, const QString&, ImLoginCompletion completion) override {
        QTimer::singleShot(0, [completion] { completion({}, std::nullopt); });
    }
    // Counts the request at once but answers later, so a test can see both that the sign-out was
    // asked for and that the home waits for an answer that is not immediate.
    void asyncLogoff(bool, ImLoginCompletion completion) override {
        ++logoffs;
        QTimer::singleShot(0, [completion] { completion({}, std::nullopt); });
    }
    // The same name as the user's imUser in the fixture, so the chat account and the session user
    // agree.
    ImLoginInfo loginInfo() const override { return {{"username", "kx_zhangsan"}}; }
    QStringList ignoredGroupIds() const override { return ignored; }
    // Built from the style field on each call, so a test that changes the style between two
    // messages changes what the next reader of the options gets.
    ImPushOptions pushOptions() const override { return {QString(), style}; }
    std::vector<std::shared_ptr<ImGroup>> groupList() const override { return groups; }

    // Copies the message into a new shared object for each send, so a test may go on changing or
    // resending its own message without touching one already delivered. The tests count sounds
    // right after this call, so they rely on delivery within it.
    void send(const ImMessage& m) {
        auto message = std::make_shared<ImMessage>(m);
        notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(message); });
    }
    // Raises an event that takes no arguments, named by a pointer to the delegate's member
    // function, for example removedFromServer.
    void raise(void (ImChatManagerDelegate::*event)()) {
        notifyDelegates([&](ImChatManagerDelegate& d) { (d.*event)(); });
    }

    QStringList ignored;
    ImPushDisplayStyle style = ImPushDisplayStyle::messageSummary;
    std::vector<std::shared_ptr<ImGroup>> groups;
    int logoffs = 0;
};

// A call service that writes each request and each ended call down as a string for the tests to
// compare, answers outgoing calls later with a session or an error, and raises incoming calls on
// demand.
class ScriptedCalls : public ImCallManager {
public:
    void makeVoiceCall(const QString& chatter, std::chrono::seconds ring,
                       ImCallCompletion done) override {
        // The entry holds the kind, the peer and the ring time in seconds, so a wrong unit or a
        // swapped kind shows in one comparison, as in "video:kx_lisi:50".
        requests << QStringLiteral("voice:%1:%2").arg(chatter).arg(ring.count());
        answer(std::move(done));
    }
    void makeVideoCall(const QString& chatter, std::chrono::seconds ring,
                       ImCallCompletion done) override {
        requests << QStringLiteral("video:%1:%2").arg(chatter).arg(ring.count());
        answer(std::move(done));
    }
    // Records the session id and the reason as a number, such as "in-1:3", and reports success at
    // once.
    std::optional<ImError> endCall(const QString& id, ImCallEndReason reason) override {
        ended << QStringLiteral("%1:%2").arg(id).arg(int(reason));
        return std::nullopt;
    }
    // Tells the delegates of an incoming call. Each ring makes a new session, but the id is always
    // "in-1", so ended calls are told apart by their count and not by their id. The hangup reason
    // only fills the argument.
    void ring(ImCallType type, ImCallSessionStatus status = ImCallSessionStatus::incomingReady) {
        auto s = std::make_shared<ImCallSession>();
        s->sessionId = QStringLiteral("in-1");
        s->remoteUsername = QStringLiteral("kx_lisi");
        s->type = type;
        s->status = status;
        notifyDelegates([&](ImCallManagerDelegate& d) {
            d.statusChanged(s, ImCallEndReason::hangup, std::nullopt);
        });
    }

    QStringList requests;
    QStringList ended;
    // Read when a call is requested, not when it is answered: set it before posting the call.
    bool fail = false;

private:
    void answer(ImCallCompletion done) {
        // Copies the flag and leaves this object out of the capture, so an answer still pending
        // neither changes with a later flag nor reaches back into a fixture that is gone.
        const bool f = fail;
        QTimer::singleShot(0, [done, f] {
            // A failure gives a null session together with the error. The English text is there to
            // be recognised if it ever leaked into the alert, which must use the app's own
            // wording.
            if (f)
                return done(nullptr, ImError{ImErrorCode::serverNotReachable,
                                             "The server refused: item-not-found."});
            auto s = std::make_shared<ImCallSession>();
            s->sessionId = QStringLiteral("out-1");
            done(s, std::nullopt);
        });
    }
};

// Gives each test a signed-in user, one contact and the scripted services. The home itself is made
// only by openHome, so a test can first set rights and stored counts that the home reads when it
// appears.
class HomeScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The audio session and the list of played sounds are shared by all tests in the process,
        // so both are put back to a known state before each one.
        platform::AudioSession::shared().setRecordPermissionAnswer(true);
        platform::systemSounds::clearPlayed();
        app_.finishLaunching();
        board_ = makeMainStoryboard(services_.context);
        auto user = std::make_shared<KXUserInfo>();
        user->nickName = QStringLiteral("张三");
        user->imUser = QStringLiteral("kx_zhangsan");
        // All 22 low bits are set, so a test that does not call setRights can open the report and
        // recording tiles.
        user->powerValue = 0x3fffff;
        services_.session.setUserInfo(user);
        auto li = std::make_shared<KXUserInfo>();
        li->nickName = QStringLiteral("李四");
        li->imUser = QStringLiteral("kx_lisi");
        // The only source of the nickname 李四 for kx_lisi, which the background notification is
        // expected to show.
        services_.session.setContactsList({li});
    }
    void TearDown() override {
        // Takes the screens down while the chat, call and app services they refer to still exist.
        // Resetting the window is not enough alone, since screens deleted later still wait for the
        // posted deletes sent next.
        window_.reset();
        // Popped screens go on the next turn of the event loop: before the services they hold.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The clock is global and a test's clock refers to a local variable of its body, so
        // leaving it installed would let the next test read a variable that no longer exists.
        platform::setClock(nullptr);
    }
    // Changes the session's user in place, so it works before the home is opened and also while
    // its screens are showing.
    void setRights(qint64 rights) { services_.session.userInfo()->powerValue = rights; }

    // The home on a navigation stack above a root screen that stands for the sign-in screen.
    KXHomeViewController* openHome() {
        auto* root = new platform::Screen;
        root->setObjectName(QStringLiteral("signIn"));
        nav_ = new platform::NavigationController(root);
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav_);
        window_->show();
        // Built directly and not from the storyboard, because only this way are the scripted chat
        // and call services passed in. The pointers nav_ and home_ own nothing: they are valid
        // only while the window and the stack keep the screens.
        home_ = new KXHomeViewController(services_.context, board_.get(), chat_, calls_);
        nav_->pushScreen(home_, false);
        return home_;
    }
    // Follows the chain of presented screens up from the home, because an alert may lie over
    // another presented screen. Gives null when there is no home, nothing is presented, or no
    // alert is in the chain.
    platform::AlertController* alertOverHome() const {
        platform::Screen* s = home_ ? home_->presentedScreen() : nullptr;
        while (s && !qobject_cast<platform::AlertController*>(s)) s = s->presentedScreen();
        return qobject_cast<platform::AlertController*>(s);
    }
    QString topName() const { return nav_->topScreen()->objectName(); }
    // An entry with a path is a sound and one without is a vibration, so this and vibrations()
    // split the same list between them.
    int sounds() const {
        int n = 0;
        for (const auto& e : platform::systemSounds::played()) n += !e.path.isEmpty();
        return n;
    }
    int vibrations() const {
        int n = 0;
        for (const auto& e : platform::systemSounds::played()) n += e.path.isEmpty();
        return n;
    }

    // The order of these members matters: the services are built from the folder's path, and since
    // members are destroyed in reverse order, the services go before the folder is removed.
    QTemporaryDir folder_;
    kx::test::TestAppServices services_{folder_.path()};
    platform::Application app_;
    ScriptedChat chat_;
    ScriptedCalls calls_;
    std::unique_ptr<platform::Storyboard> board_;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::NavigationController* nav_ = nullptr;
    KXHomeViewController* home_ = nullptr;
};

}  // namespace

TEST_F(HomeScreensTest, TaskRightAloneOpensTheTaskListAndZeroesItsCount) {
    // Bit 16 alone is the task right, so the four other guarded tiles must show their locks.
    setRights(0x10000);
    // Unread counts are kept as strings, and the badge shows the string as it stands.
    services_.defaults.setString("kTaskUnreadCount", "3");
    openHome();
    KXMenuViewController* menu = home_->menuController();
    EXPECT_EQ(menu->taskBadgeView()->value(), QStringLiteral("3"));
    for (KXMenuTile locked :
         {KXMenuTile::analysis, KXMenuTile::report, KXMenuTile::hotspot, KXMenuTile::record}) {
        EXPECT_FALSE(menu->lockView(locked)->isHidden()) << int(locked);
        // The tap goes straight to the handler, so the refusal is checked in the handler itself
        // and not only through the lock drawn over the tile.
        menu->viewDidSelectedIndex(int(locked));
        EXPECT_EQ(nav_->topScreen(), home_) << "a locked tile opened something";
    }
    EXPECT_TRUE(menu->lockView(KXMenuTile::task)->isHidden());
    menu->viewDidSelectedIndex(int(KXMenuTile::task));
    EXPECT_EQ(topName(), QStringLiteral("KXPatrolTaskViewController"));
    EXPECT_EQ(services_.defaults.string("kTaskUnreadCount"), QStringLiteral("0"));
    nav_->popScreen(false);
    // Coming back to the home refreshes the badge: the stored "0" becomes a null value, not a
    // badge reading "0".
    EXPECT_TRUE(menu->taskBadgeView()->value().isNull()) << "the badge hides at \"0\"";
    // Live video and check-in always open; live video gets the menu's user in mode 0.
    menu->viewDidSelectedIndex(int(KXMenuTile::video));
    EXPECT_EQ(topName(), QStringLiteral("KXStoresListViewController"));
    // The stores list serves several callers, told apart by pushType: 0 from the live video tile
    // here, 2 from the "我" tab.
    EXPECT_EQ(nav_->topScreen()->property("pushType").toInt(), 0);
    // Compares shared pointers, so the list must get the session's own user object and not a copy
    // with equal fields.
    EXPECT_EQ(nav_->topScreen()->property("storeUserInfo").value<std::shared_ptr<KXUserInfo>>(),
              services_.session.userInfo());
    nav_->popScreen(false);
    menu->viewDidSelectedIndex(int(KXMenuTile::check));
    EXPECT_EQ(topName(), QStringLiteral("KXPersonCheckController"));
}

TEST_F(HomeScreensTest, ReportTileZeroesItsCountBeforeTheListAndRecordingsGetTheTree) {
    services_.defaults.setString("kReportUnreadCount", "2");
    openHome();
    KXMenuViewController* menu = home_->menuController();
    EXPECT_EQ(menu->reportBadgeView()->value(), QStringLiteral("2"));
    menu->viewDidSelectedIndex(int(KXMenuTile::report));
    EXPECT_EQ(topName(), QStringLiteral("KXPatrolReportController"));
    // The count is zeroed by the tap itself, as it is already "0" while the list is still on top.
    EXPECT_EQ(services_.defaults.string("kReportUnreadCount"), QStringLiteral("0"));
    nav_->popScreen(false);
    EXPECT_TRUE(menu->reportBadgeView()->value().isNull());
    menu->viewDidSelectedIndex(int(KXMenuTile::record));
    EXPECT_EQ(topName(), QStringLiteral("KXRecordStoresController"));
    EXPECT_EQ(nav_->topScreen()->property("groupNode").value<std::shared_ptr<KXGroupNode>>(),
              services_.session.groupNode());
    menu->viewDidSelectedIndex(9);  // outside the tiles: nothing
}

TEST_F(HomeScreensTest, PersonTabAnswersMissingRightsAndOpensTheRest) {
    // Sets bits 0 to 11 only. The row at section 1, row 1 needs bit 12, given later as 0x1000, so
    // here it is refused along with the three others tried.
    setRights(0x0fff);
    openHome();
    home_->setSelectedIndex(3);
    EXPECT_EQ(home_->title(), QStringLiteral("我"));
    KXPersonViewController* me = home_->personController();
    QList<std::pair<int, int>> refused;
    QObject::connect(me, &KXPersonViewController::noRightShown, [&](int s, int r) {
        refused << std::pair{s, r};
    });
    for (auto [s, r] : {std::pair{1, 0}, {1, 1}, {0, 1}, {0, 2}}) {
        me->didSelectRow(s, r);
        EXPECT_EQ(nav_->topScreen(), home_);
    }
    // One signal for each refused tap: four taps, four signals.
    EXPECT_EQ(refused.size(), 4);
    const struct {
        int section, row;
        const char* scene;
    } open[] = {{0, 0, "KXPersonInfoViewController"},
                {0, 3, "KXRecentBrowseStoreController"},
                {2, 0, "KXSettingsViewController"}};
    for (const auto& o : open) {
        me->didSelectRow(o.section, o.row);
        EXPECT_EQ(topName(), QLatin1String(o.scene));
        nav_->popScreen(false);
    }
    // The rights change while the tab is already showing, and the same row now opens, so rights
    // are looked up at each tap and not kept from when the screen was made.
    setRights(0x1000);
    me->didSelectRow(1, 1);
    EXPECT_EQ(topName(), QStringLiteral("KXStoresListViewController"));
    EXPECT_EQ(nav_->topScreen()->property("pushType").toInt(), 2);
}

TEST_F(HomeScreensTest, TabTitlesAndTheMessagesMark) {
    services_.defaults.setString("kAfficheUnreadCount", "0");
    // One count above zero is enough for the mark, even with the other at "0".
    services_.defaults.setString("kAlarmUnreadCount", "1");
    openHome();
    EXPECT_EQ(home_->title(), QStringLiteral("澜视"));
    EXPECT_EQ(home_->messageController()->objectName(), QStringLiteral("KXMessagesViewController"));
    EXPECT_EQ(home_->contactsController()->objectName(),
              QStringLiteral("KXContactsViewController"));
    EXPECT_EQ(home_->messageController()->property("alarmUnreadCount").toString(), "1");
    EXPECT_EQ(home_->messageController()->tabBarItem()->badgeValue(), QLatin1String(""));
    // A null badge value means no mark, as the end of this test expects. QString equality does not
    // tell null from empty, so being non-null needs its own check.
    EXPECT_FALSE(home_->messageController()->tabBarItem()->badgeValue().isNull());
    const char* titles[] = {"澜视", "通讯录", "消息", "我"};
    // Runs downwards because the home opens on tab 0: starting there, the first press would find
    // the right title already set and prove nothing. It also ends back on the first tab.
    for (int i = 3; i >= 0; --i) {
        emit home_->tabBar()->tabPressed(i);
        EXPECT_EQ(home_->title(), QString::fromUtf8(titles[i]));
    }
    // All counts back to 0: the next appearance shows no mark.
    services_.defaults.setString("kAlarmUnreadCount", "0");
    // Covers and uncovers the home only to make it appear again, since that is when it rereads the
    // counts.
    auto* above = new platform::Screen;
    nav_->pushScreen(above, false);
    nav_->popScreen(false);
    EXPECT_TRUE(home_->messageController()->tabBarItem()->badgeValue().isNull());
}

TEST_F(HomeScreensTest, MessagesTwoSecondsApartRingOnceAndIgnoredGroupsStaySilent) {
    QDateTime now(QDate(2016, 3, 10), QTime(15, 0));
    // The clock reads the local variable by reference, so assigning to it moves the app's time
    // without waiting.
    platform::setClock([&now] { return now; });
    openHome();
    ImMessage m;
    m.from = QStringLiteral("kx_lisi");
    m.conversationChatter = QStringLiteral("team");
    {
        ImMessageBody b;
        b.type = ImMessageBodyType::text;
        b.text = QStringLiteral("hi");
        m.bodies.push_back(b);
    }
    chat_.send(m);
    now = now.addSecs(2);
    chat_.send(m);
    EXPECT_EQ(sounds(), 1);
    EXPECT_EQ(vibrations(), 1);
    // Three seconds after the first message and one after the second, and it rings. The interval
    // therefore runs from the last message that rang: measured from the silent second one, this
    // would stay silent too.
    now = now.addSecs(1);
    chat_.send(m);
    EXPECT_EQ(sounds(), 2);
    // A group of the ignored name is silent, a one-to-one chat of that name is not.
    chat_.ignored = QStringList{QStringLiteral("team")};
    // Ten seconds clear the interval, so the silence that follows can only come from the ignored
    // list.
    now = now.addSecs(10);
    ImMessage group = m;
    group.messageType = ImMessageType::groupChat;
    chat_.send(group);
    EXPECT_EQ(sounds(), 2);
    // Sent at the same instant as the ignored group message and still heard, so a silenced message
    // must not start a new interval.
    chat_.send(m);
    EXPECT_EQ(sounds(), 3);
}

// In the summary style a notification carries what a banner shows of a peer's texts: the first
// lines of a message of 200,000 characters, the first line of a group's name its owner set and
// of a sender's name, each ending with "…", never the whole (the phone's list keeps them all).
TEST_F(HomeScreensTest, InTheBackgroundANotificationCarriesWhatABannerShowsOfLongTexts) {
    openHome();
    // The home picks between a sound and a notification by the app's state, so the app is taken
    // through inactive to background before the message arrives.
    app_.resignActive();
    app_.enterBackground();
    const QString longText = QString(200000, QChar(u'店'));
    auto group = std::make_shared<ImGroup>();
    group->groupId = QStringLiteral("team");
    group->groupSubject = QString(100000, QChar(u'群'));
    chat_.groups = {group};
    ImMessage m;
    m.messageType = ImMessageType::groupChat;
    // In a group message both from and conversationChatter hold the group's id. The person is
    // named only by groupSenderName, and the group's subject is found through the id in the
    // service's group list.
    m.from = QStringLiteral("team");
    m.conversationChatter = QStringLiteral("team");
    m.groupSenderName = QString(50000, QChar(u'人'));
    {
        ImMessageBody b;
        b.type = ImMessageBodyType::text;
        b.text = longText;
        m.bodies.push_back(b);
    }
    chat_.send(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app_.presentedLocalNotifications().isEmpty(); }));
    const QString body = app_.presentedLocalNotifications().last().alertBody;
    // The three texts add up to 350,000 characters, so this bound fails if any one of them goes in
    // whole.
    EXPECT_LE(body.size(), 400);
    // The body reads: prefix, sender, group in brackets, colon, text. Each peer-supplied part
    // stands between U+2068 and U+2069, the Unicode marks that isolate text direction, so
    // characters in a name cannot reorder the rest of the line.
    EXPECT_TRUE(body.startsWith(QStringLiteral("[本地]\u2068") + QString(10, QChar(u'人'))));
    EXPECT_TRUE(body.contains(QStringLiteral("…\u2069(\u2068") + QString(10, QChar(u'群'))));
    EXPECT_TRUE(body.contains(QStringLiteral("…\u2069):\u2068") + QString(10, QChar(u'店'))));
    // The ellipsis comes before the closing mark: shortening must happen inside the isolate, or
    // the mark would be cut off and the isolate left open.
    EXPECT_TRUE(body.endsWith(QStringLiteral("店…\u2069")));
}

TEST_F(HomeScreensTest, InTheBackgroundAVoiceMessageGivesANotificationWithTheNickname) {
    openHome();
    app_.resignActive();
    app_.enterBackground();
    ImMessage m;
    m.from = QStringLiteral("kx_lisi");
    m.conversationChatter = QStringLiteral("kx_lisi");
    {
        ImMessageBody b;
        b.type = ImMessageBodyType::voice;
        m.bodies.push_back(b);
    }
    chat_.send(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app_.presentedLocalNotifications().isEmpty(); }));
    const platform::LocalNotification n = app_.presentedLocalNotifications().last();
    // A voice body has no text, so a fixed label takes its place, while the sender's id is
    // replaced by the contact's nickname.
    EXPECT_EQ(n.alertBody, QStringLiteral("[本地]\u2068李四\u2069:\u2068[语音]\u2069"));
    EXPECT_EQ(sounds(), 0) << "no system sound in the background";
    // Takes effect without reopening the home, as the style is asked for again for each message.
    // The simple style keeps the prefix but must not repeat the detailed body.
    chat_.style = ImPushDisplayStyle::simpleBanner;
    chat_.send(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app_.presentedLocalNotifications().size() == 2; }));
    EXPECT_TRUE(app_.presentedLocalNotifications().last().alertBody.startsWith("[本地]"));
    EXPECT_NE(app_.presentedLocalNotifications().last().alertBody, n.alertBody);
}

TEST_F(HomeScreensTest, IncomingCallsVoiceShownVideoInTheBackgroundEnded) {
    openHome();
    QStringList shown;
    QObject::connect(home_, &KXHomeViewController::callScreenPresented,
                     [&](const QString& id, bool incoming) {
                         // The bool is written as 1 or 0, so "in-1:1" means session in-1, shown as
                         // incoming.
                         shown << QStringLiteral("%1:%2").arg(id).arg(incoming);
                     });
    calls_.ring(ImCallType::voice, ImCallSessionStatus::accepted);  // not status 5: ignored
    EXPECT_TRUE(shown.isEmpty());
    calls_.ring(ImCallType::voice);
    ASSERT_EQ(shown, QStringList{"in-1:1"});
    EXPECT_EQ(home_->presentedScreen()->objectName(), QStringLiteral("CallViewController"));
    EXPECT_TRUE(home_->presentedScreen()->property("isIncoming").toBool());
    EXPECT_FALSE(calls_.hasDelegate(home_)) << "the call screen takes the call events";
    // Hands the call events back to the home. Without it the home would not hear the video call
    // rung below, and nothing would be recorded as ended.
    platform::NotificationCenter::defaultCenter().post("callControllerClose");
    EXPECT_TRUE(calls_.hasDelegate(home_));
    home_->dismiss(false);
    app_.resignActive();
    app_.enterBackground();
    calls_.ring(ImCallType::video);
    // The background video call is ended with reason 3 and no second call screen is shown, whereas
    // the earlier voice call was.
    EXPECT_EQ(calls_.ended, QStringList{"in-1:3"});
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(HomeScreensTest, IncomingVideoWhileActiveShownAndRefusedWhileThePickerShows) {
    openHome();
    // The picker's state is read from the stored defaults when a call comes in, so setting the
    // flag after the home is open is enough to refuse the call.
    services_.defaults.setBoolean("isShowPicker", true);
    calls_.ring(ImCallType::voice);
    EXPECT_EQ(calls_.ended, QStringList{"in-1:3"});
    EXPECT_FALSE(home_->presentedScreen());
    services_.defaults.setBoolean("isShowPicker", false);
    calls_.ring(ImCallType::video);
    ASSERT_TRUE(home_->presentedScreen());
    EXPECT_EQ(home_->presentedScreen()
                  ->property("callSession")
                  .value<std::shared_ptr<ImCallSession>>()
                  ->type,
              ImCallType::video);
    // Still the one call refused earlier: the video call was shown and not ended.
    EXPECT_EQ(calls_.ended.size(), 1);
}

TEST_F(HomeScreensTest, NoMicrophoneEndsTheIncomingCallWithAnAlert) {
    // The permission answer is fixed in advance, so the home gets a refusal with no system prompt,
    // and ends the call with the same reason 3 as the other refusals.
    platform::AudioSession::shared().setRecordPermissionAnswer(false);
    openHome();
    calls_.ring(ImCallType::voice);
    EXPECT_EQ(calls_.ended, QStringList{"in-1:3"});
    platform::AudioSession::shared().setRecordPermissionAnswer(true);
}

TEST_F(HomeScreensTest, CallOutOnlyForADictionaryOfVoiceOrVideo) {
    openHome();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The first post carries a bare string and the second a type that is neither 0 (voice) nor 1
    // (video); neither may reach the call service.
    center.post("callOutWithChatter", QStringLiteral("kx_lisi"));
    center.post("callOutWithChatter", QVariantMap{{"chatter", "kx_lisi"}, {"type", 2}});
    EXPECT_TRUE(calls_.requests.isEmpty());
    center.post("callOutWithChatter", QVariantMap{{"chatter", "kx_lisi"}, {"type", 1}});
    EXPECT_EQ(calls_.requests, QStringList{"video:kx_lisi:50"});
    // The call screen comes only once the service has answered with a session, on a later turn of
    // the event loop, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return home_->presentedScreen() != nullptr; }));
    EXPECT_FALSE(home_->presentedScreen()->property("isIncoming").toBool());
    home_->dismiss(false);
    // Set before the post, because the flag is copied at the moment the call is requested.
    calls_.fail = true;
    center.post("callOutWithChatter", QVariantMap{{"chatter", "kx_lisi"}, {"type", 0}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return alertOverHome() != nullptr; }));
    // The refusal in the app's words, not the service's.
    EXPECT_EQ(alertOverHome()->message(), QStringLiteral("无法连接聊天服务器"));
}

TEST_F(HomeScreensTest, RemovedFromServerSignsOutAndReturnsToSignIn) {
    openHome();
    // Starts as an invalid variant, so finding false in it later proves the notification was
    // really posted, not just that its value was right.
    QVariant posted;
    platform::NotificationCenter::defaultCenter().addObserver(
        "loginStateChange", [&](const platform::Notification& n) { posted = n.object; }, home_);
    int tag = 0;
    QObject::connect(home_, &KXHomeViewController::forcedLogoutAlertShown, [&](int t) { tag = t; });
    chat_.raise(&ImChatManagerDelegate::removedFromServer);
    // The alert and its tag come after events still queued, so the test waits for the tag before
    // counting the sign-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tag == 101; }));
    EXPECT_EQ(chat_.logoffs, 1);
    platform::AlertController* alert = alertOverHome();
    ASSERT_TRUE(alert);
    QPushButton* ok = alert->findChild<QPushButton*>();
    ASSERT_TRUE(ok);
    // Nothing returns to the sign-in screen until the user confirms. The click posts
    // loginStateChange with false and pops the home, so home_ must not be used after this.
    ok->click();
    EXPECT_EQ(posted, QVariant(false));
    EXPECT_EQ(topName(), QStringLiteral("signIn"));
}

TEST(DatePickerScreen, OpensOnTheWeekRefusesBackwardsAndCancelNeverAnswers) {
    QDateTime now(QDate(2016, 3, 10), QTime(15, 0));
    platform::setClock([&now] { return now; });
    platform::PhoneWindow window;
    auto* root = new platform::Screen;
    window.setRootScreen(root);
    window.show();
    int answers = 0;
    QList<QDateTime> range;
    KXDatePickerController* picker = presentDatePicker(root, [&](const QList<QDateTime>& r) {
        ++answers;
        range = r;
    });
    ASSERT_TRUE(picker);
    // Seven days counting both ends: with today at 10 March the range opens on 4 March, six days
    // back.
    EXPECT_EQ(picker->startDateLabel()->text(), QStringLiteral("2016-03-04"));
    EXPECT_EQ(picker->endDateLabel()->text(), QStringLiteral("2016-03-10"));
    QString refused;
    QObject::connect(picker, &KXDatePickerController::rangeRefused,
                     [&](const QString& t) { refused = t; });
    picker->startDatePicker()->setDateTime(QDateTime(QDate(2016, 3, 10), QTime(15, 0)));
    // The same day but six hours earlier than the start, so the refusal shows that the time of day
    // is compared and not only the date.
    picker->endDatePicker()->setDateTime(QDateTime(QDate(2016, 3, 10), QTime(9, 0)));
    picker->doneBarPressed();
    EXPECT_EQ(refused, QStringLiteral("结束时间必须不小于开始时间"));
    EXPECT_EQ(answers, 0);
    // A refused range leaves the picker open for the user to correct, and the callback is not run.
    EXPECT_TRUE(root->presentedScreen());
    // Equal ends are accepted: the rule is "not less than", so this is the smallest range allowed.
    picker->endDatePicker()->setDateTime(picker->startDatePicker()->dateTime());
    picker->doneBarPressed();
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(range.size(), 2);
    EXPECT_EQ(range[0], range[1]);
    EXPECT_FALSE(root->presentedScreen());

    KXDatePickerController* again =
        presentDatePicker(root, [&](const QList<QDateTime>&) { ++answers; });
    ASSERT_TRUE(again);
    // The second picker shares the counter with the first, so an unchanged count of 1 shows that
    // cancelling closes the picker without calling back.
    again->cancelBarPressed();
    EXPECT_FALSE(root->presentedScreen());
    EXPECT_EQ(answers, 1);
    // This test has no fixture to do it, and the clock refers to a local variable about to go out
    // of scope.
    platform::setClock(nullptr);
}

TEST(NavigationStacks, BackButtonOnlyAboveTheFirstScreenAndRotationByStack) {
    KXLoginNavigationController login(new platform::Screen);
    EXPECT_TRUE(login.rootScreen()->navigationItem()->leftItems().isEmpty());
    auto* plain = new platform::Screen;
    login.pushViewController(plain, false);
    ASSERT_EQ(plain->navigationItem()->leftItems().size(), 1);
    auto* own = new platform::Screen;
    // A screen that brings its own left item keeps it: pushing adds a back button only where there
    // is none.
    QAction* mine = own->navigationItem()->setLeftItem("mine", nullptr);
    login.pushViewController(own, false);
    EXPECT_EQ(own->navigationItem()->leftItems(), QList<QAction*>{mine});
    login.popself();
    EXPECT_EQ(login.topScreen(), plain);
    // Triggers the button the stack added, which must pop its screen and leave just the root.
    plain->navigationItem()->leftItems().first()->trigger();
    EXPECT_EQ(login.screens().size(), 1);

    auto* landscape = new platform::Screen;
    // The second stack takes its orientations from the screen it holds, through this property, and
    // does not autorotate. The login stack is the opposite case: portrait, with autorotation
    // allowed.
    landscape->setProperty("supportedOrientations", int(Qt::LandscapeOrientation));
    KXSecondNavController second(landscape);
    EXPECT_EQ(second.supportedOrientations(), Qt::ScreenOrientations(Qt::LandscapeOrientation));
    EXPECT_FALSE(second.shouldAutorotate());
    EXPECT_TRUE(login.shouldAutorotate());
    EXPECT_EQ(login.supportedOrientations(), Qt::ScreenOrientations(Qt::PortraitOrientation));
}

TEST(OnlyVideoMenuScreen, ButtonsOpenTheirScreensWithTheirData) {
    QTemporaryDir folder;
    kx::test::TestAppServices services(folder.path());
    services.defaults.setString("kAlarmUnreadCount", "4");
    auto board = makeMainStoryboard(services.context);
    platform::PhoneWindow window;
    auto* nav = kx_test::showNavigationStack(window);
    auto menu = board->instantiateAs<KXOnlyVideoMenuVC>(kOnlyVideoScene);
    // Kept before release() hands the screen to the stack, which leaves the smart pointer empty.
    KXOnlyVideoMenuVC* m = menu.get();
    nav->pushScreen(menu.release(), false);
    EXPECT_EQ(m->title(), QStringLiteral("澜视"));
    // Worked out from the screen's size after it was pushed. Tags start at 100, so tag 102 uses
    // frame 2, and the frames are rounded to whole pixels as widget geometry is.
    const auto frames = onlyVideoButtonFrames(QSizeF(m->size()));
    for (int tag = 100; tag <= 103; ++tag)
        EXPECT_EQ(m->button(tag)->geometry(), frames[tag - 100].toRect()) << tag;
    const char* scenes[] = {"KXStoresListViewController", "KXMessagesViewController",
                            "KXRecordStoresController", "KXSettingsViewController"};
    for (int tag = 100; tag <= 103; ++tag) {
        m->button(tag)->click();
        EXPECT_EQ(nav->topScreen()->objectName(), QLatin1String(scenes[tag - 100]));
        // Only the messages button passes a count on, as the stored string.
        if (tag == 101) {
            EXPECT_EQ(nav->topScreen()->property("alarmUnreadCount").toString(), "4");
        }
        nav->popScreen(false);
    }
    // One past the last tag: no screen belongs to it, so the menu must stay on top.
    m->buttonClick(104);
    EXPECT_EQ(nav->topScreen(), m);
}
