// The messages tab, settings and sign-out against the real chat service on a prosody server on
// loopback: conversation rows with their latest message and day, a new message moving its row
// to the top and raising the tab's mark, the entry rows' badges, the video-only table, taps that
// zero a count or need a right, deleting a conversation, the sweep of empty conversations at
// load, and signing out (the secret and the automatic sign-in gone, the chat account logged
// off, back at the sign-in screen). A message any account sends (a client the app did not write)
// shows as written in its row and in its chat: markup as its characters, a long link cut with an
// ellipsis in the row, a long token wrapped inside its bubble; so do the texts other accounts set
// on the chat screens: a friend request's message, a chat room's name and description, an
// occupant's nickname.
#include <QXmppPresence.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include "bare_xmpp_peer.h"
#include "chat/ui/apply_view_controller.h"
#include "chat/ui/chat_view_controller.h"
#include "chat/ui/chatroom_view_controllers.h"
#include "chat/ui/group_list_view_controller.h"
#include "chatkit/ui/vesk_conversation_cell.h"
#include "core/app_info.h"
#include "core/app_manager.h"
#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/sign_in_store.h"
#include "core/ui/core_scenes.h"
#include "messages/ui/messages_scenes.h"
#include "messages/ui/messages_view_controller.h"
#include "messages/ui/settings_controllers.h"
#include "platform/application.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/screen_checks.h"
#include "platform/storyboard.h"
#include "room_admin.h"
#include "sim/prosody_server.h"
#include "test_app_services.h"
#include "test_support/hostile_text.h"
#include "xmpp_chat_manager.h"

using namespace kx::app;

