// The home's forced sign-out against the real chat service and a prosody server on loopback: a
// second sign-in of the same chat account elsewhere, and the account removed from the server,
// each show their alert once the chat account is signed off, and its button returns to the
// sign-in screen; also while a web page of the service, on a screen above the home, waits for the
// answer to its alert (the page's screen goes with its alert, and nothing is freed under the
// page's call).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/im_service.h"
#include "core/localized_strings.h"
#include "core/shell/app_delegate.h"
#include "core/ui/core_scenes.h"
#include "core/ui/home_screens.h"
#include "core/web_service_client.h"
#include "messages/ui/messages_scenes.h"
#include "platform/alert_controller.h"
#include "platform/application.h"
#include "platform/modal_loop.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/web_view.h"
#include "sim/prosody_server.h"
#include "sim/web_service.h"
#include "test_app_services.h"

using namespace kx::app;

namespace {

constexpr const char* kAppKey = "kxinspect#store";

// Before the test main makes the application.
const bool kLogoutWebEnginePrepared = (platform::prepareWebEngine(), true);

class HomeForcedLogoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx::sim::prosody_options_t o;
        o.domain = "store.kxinspect";
        o.accounts = {{"alice", "alice-pass"}};
        server_ = std::make_unique<kx::sim::prosody_server_t>(o);
        ImServiceOptions options;
        options.port = server_->port();
        options.trustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(server_->ca_file()));
        options.loginTimeout = std::chrono::milliseconds(8000);
        services_.chat.setOptions(options);
        ASSERT_FALSE(services_.chat.registerSDK(kAppKey, QString()));
        app_.finishLaunching();
        board_ = makeMainStoryboard(services_.context);

        bool signedIn = false;
        services_.chat.chatManager().asyncLogin(
            "alice", "alice-pass",
            [&](const ImLoginInfo&, const std::optional<ImError>& e) { signedIn = !e; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn; }, 10000));

        auto* root = new platform::Screen;
        root->setObjectName(QStringLiteral("signIn"));
        nav_ = new platform::NavigationController(root);
        window_.setRootScreen(nav_);
        window_.show();
        auto home = board_->instantiateAs<KXHomeViewController>(kHomeScene);
        home_ = home.get();
        nav_->pushScreen(home.release(), false);
        QObject::connect(home_, &KXHomeViewController::forcedLogoutAlertShown,
                         [this](int tag) { tag_ = tag; });
    }

    // Screens popped by the sign-out are deleted on the next turn of the event loop: before the
    // services they hold go.
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    platform::AlertController* alert() const {
        platform::Screen* s = home_ ? home_->presentedScreen() : nullptr;
        while (s && !qobject_cast<platform::AlertController*>(s)) s = s->presentedScreen();
        return qobject_cast<platform::AlertController*>(s);
    }
    void pressOk() {
        platform::AlertController* a = alert();
        ASSERT_TRUE(a);
        QPushButton* ok = a->findChild<QPushButton*>();
        ASSERT_TRUE(ok);
        ok->click();
    }

    QTemporaryDir folder_;
    std::unique_ptr<kx::sim::prosody_server_t> server_;
    kx::test::TestAppServices services_{folder_.path()};
    platform::Application app_;
    std::unique_ptr<platform::Storyboard> board_;
    platform::PhoneWindow window_;
    platform::NavigationController* nav_ = nullptr;
    KXHomeViewController* home_ = nullptr;
    int tag_ = 0;
};

}  // namespace

TEST_F(HomeForcedLogoutTest, SignedInElsewhereShowsTheAlertAndReturnsToSignIn) {
    // Another device: a store of its own (one sharing the phone's would take up its session).
    QTemporaryDir tabletStore;
    ImServiceOptions options = services_.chat.options();
    options.dataFolder = tabletStore.path();
    ImService tablet(options);
    ASSERT_FALSE(tablet.registerSDK(kAppKey, QString()));
    bool tabletIn = false;
    tablet.chatManager().asyncLogin(
        "alice", "alice-pass",
        [&](const ImLoginInfo&, const std::optional<ImError>& e) { tabletIn = !e; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return tag_ != 0 && tabletIn; }, 15000));
    EXPECT_EQ(tag_, 100);
    EXPECT_FALSE(services_.chat.chatManager().isLoggedIn());
    ASSERT_TRUE(alert());
    EXPECT_EQ(nav_->topScreen(), home_) << "the home stays until the alert is answered";
    pressOk();
    EXPECT_EQ(nav_->topScreen()->objectName(), QStringLiteral("signIn"));
    EXPECT_TRUE(tablet.chatManager().isLoggedIn()) << "the other device keeps its session";
}

