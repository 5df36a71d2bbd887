// Texts far longer than a screen, from peers the app did not write (bare QXmpp clients on the
// prosody server the fixture starts), through the app's own chat service into its screens in a
// phone window:
// - a message of 200,000 characters without a space, and one of 15,000 lines, leave the chat
//   usable: the message's row is as tall as a screen at the most, what the window paints of its
//   texts is a screenful (counted, not timed), the chat still sends; and the whole text is
//   reachable (its lines ended by line feeds or by line separators alike): its bubble marks it, a
//   tap opens it a page at a time (every page together the text), copy and forward take it whole;
//   the conversation's preview paints one line;
// - a group's name its owner set (7, 8 and 45 characters) names the back button of the screen a
//   tap on a member opens, and that screen's own title keeps its place at the four phone sizes;
// - in the background, a message of 200,000 characters gives a notification of a banner's size,
//   and a peer's messages without end keep the phone's list of notifications bounded;
// - a stranger's friend request of some 900 characters keeps the row's "接受" and "拒绝" in view
//   at the four phone sizes, its message held to a few lines.
#include <QXmppPresence.h>
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <algorithm>
#include <memory>

#include "bare_xmpp_peer.h"
#include "chat/ui/apply_view_controller.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_view_controller.h"
#include "chat/ui/contact_list_select_view_controller.h"
#include "chat_fixture.h"
#include "chatkit/ui/vesk_bubble_view.h"
#include "chatkit/ui/vesk_conversation_cell.h"
#include "chatkit/ui/vesk_conversation_list_view_controller.h"
#include "chatkit/ui/vesk_full_text_view_controller.h"
#include "chatkit/ui/vesk_message_cell.h"
#include "chatkit/vesk_users_list_model.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/app_manager.h"
#include "core/ui/home_view_controller.h"
#include "platform/application.h"
#include "platform/file_name_text.h"
#include "platform/label.h"
#include "platform/menu_controller.h"
#include "platform/navigation_controller.h"
#include "platform/painted_text.h"
#include "platform/phone_window.h"
#include "platform/screen_checks.h"
#include "platform/shown_text.h"
#include "platform/storyboard.h"
#include "platform/table_roles.h"
#include "platform/text_layout.h"
#include "room_admin.h"
#include "test_app_services.h"
#include "test_support/back_title.h"
#include "test_support/hostile_text.h"
#include "test_support/phone_stack.h"
#include "test_support/screen_walk.h"

namespace kx::test {
namespace {

using namespace kx::app;

// The phones the tour shows its screens on.
const QSize kPhones[] = {platform::PhoneWindow::defaultSize, kx_test::kSmallerPhone,
                         kx_test::kWiderPhone, kx_test::kWidestPhone};

// 200,000 characters without a space: letters, digits and Chinese, as a pasted token would be.
QString textWithoutASpace() {
    QString text;
    while (text.size() < 200000) text += QStringLiteral("巡检报告ABCDEFGHIJKLMNOP0123456789");
    text.truncate(200000);
    return text;
}

// 15,000 short lines.
QString linesJoinedBy(QChar lineBreak) {
    QStringList lines;
    for (int i = 0; i < 15000; ++i) lines << QStringLiteral("第%1行").arg(i);
    return lines.join(lineBreak);
}
QString textOfManyLines() {
    return linesJoinedBy(QLatin1Char('\n'));
}
// The same lines ended by the line separator (U+2028), which starts a new line where it is drawn
// as a line feed does.
QString textOfManyLineSeparators() {
    return linesJoinedBy(QChar::LineSeparator);
}

std::shared_ptr<KXUserInfo> person(const QString& account, const QString& nick) {
    auto user = std::make_shared<KXUserInfo>();
    user->imUser = account;
    user->nickName = nick;
    user->guid = QStringLiteral("g-") + account;
    return user;
}

class ChatScreenLongTexts : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        services = std::make_unique<TestAppServices>(data.filePath(QStringLiteral("bob-app")));
        VKCDDeviceManagerOptions voiceOptions;
        voiceOptions.homeFolder = data.filePath(QStringLiteral("bob-voice"));
        voice = std::make_unique<VKCDDeviceManager>(voiceOptions);
        board.addScene(kChatScene, [this] {
            return std::make_unique<KXChatViewController>(services->context, nullptr, voice.get());
        });
        // A member's page, as a tap on a message's avatar opens it: named by its own title.
        board.addScene(kPersonInfoScene, [] {
            auto page = std::make_unique<platform::Screen>();
            page->setTitle(QStringLiteral("个人信息"));
            return page;
        });
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        platform::MenuController::shared().setMenuVisible(false, false);
        kx_test::closeScreens(window);
        if (signedIn) services->chat.chatManager().removeDelegate(&heard);
        ChatTest::TearDown();
    }