namespace {

constexpr const char* kHubAppKey = "kxinspect#store";
// How late the service's completion of what it bounds may come after its own limit ran out.
constexpr std::chrono::milliseconds kCompletionGrace{5000};
// The rounds of the catch-up a sign-in runs (before and after it shows itself available), each
// at least one archive page, each page ended by the service's request limit at the latest.
constexpr int kCatchUpRounds = 2;

// One server for the program, ended with it; every case signs in with accounts of its own.
std::unique_ptr<kx::sim::prosody_server_t>& hubServer() {
    static std::unique_ptr<kx::sim::prosody_server_t> server;
    return server;
}
int hubCasesStarted = 0;

class HubScreensTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (hubServer()) return;
        kx::sim::prosody_options_t o;
        o.domain = "store.kxinspect";
        hubServer() = std::make_unique<kx::sim::prosody_server_t>(o);
    }

    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(60000);
        caseNumber_ = ++hubCasesStarted;
        for (const char* role : {"alice", "bob", "carol", "dave", "erin"}) {
            const std::string name = account(role).toStdString();
            hubServer()->add_account({name, name + "-pass"});
        }
        options_.port = hubServer()->port();
        options_.trustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(hubServer()->ca_file()));
        options_.loginTimeout = std::chrono::milliseconds(8000);
        options_.dataFolder = folder_.filePath("alice-im");
        services_.chat.setOptions(options_);
        ASSERT_FALSE(services_.chat.registerSDK(kHubAppKey, QString()));
        app_.finishLaunching();
        board_ = makeMainStoryboard(services_.context);
        ASSERT_TRUE(signIn(services_.chat, account("alice")));
        auto user = std::make_shared<KXUserInfo>();
        user->imUser = account("alice");
        services_.session.setUserInfo(user);

        auto* root = new platform::Screen;
        root->setObjectName(QStringLiteral("signIn"));
        nav_ = new platform::NavigationController(root);
        window_.setRootScreen(nav_);
        window_.show();
    }

    void TearDown() override {
        platform::overlayTiming() = savedOverlay_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The case's account for `role` ("alice", "bob", "carol", "dave", "erin"), its password the
    // name and "-pass".
    QString account(const char* role) const {
        return QLatin1String(role) + QString::number(caseNumber_);
    }

    // Signed in and caught up: until its catch-up has read the archive, an account's own
    // messages wait, and what another sends meanwhile may come twice, live and from the archive
    // (a copy of a conversation deleted in between brings it back). Each wait is bounded by the
    // service's own limits on what it waits on.
    static bool signIn(ImService& service, const QString& name) {
        bool done = false, ok = false;
        service.chatManager().asyncLogin(name, name + QStringLiteral("-pass"),
                                         [&](const ImLoginInfo&, const std::optional<ImError>& e) {
                                             ok = !e;
                                             done = true;
                                         });
        const ImServiceOptions& o = service.options();
        const auto loginWithin = o.loginTimeout + kCompletionGrace;
        if (!QTest::qWaitFor([&] { return done; }, int(loginWithin.count())) || !ok) return false;
        const auto caughtUpWithin = kCatchUpRounds * o.requestTimeout + kCompletionGrace;
        auto& xmpp = static_cast<XmppChatManager&>(service.chatManager());
        return QTest::qWaitFor([&] { return xmpp.isCaughtUp(); }, int(caughtUpWithin.count()));
    }

    // How long what goes once through the chat server (a message from another account, a join,
    // a sign-out) and the store behind it may take: the service's limit on a request.
    int within() const { return int((options_.requestTimeout + kCompletionGrace).count()); }

    // A second phone signed in as the account of `role`.
    std::unique_ptr<ImService> peer(const char* role) {
        ImServiceOptions o = options_;
        o.dataFolder = folder_.filePath(QStringLiteral("%1-im").arg(role));
        auto service = std::make_unique<ImService>(o);
        EXPECT_FALSE(service->registerSDK(kHubAppKey, QString()));
        EXPECT_TRUE(signIn(*service, account(role)));
        return service;
    }

    static void send(ImService& from, const QString& to, const QString& text) {
        auto m = std::make_shared<ImMessage>();
        m->to = to;
        ImMessageBody body;
        body.type = ImMessageBodyType::text;
        body.text = text;
        m->bodies.push_back(body);
        from.chatManager().sendMessage(m, nullptr);
    }

    KXMessagesViewController* openHub() {
        auto hub = board_->instantiateAs<KXMessagesViewController>(kMessagesScene);
        KXMessagesViewController* h = hub.get();
        nav_->pushScreen(hub.release(), false);
        return h;
    }

    QString chatterAt(KXMessagesViewController* hub, int row) {
        const auto& rows = hub->model().conversationRows();
        return row < int(rows.size()) ? rows[size_t(row)].conversation->chatter : QString();
    }

    KXCustomMessageCell* entryCell(KXMessagesViewController* hub, int section, int row) {
        platform::TableViewCell* cell = nullptr;
        if (!QTest::qWaitFor([&] { return (cell = hub->tableView()->cellForRow({section, row})); }))
            return nullptr;
        return qobject_cast<KXCustomMessageCell*>(cell);
    }

    void setCounts(const QString& affiche, const QString& alarm, const QString& sysMsg) {
        services_.defaults.setString("kAfficheUnreadCount", affiche);
        services_.defaults.setString("kAlarmUnreadCount", alarm);
        services_.defaults.setString("kSysMsgUnreadCount", sysMsg);
    }

    platform::OverlayTiming savedOverlay_;
    QTemporaryDir folder_;
    int caseNumber_ = 0;
    ImServiceOptions options_;
    kx::test::TestAppServices services_{folder_.path()};
    platform::Application app_;
    std::unique_ptr<platform::Storyboard> board_;
    platform::PhoneWindow window_;
    platform::NavigationController* nav_ = nullptr;
};

}  // namespace

TEST_F(HubScreensTest, ConversationRowsFollowTheChatAndANewMessageLeadsAndMarksTheTab) {
    setCounts("0", "0", "0");
    KXMessagesViewController* hub = openHub();
    hub->refreshDataSource();
    EXPECT_TRUE(hub->tabBarItem()->badgeValue().isNull());
    auto bob = peer("bob");
    auto carol = peer("carol");

    send(*bob, account("alice"), QStringLiteral("你好"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return hub->model().conversationRows().size() == 1; }, within()));
    const KXHubConversationRow first = hub->model().conversationRows()[0];
    EXPECT_EQ(first.conversation->chatter, account("bob"));
    EXPECT_EQ(first.detail, QStringLiteral("你好"));
    EXPECT_EQ(first.time, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(hub->tabBarItem()->badgeValue(), QStringLiteral(""))
        << "an unread chat message marks the tab";
    EXPECT_FALSE(hub->tabBarItem()->badgeValue().isNull());

    send(*carol, account("alice"), QStringLiteral("到店了"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chatterAt(hub, 0) == account("carol"); }, within()));
    EXPECT_EQ(chatterAt(hub, 1), account("bob"));

    QTest::qWait(20);  // a later time stamp for the next message
    send(*bob, account("alice"), QStringLiteral("再见"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chatterAt(hub, 0) == account("bob"); }, within()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return hub->model().conversationRows()[0].detail == QStringLiteral("再见"); },
        within()));
    EXPECT_EQ(hub->model().conversationRows().size(), 2u);

    // The row on screen shows the chat kit's row with the texts of the tab.
    platform::TableViewCell* cell = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (cell = hub->tableView()->cellForRow({2, 0})); }));
    auto* row = qobject_cast<VeskConversationCell*>(cell);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailLabel()->text(), QStringLiteral("再见"));
    EXPECT_EQ(row->timeLabel()->text(), first.time);
}

