// Sign-in from the screen to the home against the simulated web service (pinned HTTPS) and a
// prosody chat server on loopback, with the password in a private keyring: the overlay's
// fractions, what is remembered, the home by modules, the chat sign-in, the automatic sign-in of
// the next start and what stops it, refusals and sign-out.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_image_settings.h"
#include "core/app_manager.h"
#include "core/device_gateway.h"
#include "core/im_service.h"
#include "core/request_failure.h"
#include "core/shell/app_delegate.h"
#include "core/sign_in_store.h"
#include "core/ui/home_screens.h"
#include "core/ui/login_view_controller.h"
#include "core/web_service_client.h"
#include "net_test_support.h"
#include "platform/app_folders.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/user_defaults.h"
#include "sim/prosody_server.h"
#include "test_support/unreadable_replies.h"

using namespace kx::app;

using kx::test::pinned_service_t;

namespace {

struct ForcedOut : ImChatManagerDelegate {
    int elsewhere = 0;
    void loggedInElsewhere() override { ++elsewhere; }
};

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setAppHomeFolder(home_.path());
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(5000);  // stays while checked
        web_ = std::make_unique<pinned_service_t>();
        KXWebServiceSettings settings;
        settings.baseAddress = web_->base();
        client_ = std::make_unique<KXWebServiceClient>(transport_, settings);
        kx::sim::prosody_options_t chat;
        chat.domain = "store.kxinspect";
        chat.accounts = {{"kx_lisi", "im-lisi"}, {"kx_zhangsan", "im-zhangsan"}};
        prosody_ = std::make_unique<kx::sim::prosody_server_t>(chat);
        ImServiceOptions options;
        options.port = prosody_->port();
        options.trustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(prosody_->ca_file()));
        im_ = std::make_unique<ImService>(options);
        ASSERT_FALSE(im_->registerSDK(kImAppKey, QString()));
        session_ = std::make_unique<KXAppManager>(home_.path() + "/Documents");
        defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "/defaults.plist");
        images_ = std::make_unique<platform::ImageLoader>(http_, home_.path() + "/caches");
        context_ = std::make_unique<KXAppContext>(*session_, *client_, *im_, devices_, *images_,
                                                  *defaults_, http_);
    }
    void TearDown() override {
        window_.reset();
        platform::overlayTiming() = savedOverlay_;
        platform::setAppHomeFolder(QString());
    }

    const KXAppContext& context() { return *context_; }

    // The sign-in screen at the root of a navigation stack in a shown window, made by the
    // storyboard "Main" as the app makes it.
    KXLoginViewController* openSignIn() {
        board_ = makeMainStoryboard(context());
        auto login = board_->instantiateAs<KXLoginViewController>("KXLoginViewController");
        auto* screen = login.get();
        QObject::connect(screen, &KXLoginViewController::progressChanged,
                         [this](double f) { fractions_.append(f); });
        QObject::connect(screen, &KXLoginViewController::failureShown,
                         [this](const QString& t) { failures_.append(t); });
        QObject::connect(screen, &KXLoginViewController::formFilled,
                         [this] { formFilled_ = true; });
        nav_ = new platform::NavigationController(login.release());
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav_);
        window_->show();
        return screen;
    }

    void fill(KXLoginViewController* s, const QString& company, const QString& user,
              const QString& pass) {
        s->companyTextField()->setText(company);
        s->userNameTextField()->setText(user);
        s->userPassTextField()->setText(pass);
    }

    template <class T>
    bool waitTop(int ms = 15000) {
        return QTest::qWaitFor([&] { return qobject_cast<T*>(nav_->topScreen()) != nullptr; }, ms);
    }

    KXSignInForm storedForm() {
        KXSignInForm form;
        bool done = false;
        KXSignInStore(*defaults_).readForm([&](const KXSignInForm& f) {
            form = f;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        return form;
    }

    size_t operations(const std::string& name) {
        size_t n = 0;
        for (const auto& r : web_->service().requests()) n += r.operation == name;
        return n;
    }

    QTemporaryDir home_;
    platform::OverlayTiming savedOverlay_;
    std::unique_ptr<pinned_service_t> web_;
    platform::HttpClient http_;
    KXHttpWebTransport transport_{http_};
    std::unique_ptr<KXWebServiceClient> client_;
    KXDeviceGateway devices_;
    std::unique_ptr<platform::ImageLoader> images_;
    std::unique_ptr<kx::sim::prosody_server_t> prosody_;
    std::unique_ptr<ImService> im_;
    std::unique_ptr<KXAppManager> session_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<KXAppContext> context_;
    std::unique_ptr<platform::Storyboard> board_;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::NavigationController* nav_ = nullptr;
    QList<double> fractions_;
    QStringList failures_;
    bool formFilled_ = false;  // the screen has put the remembered form in its fields
};

}  // namespace