    // The app's chat service signs in as "bob" (its address book knows alice and carol).
    void signInTheApp() {
        services->session.setContactsList({person(account("alice"), QStringLiteral("Alice")),
                                           person(account("carol"), QStringLiteral("Carol"))});
        services->session.setUserInfo(person(account("bob"), QStringLiteral("Bob")));
        ImServiceOptions o = options(0);
        o.dataFolder = data.filePath(QStringLiteral("bob-im"));
        services->chat.setOptions(o);
        ASSERT_FALSE(services->chat.registerSDK("kxinspect#store", QString()));
        services->chat.chatManager().addDelegate(&heard);
        signedIn = true;
        bool done = false;
        std::optional<ImError> error;
        services->chat.chatManager().asyncLogin(
            account("bob"), account("bob") + QStringLiteral("-pass"),
            [&](const ImLoginInfo&, const std::optional<ImError>& e) {
                error = e;
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, int(o.loginTimeout.count()) + 2000));
        ASSERT_FALSE(error.has_value());
        auto& xmpp = static_cast<XmppChatManager&>(services->chat.chatManager());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return xmpp.isCaughtUp(); }, int(3 * o.requestTimeout.count())));
    }

    bool heardMessage(const QString& id) const {
        for (const ImMessagePtr& m : heard.received)
            if (m->messageId == id) return true;
        return false;
    }

    // Opens the chat as the app's openers do: made by the storyboard, titled, pushed.
    KXChatViewController* openChat(const QString& chatter, ImConversationType type,
                                   const QString& title) {
        std::unique_ptr<platform::Screen> screen = board.instantiate(kChatScene);
        screen->setProperty("conversationChatter", chatter);
        screen->setProperty("conversationType", int(type));
        screen->setTitle(title);
        auto* chat = qobject_cast<KXChatViewController*>(screen.get());
        nav->pushScreen(screen.release(), false);
        return chat;
    }

    // The cell of a message's row once it shows.
    static VeskMessageCell* cellOf(KXChatViewController& chat, const QString& messageId) {
        VeskMessageCell* cell = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                const int row = chat.rowOfMessage(messageId);
                if (row < 0) return false;
                chat.tableView()->scrollToRow({0, row},
                                              platform::TableView::ScrollPosition::Bottom);
                cell = qobject_cast<VeskMessageCell*>(chat.tableView()->cellForRow({0, row}));
                return cell != nullptr && cell->model() && cell->model()->messageId() == messageId;
            },
            10000);
        return shown ? cell : nullptr;
    }

    std::unique_ptr<TestAppServices> services;
    std::unique_ptr<VKCDDeviceManager> voice;
    ChatRecorder heard;
    bool signedIn = false;
    platform::Storyboard board{QStringLiteral("Main")};
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

struct LongText {
    const char* name;
    QString (*make)();
    // Its lines are shorter than a page's width: a page shows as many lines as it holds.
    bool shortLines = false;
};

class ChatScreenLongText : public ChatScreenLongTexts,
                           public ::testing::WithParamInterface<LongText> {};

