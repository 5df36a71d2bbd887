// What became of a damaged chat store reaches the user in the home, against the real chat service
// and a prosody server on loopback: the store is opened by the sign-in, before the app makes the
// home, and the words it told then are shown once the home appears (as they are when the home was
// already listening), once, in an alert of the phone window.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "core/im_service.h"
#include "core/localized_strings.h"
#include "core/shell/app_delegate.h"
#include "core/ui/core_scenes.h"
#include "core/ui/home_screens.h"
#include "platform/alert_controller.h"
#include "platform/application.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "sim/prosody_server.h"
#include "test_app_services.h"

using namespace kx::app;

namespace {

constexpr const char* kStoreProblemAppKey = "kxinspect#store";

// What the chat service told, whoever listens in the app.
struct StoreProblemsTold : ImChatManagerDelegate {
    QStringList told;
    void chatStoreProblem(const QString& text) override { told << text; }
};

class HomeStoreProblemTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        kx::sim::prosody_options_t o;
        o.domain = "store.kxinspect";
        o.accounts = {{"alice", "alice-pass"}};
        server_ = std::make_unique<kx::sim::prosody_server_t>(o);
        options_.port = server_->port();
        options_.trustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(server_->ca_file()));
        options_.loginTimeout = std::chrono::milliseconds(8000);
        options_.dataFolder = chatFolder_.path();
        app_.finishLaunching();
    }
    void TearDown() override {
        services_.chat.chatManager().removeDelegate(&told_);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static bool signIn(ImService& chat) {
        bool done = false;
        bool signedIn = false;
        chat.chatManager().asyncLogin("alice", "alice-pass",
                                      [&](const ImLoginInfo&, const std::optional<ImError>& e) {
                                          done = true;
                                          signedIn = !e;
                                      });
        return QTest::qWaitFor([&] { return done; }, 20000) && signedIn;
    }
    // An earlier run of the app signed in and ended; its store file is then overwritten at its
    // head (as a broken storage would leave it).
    void damageTheStoreOfAnEarlierRun() {
        {
            ImService earlier(options_);
            ASSERT_FALSE(earlier.registerSDK(kStoreProblemAppKey, QString()));
            ASSERT_TRUE(signIn(earlier));
            earlier.applicationWillTerminate();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDirIterator files(chatFolder_.path(), {QStringLiteral("store.sqlite")}, QDir::Files,
                           QDirIterator::Subdirectories);
        ASSERT_TRUE(files.hasNext());
        QFile store(files.next());
        ASSERT_TRUE(store.open(QIODevice::ReadWrite));
        ASSERT_GT(store.size(), 4096);
        ASSERT_EQ(store.write(QByteArray(4096, 'Z')), 4096);
    }
    void showHome() {
        auto* root = new platform::Screen;
        root->setObjectName(QStringLiteral("signIn"));
        nav_ = new platform::NavigationController(root);
        window_.setRootScreen(nav_);
        window_.show();
        auto home = board_->instantiateAs<KXHomeViewController>(kHomeScene);
        home_ = home.get();
        QObject::connect(home_, &KXHomeViewController::chatStoreProblemShown,
                         [this](const QString& text) { shown_ << text; });
        nav_->pushScreen(home.release(), false);
    }
    platform::AlertController* alert() const {
        platform::Screen* s = home_ ? home_->presentedScreen() : nullptr;
        while (s && !qobject_cast<platform::AlertController*>(s)) s = s->presentedScreen();
        return qobject_cast<platform::AlertController*>(s);
    }

    QTemporaryDir folder_;
    QTemporaryDir chatFolder_;
    std::unique_ptr<kx::sim::prosody_server_t> server_;
    ImServiceOptions options_;
    kx::test::TestAppServices services_{folder_.path()};
    platform::Application app_;
    std::unique_ptr<platform::Storyboard> board_;
    platform::PhoneWindow window_;
    platform::NavigationController* nav_ = nullptr;
    KXHomeViewController* home_ = nullptr;
    StoreProblemsTold told_;
    QStringList shown_;
};

}  // namespace

// The parameter: whether the home listens before the sign-in (true) or is made after it, as the
// app makes it (false).
TEST_P(HomeStoreProblemTest, ADamagedStoreIsSaidInTheHomeOnce) {
    const bool homeFirst = GetParam();
    ASSERT_NO_FATAL_FAILURE(damageTheStoreOfAnEarlierRun());
    services_.chat.setOptions(options_);
    ASSERT_FALSE(services_.chat.registerSDK(kStoreProblemAppKey, QString()));
    board_ = makeMainStoryboard(services_.context);
    services_.chat.chatManager().addDelegate(&told_);
    if (homeFirst) showHome();
    ASSERT_TRUE(signIn(services_.chat));
    // The store's opening has told what became of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told_.told.isEmpty(); }, 10000));
    ASSERT_TRUE(told_.told.first().startsWith(
        localizedString(QStringLiteral("chat.store.damaged")).section(QStringLiteral("%1"), 0, 0)))
        << told_.told.first().toStdString();
    if (!homeFirst) showHome();

    ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr; }, 10000))
        << "the user is never told";
    EXPECT_EQ(shown_, told_.told);
    // Taken by the home that showed it: nothing is left to show a second time.
    EXPECT_TRUE(services_.chat.chatManager().takeUnshownStoreProblem().isEmpty());
    QPushButton* ok = alert()->findChild<QPushButton*>();
    ASSERT_TRUE(ok);
    ok->click();
    EXPECT_EQ(shown_.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(HomeMadeAfterOrBeforeTheSignIn, HomeStoreProblemTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "HomeFirst" : "HomeAfterSignIn";
                         });