TEST_F(HubScreensTest, EntryRowsShowTheirCountsAndAVideoOnlyAccountSeesThemAlone) {
    setCounts("7", "12", "100");
    KXMessagesViewController* hub = openHub();
    hub->refreshDataSource();
    const std::pair<const char*, int> shown[] = {{"7", 12}, {"12", 8}, {"99+", 8}};
    for (int r = 0; r < 3; ++r) {
        KXCustomMessageCell* cell = entryCell(hub, 0, r);
        ASSERT_TRUE(cell) << r;
        EXPECT_EQ(cell->badgeView()->value(), QString::fromLatin1(shown[r].first)) << r;
        EXPECT_EQ(cell->badgeView()->font().pixelSize(), shown[r].second) << r;
    }
    KXCustomMessageCell* group = entryCell(hub, 1, 0);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->flagLabel()->text(), QStringLiteral("群组"));
    EXPECT_TRUE(group->badgeView()->value().isNull());
    EXPECT_EQ(hub->tabBarItem()->badgeValue(), QStringLiteral(""));

    // Counts of nothing hide the badges and the mark; a count again shows its badge again.
    setCounts("0", "", QString());
    services_.defaults.remove("kSysMsgUnreadCount");
    hub->refreshDataSource();
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(entryCell(hub, 0, r)->badgeView()->value().isNull());
    EXPECT_TRUE(hub->tabBarItem()->badgeValue().isNull());
    setCounts("3", "0", "0");
    hub->refreshDataSource();
    EXPECT_EQ(entryCell(hub, 0, 0)->badgeView()->value(), QStringLiteral("3"));

    services_.defaults.setString("KOnlyVideo", "KOnlyVideo");
    hub->refreshDataSource();
    EXPECT_EQ(hub->tableView()->numberOfSections(), 1);
    services_.defaults.setString("KOnlyVideo", "");
    hub->refreshDataSource();
    EXPECT_EQ(hub->tableView()->numberOfSections(), 3);
}

TEST_F(HubScreensTest, TapsZeroTheirCountAndTheAlarmRowNeedsItsRight) {
    setCounts("4", "5", "6");
    KXMessagesViewController* hub = openHub();
    hub->refreshDataSource();
    emit entryCell(hub, 0, 1)->tapped();
    ASSERT_TRUE(platform::ProgressOverlay::current(hub));
    EXPECT_EQ(platform::ProgressOverlay::current(hub)->text(), QStringLiteral("没有权限"));
    EXPECT_EQ(services_.defaults.string("kAlarmUnreadCount"), QStringLiteral("5"));
    EXPECT_EQ(nav_->topScreen(), hub);

    emit entryCell(hub, 0, 0)->tapped();
    EXPECT_EQ(services_.defaults.string("kAfficheUnreadCount"), QStringLiteral("0"));
    ASSERT_NE(nav_->topScreen(), hub);
    EXPECT_EQ(nav_->topScreen()->objectName(), kAnnouncementScene);
    EXPECT_EQ(nav_->topScreen()->property("afficheUserInfo").value<std::shared_ptr<KXUserInfo>>(),
              services_.session.userInfo());
    nav_->popScreen(false);

    emit entryCell(hub, 0, 2)->tapped();
    EXPECT_EQ(services_.defaults.string("kSysMsgUnreadCount"), QStringLiteral("0"));
    EXPECT_EQ(nav_->topScreen()->objectName(), kSystemNoticeScene);
    nav_->popScreen(false);

    // With the right the alarm list opens.
    services_.session.userInfo()->powerValue = 0x8000;
    auto* withRight = openHub();
    emit entryCell(withRight, 0, 1)->tapped();
    EXPECT_EQ(services_.defaults.string("kAlarmUnreadCount"), QStringLiteral("0"));
    EXPECT_EQ(nav_->topScreen()->objectName(), kDeviceAlarmScene);
}

