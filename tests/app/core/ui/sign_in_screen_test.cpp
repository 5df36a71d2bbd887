// The sign-in screen on canned replies (no web service, no chat server): from the button to the
// home; one sign-in at a time and none once the home is shown (a slow user record, a late
// "GetAppSettings"); the remembered form arriving late keeps what was typed; a refused
// certificate said as such, once for requests that met it together; the service's own words
// for a refusal shown as written; the sign-up and forgotten-password buttons; the keyboard bar.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/shell/app_delegate.h"
#include "core/sign_in_store.h"
#include "core/ui/home_screens.h"
#include "core/ui/login_view_controller.h"
#include "platform/http_client.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "test_app_services.h"
#include "test_support/hostile_text.h"

using namespace kx::app;
using kx::test::answerWholeSignIn;

namespace {

class SignInScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(5000);
        answerWholeSignIn(web_);
    }
    void TearDown() override {
        window_.reset();
        platform::overlayTiming() = savedOverlay_;
    }

    KXLoginViewController* openSignIn() {
        board_ = makeMainStoryboard(services_.context);
        auto login = board_->instantiateAs<KXLoginViewController>("KXLoginViewController");
        KXLoginViewController* screen = login.get();
        QObject::connect(screen, &KXLoginViewController::formFilled, [this] { filled_ = true; });
        QObject::connect(screen, &KXLoginViewController::appSettingsAnswered,
                         [this] { answered_ = true; });
        QObject::connect(screen, &KXLoginViewController::failureShown,
                         [this](const QString& t) { failures_ << t; });
        nav_ = new platform::NavigationController(login.release());
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav_);
        window_->show();
        return screen;
    }

    void fill(KXLoginViewController* s) {
        s->companyTextField()->setText("kxdemo");
        s->userNameTextField()->setText("lisi");
        s->userPassTextField()->setText("lisi-pass");
    }

    int homes() const {
        int n = 0;
        for (platform::Screen* s : nav_->screens())
            n += qobject_cast<KXHomeViewController*>(s) || qobject_cast<KXOnlyVideoMenuVC*>(s);
        return n;
    }

    // Room for what must not come: a second request, a second home, a failure said again.
    void nothingMoreComes(int ms = 200) { QTest::qWait(ms); }

    QTemporaryDir folder_;
    kx::test::TestAppServices services_{folder_.path()};
    kx::test::FakeWebTransport& web_ = services_.transport;
    platform::OverlayTiming savedOverlay_;
    std::unique_ptr<platform::Storyboard> board_;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::NavigationController* nav_ = nullptr;
    bool filled_ = false;
    bool answered_ = false;
    QStringList failures_;
};

}  // namespace

TEST_F(SignInScreenTest, ButtonToTheHomeWithoutAServer) {
    KXLoginViewController* login = openSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filled_ && answered_; }, 10000));
    fill(login);
    login->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return homes() == 1; }, 10000))
        << failures_.join('|').toStdString();
    EXPECT_TRUE(qobject_cast<KXOnlyVideoMenuVC*>(nav_->topScreen()));
    EXPECT_EQ(web_.count("AuthenticateV2"), 1);
    EXPECT_EQ(services_.session.loginName(), "lisi@kxdemo");
    EXPECT_EQ(platform::ProgressOverlay::current(login), nullptr);
}

// While "GetUserInfo" is slow the counters dismiss the overlay and the button is free again:
// pressing it starts nothing, and the late record opens one home.
TEST_F(SignInScreenTest, ASecondPressDuringASlowUserRecordStartsNothing) {
    web_.hold("GetUserInfo");
    KXLoginViewController* login = openSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filled_ && answered_; }, 10000));
    fill(login);
    login->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return web_.count("GetUnreadCount") == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return platform::ProgressOverlay::current(login) == nullptr; }, 10000));
    EXPECT_TRUE(login->isSigningIn());
    login->loginButton()->click();
    nothingMoreComes();
    EXPECT_EQ(web_.count("AuthenticateV2"), 1);
    web_.release("GetUserInfo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return homes() == 1; }, 10000));
    nothingMoreComes();
    EXPECT_EQ(homes(), 1);
    EXPECT_EQ(nav_->screens().size(), 2);
}

// A "GetAppSettings" answer that comes after the home opened does not sign in again.
TEST_F(SignInScreenTest, ALateAppSettingsAnswerAfterTheHomeSignsInNoMore) {
    KXSignInStore store(services_.defaults);
    store.saveForm({"kxdemo", "lisi", "lisi-pass"});
    store.setSignedInSuccessfully();
    web_.hold("GetAppSettings");
    KXLoginViewController* login = openSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filled_; }, 10000));
    login->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return homes() == 1; }, 10000));
    web_.release("GetAppSettings");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered_; }, 10000));
    nothingMoreComes();
    EXPECT_EQ(web_.count("AuthenticateV2"), 1);
    EXPECT_EQ(web_.count("GetUserInfo"), 1);
    EXPECT_EQ(homes(), 1);
}