TEST_P(ChatScreenLongText, LeavesTheChatUsableAndTheWholeTextReachable) {
    const QString text = GetParam().make();
    ASSERT_NO_FATAL_FAILURE(signInTheApp());
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    // Carol reads what she is forwarded with the app's own service on another phone: the bare
    // client decodes each piece of a long stanza the socket hands it alone, splitting characters.
    auto carol = makePeer(QStringLiteral("carol"));
    ASSERT_TRUE(carol->signIn());
    ASSERT_TRUE(alice.waitConnected());
    ASSERT_TRUE(
        alice.sendText(account("bob"), QStringLiteral("short-1"), QStringLiteral("到店了")));
    ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("long-1"), text));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heardMessage(QStringLiteral("long-1")); }, 30000))
        << "the app heard the long message";

    // Its preview in the list of conversations: one line, what the row shows of it. The list
    // keeps only the beginning of a message this large (its latest message is held within the
    // chat's memory budget), far more than a line shows.
    auto* list = new VeskConversationListViewController(services->chat.chatManager());
    nav->pushScreen(list, false);
    VeskConversationCell* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        row = qobject_cast<VeskConversationCell*>(list->tableView()->cellForRow({0, 0}));
        if (row == nullptr) return false;
        const QString shown = row->detailLabel()->text();
        return shown.size() >= std::min<qsizetype>(text.size(), 512) && text.startsWith(shown);
    }));
    EXPECT_TRUE(qobject_cast<platform::Label*>(row->detailLabel())->isTruncated());
    EXPECT_LE(platform::paintedText(row->detailLabel()).characters,
              2 * row->detailLabel()->width() + 17);
    nav->popScreen(false);

    // The chat opens with it: its row is no taller than a screen's worth of lines, and what the
    // window paints is a screenful of text.
    KXChatViewController* chat =
        openChat(account("alice"), ImConversationType::chat, QStringLiteral("Alice"));
    VeskMessageCell* cell = cellOf(*chat, QStringLiteral("long-1"));
    ASSERT_TRUE(cell) << "the long message has its row";
    const int rowIndex = chat->rowOfMessage(QStringLiteral("long-1"));
    const QModelIndex rowModel = chat->rowsModel()->index(rowIndex, 0);
    const int lineHeight = QFontMetrics(cell->bubbleView()->textLabel()->font()).lineSpacing() + 2;
    EXPECT_LE(rowModel.data(platform::TableRole::RowHeight).toInt(),
              (kBubbleTextLines + 1) * lineHeight + 80);
    QCoreApplication::processEvents();
    const platform::PaintedText painted = platform::paintedText(&window);
    EXPECT_LE(painted.characters, kBubbleTextCharacters + 2000)
        << "the window paints a screenful, not the text";
    EXPECT_TRUE(cell->bubbleView()->fullTextMark()->isVisible()) << "the whole is a tap away";
    EXPECT_EQ(platform::clippedTexts(&window).join(QLatin1Char('\n')).toStdString(), "");

    // The chat still sends.
    chat->sendTextMessage(QStringLiteral("收到"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QXmppMessage& m : alice.received())
                if (m.body() == QStringLiteral("收到")) return true;
            return false;
        },
        10000))
        << "alice hears the reply";

    // Copy takes the whole text.
    cell = cellOf(*chat, QStringLiteral("long-1"));
    ASSERT_TRUE(cell);
    chat->handleLongPress(chat->rowOfMessage(QStringLiteral("long-1")));
    chat->copyMenuAction();
    EXPECT_TRUE(platform::pasteboard::string() == text) << "the clipboard holds the whole text";

    // A tap opens the whole, a page at a time: every page is a page's worth of text, and
    // together they are the text.
    cell = cellOf(*chat, QStringLiteral("long-1"));
    ASSERT_TRUE(cell);
    QTest::mouseClick(cell->bubbleView(), Qt::LeftButton);
    auto* full = qobject_cast<VeskFullTextViewController*>(nav->topScreen());
    ASSERT_TRUE(full) << "a tap on the bubble opens the whole text";
    EXPECT_TRUE(kx_test::titleKeepsItsPlace(nav->navigationBar(), QStringLiteral("Alice")));
    QString rebuilt;
    for (int page = 0; page < full->pageCount(); ++page) {
        ASSERT_EQ(full->currentPage(), page);
        QCoreApplication::processEvents();
        EXPECT_LE(platform::paintedText(full->pageLabel()).characters,
                  VeskFullTextViewController::kPageCharacters + 1);
        if (GetParam().shortLines) {
            const int lineHeight = QFontMetrics(full->pageLabel()->font()).lineSpacing() + 2;
            EXPECT_LE(full->pageLabel()->heightForWidth(full->pageLabel()->width()),
                      (VeskFullTextViewController::kPageLines + 1) * lineHeight)
                << "page " << page << " holds no more lines than a page may";
        }
        rebuilt += full->pageLabel()->text();
        // A page shows no line break at its end.
        if (rebuilt.size() < text.size() && (text.at(rebuilt.size()) == QLatin1Char('\n') ||
                                             text.at(rebuilt.size()) == QChar::LineSeparator))
            rebuilt += text.at(rebuilt.size());
        if (page + 1 < full->pageCount()) full->nextButton()->click();
    }
    EXPECT_FALSE(full->nextButton()->isEnabled());
    EXPECT_TRUE(rebuilt == text) << "the pages are the whole text";
    EXPECT_EQ(platform::clippedTexts(&window).join(QLatin1Char('\n')).toStdString(), "");
    nav->popScreen(false);

    // Forward takes the whole text: carol receives it as it came.
    chat->handleLongPress(chat->rowOfMessage(QStringLiteral("long-1")));
    chat->transpondMenuAction();
    auto* picker = qobject_cast<ContactListSelectViewController*>(nav->topScreen());
    ASSERT_TRUE(picker);
    const VeskUsersListModel& users = *picker->users();
    QModelIndex carolRow;
    for (int r = 0; r < users.rowCount(users.index(VeskUsersListModel::kUsersSection, 0)); ++r) {
        const QModelIndex at = users.rowIndex(VeskUsersListModel::kUsersSection, r);
        if (at.data(VeskUsersListModel::UsernameRole).toString() == account("carol")) carolRow = at;
    }
    ASSERT_TRUE(carolRow.isValid());
    emit picker->tableView()->rowTapped(carolRow);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const ImMessagePtr& m : carol->events.received)
                if (!m->bodies.empty() && m->bodies.front().text == text) return true;
            return false;
        },
        30000))
        << "carol receives the whole text: " << carol->events.received.size() << " messages";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ChatScreenLongText,
    ::testing::Values(LongText{"withoutASpace", &textWithoutASpace},
                      LongText{"ofManyLines", &textOfManyLines, true},
                      LongText{"ofManyLineSeparators", &textOfManyLineSeparators, true}),
    [](const ::testing::TestParamInfo<LongText>& info) { return std::string(info.param.name); });

