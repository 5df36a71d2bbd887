// The app's chat screen: the conversation its opener hands over, its look and bar, the long-press
// menu by body type and what its entries do, deleting with the time-row rule, clearing on request
// of the group details, closing when the group was left, call notes, going back from an empty
// chat, the group subject as title, the person page from an avatar, read acknowledgements
// paused while a call page covers it, and the service's notice of missing messages as a plain
// text row no menu acts on.
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>

#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_list_select_view_controller.h"
#include "chat_screen_fixture.h"
#include "chatkit/ui/custom_message_cell.h"
#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_chat_bar_more_view.h"
#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/ui/vesk_face_view.h"
#include "chatkit/ui/vesk_message_cell.h"
#include "chatkit/vesk_emoji.h"
#include "platform/alert_controller.h"
#include "platform/notification_center.h"
#include "platform/screen_checks.h"
#include "test_support/app_markup.h"

namespace kx::test {
namespace {

using app::ImConversationType;
using app::ImMessageBodyType;
using app::ImMessageType;
using app::KXChatViewController;

// The search goes through the window's whole object tree, so an alert is found wherever it is
// parented. Visibility is what counts: a hidden alert still in the tree is passed over, and null
// means that no question is on screen, which TheClearButtonAsksFirst checks before anything was
// sent.
platform::AlertController* shownAlert(platform::PhoneWindow& window) {
    for (auto* alert : window.findChildren<platform::AlertController*>())
        if (alert->isVisible()) return alert;
    return nullptr;
}

TEST_F(ChatScreenTest, TheOpenersPropertiesDecideTheConversation) {
    // One stored group message makes two rows, its time row and itself, and that is the count
    // passed to open below.
    chat.keep(
        message("m1", kBase, ImMessageBodyType::text, "g-1", ImMessageType::groupChat, "bob"));
    KXChatViewController* s = open("g-1", ImConversationType::groupChat, 2, "巡店群");
    EXPECT_EQ(s->objectName(), app::kChatScene);
    EXPECT_EQ(s->chatter(), "g-1");
    EXPECT_EQ(s->conversationType(), ImConversationType::groupChat);
    EXPECT_EQ(s->conversationChatter(), "g-1");
    // In these lists "T" stands for a time row, "N" for a notice of missing messages, and any
    // other entry is the id of the message in that row.
    EXPECT_EQ(shape(*s), QStringList({"T", "m1"}));
    // Once loaded, the conversation stays.
    s->setProperty("conversationChatter", "other");
    EXPECT_EQ(s->chatter(), "g-1");

    // The chat folder's registration makes the same screen for the scene.
    platform::Storyboard appBoard(QStringLiteral("Main"));
    app::registerChatScenes(appBoard, services->context);
    // This screen is never pushed on a navigation stack, so the unique_ptr keeps it alive and
    // destroys it when the test ends.
    std::unique_ptr<platform::Screen> made = appBoard.instantiate(app::kChatScene);
    ASSERT_TRUE(qobject_cast<KXChatViewController*>(made.get()));
    // Both properties have to be set before loadViewIfNeeded, because loading fixes the
    // conversation: the same write on the loaded screen above left "g-1" in place.
    made->setProperty("conversationChatter", "carol");
    made->setProperty("conversationType", 0);
    made->loadViewIfNeeded();
    EXPECT_EQ(static_cast<KXChatViewController*>(made.get())->chatter(), "carol");
}

TEST_F(ChatScreenTest, LookEmotionsAndBarItems) {
    KXChatViewController* s = open("bob", ImConversationType::chat, 0);
    // Appearance values are recorded against a class, so they can be read through the static
    // meta-object without any cell having been made. They are read after open, once the screen has
    // set them.
    const QMetaObject& cell = app::VeskBaseMessageCell::staticMetaObject;
    EXPECT_EQ(app::VeskAppearance::valueSetOn(cell, "avatarSize").toDouble(), 40.0);
    EXPECT_EQ(app::VeskAppearance::valueSetOn(cell, "avatarCornerRadius").toDouble(), 20.0);
    EXPECT_EQ(
        app::VeskAppearance::valueSetOn(cell, "sendMessageVoiceAnimationImages").toList().size(),
        5);
    const QImage sendBubble =
        app::VeskAppearance::valueSetOn(cell, "sendBubbleBackgroundImage").value<QImage>();
    // The caps travel inside the image as text entries, so the numbers are compared as strings.
    EXPECT_EQ(sendBubble.text("leftCapWidth"), "5");
    EXPECT_EQ(sendBubble.text("topCapHeight"), "35");
    EXPECT_EQ(app::VeskAppearance::valueSetOn(app::VeskChatBarMoreView::staticMetaObject,
                                              "moreViewBackgroundColor")
                  .value<QColor>(),
              QColor(240, 242, 247));
    const auto& sets = s->chatToolbar()->faceView()->emotionManagers();
    // The size is asserted first because the lines below index sets[0], which would be out of
    // range on an empty list.
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets[0].emotionType, app::VeskEmotionManager::emoji);
    EXPECT_EQ(sets[0].emotionRow, 3);
    EXPECT_EQ(sets[0].emotionCol, 7);
    EXPECT_EQ(sets[0].emotions, app::VeskEmoji::allEmoji());
    EXPECT_EQ(s->backItem()->objectName(), "back");
    EXPECT_EQ(s->rightItem()->objectName(), "delete");

