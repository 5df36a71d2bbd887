// The kit's conversation list screen: rows newest first with the latest message's text and date
// in each cell, a tap handed on with the row's model, a swipe deleting the conversation at once,
// and the rows made again on the service's events only while the screen shows.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "chatkit/ui/vesk_conversation_cell.h"
#include "chatkit/ui/vesk_conversation_list_view_controller.h"
#include "fake_chat_manager.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "test_support/phone_stack.h"

using namespace kx::app;
using namespace kx::test;

namespace {

class ConversationScreenChat : public FakeChatManager {
public:
    std::vector<std::shared_ptr<ImConversation>> list;
    std::vector<std::shared_ptr<ImConversation>> conversations() const override { return list; }
    void fire(const std::function<void(ImChatManagerDelegate&)>& e) { notifyDelegates(e); }
};

std::shared_ptr<ImConversation> screenConversation(const QString& chatter, qint64 time,
                                                   ImMessageBodyType kind, const QString& text) {
    auto c = std::make_shared<ImConversation>();
    c->chatter = chatter;
    if (time >= 0) {
        auto m = std::make_shared<ImMessage>();
        m->timestamp = time;
        ImMessageBody b;
        b.type = kind;
        b.text = text;
        m->bodies.push_back(b);
        c->latestMessage = m;
    }
    return c;
}

TEST(ConversationListScreenTest, RowsTextsTapsDeletesAndEventsWhileShown) {
    ConversationScreenChat chat;
    // 2026-03-01 in seconds, and a later one in milliseconds.
    chat.list = {screenConversation("quiet", -1, ImMessageBodyType::text, {}),
                 screenConversation("ann", 1772323200, ImMessageBodyType::text, "see you"),
                 screenConversation("bob", 1772409600000, ImMessageBodyType::voice, {})};
    platform::PhoneWindow window;
    auto* nav = kx_test::showNavigationStack(window);
    auto* list = new VeskConversationListViewController(chat);
    nav->pushScreen(list, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return list->conversations()->rowCount() == 3 && list->tableView()->cellForRow({0, 2});
        },
        5000));

    QStringList chatters, details, times;
    for (int row = 0; row < 3; ++row) {
        auto* cell = static_cast<VeskConversationCell*>(list->tableView()->cellForRow({0, row}));
        ASSERT_TRUE(cell) << row;
        chatters << cell->model()->conversation()->chatter();
        details << cell->detailLabel()->text();
        times << cell->timeLabel()->text();
    }
    EXPECT_EQ(chatters, QStringList({"bob", "ann", "quiet"}));
    EXPECT_EQ(details.at(1), "see you");
    EXPECT_FALSE(details.at(0).isEmpty());  // the voice message's text
    EXPECT_EQ(details.at(2), "");
    EXPECT_EQ(times.at(2), "");
    EXPECT_TRUE(times.at(1).startsWith("2026-0")) << times.at(1).toStdString();

    std::shared_ptr<IConversationModel> tapped;
    QObject::connect(list, &VeskConversationListViewController::didSelectConversationModel,
                     [&](const std::shared_ptr<IConversationModel>& m) { tapped = m; });
    emit list->tableView()->rowTapped(list->conversations()->index(1));
    ASSERT_TRUE(tapped);
    EXPECT_EQ(tapped->conversation()->chatter(), "ann");

    list->deleteRow(0);
    EXPECT_EQ(chat.removedConversations, QStringList({"bob"}));
    EXPECT_EQ(list->conversations()->rowCount(), 2);

    // While shown, an unread-count change makes the rows again from the service.
    chat.list.pop_back();
    chat.fire([](ImChatManagerDelegate& d) { d.didUnreadMessagesCountChanged(); });
    EXPECT_EQ(list->conversations()->rowCount(), 2);  // ann, quiet
    // Hidden under another screen, it no longer listens.
    nav->pushScreen(new platform::Screen, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 5000));
    chat.list.pop_back();
    chat.fire([](ImChatManagerDelegate& d) { d.didUnreadMessagesCountChanged(); });
    EXPECT_EQ(list->conversations()->rowCount(), 2);
    // Back on top, it reloads.
    nav->popScreen(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->conversations()->rowCount() == 1; }, 5000));
    window.setRootScreen(nullptr);
}

}  // namespace