// In the background each message of a peer gives a local notification, kept in the phone's list:
// one of 200,000 characters gives a notification of a banner's size, and a peer's messages
// without end leave the list as long as the phone keeps it, the latest last.
TEST_F(ChatScreenLongTexts, InTheBackgroundNotificationsStayWithinThePhonesList) {
    platform::Application app;
    app.finishLaunching();
    ASSERT_NO_FATAL_FAILURE(signInTheApp());
    auto* home = new KXHomeViewController(services->context, nullptr, services->chat.chatManager(),
                                          services->chat.callManager());
    nav->pushScreen(home, false);
    app.resignActive();
    app.enterBackground();
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("long-1"), textWithoutASpace()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !app.presentedLocalNotifications().isEmpty(); }, 30000))
        << "the long message gives a notification";
    // A banner shows a few lines: some hundreds of characters, not the text.
    EXPECT_LE(app.presentedLocalNotifications().last().alertBody.size(), 300);

    // The phone's list keeps some dozens of notifications, the latest.
    constexpr int kPhonesListKeeps = 64;
    const int more = 2 * kPhonesListKeeps;
    for (int i = 0; i < more; ++i)
        ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("more-%1").arg(i),
                                   QStringLiteral("第%1条").arg(i)));
    const QString last = QStringLiteral("more-%1").arg(more - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heardMessage(last); }, 30000))
        << "the app heard every message";
    // Each message's notification is presented as it is heard.
    QCoreApplication::processEvents();
    EXPECT_LE(app.presentedLocalNotifications().size(), kPhonesListKeeps);
    app.enterForeground();
    app.becomeActive();
}

