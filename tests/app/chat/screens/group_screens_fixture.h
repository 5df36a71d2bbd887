#pragma once
// The group screens on a scripted chat service: a phone window with a navigation stack, the
// app's services of a test (their address book filled here), and quick overlays.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "fake_group_chat.h"
#include "platform/alert_controller.h"
#include "platform/gestures.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"
#include "test_support/value_scope.h"

namespace kx::test {

inline std::shared_ptr<app::KXUserInfo> person(const QString& account, const QString& nick,
                                               const QString& guid) {
    auto user = std::make_shared<app::KXUserInfo>();
    user->imUser = account;
    user->nickName = nick;
    user->guid = guid;
    return user;
}

class GroupScreensTest : public ::testing::Test {
protected:
    // The timings the tests shorten come back after each test.
    kx_test::value_scope<platform::OverlayTiming> overlayTiming_{platform::overlayTiming()};
    kx_test::value_scope<platform::GestureTiming> gestureTiming_{platform::gestureTiming()};
    void SetUp() override {
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<TestAppServices>(dir.path());
        services->session.setContactsList(
            {person("alice", "Alice", "g-alice"), person("bob", "Bob", "g-bob"),
             person("carol", "carol", "g-carol"), person("dave", "Dave", "g-dave"),
             person("bob2", "Bob", "g-bob2")});
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        // The screens go, and their hints with them; what they asked is answered to nobody.
        kx_test::closeScreens(window);
        EXPECT_TRUE(waitFor([&] {
            return chat.unanswered() == 0 &&
                   window.findChildren<platform::ProgressOverlay*>().isEmpty();
        }));
    }
    // Pushes `screen` (given the scripted service) and waits for its first answers.
    template <typename S>
    S* push(S* screen) {
        screen->setChatManager(chat);
        nav->pushScreen(screen, false);
        EXPECT_TRUE(waitFor([&] { return chat.unanswered() == 0; }));
        return screen;
    }
    // Waits until the service has answered every call made so far (and those its answers led to).
    bool answered() {
        return waitFor([&] { return chat.unanswered() == 0; });
    }
    platform::AlertController* alert() {
        const auto all = window.findChildren<platform::AlertController*>();
        for (auto* a : all)
            if (a->isVisible()) return a;
        return nullptr;
    }
    bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 5000);
    }

    QTemporaryDir dir;
    std::unique_ptr<TestAppServices> services;
    FakeGroupChat chat;
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

}  // namespace kx::test
