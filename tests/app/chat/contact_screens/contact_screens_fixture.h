/*
 * Gives contact screen tests a scripted setting in which nothing on the chat side is answered
 * until the test does so. SetUp builds the services, then the storyboard whose scenes use their
 * context, then the navigation stack in the window. A test fills the fake chat, pushes a screen by
 * its scene name and waits on conditions while events run. Calls made by the screen are logged as
 * text and their completions queued, so the test decides when and how each one ends.
 */
#pragma once
// A phone window with a navigation stack, a storyboard holding the contact screens (the chat
// screen a plain stand-in), and a chat service that records every call and keeps its completion.
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chat/ui/chat_scenes.h"
#include "chat/ui/chatroom_view_controllers.h"
#include "fake_contacts_chat.h"
#include "platform/alert_controller.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"

namespace kx::test {

class ScreenContactsChat : public FakeContactsChat {
public:
    // Filled by the test; groupList hands out a copy of the vector, though the groups themselves
    // stay shared.
    std::vector<std::shared_ptr<app::ImGroup>> myGroups;
    std::deque<app::ImGroupCompletion> groupInfos;
    std::vector<std::shared_ptr<app::ImGroup>> groupList() const override { return myGroups; }
    void addBuddy(const QString& name, const QString& message, app::ImCompletion c) override {
        calls << QString("addBuddy %1 %2").arg(name, message);
        // Completions of addBuddy and applyJoinPublicGroup share this queue, so a test using both
        // must answer them in the order of the calls.
        plain.push_back(std::move(c));
    }
    void fetchGroupInfo(const QString& id, bool members, app::ImGroupCompletion c) override {
        // The flag is logged as a number: id "g1" with members true gives "fetchGroupInfo g1 1".
        calls << QString("fetchGroupInfo %1 %2").arg(id).arg(members);
        groupInfos.push_back(std::move(c));
    }
    void joinPublicGroup(const QString& id, app::ImGroupCompletion c) override {
        calls << "joinPublicGroup " + id;
        groupDone.push_back(std::move(c));
    }
    void applyJoinPublicGroup(const QString& id, const QString& subject, const QString& message,
                              app::ImCompletion c) override {
        // The brackets keep an empty message visible in the log, as "[]".
        calls << QString("applyJoinPublicGroup %1 %2 [%3]").arg(id, subject, message);
        plain.push_back(std::move(c));
    }
};

class ContactScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The timing is shared by the whole process, so it is saved before the hint is cut to 50
        // ms and put back in TearDown; otherwise later tests would inherit the short value.
        savedOverlayTiming_ = platform::overlayTiming();
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<TestAppServices>(dir.path());
        board = std::make_unique<platform::Storyboard>(QStringLiteral("Main"));
        board->addScene(app::kChatScene, [] {
            auto s = std::make_unique<platform::Screen>();
            s->setObjectName(app::kChatScene);
            return s;
        });
        app::registerContactScenes(*board, services->context);
        app::registerChatroomScenes(*board, services->context);
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        platform::overlayTiming() = savedOverlayTiming_;
        kx_test::closeScreens(window);
        // The screens' hints go with them.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.findChildren<platform::ProgressOverlay*>().isEmpty(); }, 5000));
    }

    platform::OverlayTiming savedOverlayTiming_;
    // Makes the scene's screen, talking to the scripted service, and shows it.
    template <typename T>
    T* push(const QString& scene, const std::function<void(T&)>& before = {}) {
        // The cast is unchecked, so T must be the type registered for the scene. After release, no
        // smart pointer here owns the screen.
        auto* screen = static_cast<T*>(board->instantiate(scene).release());
        screen->setChatManager(chat);
        // Runs once the chat manager is set but before the push, for setup the screen needs before
        // it appears.
        if (before) before(*screen);
        nav->pushScreen(screen, false);
        EXPECT_TRUE(waitFor([&] { return nav->topScreen() == screen && screen->isVisible(); }));
        return screen;
    }
    // Hidden alerts are skipped, and null means none is visible, so the call can serve as a
    // waitFor condition.
    platform::AlertController* alert() {
        for (auto* a : window.findChildren<platform::AlertController*>())
            if (a->isVisible()) return a;
        return nullptr;
    }
    // Events are processed while waiting, so queued work can make the condition true; false means
    // 5 seconds passed without it.
    bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 5000);
    }

    // Members are destroyed in reverse order: the window goes first, while the board, chat,
    // services and directory its screens may use still exist.
    QTemporaryDir dir;
    std::unique_ptr<TestAppServices> services;
    ScreenContactsChat chat;
    std::unique_ptr<platform::Storyboard> board;
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

}  // namespace kx::test