// Whether the characters of `text` from `from` on are drawn left to right, each after every
// character before `from`, as `text` lays out on one line: what the app wrote after a name keeps
// its order whatever the name carries.
// (Up to `to`, when it is given.)
bool drawnInOrderAfter(const QString& text, int from, const QFont& font, int to = -1) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    const qreal start = line.cursorToX(from);
    for (int i = 0; i < from; ++i)
        if (line.cursorToX(i) > start + 0.5) return false;
    qreal before = start;
    const int last = to < 0 ? int(text.size()) : std::min(to, int(text.size()));
    for (int i = from + 1; i <= last; ++i) {
        const qreal x = line.cursorToX(i);
        if (x < before - 0.5) return false;
        before = x;
    }
    return true;
}

// A member of a group that hides its members' accounts is named by the nickname he chose there:
// one that turns the line around (a right-to-left override, an embedding, an isolate left
// open) or ends in a long run of spaces and characters that draw nothing. In the background
// the app's notification "名字(群名):正文" keeps the group's name and the text in their order;
// in the chat his message's name keeps "（群昵称）" in view, in its order, at every phone size.
TEST_F(ChatScreenLongTexts, APeersNicknameNeitherTurnsNorHidesWhatFollowsIt) {
    platform::Application app;
    app.finishLaunching();
    ASSERT_NO_FATAL_FAILURE(signInTheApp());
    const QString group = unique(QStringLiteral("marks"));
    // The group's name, which its owner sets as he likes, turns what follows it around.
    const QString groupName = QStringLiteral("巡店\u202E小组");
    RoomAdmin owner(server->port(), kChatDomain, account("dave"), RoomAdmin::Service::groups);
    ASSERT_TRUE(owner.connected());
    ASSERT_TRUE(owner.makeRoom(group, groupName, QString(), false, true, true));
    ASSERT_TRUE(owner.affiliate(group, account("bob"), QStringLiteral("member")));
    ASSERT_TRUE(owner.affiliate(group, account("erin"), QStringLiteral("member")));
    ASSERT_TRUE(owner.invite(group, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& g : services->chat.chatManager().groupList())
                if (g->groupId == group && !g->owner.isEmpty()) return true;
            return false;
        },
        30000))
        << "the app joined the group";
    const QString roomJid = owner.roomJid(group);
    struct Case {
        const char* name;
        QString nick;
    };
    // The server takes direction marks out of a nickname (the group's name carries them here),
    // not blanks or fillers.
    const Case cases[] = {
        {"spaces at the end", QStringLiteral("李四") + QString(120, QLatin1Char(' '))},
        {"fillers at the end", QStringLiteral("李四 ") + QString(60, QChar(0x3164))},
    };
    auto* home = new KXHomeViewController(services->context, nullptr, services->chat.chatManager(),
                                          services->chat.callManager());
    nav->pushScreen(home, false);
    int said = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BareXmppPeer erin(server->port(), kChatDomain, account("erin"));
        ASSERT_TRUE(erin.waitConnected());
        ASSERT_TRUE(erin.enterRoom(roomJid, c.nick));

        const QString id = QStringLiteral("said-%1").arg(++said);
        ASSERT_TRUE(erin.sendToRoom(roomJid, id, QStringLiteral("到店了")));

        // In the chat: the name over the message.
        KXChatViewController* chat = openChat(group, ImConversationType::groupChat, groupName);
        VeskMessageCell* cell = cellOf(*chat, id);
        ASSERT_TRUE(cell) << "the member's message has its row";
        const QString mark = QStringLiteral("（群昵称）");
        const QString name = cell->model()->nickname();
        EXPECT_EQ(name, platform::isolatedText(platform::shownName(c.nick)) + mark);
        EXPECT_FALSE(platform::shownName(c.nick).endsWith(QLatin1Char(' ')));
        auto* label = qobject_cast<platform::Label*>(cell->nameLabel());
        ASSERT_TRUE(label);
        for (const QSize& phone : kPhones) {
            SCOPED_TRACE(phone.width());
            window.setPhoneSize(phone);
            kx_test::settleLayouts();
            const QString shown = label->shownText();
            EXPECT_TRUE(shown.endsWith(mark)) << shown.toStdString();
            EXPECT_TRUE(drawnInOrderAfter(shown, int(shown.size() - mark.size()), label->font()))
                << shown.toStdString();
        }
        window.setPhoneSize(platform::PhoneWindow::defaultSize);
        nav->popToScreen(home, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(erin.leaveRoom(roomJid, c.nick));
    }
}