TEST_F(SignInTest, VideoOnlyAccountRisesThroughTheFractionsToTheReducedHomeAndSignsInToChat) {
    KXLoginViewController* login = openSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return operations("GetAppSettings") == 1; }, 10000));
    fill(login, "kxdemo", "lisi", "lisi&<pw>");
    login->loginButton()->click();

    ASSERT_TRUE(waitTop<KXOnlyVideoMenuVC>()) << failures_.join('|').toStdString();
    EXPECT_EQ(fractions_, (QList<double>{0.1, 0.3, 0.5, 0.8, 0.9}));
    EXPECT_TRUE(failures_.isEmpty()) << failures_.join('|').toStdString();
    EXPECT_EQ(platform::ProgressOverlay::current(login), nullptr);  // dismissed after the counters

    // Defaults written; the password only in the secure store.
    EXPECT_EQ(defaults_->string("KOnlyVideo"), "KOnlyVideo");
    EXPECT_EQ(defaults_->string("kLogSuccess"), "kLogSuccess");
    EXPECT_EQ(defaults_->string("kLoginCompanyAccount"), "kxdemo");
    EXPECT_EQ(defaults_->string("kLoginUserName"), "lisi");
    EXPECT_FALSE(defaults_->contains("kLoginPass"));
    EXPECT_TRUE(defaults_->object("kLastLoginTime").toDateTime().isValid());
    EXPECT_FALSE(defaults_->string("kTaskUnreadCount").isNull());
    QFile plist(defaults_->filePath());
    defaults_->synchronize();
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    EXPECT_FALSE(plist.readAll().contains("lisi&amp;&lt;pw&gt;"));
    EXPECT_EQ(storedForm().password, "lisi&<pw>");

    // The session.
    EXPECT_EQ(session_->loginName(), "lisi@kxdemo");
    ASSERT_TRUE(session_->userInfo());
    EXPECT_EQ(session_->userInfo()->nickName, QStringLiteral("李四"));
    EXPECT_FALSE(session_->contactsList().isEmpty());
    EXPECT_FALSE(session_->groupNode()->groupArray.isEmpty());

    // The chat account of the user record reached prosody; signing it in elsewhere forces it out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return im_->chatManager().isLoggedIn(); }, 10000));
    EXPECT_EQ(im_->chatManager().loginInfo().value("username").toString(), "kx_lisi");
    ForcedOut watcher;
    im_->chatManager().addDelegate(&watcher);
    // Another phone: a store of its own (one sharing this one's would take up its session).
    QTemporaryDir otherPhone;
    ImServiceOptions options = im_->options();
    options.dataFolder = otherPhone.path();
    ImService elsewhere(options);
    ASSERT_FALSE(elsewhere.registerSDK(kImAppKey, QString()));
    elsewhere.chatManager().asyncLogin("kx_lisi", "im-lisi", nullptr);
    // The other phone's sign-in, and the server's word to this one.
    const auto told = options.loginTimeout + std::chrono::seconds(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.elsewhere == 1; }, int(told.count())));
    im_->chatManager().removeDelegate(&watcher);
}