    KXChatViewController* group = open("g-1", ImConversationType::groupChat, 0);
    EXPECT_EQ(group->rightItem()->objectName(), "group_detail");
    // The right item depends on the conversation type: a one-to-one chat offers clearing, a group
    // offers its details. Triggering the item here pushes the details screen, which gets the
    // group's id through its groupId property.
    group->rightItem()->trigger();
    ASSERT_NE(nav->topScreen(), group);
    EXPECT_EQ(nav->topScreen()->objectName(), app::kChatGroupDetailScene);
    EXPECT_EQ(nav->topScreen()->property("groupId").toString(), "g-1");
}

TEST_F(ChatScreenTest, RoomDetailsOpenByTheirScene) {
    KXChatViewController* room = open("lobby", ImConversationType::chatRoom, 0);
    // Opening a chat room also joins it, and exactly one join is expected for one opening.
    ASSERT_EQ(chat.joins.size(), 1u);
    // The same action serves groups and rooms. The conversation type chooses the scene and the
    // property that carries the id: chatroomId here, groupId for a group.
    room->showGroupDetailAction();
    EXPECT_EQ(nav->topScreen()->objectName(), app::kChatroomDetailScene);
    EXPECT_EQ(nav->topScreen()->property("chatroomId").toString(), "lobby");
}

TEST_F(ChatScreenTest, TextsTakeTheAppsCellOthersTheKits) {
    // The two messages are one second apart and share a time row, which gives three rows: 0 is the
    // time row, 1 the text and 2 the image.
    chat.keep(message("t", kBase));
    chat.keep(message("i", kBase + 1000, ImMessageBodyType::image));
    KXChatViewController* s = open("bob", ImConversationType::chat, 3);
    // The first page leaves its last row on top: back to the first one, until the rows show.
    platform::TableView* table = s->tableView();
    // A table gives no cell for a row it is not showing, so the scroll is repeated on each poll
    // until rows 1 and 2 both have one. Scrolling once could come before the table has laid out
    // its rows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            table->scrollToRow({0, 0}, platform::TableView::ScrollPosition::Top);
            return table->cellForRow({0, 1}) && table->cellForRow({0, 2});
        },
        5000));
    auto* text = table->cellForRow({0, 1});
    auto* image = table->cellForRow({0, 2});
    ASSERT_TRUE(text && image);
    EXPECT_TRUE(qobject_cast<app::CustomMessageCell*>(text));
    EXPECT_FALSE(qobject_cast<app::CustomMessageCell*>(image));
    // The image row must still be a message cell of the kit. Without this check, a cell of some
    // unrelated class would also pass the line above.
    EXPECT_TRUE(qobject_cast<app::VeskBaseMessageCell*>(image));
}