// The name as the eye reads it: without the marks that only steer its reading.
QString withoutDirectionMarks(const QString& shown) {
    QString plain;
    for (const QChar c : shown)
        if (c != QChar(0x200E) && c != QChar(0x2068) && c != QChar(0x2069)) plain += c;
    return plain;
}

// A file's name is its sender's to choose: one that turns its extension around (a right-to-left
// override makes "invoice\u202Efdp.exe" read "invoiceexe.pdf"), names of 300 letters or 200
// Chinese characters, a name of zero-width spaces, C1 control characters. Sent by a bare QXmpp
// client, each shows in its bubble, in the chat pushed in a phone window, as what it is: the
// extension after the rest, drawn in its order; a name too long for the bubble cut with "…"
// before its extension, on one line within its label; no control or invisible character; the
// file's icon its own size beside the name and the file's size, at every phone size.
TEST_F(ChatScreenLongTexts, AFilesNameShowsWhatTheFileIs) {
    ASSERT_NO_FATAL_FAILURE(signInTheApp());
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    struct Case {
        const char* id;
        QString name;
        QString shownEnd;  // how the name reads at its end, without its marks
        int cut;           // too long for any phone's bubble (1), for none (0), or either (-1)
    };
    const Case cases[] = {
        {"override", QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe"), 0},
        {"letters", QString(300, QLatin1Char('x')) + QStringLiteral(".pdf"),
         QStringLiteral("….pdf"), 1},
        {"chinese", QString(200, QChar(0x6587)) + QStringLiteral(".docx"), QStringLiteral("….docx"),
         1},
        {"zeros", QStringLiteral("m") + QString(400, QLatin1Char('0')) + QStringLiteral(".file"),
         QStringLiteral("….file"), 1},
        {"no extension", QString(300, QLatin1Char('x')), QStringLiteral("x…"), 1},
        {"zero width", QString(3, QChar(0x200B)), QString::fromUtf8(platform::kUnnamedFileText), 0},
        {"controls", QStringLiteral("报告\u0085\u009B.txt"), QStringLiteral("报告.txt"), 0},
        // No extension ("/etc/passwd" is none): cut at its end where the bubble is narrow.
        {"path", QStringLiteral("../../../../../etc/passwd"), QString(), -1},
    };
    const QString nowhere = QStringLiteral("http://127.0.0.1:9/file");
    for (const Case& c : cases) {
        QString name = c.name.toHtmlEscaped();
        name.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
        ASSERT_TRUE(alice.sendText(
            account("bob"), QLatin1String(c.id), nowhere,
            {QStringLiteral("<attachment xmlns='urn:kx:im:0' type='%1' name='%2' length='4096'/>")
                 .arg(int(ImMessageBodyType::file))
                 .arg(name)},
            nowhere));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const Case& c : cases)
                if (!heardMessage(QLatin1String(c.id))) return false;
            return true;
        },
        30000));
    KXChatViewController* chat =
        openChat(account("alice"), ImConversationType::chat, QStringLiteral("Alice"));
    for (const QSize& phone : kPhones) {
        SCOPED_TRACE(phone.width());
        window.setPhoneSize(phone);
        kx_test::settleLayouts();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            VeskMessageCell* cell = cellOf(*chat, QLatin1String(c.id));
            ASSERT_TRUE(cell) << "the file has its row";
            kx_test::settleLayouts();
            VeskBubbleView* bubble = cell->bubbleView();
            auto* label = qobject_cast<platform::Label*>(bubble->fileNameLabel());
            ASSERT_TRUE(label);
            const QString shown = label->shownText();
            const QString plain = withoutDirectionMarks(shown);
            EXPECT_TRUE(plain.endsWith(c.shownEnd)) << plain.toStdString();
            if (c.cut >= 0) {
                EXPECT_EQ(plain.contains(QStringLiteral("…")), c.cut == 1) << plain.toStdString();
            }
            // Nothing that draws nothing, no control: every character shows.
            for (const QChar ch : plain)
                EXPECT_FALSE(ch.category() == QChar::Other_Control ||
                             ch.category() == QChar::Other_Format)
                    << "U+" << QString::number(ch.unicode(), 16).toStdString();
            // The extension after the rest, in its order.
            const int dot = shown.lastIndexOf(QLatin1Char('.'));
            if (dot > 0) {
                EXPECT_TRUE(drawnInOrderAfter(shown, dot, label->font())) << plain.toStdString();
            }
            // One line within the label, the label within the bubble.
            const QFontMetricsF metrics(label->font());
            EXPECT_GT(metrics.horizontalAdvance(shown), 0.0);
            EXPECT_LE(metrics.horizontalAdvance(shown), label->width() + 0.5)
                << plain.toStdString();
            EXPECT_LE(label->height(), int(std::ceil(metrics.height())));
            EXPECT_TRUE(bubble->rect().contains(label->geometry())) << plain.toStdString();
            // The icon its own size; the file's size under the name.
            EXPECT_EQ(bubble->fileIconView()->size(),
                      QSize(VeskBubbleView::kFileIconSide, VeskBubbleView::kFileIconSide));
            QLabel* size = bubble->fileSizeLabel();
            EXPECT_FALSE(size->text().isEmpty());
            EXPECT_GE(size->geometry().top(), label->geometry().bottom());
            EXPECT_TRUE(bubble->rect().contains(size->geometry()));
            EXPECT_GE(size->height(), size->fontMetrics().height());
        }
    }
    window.setPhoneSize(platform::PhoneWindow::defaultSize);
}