TEST_F(HubScreensTest, AnAcceptedGroupInvitationIsAnnouncedOnlyForARealGroup) {
    KXMessagesViewController* hub = openHub();
    QStringList shown;
    QObject::connect(hub, &KXMessagesViewController::invitationShown,
                     [&](const QString& text) { shown << text; });
    auto group = std::make_shared<ImGroup>();
    group->groupSubject = QStringLiteral("华东店长");
    hub->groupInvitationAccepted(group, std::nullopt);
    hub->groupInvitationAccepted(nullptr, std::nullopt);
    EXPECT_TRUE(shown.isEmpty()) << "a group without an id is no invitation";
    group->groupId = QStringLiteral("g-1");
    hub->groupInvitationAccepted(group, std::nullopt);
    EXPECT_EQ(shown, QStringList{QStringLiteral("你被邀请加入群：\u2068华东店长\u2069")});
    EXPECT_TRUE(hub->presentedScreen()) << "an alert over the tab";
}

TEST_F(HubScreensTest, ADeletedConversationLeavesTheStoreAndDoesNotComeBack) {
    KXMessagesViewController* hub = openHub();
    auto bob = peer("bob");
    send(*bob, account("alice"), QStringLiteral("删掉我"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return hub->model().conversationRows().size() == 1; }, within()));
    const QModelIndex row = hub->tableView()->indexAt({2, 0});
    ASSERT_TRUE(row.isValid());
    emit hub->tableView()->deleteRequested(row);
    EXPECT_TRUE(hub->model().conversationRows().empty());
    ImChatManager& chat = services_.chat.chatManager();
    for (const auto& c : chat.conversations()) EXPECT_NE(c->chatter, account("bob"));
    auto future = chat.loadMessagesBefore(account("bob"), std::numeric_limits<qint64>::max(), 100,
                                          nullptr, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, within()));
    EXPECT_TRUE(future.result().empty());
    hub->refreshDataSource();
    EXPECT_TRUE(hub->model().conversationRows().empty());
}

TEST_F(HubScreensTest, EmptyConversationsAndChatRoomsLeaveWhenTheTabLoads) {
    ImChatManager& chat = services_.chat.chatManager();
    chat.conversationFor("ghost", ImConversationType::chat);
    chat.conversationFor("room1", ImConversationType::chatRoom);
    KXMessagesViewController* hub = openHub();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const auto& c : chat.conversations())
            if (c->chatter == QLatin1String("ghost") || c->chatter == QLatin1String("room1"))
                return false;
        return true;
    }));
    EXPECT_TRUE(hub->model().conversationRows().empty());
}