// The service's notice that earlier messages may be missing is a centred grey text row of the
// platform's label, drawn as written, at its place among the messages; no long-press menu acts
// on it, and deleting the messages around it leaves it.
TEST_F(ChatScreenTest, TheNoticeOfMissingMessagesIsAPlainTextRowNoMenuActsOn) {
    chat.keep(message("m1", kBase));
    auto notice = std::make_shared<app::ImMessage>();
    notice->messageId = QStringLiteral("archive-gap:a1");
    notice->conversationChatter = QStringLiteral("bob");
    notice->notice = app::ImNotice::earlierMayBeMissing;
    // One millisecond before m2, so the notice sorts between the two messages.
    notice->timestamp = kBase + 600'000 - 1;
    notice->isRead = true;
    notice->isReadAcked = true;
    chat.keep(notice);
    chat.keep(message("m2", kBase + 600'000));
    KXChatViewController* s = open("bob", ImConversationType::chat, 5);
    // The notice neither gets a time row nor counts as the message before m2. It lies 599,999 ms
    // after m1 and has no "T" above it, while m2 comes only 1 ms after the notice and still has
    // its own, owed to the 600,000 ms since m1.
    ASSERT_EQ(shape(*s), (QStringList{"T", "m1", "N", "T", "m2"}));
    EXPECT_EQ(s->rowsModel()->rows()[2].timeText, QStringLiteral("更早的消息可能已丢失"));

    platform::TableView* table = s->tableView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            table->scrollToRow({0, 2}, platform::TableView::ScrollPosition::Middle);
            return table->cellForRow({0, 2}) != nullptr;
        },
        5000));
    // A notice is drawn by the same cell class as a time row, with its text in the title, so the
    // checks that follow read the title label.
    auto* cell = qobject_cast<app::VeskMessageTimeCell*>(table->cellForRow({0, 2}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->title(), QStringLiteral("更早的消息可能已丢失"));
    EXPECT_EQ(cell->titleLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(cell->titleLabelColor(), QColor(Qt::gray));
    EXPECT_EQ(platform::markupTexts(&window, kx_test::appMarkupLabelNames()), QStringList());

    QSignalSpy shown(s, &KXChatViewController::menuShown);
    // Row 2 is the notice. An empty action list means that a long press shows no menu and
    // remembers no row, so the three entries called below have nothing to act on.
    EXPECT_TRUE(s->menuActionsForRow(2).isEmpty());
    s->handleLongPress(2);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_FALSE(s->menuIndexPath());
    // A known text is put on the clipboard so that a copy made by mistake would show as a change.
    QGuiApplication::clipboard()->setText("before");
    s->copyMenuAction();
    s->deleteMenuAction();
    s->transpondMenuAction();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(chat.deleted.empty());
    EXPECT_EQ(nav->topScreen(), s);

    // The message above goes with its time row; the one below with its own; the notice stays.
    s->handleLongPress(1);
    // Deleting m1 takes rows 0 and 1, so "T m1 N T m2" becomes "N T m2". That leaves m2 at row 2,
    // the row pressed next.
    s->deleteMenuAction();
    EXPECT_EQ(shape(*s), (QStringList{"N", "T", "m2"}));
    s->handleLongPress(2);
    s->deleteMenuAction();
    EXPECT_EQ(shape(*s), (QStringList{"N"}));
    // Two deletions for two messages: the notice was never handed to the service for deletion.
    ASSERT_EQ(chat.deleted.size(), 2u);
}

// A notice the service stores while the chat is open shows at once when the service tells of it
// for this conversation (its own, or every one of its type); one for another conversation changes
// nothing.
TEST_F(ChatScreenTest, ANoticeStoredWhileTheChatIsOpenShowsAtItsPlace) {
    // Only m1 is stored when the screen opens, which gives the two rows that the first two cases
    // below expect to find unchanged.
    chat.keep(message("m1", kBase));
    KXChatViewController* s = open("bob", ImConversationType::chat, 2);
    // The timestamp is also part of the id, so the two notices made in this test are distinct and
    // sort in the order of their times.
    const auto notice = [](qint64 ms) {
        auto n = std::make_shared<app::ImMessage>();
        n->messageId = QStringLiteral("archive-gap:%1").arg(ms);
        n->conversationChatter = QStringLiteral("bob");
        n->notice = app::ImNotice::earlierMayBeMissing;
        n->timestamp = ms;
        n->isRead = true;
        return n;
    };
    // Storing alone tells the screen nothing; the notice waits in the store until a noticesAdded
    // call that covers this conversation makes the screen pick it up.
    chat.keep(notice(kBase + 1));
    struct Told {
        const char* name;
        ImConversationType type;
        const char* chatter;
        QStringList rows;
    };
    // The order of the cases matters. The two that must not match run while the notice is stored
    // but not shown; the last one brings it in, and it stays. The second case shows that an equal
    // id is not enough, since the type has to match too. An empty chatter stands for every
    // conversation of the type.
    for (const Told& t :
         {Told{"another conversation", ImConversationType::chat, "carol", {"T", "m1"}},
          Told{"a group of that id", ImConversationType::groupChat, "bob", {"T", "m1"}},
          Told{"every one-to-one conversation", ImConversationType::chat, "", {"T", "m1", "N"}}}) {
        SCOPED_TRACE(t.name);
        chat.notifyDelegates([&](app::ImChatManagerDelegate& d) {
            d.noticesAdded(t.type, QString::fromLatin1(t.chatter));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return shape(*s) == t.rows; }, 5000))
            << shape(*s).join(QLatin1Char(' ')).toStdString();
    }
    // The second notice is announced with the conversation's own id instead of the empty one,
    // which covers the other way of matching. It comes 1 ms after the first and so lands below it.
    chat.keep(notice(kBase + 2));
    chat.notifyDelegates([](app::ImChatManagerDelegate& d) {
        d.noticesAdded(ImConversationType::chat, QStringLiteral("bob"));
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shape(*s) == QStringList({"T", "m1", "N", "N"});
        },
        5000))
        << shape(*s).join(QLatin1Char(' ')).toStdString();
}

