// The folder's screens that send a request on a press: the sign-in, whose answer (the home
// opening) comes back between two presses, sends once. Every other screen of the folder is in
// the table with the reason none of its presses can send one thing twice. The chat kit's
// screens, which the chat screens build on, are in a table of their own here.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/shell/app_delegate.h"
#include "core/ui/home_screens.h"
#include "core/ui/login_view_controller.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "test_app_services.h"
#include "test_support/one_send.h"

using namespace kx::app;

namespace {

const std::map<QString, QString> kCoreSendsNothingTwice = {
    {"KXAnalyticsScreen", "the base of the app's screens"},
    {"KXLaunchViewController", "the launch picture: no press"},
    {"KXHomeViewController", "the tab bar: a press changes tabs"},
    {"KXMenuViewController", "the feature menu: a press opens a screen"},
    {"KXOnlyVideoMenuVC", "the video-only menu: a press opens a screen"},
    {"KXPersonViewController", "the \"我\" tab: a press opens a screen"},
    {"KXDatePickerController", "a date range picker: a choice goes back to its opener"},
    {"KXPhotoBrowserController", "browses pictures; saving one writes to the phone's album"},
    {"KXRootNavigationController", "a navigation stack"},
    {"KXLoginNavigationController", "a navigation stack"},
    {"KXSecondNavController", "a navigation stack"},
    {"KXPlaceholderScreen", "stands for a scene no folder registered; no press"},
};

const std::map<QString, QString> kChatkitSendsNothingTwice = {
    {"VeskRefreshTableViewController", "the base of the kit's lists"},
    {"VeskViewController", "the base of the kit's plain screens"},
    {"VeskUsersListViewController", "a list of contacts: a press opens a chat"},
    {"VeskConversationListViewController", "the conversations: a press opens one"},
    {"VeskMessageViewController", "a chat: each press sends a message of its own"},
    {"VeskLocationViewController", "a map: its send goes back to the chat, which sends"},
    {"VeskFullTextViewController", "a message's whole text, a page at a time: it sends nothing"},
};

class CoreForms : public ::testing::Test {
protected:
    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(5000);
        kx::test::answerWholeSignIn(services_.transport);
    }
    void TearDown() override {
        window_.reset();
        platform::overlayTiming() = savedOverlay_;
    }

    QTemporaryDir folder_;
    kx::test::TestAppServices services_{folder_.path()};
    std::unique_ptr<platform::Storyboard> board_;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::OverlayTiming savedOverlay_;
};

}  // namespace

// The home opens over the sign-in screen, which stays below it: a press after it (a double
// click) signs in no second time.
TEST_F(CoreForms, TheSignInAnsweredBetweenTwoPressesSendsOnce) {
    board_ = makeMainStoryboard(services_.context);
    auto login = board_->instantiateAs<KXLoginViewController>("KXLoginViewController");
    KXLoginViewController* screen = login.get();
    bool ready = false;
    QObject::connect(screen, &KXLoginViewController::appSettingsAnswered, [&] { ready = true; });
    auto* nav = new platform::NavigationController(login.release());
    window_ = std::make_unique<platform::PhoneWindow>();
    window_->setRootScreen(nav);
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 10000));
    screen->companyTextField()->setText("kxdemo");
    screen->userNameTextField()->setText("lisi");
    screen->userPassTextField()->setText("lisi-pass");
    kx_test::one_send_case_t c;
    c.screen = screen;
    c.click = [screen] { screen->loginButton()->click(); };
    c.press = [screen] { screen->loginBtnPressed(); };
    c.sent = [this] { return services_.transport.count("AuthenticateV2"); };
    c.answered = [nav, screen] { return nav->topScreen() != screen; };
    kx_test::expect_one_send_around_the_answer(c);
}

TEST(CoreFormsTable, EveryScreenOfTheFolderIsInTheTable) {
    kx_test::expect_every_screen_in_the_table(QStringLiteral(KX_SOURCE_DIR), QStringLiteral("core"),
                                              {QStringLiteral("KXLoginViewController")},
                                              kCoreSendsNothingTwice);
}

TEST(ChatkitFormsTable, EveryScreenOfTheKitIsInTheTable) {
    kx_test::expect_every_screen_in_the_table(
        QStringLiteral(KX_SOURCE_DIR), QStringLiteral("chatkit"), {}, kChatkitSendsNothingTwice);
}