TEST_F(HubScreensTest, SignOutForgetsTheSecretLogsTheChatOffAndReturnsToSignIn) {
    KXSignInStore store(services_.defaults);
    store.saveForm(
        {QStringLiteral("kxdemo"), QStringLiteral("zhangsan"), QStringLiteral("s3cret")});
    store.setSignedInSuccessfully();
    QString stored;
    bool read = false;
    store.readForm([&](const KXSignInForm& f) {
        stored = f.password;
        read = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    ASSERT_EQ(stored, QStringLiteral("s3cret"));

    auto settings = board_->instantiateAs<KXSettingsViewController>(kSettingsScene);
    KXSettingsViewController* screen = settings.get();
    nav_->pushScreen(settings.release(), false);
    EXPECT_EQ(screen->versionLabel()->text(),
              QStringLiteral("V") + KXAppInfo::sharedAppInfo().bundleCurVersion);
    screen->exitButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return nav_->topScreen()->objectName() == QLatin1String("signIn"); }, within()));
    EXPECT_FALSE(services_.chat.chatManager().isLoggedIn());
    EXPECT_FALSE(store.signsInAutomatically());
    read = false;
    KXSignInForm after;
    store.readForm([&](const KXSignInForm& f) {
        after = f;
        read = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    EXPECT_TRUE(after.password.isEmpty());
    EXPECT_EQ(after.userName, QStringLiteral("zhangsan")) << "the form's names stay";
}

// A message from any account, sent by a client the app did not write, through every place it
// shows: the tab's row (its preview on one line) and, tapped, its chat (the bubble). Markup shows
// as its characters with nothing laid out as HTML (no picture decoded); a link longer than the
// row ends with an ellipsis inside it; a token with no break point wraps inside its bubble. No
// text is cut anywhere.
TEST_F(HubScreensTest, AMessageFromAnyAccountShowsAsWrittenInItsRowAndItsChat) {
    const QString link =
        QStringLiteral("https://example.com/stores/inspections/2024/report?id=8812734&from=app");
    const QString token = QString::fromLatin1(kx::test::jpegDeclaring(640, 480).toBase64());
    const std::pair<const char*, QString> sent[] = {
        {"bob", kx::test::hostileText()},
        {"carol", link},
        {"dave", token},
    };
    setCounts("0", "0", "0");
    KXMessagesViewController* hub = openHub();
    hub->refreshDataSource();
    for (const auto& each : sent) {
        const char* role = each.first;
        const QString& text = each.second;
        SCOPED_TRACE(role);
        kx::test::BareXmppPeer sender(hubServer()->port(), QStringLiteral("store.kxinspect"),
                                      account(role));
        ASSERT_TRUE(sender.waitConnected());
        ASSERT_TRUE(
            sender.send(sender.chat(account("alice"), QStringLiteral("m-%1").arg(role), text)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return chatterAt(hub, 0) == account(role) &&
                       hub->model().conversationRows()[0].detail == text;
            },
            within()));
        platform::TableViewCell* cell = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            cell = hub->tableView()->cellForRow({2, 0});
            auto* row = qobject_cast<VeskConversationCell*>(cell);
            return row && row->detailLabel()->text() == text;
        }));
        auto* row = qobject_cast<VeskConversationCell*>(cell);
        auto* preview = qobject_cast<platform::Label*>(row->detailLabel());
        ASSERT_TRUE(preview);
        EXPECT_TRUE(preview->isTruncated()) << "a preview longer than its row ends with '…'";
        EXPECT_TRUE(kx::test::showsAsWritten(row, text));
        EXPECT_EQ(platform::clippedTexts(&window_), QStringList());

        // Tapped, its chat shows it in a bubble.
        QAbstractItemModel* rows = hub->tableView()->model();
        emit hub->tableView()->rowTapped(rows->index(0, 0, rows->index(2, 0)));
        ASSERT_NE(nav_->topScreen(), hub);
        platform::Screen* chat = nav_->topScreen();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QLabel* label : chat->findChildren<QLabel*>())
                    if (label->text() == text && label->isVisible()) return true;
                return false;
            },
            within()));
        QCoreApplication::processEvents();
        EXPECT_TRUE(kx::test::showsAsWritten(chat, text));
        EXPECT_EQ(platform::clippedTexts(&window_), QStringList());
        nav_->popScreen(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The texts other accounts set on the chat screens, each from a client the app did not write:
// a friend request's message (from a stranger), a chat room's name and description (from the
// room's maker), the nickname an occupant speaks under, a group's subject (from its owner, who
// invites the user). Each shows as written where the app shows it,
// nothing laid out as HTML, nothing cut and every control in reach.
TEST_F(HubScreensTest, TextsOtherAccountsSetShowAsWrittenOnTheChatScreens) {
    const QString text = kx::test::hostileText();
    const QString domain = QStringLiteral("store.kxinspect");
    const auto pushed = [&](platform::Screen* screen) {
        nav_->pushScreen(screen, false);
        return screen;
    };
    const auto shows = [&](platform::Screen* screen, const QString& shown) {
        const bool found = QTest::qWaitFor(
            [&] {
                for (QLabel* label : screen->findChildren<QLabel*>())
                    if (label->text().contains(shown) && label->isVisible()) return true;
                return false;
            },
            within());
        QCoreApplication::processEvents();
        return found;
    };

    // A stranger's friend request, its message the text.
    auto* requests = pushed(new ApplyViewController(services_.context));
    kx::test::BareXmppPeer stranger(hubServer()->port(), domain, account("bob"));
    ASSERT_TRUE(stranger.waitConnected());
    QXmppPresence ask(QXmppPresence::Subscribe);
    ask.setTo(stranger.jidOf(account("alice")));
    ask.setStatusText(text);
    ASSERT_TRUE(stranger.send(ask));
    ASSERT_TRUE(shows(requests, text)) << "the request is listed";
    EXPECT_TRUE(kx::test::showsAsWritten(requests, text));
    EXPECT_EQ(platform::clippedTexts(&window_).join(QLatin1Char('\n')).toStdString(), "");
    nav_->popScreen(false);

    // A chat room named and described with the text by its maker, which the user joins.
    const QString room = QStringLiteral("hall%1").arg(caseNumber_);
    kx::test::RoomAdmin maker(hubServer()->port(), domain, account("carol"));
    ASSERT_TRUE(maker.connected());
    // The room hides its occupants' accounts: each is named by the nickname it speaks under.
    ASSERT_TRUE(maker.makeRoom(room, text, text, false));
    bool joined = false;
    services_.chat.chatManager().joinChatroom(
        room, [&](const std::shared_ptr<ImChatroom>&, const std::optional<ImError>& e) {
            EXPECT_FALSE(e.has_value());
            joined = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined; }, within()));
    auto* detail = new ChatroomDetailViewController(services_.context, room);
    pushed(detail);
    ASSERT_TRUE(shows(detail, text))
        << "the room's description is shown: " << detail->rowDetail(0).toStdString() << " / "
        << detail->rowDetail(1).toStdString() << " / " << detail->rowDetail(2).toStdString();
    EXPECT_TRUE(kx::test::showsAsWritten(detail, text));
    EXPECT_EQ(platform::clippedTexts(&window_).join(QLatin1Char('\n')).toStdString(), "");
    nav_->popScreen(false);

    // An occupant speaking under the text as its nickname, in the room's chat.
    auto* chat =
        pushed(new KXChatViewController(services_.context, room, ImConversationType::chatRoom));
    const QString nickname =
        QStringLiteral("<b>店长</b><img src=\"data:image/jpeg;base64,") +
        QString::fromLatin1(kx::test::jpegDeclaring(12000, 12000).toBase64()).left(200) +
        QStringLiteral("\">");
    kx::test::BareXmppPeer occupant(hubServer()->port(), domain, account("erin"));
    ASSERT_TRUE(occupant.waitConnected());
    ASSERT_TRUE(occupant.enterRoom(maker.roomJid(room), nickname));
    ASSERT_TRUE(occupant.sendToRoom(maker.roomJid(room), QStringLiteral("said-1"),
                                    QStringLiteral("到店了")));
    ASSERT_TRUE(shows(chat, nickname)) << "the occupant's nickname names the message";
    EXPECT_TRUE(kx::test::showsAsWritten(chat, nickname));
    EXPECT_EQ(platform::clippedTexts(&window_).join(QLatin1Char('\n')).toStdString(), "");
    nav_->popScreen(false);

    // A group its owner made with another client, its subject the text, into which it invites
    // the user: the app joins it, and the group list names it by its subject.
    const QString group = QStringLiteral("crew%1").arg(caseNumber_);
    kx::test::RoomAdmin owner(hubServer()->port(), domain, account("dave"),
                              kx::test::RoomAdmin::Service::groups);
    ASSERT_TRUE(owner.connected());
    ASSERT_TRUE(owner.makeRoom(group, text, QString(), true, true, true));
    ASSERT_TRUE(owner.affiliate(group, account("alice"), QStringLiteral("member")));
    ASSERT_TRUE(owner.invite(group, account("alice")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& g : services_.chat.chatManager().groupList())
                if (g->groupId == group && !g->owner.isEmpty()) return true;
            return false;
        },
        30000))
        << "the app joined the group it was invited to";
    auto* groups = pushed(new GroupListViewController(services_.context));
    ASSERT_TRUE(shows(groups, text)) << "the group is named by its subject";
    EXPECT_TRUE(kx::test::showsAsWritten(groups, text));
    EXPECT_EQ(platform::clippedTexts(&window_).join(QLatin1Char('\n')).toStdString(), "");
    nav_->popScreen(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