// The long-press menu by the row's body type.
struct MenuCase {
    const char* name;
    int row;  // row 0 is the time row; rows 1..6 one message of each body type
    QStringList actions;
};

// The suite adds only the parameter; the screen, the fake chat service and the helpers come from
// ChatScreenTest.
class ChatScreenMenuTest : public ChatScreenTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ChatScreenMenuTest, EntriesFollowTheBodyType) {
    const ImMessageBodyType types[] = {ImMessageBodyType::text,  ImMessageBodyType::image,
                                       ImMessageBodyType::video, ImMessageBodyType::location,
                                       ImMessageBodyType::voice, ImMessageBodyType::file};
    int i = 0;
    for (ImMessageBodyType type : types) {
        // The six messages lie within five seconds and share one time row, so message i stands at
        // row i + 1. The video, for example, is m2 at row 3. Together they make the seven rows
        // passed to open.
        chat.keep(message(QStringLiteral("m%1").arg(i), kBase + i * 1000, type));
        ++i;
    }
    KXChatViewController* s = open("bob", ImConversationType::chat, 7);
    QSignalSpy shown(s, &KXChatViewController::menuShown);
    EXPECT_EQ(s->menuActionsForRow(GetParam().row), GetParam().actions);
    s->handleLongPress(GetParam().row);
    // A row without actions must leave no trace: no signal is sent and no row is remembered. The
    // rest of the test needs an open menu, so the case ends here.
    if (GetParam().actions.isEmpty()) {
        EXPECT_EQ(shown.count(), 0);
        EXPECT_FALSE(s->menuIndexPath());
        return;
    }
    // Asserted rather than expected, because the next line reads the first recorded signal. Its
    // second argument is the list of action keys.
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown[0][1].toStringList(), GetParam().actions);
    EXPECT_EQ(s->menuIndexPath(), GetParam().row);
    QStringList titles;
    // The menu controller is shared by the whole app and holds the titles as shown, so the
    // expected keys are turned into their texts with chatText before comparing.
    for (const auto& item : platform::MenuController::shared().menuItems()) titles << item.title;
    QStringList expected;
    for (const QString& key : GetParam().actions) expected << app::chatText(key);
    EXPECT_EQ(titles, expected);
}

// Deleting is offered for every message, forwarding for texts and images only, and copying for
// texts only. The case name becomes the test name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(BodyTypes, ChatScreenMenuTest,
                         ::testing::Values(MenuCase{"timeRow", 0, {}},
                                           MenuCase{"text", 1, {"copy", "delete", "transpond"}},
                                           MenuCase{"image", 2, {"delete", "transpond"}},
                                           MenuCase{"video", 3, {"delete"}},
                                           MenuCase{"location", 4, {"delete"}},
                                           MenuCase{"voice", 5, {"delete"}},
                                           MenuCase{"file", 6, {"delete"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatScreenTest, MenuEntriesActOnTheRememberedRowOnce) {
    chat.keep(message("m1", kBase));
    chat.keep(message("m2", kBase + 1000, ImMessageBodyType::image));
    KXChatViewController* s = open("bob", ImConversationType::chat, 3);

    // Nothing remembered: nothing happens.
    QGuiApplication::clipboard()->setText("before");
    s->copyMenuAction();
    s->deleteMenuAction();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(chat.deleted.empty());

    // Row 1 is m1, below the time row. The press stores it as the menu's target, and the first
    // entry used takes that target away again, so one press serves one entry.
    s->handleLongPress(1);
    s->copyMenuAction();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "text of m1");
    EXPECT_FALSE(s->menuIndexPath());
    s->deleteMenuAction();  // cleared by the copy
    EXPECT_TRUE(chat.deleted.empty());

    // Forward: the picker gets the row's model and is pushed.
    s->handleLongPress(2);
    const auto model = s->rowsModel()->rows()[2].model;
    s->transpondMenuAction();
    // The picker must hold the very same model object as the row, not just an equal one: the
    // comparison below is between pointers.
    auto* picker = qobject_cast<app::ContactListSelectViewController*>(nav->topScreen());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->messageModel(), model);
    EXPECT_FALSE(s->menuIndexPath());
}