TEST_F(HomeForcedLogoutTest, RemovedFromTheServerShowsTheAlertAndReturnsToSignIn) {
    QVariant posted;
    platform::NotificationCenter::defaultCenter().addObserver(
        "loginStateChange", [&](const platform::Notification& n) { posted = n.object; }, home_);
    server_->remove_account("alice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tag_ != 0; }, 15000));
    EXPECT_EQ(tag_, 101);
    EXPECT_FALSE(services_.chat.chatManager().isLoggedIn());
    pressOk();
    EXPECT_EQ(posted, QVariant(false));
    EXPECT_EQ(nav_->topScreen()->objectName(), QStringLiteral("signIn"));
}

// A page of the service on a screen above the home shows its alert; while it waits for the
// answer, the same chat account signs in elsewhere: the home's alert comes over it, and its
// button returns to the sign-in screen. The page's screen goes with the page's alert, once the
// page's call has returned; nothing is freed under it (the sanitizers tell).
TEST_F(HomeForcedLogoutTest, SignedInElsewhereWhileAPagesAlertIsOpenClosesThePageWithIt) {
    ASSERT_TRUE(kLogoutWebEnginePrepared);
    kx::sim::web_config_t config;
    config.host = "127.0.0.2";
    kx::sim::web_service_t pages(config);
    kx::sim::web_fault_t page;
    page.status = 200;
    page.content_type = "text/html; charset=utf-8";
    page.body =
        "<!DOCTYPE html><html><body>考勤记录<script>setTimeout(function(){"
        "alert('您有一条新的考勤提醒');},0);</script></body></html>";
    pages.set_fault("/App/Attendance/History/My", page);
    KXWebServiceSettings settings = services_.web.settings();
    settings.baseAddress = QString::fromStdString(pages.base_address());
    services_.web.setSettings(settings);

    auto history = board_->instantiate(kCheckListScene);
    ASSERT_TRUE(history);
    QPointer<platform::Screen> pageScreen(history.get());
    nav_->pushScreen(history.release(), false);

    QTemporaryDir tabletStore;
    ImServiceOptions tabletOptions = services_.chat.options();
    tabletOptions.dataFolder = tabletStore.path();
    ImService tablet(tabletOptions);
    ASSERT_FALSE(tablet.registerSDK(kAppKey, QString()));
    // The user, and the world around the phone, act from inside the page's call: the page's
    // alert shows; the other device signs in; the home's alert shows and is answered.
    QPointer<platform::AlertController> pageAlert;
    bool pageAlertSeen = false;
    bool tabletAsked = false;
    bool homeAnswered = false;
    bool engineBox = false;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!pageAlertSeen) {
            for (auto* a :
                 window_.findChildren<platform::AlertController*>(QStringLiteral("pageDialog")))
                if (a->isVisible()) pageAlert = a;
            // The engine's own box, where the page's dialogs are not the app's.
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &window_)
                engineBox = true;
            pageAlertSeen = pageAlert || engineBox;
            return;
        }
        if (!tabletAsked) {
            tabletAsked = true;
            tablet.chatManager().asyncLogin(
                "alice", "alice-pass", [](const ImLoginInfo&, const std::optional<ImError>&) {});
            return;
        }
        if (!homeAnswered && tag_ != 0 && alert()) {
            homeAnswered = true;
            pressOk();
        }
    });
    user.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeAnswered; }, 60000));
    EXPECT_FALSE(engineBox) << "the page's alert was a box of the engine's own";
    EXPECT_EQ(tag_, 100);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return platform::ModalLoop::running() == 0 && !pageAlert && !pageScreen;
        },
        60000))
        << "the page's screen or its alert outlived the return to the sign-in screen";
    user.stop();
    EXPECT_EQ(nav_->topScreen()->objectName(), QStringLiteral("signIn"));
}