TEST_F(SignInTest, OtherModulesGetTheFullHomeAndTheTrimmedFormIsSent) {
    KXLoginViewController* login = openSignIn();
    fill(login, QStringLiteral(" kxdemo\u3000"), "zhangsan\t", "pass1234 ");
    login->loginButton()->click();
    ASSERT_TRUE(waitTop<KXHomeViewController>()) << failures_.join('|').toStdString();
    EXPECT_EQ(defaults_->string("KOnlyVideo"), "");
    EXPECT_FALSE(defaults_->string("KOnlyVideo").isNull());
    EXPECT_EQ(defaults_->string("kLoginCompanyAccount"), "kxdemo");
    EXPECT_EQ(defaults_->string("kLoginUserName"), "zhangsan");
    EXPECT_EQ(session_->loginPass(), "pass1234");
    EXPECT_EQ(nav_->screens().size(), 2);
    EXPECT_EQ(nav_->rootScreen(), login);
}

TEST_F(SignInTest, RefusalsAndFormErrorsLeaveTheScreenAndTheDefaults) {
    KXLoginViewController* login = openSignIn();
    // The remembered (empty) form is read from the secure store after the screen appears and
    // replaces what the fields hold: fill them after it, as a person would.
    ASSERT_TRUE(QTest::qWaitFor([&] { return formFilled_; }, 10000));
    fill(login, "ab", "lisi", "12345");
    login->loginButton()->click();
    ASSERT_EQ(failures_, QStringList{QStringLiteral("企业账号必须为3-24位")});
    platform::ProgressOverlay* overlay = platform::ProgressOverlay::current(login);
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->blocksTouches());
    EXPECT_EQ(operations("AuthenticateV2"), 0u);

    fill(login, "kxdemo", "lisi", "wrong-password");
    login->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures_.size() == 2; }, 10000));
    EXPECT_FALSE(failures_[1].isEmpty());
    overlay = platform::ProgressOverlay::current(login);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->blocksTouches());
    EXPECT_EQ(fractions_, QList<double>{0.1});
    EXPECT_EQ(nav_->topScreen(), login);
    EXPECT_FALSE(defaults_->contains("kLoginUserName"));
    EXPECT_FALSE(defaults_->contains("kLogSuccess"));
    EXPECT_EQ(login->companyTextField()->text(), "kxdemo");
}