// The menu remembers the message, not its row: older messages paged in while it is open shift
// the rows, and "删除" still removes the message pressed.
TEST_F(ChatScreenTest, MenuDeletesThePressedMessageAfterAPageShiftsTheRows) {
    // The messages are one second apart. The first page holds the newest ten, m2 to m11, which
    // with their time row make the eleven rows passed to open.
    for (int i = 0; i < 12; ++i) chat.keep(message(QStringLiteral("m%1").arg(i), kBase + i * 1000));
    KXChatViewController* s = open("bob", ImConversationType::chat, 11);
    const int pressed = shape(*s).indexOf("m5");
    ASSERT_GT(pressed, 0);
    s->handleLongPress(pressed);
    // Pulling down at the top loads the older page, here m0 and m1, which go in above the pressed
    // message and push it down.
    s->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->messsagesSource().size() == 12; }, 5000));
    // The test proves something only if the row has really moved, so this is asserted before
    // deleting. If the old row number were used now, it would point to another message.
    ASSERT_NE(shape(*s).indexOf("m5"), pressed);
    s->deleteMenuAction();
    ASSERT_EQ(chat.deleted.size(), 1u);
    EXPECT_EQ(chat.deleted[0]->messageId, "m5");
    EXPECT_FALSE(shape(*s).contains("m5"));
}

// Deleting a message with the time-row rule.
struct DeleteCase {
    const char* name;
    // In seconds; the test multiplies it by 1,000 for the millisecond timestamps. It decides
    // whether the second message gets a time row of its own.
    qint64 secondGap;
    int row;
    QStringList before;
    QStringList after;
    const char* deletedId;
};

class ChatScreenDeleteTest : public ChatScreenTest,
                             public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(ChatScreenDeleteTest, TimeRowGoesOnlyWithItsLastMessage) {
    chat.keep(message("m1", kBase));
    chat.keep(message("m2", kBase + GetParam().secondGap * 1000));
    KXChatViewController* s = open("bob", ImConversationType::chat, GetParam().before.size());
    // The starting rows are asserted because the row to press is a plain index into them.
    ASSERT_EQ(shape(*s), GetParam().before);
    s->handleLongPress(GetParam().row);
    s->deleteMenuAction();
    EXPECT_EQ(shape(*s), GetParam().after);
    ASSERT_EQ(chat.deleted.size(), 1u);
    EXPECT_EQ(chat.deleted[0]->messageId, GetParam().deletedId);
    // The model list behind the rows must shrink together with them, and the message left must be
    // the other one.
    ASSERT_EQ(s->messsagesSource().size(), 1u);
    EXPECT_NE(s->messsagesSource()[0]->messageId, GetParam().deletedId);
}

// With 120 seconds between them, m2 has its own time row, so deleting row 3 also takes row 2. With
// 10 seconds both messages share one time row, and deleting m1 leaves it because m2 still stands
// below.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatScreenDeleteTest,
    ::testing::Values(
        DeleteCase{"onlyMessageUnderItsTimeRow", 120, 3, {"T", "m1", "T", "m2"}, {"T", "m1"}, "m2"},
        DeleteCase{"messageWithAnotherBelow", 10, 1, {"T", "m1", "m2"}, {"T", "m2"}, "m1"}),
    [](const auto& info) { return std::string(info.param.name); });

// "RemoveAllMessages" from the group details.
struct RemoveAllCase {
    const char* name;
    const char* chatter;
    ImConversationType type;
    // The id sent with the notification, compared with the conversation the screen shows.
    const char* posted;
    bool cleared;
};

class ChatScreenRemoveAllTest : public ChatScreenTest,
                                public ::testing::WithParamInterface<RemoveAllCase> {};

TEST_P(ChatScreenRemoveAllTest, ClearsOnlyThisGroup) {
    const RemoveAllCase& c = GetParam();
    // The stored message has to be of the same kind as the conversation it is kept in. The cases
    // use just these two types.
    const ImMessageType kind =
        c.type == ImConversationType::chat ? ImMessageType::chat : ImMessageType::groupChat;
    chat.keep(message("m1", kBase, ImMessageBodyType::text, c.chatter, kind, "bob"));
    KXChatViewController* s = open(c.chatter, c.type, 2);
    platform::NotificationCenter::defaultCenter().post("RemoveAllMessages", QString(c.posted));
    if (c.cleared) {
        EXPECT_EQ(s->rowsModel()->rowCount(), 0);
        EXPECT_TRUE(s->messsagesSource().empty());
        EXPECT_EQ(chat.clearedChatters, QStringList({c.chatter}));
        EXPECT_EQ(s->lastHint(), app::chatText("message.noMessage"));
        // A message after the clearing opens a new time row.
        s->sendTextMessage("again");
        EXPECT_TRUE(waitRows(*s, 2));
        EXPECT_TRUE(s->rowsModel()->rows()[0].isTimeRow());
    } else {
        // When the request is not for this chat, both the rows and the store stay as they were.
        EXPECT_EQ(shape(*s), QStringList({"T", "m1"}));
        EXPECT_TRUE(chat.clearedChatters.isEmpty());
    }
}