// A group's name its owner set with another client names the back button of the page a tap on a
// member's message opens; that page's own title keeps its place at every phone size, whatever
// the name's length.
TEST_F(ChatScreenLongTexts, AGroupsNameAsBackTitleLeavesThePagesTitleItsPlace) {
    ASSERT_NO_FATAL_FAILURE(signInTheApp());
    const QString group = unique(QStringLiteral("crew"));
    const QString names[] = {
        QStringLiteral("巡店小组一二三"),    // 7 characters, as the tour's group
        QStringLiteral("巡店小组一二三四"),  // 8
        QStringLiteral("华东大区第三片区二零二四年第四季度门店巡检整改跟进工作小组临时群聊"
                       "（请勿外传）备用"),  // 45
    };
    RoomAdmin owner(server->port(), kChatDomain, account("dave"), RoomAdmin::Service::groups);
    ASSERT_TRUE(owner.connected());
    ASSERT_TRUE(owner.makeRoom(group, names[0], QString(), true, true, true));
    ASSERT_TRUE(owner.affiliate(group, account("bob"), QStringLiteral("member")));
    ASSERT_TRUE(owner.invite(group, account("bob")));
    const auto subjectOf = [&]() -> QString {
        for (const auto& g : services->chat.chatManager().groupList())
            if (g->groupId == group && !g->owner.isEmpty()) return g->groupSubject;
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return subjectOf() == names[0]; }, 30000))
        << "the app joined the group";
    ASSERT_TRUE(owner.say(group, QStringLiteral("said-1"), QStringLiteral("到店了")));
    int said = 1;
    for (const QString& name : names) {
        SCOPED_TRACE(name.size());
        if (subjectOf() != name) {
            ASSERT_TRUE(owner.rename(group, name));
            ASSERT_TRUE(QTest::qWaitFor([&] { return subjectOf() == name; }, 30000))
                << "the app learnt the group's new name";
        }
        // The group's chat as the group list opens it, named by the group's name; a tap on the
        // member's message opens the member's page.
        KXChatViewController* chat = openChat(group, ImConversationType::groupChat, subjectOf());
        VeskMessageCell* cell = cellOf(*chat, QStringLiteral("said-%1").arg(said));
        ASSERT_TRUE(cell) << "the member's message has its row";
        QTest::mouseClick(cell->avatarView(), Qt::LeftButton);
        ASSERT_NE(nav->topScreen(), chat) << "the member's page opened";
        for (const QSize& phone : kPhones) {
            SCOPED_TRACE(phone.width());
            window.setPhoneSize(phone);
            kx_test::settleLayouts();
            EXPECT_TRUE(kx_test::titleKeepsItsPlace(nav->navigationBar(), name));
            EXPECT_EQ(platform::clippedTexts(&window).join(QLatin1Char('\n')).toStdString(), "");
        }
        window.setPhoneSize(platform::PhoneWindow::defaultSize);
        nav->popToRoot(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ++said;
        ASSERT_TRUE(owner.say(group, QStringLiteral("said-%1").arg(said), QStringLiteral("好")));
    }
}