// The store list, and every other reader of the bootstrap, against a service whose answer to it
// cannot be read (empty, not XML, without its result, cut off inside it): the sign-in fails where
// a failed request of that step would, saying the service's answer could not be read, and what
// the session held stays. No home opens on a store list that could not be read. A company whose
// store list is genuinely empty signs in to a home without stores, saying nothing.
TEST_F(SignInTest, AnUnreadableBootstrapReplyFailsTheSignInAndAnEmptyStoreListIsAList) {
    const QString unreadable = unreadableReplyText();
    const std::string path = "/service/clientex.asmx";
    // Signs in as "zhangsan" with the service answering `fault`; true once it ended (a failure
    // shown, or a home opened).
    const auto signInWith = [&](const kx::sim::web_fault_t& fault) {
        web_->service().clear_faults();
        web_->service().clear_requests();
        web_->service().set_fault(path, fault);
        defaults_->remove(QStringLiteral("kLogSuccess"));
        fractions_.clear();
        failures_.clear();
        formFilled_ = false;
        KXLoginViewController* login = openSignIn();
        EXPECT_TRUE(QTest::qWaitFor([&] { return formFilled_; }, kx::test::requestEndBound()));
        fill(login, "kxdemo", "zhangsan", "pass1234");
        login->loginButton()->click();
        // The chain's requests, one after another, each within the client's time limit.
        return QTest::qWaitFor([&] { return !failures_.isEmpty() || nav_->topScreen() != login; },
                               kx::test::requestEndBound(12));
    };
    const auto homeShown = [&] {
        return qobject_cast<KXHomeViewController*>(nav_->topScreen()) != nullptr;
    };

    // Where the failure ends the chain: no home, nothing later asked, the session as it was.
    struct Ending {
        const char* operation;
        const char* laterOperation;  // what only a step after it would have asked
    };
    for (const Ending& ending :
         {Ending{"GetGroupList", "GetDeviceList"},
          Ending{"GetDeviceList", "GetDeviceTransferConfig"},
          Ending{"GetTransferServiceInfoEx", "GetUserList"},
          Ending{"GetUserList", "GetUnreadCount"}, Ending{"GetUnreadCount", nullptr}}) {
        for (const auto& r : kx::test::unreadableReplies(ending.operation)) {
            SCOPED_TRACE(std::string(ending.operation) + ", " + r.what);
            const auto rootBefore = session_->groupNode();
            const auto contactsBefore = session_->contactsList();
            ASSERT_TRUE(signInWith(r.fault));
            // The chain's end: the failure said, or a home opened.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return failures_.contains(unreadable) || homeShown(); },
                                kx::test::requestEndBound(12)));
            EXPECT_TRUE(failures_.contains(unreadable)) << failures_.join('|').toStdString();
            EXPECT_EQ(nav_->topScreen(), nav_->rootScreen()) << "a home opened";
            EXPECT_FALSE(defaults_->contains("kLogSuccess"));
            if (ending.laterOperation) {
                EXPECT_EQ(operations(ending.laterOperation), 0u);
            }
            if (QLatin1String(ending.operation) == QLatin1String("GetGroupList")) {
                EXPECT_EQ(session_->groupNode(), rootBefore) << "the tree was replaced";
            }
            if (QLatin1String(ending.operation) == QLatin1String("GetUserList")) {
                EXPECT_EQ(session_->contactsList(), contactsBefore);
            }
        }
    }

    // The user record: its failure is said, and the tree's branch goes on to the home, as with a
    // failed request; the session keeps the record it held.
    auto userInfoReplies = kx::test::unreadableReplies("GetUserInfo");
    for (const auto& r : kx::test::namelessUserRecords()) userInfoReplies.push_back(r);
    for (const auto& r : userInfoReplies) {
        SCOPED_TRACE(std::string("GetUserInfo, ") + r.what);
        auto earlier = std::make_shared<KXUserInfo>();
        earlier->nickName = QStringLiteral("earlier");
        session_->setUserInfo(earlier);
        ASSERT_TRUE(signInWith(r.fault));
        // The home opens once the user record's branch has ended, after its failure was said.
        ASSERT_TRUE(QTest::qWaitFor(homeShown, kx::test::requestEndBound(12)))
            << failures_.join('|').toStdString();
        EXPECT_TRUE(failures_.contains(unreadable)) << failures_.join('|').toStdString();
        EXPECT_EQ(session_->userInfo(), earlier);
    }

    // The templates: nothing is said and the home opens, as with a failed request (the list
    // held stays: the sign-in flow's and the snapshot report's tests).
    for (const auto& r : kx::test::unreadableReplies("GetPatrolTemplates")) {
        SCOPED_TRACE(std::string("GetPatrolTemplates, ") + r.what);
        ASSERT_TRUE(signInWith(r.fault));
        ASSERT_TRUE(QTest::qWaitFor(homeShown, kx::test::requestEndBound(12)))
            << failures_.join('|').toStdString();
        EXPECT_TRUE(failures_.isEmpty()) << failures_.join('|').toStdString();
    }

    // A company whose store list is genuinely empty: the home, without stores, and no word.
    ASSERT_TRUE(signInWith(kx::test::emptyResult("GetGroupList")));
    ASSERT_TRUE(QTest::qWaitFor(homeShown, kx::test::requestEndBound(12)))
        << failures_.join('|').toStdString();
    EXPECT_TRUE(failures_.isEmpty()) << failures_.join('|').toStdString();
    EXPECT_TRUE(session_->groupNode()->groupArray.isEmpty());
    EXPECT_EQ(defaults_->string("kLogSuccess"), "kLogSuccess");
}

