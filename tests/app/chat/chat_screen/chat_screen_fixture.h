/*
 * Gives chat screen tests an in-memory chat service and a ready window. A test builds messages
 * with message(), puts them in the service with keep(), then calls open(), which has the
 * storyboard make the screen, hands it its properties and waits until its rows model has the
 * expected count. The screen and the test share one service object, so what the screen sends,
 * stores or clears can be read back from it. shape() turns the rows into a short list to compare.
 * The fixture also changes state that outlives a single test, and TearDown puts it back.
 */
#pragma once
// The app's chat screen on a recording chat service, opened the way the app opens it: made by a
// storyboard, handed "conversationChatter", "conversationType" and a title, pushed onto a
// navigation stack in a phone window. The person page, the group details and the room details
// stand as plain screens that keep what they were handed.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>
#include <map>
#include <memory>

#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_view_controller.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/app_manager.h"
#include "fake_chat_manager.h"
#include "platform/menu_controller.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"

namespace kx::test {

// The kit's recording service, with conversations kept by chatter (their latest message follows
// what is sent) and what the chat screen asks of the store.
class ChatScreenChat : public FakeChatManager {
public:
    // The first call for a chatter makes the conversation and fixes its type; later calls return
    // the same object and ignore the type they pass. Callers share that object, so a latestMessage
    // set here shows through pointers handed out earlier.
    std::shared_ptr<app::ImConversation> conversationFor(const QString& chatter,
                                                         app::ImConversationType type) override {
        auto& c = conversations_[chatter];
        if (!c) {
            c = std::make_shared<app::ImConversation>();
            c->chatter = chatter;
            c->conversationType = type;
        }
        return c;
    }
    // The base class handles the send first, and the message it returns, not the one passed in,
    // becomes the conversation's latest. The cast carries the message's kind over by number, so
    // both enums must number their kinds alike.
    Ptr sendMessage(const Ptr& message, app::ImProgressDelegate* progress) override {
        Ptr sentMessage = FakeChatManager::sendMessage(message, progress);
        conversationFor(message->conversationChatter, app::ImConversationType(message->messageType))
            ->latestMessage = sentMessage;
        return sentMessage;
    }
    // Only notes the message: neither the messages kept by chatter nor the latest message changes.
    void insertMessageToStore(const Ptr& message, bool) override { stored.push_back(message); }
    void removeAllMessages(const QString& chatter) override {
        clearedChatters.push_back(chatter);
        messages[chatter].clear();
        // Looked up with find(), because operator[] would add an empty entry for a chatter never
        // asked for. The conversation itself stays, so pointers to it remain good.
        if (auto it = conversations_.find(chatter); it != conversations_.end())
            it->second->latestMessage = nullptr;
    }
    // A message of the conversation already in the store.
    void keep(const Ptr& message) {
        messages[message->conversationChatter].push_back(message);
        conversationFor(message->conversationChatter, app::ImConversationType(message->messageType))
            ->latestMessage = message;
    }

    std::vector<Ptr> stored;
    QStringList clearedChatters;

private:
    std::map<QString, std::shared_ptr<app::ImConversation>> conversations_;
};

inline std::shared_ptr<app::KXUserInfo> chatScreenPerson(const QString& account,
                                                         const QString& nick) {
    auto user = std::make_shared<app::KXUserInfo>();
    user->imUser = account;
    user->nickName = nick;
    user->guid = QStringLiteral("g-") + account;
    return user;
}

class ChatScreenTest : public ::testing::Test {
protected:
    static constexpr qint64 kBase = 1'700'000'000'000;