// A stranger's friend request with a message of some 900 characters: its row holds the message
// to a few lines, ending with "…", and keeps "接受" and "拒绝" in view at every phone size.
TEST_F(ChatScreenLongTexts, ALongFriendRequestKeepsItsButtonsInView) {
    ASSERT_NO_FATAL_FAILURE(signInTheApp());
    const QString message = hostileText().left(900);
    auto* requests = new ApplyViewController(services->context);
    nav->pushScreen(requests, false);
    BareXmppPeer stranger(server->port(), kChatDomain, account("erin"));
    ASSERT_TRUE(stranger.waitConnected());
    QXmppPresence ask(QXmppPresence::Subscribe);
    ask.setTo(stranger.jidOf(account("bob")));
    ask.setStatusText(message);
    ASSERT_TRUE(stranger.send(ask));
    ApplyFriendCell* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            row = qobject_cast<ApplyFriendCell*>(requests->tableView()->cellForRow({0, 0}));
            return row && row->contentLabel()->text() == message;
        },
        10000))
        << "the request is listed";
    for (const QSize& phone : kPhones) {
        SCOPED_TRACE(phone.width());
        window.setPhoneSize(phone);
        kx_test::settleLayouts();
        const QRect inWindow = window.rect();
        for (QPushButton* button : row->findChildren<QPushButton*>()) {
            const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(inWindow.contains(at))
                << button->objectName().toStdString() << " at " << at.y() << " in a window "
                << inWindow.height() << " high";
        }
        EXPECT_TRUE(qobject_cast<platform::Label*>(row->contentLabel())->isTruncated());
        EXPECT_EQ(platform::controlsOutside(&window), QStringList());
        EXPECT_EQ(platform::clippedTexts(&window).join(QLatin1Char('\n')).toStdString(), "");
    }
}

}  // namespace
}  // namespace kx::test