TEST_F(SignInTest, NextStartSignsInByItselfWithStoredPictures) {
    KXSignInStore store(*defaults_);
    store.saveForm({"kxdemo", "lisi", "lisi&<pw>"});
    store.setSignedInSuccessfully();
    ASSERT_EQ(storedForm().password, "lisi&<pw>");

    openSignIn();
    ASSERT_TRUE(waitTop<KXOnlyVideoMenuVC>()) << failures_.join('|').toStdString();
    EXPECT_EQ(fractions_.value(0), 0.1);

    // The pictures "GetAppSettings" named are kept for the next start: three banner pictures.
    const QString folder = session_->launchImagePath() + "/";
    QStringList files = KXAppImageFiles::bannerNames();
    files << KXAppImageFiles::launchName();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString& f : files)
                if (!QFile::exists(folder + f)) return false;
            return true;
        },
        10000));
    KXLoginViewController again(context());
    QSignalSpy filled(&again, &KXLoginViewController::bannerFilled);
    again.loadViewIfNeeded();
    ASSERT_TRUE(filled.wait(10000));
    EXPECT_EQ(again.pageImages().size(), 3);
    EXPECT_EQ(again.scrollView()->count(), 3);
}

TEST_F(SignInTest, UnreachableSettingsMeanNoAutomaticSignInButAFilledForm) {
    KXSignInStore store(*defaults_);
    store.saveForm({"kxdemo", "lisi", "lisi&<pw>"});
    store.setSignedInSuccessfully();
    kx::sim::web_fault_t fault;
    fault.status = 503;
    fault.times = 1;  // the first request: "GetAppSettings"
    web_->service().set_fault("/service/clientex.asmx", fault);

    bool failed = false;
    bool filled = false;
    board_ = makeMainStoryboard(context());
    auto login = board_->instantiateAs<KXLoginViewController>("KXLoginViewController");
    QObject::connect(login.get(), &KXLoginViewController::appSettingsFailed,
                     [&] { failed = true; });
    QObject::connect(login.get(), &KXLoginViewController::formFilled, [&] { filled = true; });
    KXLoginViewController* screen = login.get();
    nav_ = new platform::NavigationController(login.release());
    window_ = std::make_unique<platform::PhoneWindow>();
    window_->setRootScreen(nav_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed && filled; }, 10000));
    EXPECT_EQ(screen->companyTextField()->text(), "kxdemo");
    EXPECT_EQ(screen->userNameTextField()->text(), "lisi");
    EXPECT_EQ(screen->userPassTextField()->text(), "lisi&<pw>");
    EXPECT_EQ(operations("AuthenticateV2"), 0u);
    EXPECT_EQ(platform::ProgressOverlay::current(screen), nullptr);
    EXPECT_EQ(nav_->topScreen(), screen);
}

TEST_F(SignInTest, SignOutForgetsThePasswordAndTheAutomaticSignIn) {
    KXSignInStore store(*defaults_);
    store.saveForm({"kxdemo", "lisi", "lisi&<pw>"});
    store.setSignedInSuccessfully();
    bool cleared = false;
    store.clearAtSignOut([&](bool ok) {
        EXPECT_TRUE(ok);
        cleared = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cleared; }, 10000));
    EXPECT_FALSE(store.signsInAutomatically());
    const KXSignInForm form = storedForm();
    EXPECT_TRUE(form.password.isEmpty());
    EXPECT_EQ(form.companyAccount, "kxdemo");
    EXPECT_EQ(form.userName, "lisi");

    // A clear-text password an older version left in the defaults moves into the secure store.
    defaults_->setString("kLoginPass", "old-secret");
    EXPECT_EQ(storedForm().password, "old-secret");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !defaults_->contains("kLoginPass"); }, 10000));
    EXPECT_EQ(storedForm().password, "old-secret");
}