// A refused certificate is no network failure: the start's "GetAppSettings" meeting it, which is
// otherwise silent, says so; a sign-in whose user record and group list both meet it says so
// once, and no home opens.
TEST_F(SignInScreenTest, ARefusedCertificateIsSaidOnceForRequestsThatMetItTogether) {
    const QString refused = QString::fromUtf8(platform::kCertificateRefusedText);
    web_.fail("GetAppSettings", refused);
    web_.fail("GetUserInfo", refused);
    web_.fail("GetGroupList", refused);
    bool settingsFailed = false;
    KXLoginViewController* login = openSignIn();
    QObject::connect(login, &KXLoginViewController::appSettingsFailed,
                     [&] { settingsFailed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return filled_ && settingsFailed; }, 10000));
    EXPECT_EQ(failures_, QStringList{refused});
    fill(login);
    login->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return web_.count("GetUserInfo") == 1 && web_.count("GetGroupList") == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures_.size() >= 2; }, 10000));
    nothingMoreComes();
    EXPECT_EQ(failures_, (QStringList{refused, refused}));
    const platform::ProgressOverlay* overlay = platform::ProgressOverlay::current(login);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->text(), refused);
    EXPECT_EQ(homes(), 0);
}

// The remembered form comes from the secure store after the screen shows; what the user typed
// by then stays.
TEST_F(SignInScreenTest, TheRememberedFormArrivingLateKeepsWhatWasTyped) {
    KXSignInStore store(services_.defaults);
    store.saveForm({"kxdemo", "lisi", "stored-pass"});
    KXLoginViewController* login = openSignIn();
    ASSERT_FALSE(filled_);  // the secure store answers later
    QTest::keyClicks(login->userPassTextField(), "typed-pass");
    ASSERT_TRUE(QTest::qWaitFor([&] { return filled_; }, 10000));
    EXPECT_EQ(login->userPassTextField()->text(), "typed-pass");
    EXPECT_EQ(login->companyTextField()->text(), "kxdemo");
    EXPECT_EQ(login->userNameTextField()->text(), "lisi");
}

// The sign-up and forgotten-password buttons open their scenes ("registerPush", "forgotPush"),
// placeholders until their screens come; the way back leads to the sign-in screen.
TEST_F(SignInScreenTest, SignUpAndForgottenPasswordOpenTheirScenes) {
    KXLoginViewController* login = openSignIn();
    login->registerButton()->click();
    ASSERT_EQ(nav_->screens().size(), 2);
    EXPECT_EQ(nav_->topScreen()->sceneIdentifier(), "KXRegisterAccountController");
    nav_->popScreen(false);
    login->forgotButton()->click();
    ASSERT_EQ(nav_->screens().size(), 2);
    EXPECT_EQ(nav_->topScreen()->sceneIdentifier(), "KXForgotPassController");
    EXPECT_FALSE(nav_->topScreen()->title().isEmpty());
}

// The keyboard bar: previous off on the company field, next off on the password field; previous
// and next move between the fields, done ends editing and hides the bar.
TEST_F(SignInScreenTest, KeyboardBarMovesBetweenTheFields) {
    KXLoginViewController* login = openSignIn();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    login->userPassTextField()->setFocus();
    login->companyTextField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login->keyboardBar()->isVisible(); }, 5000));
    EXPECT_FALSE(login->previousButton()->isEnabled());
    EXPECT_TRUE(login->nextButton()->isEnabled());
    login->nextButton()->click();
    EXPECT_TRUE(login->userNameTextField()->hasFocus());
    EXPECT_TRUE(login->previousButton()->isEnabled());
    login->nextButton()->click();
    EXPECT_TRUE(login->userPassTextField()->hasFocus());
    EXPECT_FALSE(login->nextButton()->isEnabled());
    login->previousButton()->click();
    EXPECT_TRUE(login->userNameTextField()->hasFocus());
    login->previousButton()->click();
    EXPECT_TRUE(login->companyTextField()->hasFocus());
    login->doneButton()->click();
    EXPECT_FALSE(login->companyTextField()->hasFocus());
    EXPECT_FALSE(login->keyboardBar()->isVisible());
}

// The service refuses the sign-in with a "Description" of its own that looks like HTML, with an
// inline picture declaring 12,000 x 12,000 pixels: the screen says it as written, nothing laid
// out as markup.
TEST_F(SignInScreenTest, TheServicesWordsForARefusalShowAsWritten) {
    const QString words = kx::test::hostileText();
    web_.reply(
        QStringLiteral("AuthenticateV2"),
        QStringLiteral("<Code>0</Code><Description>%1</Description>").arg(words.toHtmlEscaped()));
    KXLoginViewController* login = openSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filled_ && answered_; }, 10000));
    fill(login);
    login->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures_.isEmpty(); }, 10000));
    EXPECT_EQ(failures_.first(), words);
    auto* overlay = platform::ProgressOverlay::current(login);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->text(), words);
    QCoreApplication::processEvents();
    EXPECT_TRUE(kx::test::laysNothingOutAsMarkup(window_.get()));
}