    void SetUp() override {
        // overlayTiming() hands out one object shared by the whole process, so its value is saved
        // before the change; without that, the 50 ms would carry over into later tests.
        savedOverlayTiming_ = platform::overlayTiming();
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<TestAppServices>(dir.path());
        services->session.setContactsList(
            {chatScreenPerson("bob", "Bob"), chatScreenPerson("carol", "Carol")});
        app::VKCDDeviceManagerOptions options;
        options.homeFolder = dir.path();
        voice = std::make_unique<app::VKCDDeviceManager>(options);
        // The lambda runs at each instantiate(), not here, and reads services and voice at that
        // moment. The screen gets plain pointers to chat and voice, so both must outlive it.
        board.addScene(app::kChatScene, [this] {
            return std::make_unique<app::KXChatViewController>(services->context, &chat,
                                                               voice.get());
        });
        for (const QString& scene :
             {app::kPersonInfoScene, app::kChatGroupDetailScene, app::kChatroomDetailScene})
            board.addScene(scene, [] { return std::make_unique<platform::Screen>(); });
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        platform::overlayTiming() = savedOverlayTiming_;
        // The menu is shared too; one left showing would still be up in the next test.
        platform::MenuController::shared().setMenuVisible(false, false);
        kx_test::closeScreens(window);
        // The screens' hints go with them.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.findChildren<platform::ProgressOverlay*>().isEmpty(); }, 5000));
    }

    platform::OverlayTiming savedOverlayTiming_;

    // Opens the chat as the app's openers do and waits for its first page (`rows` rows).
    app::KXChatViewController* open(const QString& chatter, app::ImConversationType type,
                                    int rows = -1,
                                    const QString& title = QStringLiteral("opener")) {
        std::unique_ptr<platform::Screen> screen = board.instantiate(app::kChatScene);
        // Properties are matched by name at run time: a misspelt one still compiles and never
        // reaches the screen's own. The type travels as an int.
        screen->setProperty("conversationChatter", chatter);
        screen->setProperty("conversationType", int(type));
        screen->setTitle(title);
        auto* chatScreen = qobject_cast<app::KXChatViewController*>(screen.get());
        EXPECT_TRUE(chatScreen);
        // release() gives up ownership here, so the pointer returned is good only while the screen
        // stays alive on the stack.
        nav->pushScreen(screen.release(), false);
        // Time and notice rows count as well: one message under a time row needs rows = 2. The
        // default of -1 skips the wait.
        if (rows >= 0) {
            EXPECT_TRUE(waitRows(*chatScreen, rows));
        }
        return chatScreen;
    }

    app::ImMessagePtr message(const QString& id, qint64 ms,
                              app::ImMessageBodyType type = app::ImMessageBodyType::text,
                              const QString& chatter = QStringLiteral("bob"),
                              app::ImMessageType kind = app::ImMessageType::chat,
                              const QString& groupSender = QString()) {
        auto m = std::make_shared<app::ImMessage>();
        m->messageId = id;
        // In a one-to-one chat the sender is the chatter, so message("m1", kBase) comes from "bob"
        // with the text "text of m1". For other kinds the chatter names the conversation and
        // groupSender is the sender, empty unless given.
        m->from = kind == app::ImMessageType::chat ? chatter : groupSender;
        m->to = chat.account;
        m->conversationChatter = chatter;
        m->groupSenderName = groupSender;
        m->messageType = kind;
        m->timestamp = ms;
        app::ImMessageBody body;
        body.type = type;
        body.text = QStringLiteral("text of ") + id;
        body.downloadStatus = app::ImAttachmentDownloadStatus::succeeded;
        body.thumbnailDownloadStatus = app::ImAttachmentDownloadStatus::succeeded;
        m->bodies.push_back(body);
        return m;
    }

    static bool waitRows(const app::KXChatViewController& s, int count) {
        // Returns at the first moment the count matches exactly, and false after five seconds; it
        // does not check that the count then holds.
        return QTest::qWaitFor([&] { return s.rowsModel()->rowCount() == count; }, 5000);
    }
    // Each row as "T" (a time row), "N" (the service's notice) or the id of its message.
    static QStringList shape(const app::KXChatViewController& s) {
        QStringList out;
        for (const auto& row : s.rowsModel()->rows())
            out << (row.isNoticeRow() ? QStringLiteral("N")
                    : row.isTimeRow() ? QStringLiteral("T")
                                      : row.model->messageId());
        return out;
    }

    // Members are destroyed in reverse order: the window goes before the board, voice, chat and
    // services its screens rely on, and the folder goes after them.
    QTemporaryDir dir;
    std::unique_ptr<TestAppServices> services;
    ChatScreenChat chat;
    std::unique_ptr<app::VKCDDeviceManager> voice;
    platform::Storyboard board{QStringLiteral("Main")};
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

}  // namespace kx::test