// The last case posts the chat's own id and still clears nothing, so a matching id is not enough:
// the conversation has to be a group as well.
INSTANTIATE_TEST_SUITE_P(
    Targets, ChatScreenRemoveAllTest,
    ::testing::Values(RemoveAllCase{"thisGroup", "g-1", ImConversationType::groupChat, "g-1", true},
                      RemoveAllCase{"anotherGroup", "g-1", ImConversationType::groupChat, "g-2",
                                    false},
                      RemoveAllCase{"oneToOneChat", "bob", ImConversationType::chat, "bob", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no messages the hint is all that happens; the service is not asked to clear anything.
TEST_F(ChatScreenTest, AnEmptyChatAnswersClearingWithAHint) {
    KXChatViewController* s = open("g-1", ImConversationType::groupChat, 0);
    platform::NotificationCenter::defaultCenter().post("RemoveAllMessages", QString("g-1"));
    EXPECT_EQ(s->lastHint(), app::chatText("message.noMessage"));
    EXPECT_TRUE(chat.clearedChatters.isEmpty());
}

TEST_F(ChatScreenTest, TheClearButtonAsksFirst) {
    KXChatViewController* s = open("bob", ImConversationType::chat, 0);
    // An empty chat has nothing to confirm, so the hint comes at once, without a question.
    s->deleteAllMessages();
    EXPECT_FALSE(shownAlert(window));
    EXPECT_EQ(s->lastHint(), app::chatText("message.noMessage"));

    s->sendTextMessage("hello");
    ASSERT_TRUE(waitRows(*s, 2));
    // From here the question is raised in two ways, by the bar item and later by calling
    // deleteAllMessages. Both lead to the same alert.
    s->rightItem()->trigger();
    platform::AlertController* alert = shownAlert(window);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), app::chatText("prompt"));
    EXPECT_EQ(alert->message(), app::chatText("sureToDelete"));
    alert->button(0)->click();  // cancel
    // Leaves the event loop time to act on the answer, so that a clearing started by mistake would
    // show in the checks below.
    QTest::qWait(20);
    EXPECT_EQ(s->rowsModel()->rowCount(), 2);
    EXPECT_TRUE(chat.clearedChatters.isEmpty());

    s->deleteAllMessages();
    // The alert is looked up again since the first one has been answered and its pointer must not
    // be reused.
    alert = shownAlert(window);
    ASSERT_TRUE(alert);
    alert->button(1)->click();  // ok
    ASSERT_TRUE(waitRows(*s, 0));
    EXPECT_EQ(chat.clearedChatters, QStringList({"bob"}));
}

TEST_F(ChatScreenTest, ExitGroupClosesEveryChatScreen) {
    open("g-1", ImConversationType::groupChat, 0);
    // A plain screen is put between the two chats to show that closing does not stop at it. The
    // stack is then the root, g-1, this screen and bob: four in all.
    nav->pushScreen(new platform::Screen, false);
    open("bob", ImConversationType::chat, 0);
    ASSERT_EQ(nav->screens().size(), 4);
    platform::NotificationCenter::defaultCenter().post("ExitGroup");
    // Only the root is left. The plain screen goes too, as it lay above the lowest chat.
    EXPECT_EQ(nav->screens().size(), 1);
}

TEST_F(ChatScreenTest, ACallNoteShowsOnlyInItsReceiversChatAndIsNotStoredAgain) {
    KXChatViewController* group = open("g-1", ImConversationType::groupChat, 0);
    KXChatViewController* bob = open("bob", ImConversationType::chat, 0);
    auto note = message("note", kBase);
    // The receiver alone decides which chat shows the note: the sender is emptied, and the note
    // still appears in bob's chat.
    note->to = "bob";
    note->from.clear();
    platform::NotificationCenter::defaultCenter().post("insertCallMessage",
                                                       QVariant::fromValue(note));
    ASSERT_TRUE(waitRows(*bob, 2));
    EXPECT_EQ(bob->rowsModel()->rows()[1].model->messageId(), "note");
    // The group's screen is covered but still on the stack. The pause gives it time to add a row
    // before the check that it has none.
    QTest::qWait(30);
    EXPECT_EQ(group->rowsModel()->rowCount(), 0);
    // The call page stores the note once; the chat screens do not store it again.
    EXPECT_TRUE(chat.stored.empty());

    auto other = message("other", kBase);
    other->to = "carol";
    platform::NotificationCenter::defaultCenter().post("insertCallMessage",
                                                       QVariant::fromValue(other));
    // Again a pause before checking that nothing came: the note for carol must not add a row to
    // bob's two.
    QTest::qWait(30);
    EXPECT_EQ(bob->rowsModel()->rowCount(), 2);
}

struct BackCase {
    const char* name;
    bool withMessage;
    bool removed;
};

class ChatScreenBackTest : public ChatScreenTest, public ::testing::WithParamInterface<BackCase> {};

TEST_P(ChatScreenBackTest, AnEmptyConversationGoesWithTheScreen) {
    // The message has to be stored before the screen opens, as it must be part of the first load:
    // two rows with it, none without.
    if (GetParam().withMessage) chat.keep(message("m1", kBase));
    KXChatViewController* s = open("bob", ImConversationType::chat, GetParam().withMessage ? 2 : 0);
    // The bar's own back item ("‹" and the title of the screen below), as on every screen.
    platform::NavigationBar* bar = nav->navigationBar();
    EXPECT_TRUE(bar->leftButtons().isEmpty());
    ASSERT_FALSE(bar->backButton()->isHidden());
    EXPECT_TRUE(bar->backButton()->text().startsWith(QStringLiteral("‹")));
    EXPECT_EQ(s->backItem()->objectName(), "back");
    // Leaving through the bar's button pops the screen and, when the chat has no messages, removes
    // its conversation too. A conversation with messages is kept.
    bar->backButton()->click();
    EXPECT_EQ(nav->screens().size(), 1);
    EXPECT_EQ(chat.removedConversations.contains("bob"), GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(Conversations, ChatScreenBackTest,
                         ::testing::Values(BackCase{"neverGotAMessage", false, true},
                                           BackCase{"withMessages", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SubjectCase {
    const char* name;
    ImConversationType type;
    QVariant subject;  // invalid: no "groupSubject" at all
    const char* title;
};

class ChatScreenSubjectTest : public ChatScreenTest,
                              public ::testing::WithParamInterface<SubjectCase> {};

TEST_P(ChatScreenSubjectTest, TitleFromTheGroupSubject) {
    const SubjectCase& c = GetParam();
    auto conversation = chat.conversationFor("g-1", c.type);
    // An invalid QVariant means that the key is left out altogether, while one holding an empty
    // string is valid and is inserted. This keeps "no subject" and "empty subject" as two separate
    // cases.
    if (c.subject.isValid()) conversation->ext.insert("groupSubject", c.subject);
    // The subject is written to the conversation before this line, so the screen finds it on
    // opening. "opener" is the title handed over by the opener, which stays when no subject
    // applies.
    KXChatViewController* s = open("g-1", c.type, 0, "opener");
    EXPECT_EQ(s->title(), c.title);
}

// A subject replaces the opener's title only in a group and only if it is not empty. The
// one-to-one case has a subject stored and still ignores it.
INSTANTIATE_TEST_SUITE_P(
    Titles, ChatScreenSubjectTest,
    ::testing::Values(
        SubjectCase{"groupWithSubject", ImConversationType::groupChat, QString("巡店群"), "巡店群"},
        SubjectCase{"groupWithEmptySubject", ImConversationType::groupChat, QString(""), "opener"},
        SubjectCase{"groupWithoutSubject", ImConversationType::groupChat, QVariant(), "opener"},
        SubjectCase{"oneToOneNeverTakesIt", ImConversationType::chat, QString("巡店群"), "opener"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AvatarCase {
    const char* name;
    ImConversationType type;
    const char* chatter;
    const char* groupSender;
    const char* nick;  // of the person page's user; empty: the sender is unknown
};

class ChatScreenAvatarTest : public ChatScreenTest,
                             public ::testing::WithParamInterface<AvatarCase> {};

TEST_P(ChatScreenAvatarTest, OpensThePersonPageOfTheSender) {
    const AvatarCase& c = GetParam();
    // The cast relies on the conversation types and the message types having matching numeric
    // values.
    chat.keep(message("m1", kBase, ImMessageBodyType::text, c.chatter, ImMessageType(int(c.type)),
                      c.groupSender));
    KXChatViewController* s = open(c.chatter, c.type, 2);
    // The cell exists only once the table has laid out row 1, so the test waits for it before
    // taking the pointer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->tableView()->cellForRow({0, 1}); }, 5000));
    auto* cell = qobject_cast<app::VeskMessageCell*>(s->tableView()->cellForRow({0, 1}));
    ASSERT_TRUE(cell);
    // The cell's signal is sent directly, with the row's model, in place of a click on the avatar.
    // This tests the screen's answer without depending on where the avatar is drawn.
    emit cell->avatarViewSelcted(s->rowsModel()->rows()[1].model);
    ASSERT_EQ(nav->topScreen()->objectName(), app::kPersonInfoScene);
    const auto user =
        nav->topScreen()->property("userInfo").value<std::shared_ptr<app::KXUserInfo>>();
    // The page gets a user object even when the sender is unknown. In that case the nickname is
    // empty, and Qt treats a null and an empty string as equal in the comparison below.
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickName, QString(c.nick));
    EXPECT_EQ(nav->topScreen()->property("pushType").toInt(), 1);
}

// In a one-to-one chat the person is the other party, so no group sender is given. In rooms and
// groups it is the sender of the message, not the conversation: carol, not lobby.
INSTANTIATE_TEST_SUITE_P(
    Senders, ChatScreenAvatarTest,
    ::testing::Values(
        AvatarCase{"oneToOne", ImConversationType::chat, "bob", "", "Bob"},
        AvatarCase{"roomGroupSender", ImConversationType::chatRoom, "lobby", "carol", "Carol"},
        AvatarCase{"unknownGroupSender", ImConversationType::groupChat, "g-1", "zed", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A message whose row is still being formatted when the chat is cleared does not come back
// into the cleared chat.
TEST_F(ChatScreenTest, ClearingWhileARowIsFormattedLeavesTheChatEmpty) {
    KXChatViewController* s = open("g-1", ImConversationType::groupChat, 0);
    // Fills the chat with a time row and a message, so that the clear below has something to
    // remove.
    s->sendTextMessage("first");
    ASSERT_TRUE(waitRows(*s, 2));
    auto arriving = message("m1", kBase, app::ImMessageBodyType::text, "g-1",
                            app::ImMessageType::groupChat, "bob");
    // Formatting a new row takes time and finishes later through the event loop. No events are
    // processed between this call and the clear, so the new row is still on its way when the chat
    // is emptied.
    chat.notifyDelegates([&](app::ImChatManagerDelegate& d) { d.didReceiveMessage(arriving); });
    // Cleared before the formatting of the new row reaches the screen.
    platform::NotificationCenter::defaultCenter().post("RemoveAllMessages", QString("g-1"));
    // Checked without waiting, as the clearing itself takes effect within the post.
    EXPECT_EQ(s->rowsModel()->rowCount(), 0);
    QTest::qWait(200);  // nothing comes: the new row's formatting, done late, is dropped
    EXPECT_EQ(s->rowsModel()->rowCount(), 0);
    // What comes after the clear is shown as ever.
    s->sendTextMessage("after");
    EXPECT_TRUE(waitRows(*s, 2));
}

TEST_F(ChatScreenTest, ReadAcksPauseForACallAndResumeWhenItsPageCloses) {
    KXChatViewController* s = open("bob", ImConversationType::chat, 0);
    ASSERT_TRUE(s->isViewDidAppear());
    // The more panel's call item goes out on the bus, which the screen hears as well.
    QVariant posted;
    // This observer records what the signal puts on the bus. It has to be in place before the
    // signal is sent, because a notification reaches only those already listening.
    platform::NotificationCenter::defaultCenter().addObserver(
        "callOutWithChatter", [&](const platform::Notification& n) { posted = n.object; }, s);
    emit s->callOutWithChatter("bob", 1);
    EXPECT_EQ(posted.toMap().value("chatter").toString(), "bob");
    EXPECT_EQ(posted.toMap().value("type").toInt(), 1);
    // The screen counts as not appeared while the call page covers it, although it is still on top
    // of the stack. This is the state that holds back read acknowledgements.
    EXPECT_FALSE(s->isViewDidAppear());

    auto arriving = message("m1", kBase);
    chat.notifyDelegates([&](app::ImChatManagerDelegate& d) { d.didReceiveMessage(arriving); });
    // The message is shown as usual during the call; only its acknowledgement waits.
    ASSERT_TRUE(waitRows(*s, 2));
    EXPECT_TRUE(chat.acked.empty());

    platform::NotificationCenter::defaultCenter().post("callControllerClose");
    EXPECT_TRUE(s->isViewDidAppear());
    // Closing the call page makes up for what was held back: m1 came during the pause and is
    // acknowledged now, once, without a new message having to arrive.
    ASSERT_EQ(chat.acked.size(), 1u);
    EXPECT_EQ(chat.acked[0]->messageId, "m1");
}

TEST_F(ChatScreenTest, AFailedCallLeavesAcksPausedUntilTheScreenShowsAgain) {
    KXChatViewController* s = open("bob", ImConversationType::chat, 0);
    // Posted straight on the bus with no callControllerClose to follow, as when no call page ever
    // opens.
    platform::NotificationCenter::defaultCenter().post(
        "callOutWithChatter", QVariantMap{{"chatter", "bob"}, {"type", 0}});
    EXPECT_FALSE(s->isViewDidAppear());
    // Covering the screen and coming back makes it appear again, which ends the pause without any
    // word from the call page.
    nav->pushScreen(new platform::Screen, false);
    nav->popScreen(false);
    EXPECT_TRUE(s->isViewDidAppear());
}

}  // namespace
}  // namespace kx::test
