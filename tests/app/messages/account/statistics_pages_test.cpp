// The statistics and attendance-history pages in web views against the simulated web service:
// the people-flow pages load when chosen (every time) with the session cookie, a page that
// stalls past the time limit shows "加载失败", an impostor of the service is told as a refused
// certificate, the history page shows the caller's records, and the menu bar lays out its
// entries and selects on touch-down.
#include "messages/ui/statistics_pages.h"

#include <QSignalSpy>

#include "account_fixture.h"
#include "messages/ui/menu_view.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/web_view.h"
#include "test_support/service_address.h"
#include "test_support/value_scope.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Before the test main makes the application.
const bool kWebEnginePrepared = (platform::prepareWebEngine(), true);

class StatisticsPagesTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        // The first page of the program also starts the web engine, which under a loaded CI
        // run (many sanitized programs starting at once) took longer than a page's 10 s. Only
        // the tests of the limit itself keep a short one; the others must not depend on it.
        accountTiming().pageLoadTimeout = std::chrono::milliseconds(45000);
    }
    void TearDown() override {
        web_->service().clear_faults();
        window_.reset();
        AccountFixture::TearDown();
    }

    template <class T>
    T* open() {
        auto* screen = new T(*context_);
        QObject::connect(screen, &KXWebPageScreen::messageShown,
                         [this](const QString& t) { messages_ << t; });
        QObject::connect(screen, &KXWebPageScreen::pageLoaded,
                         [this](const QUrl& u) { loaded_ << u.path(); });
        QObject::connect(screen, &KXWebPageScreen::pageFailed,
                         [this](const QUrl& u, const QString& why) {
                             failed_ << u.path();
                             reasons_ << u.path() + QStringLiteral(": ") + why;
                         });
        auto* nav = new platform::NavigationController(screen);
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav);
        window_->show();
        return screen;
    }

    // Until `count` pages have loaded; a page that fails ends the wait at once, and the
    // assertion says which page and why.
    ::testing::AssertionResult waitLoaded(int count) {
        const bool ended =
            QTest::qWaitFor([&] { return loaded_.size() >= count || !failed_.isEmpty(); }, 60000);
        if (!failed_.isEmpty())
            return ::testing::AssertionFailure()
                   << "a page failed: " << reasons_.join(QStringLiteral("; ")).toStdString();
        if (!ended)
            return ::testing::AssertionFailure()
                   << "neither loaded nor failed; loaded: "
                   << loaded_.join(QStringLiteral(", ")).toStdString();
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<platform::PhoneWindow> window_;
    QStringList reasons_;
    QStringList messages_;
    QStringList loaded_;
    QStringList failed_;
};

TEST_F(StatisticsPagesTest, PeopleFlowPagesReloadWhenChosenWithTheSessionCookie) {
    signIn();
    KXAnalysisController* screen = open<KXAnalysisController>();
    ASSERT_TRUE(waitLoaded(1));
    EXPECT_EQ(loaded_[0], QStringLiteral("/app/PeopleFlow/Statistics"));
    screen->selectIndex(1);
    ASSERT_TRUE(waitLoaded(2));
    screen->selectIndex(1);
    ASSERT_TRUE(waitLoaded(3));
    screen->selectIndex(0);
    ASSERT_TRUE(waitLoaded(4));
    EXPECT_EQ(requests("/app/PeopleFlow/Statistics/Tops"), 2u);
    EXPECT_EQ(requests("/app/PeopleFlow/Statistics"), 2u);
    EXPECT_EQ(screen->currentPage(), 0);
    for (const auto& r : requestsTo("/app/PeopleFlow/Statistics/Tops"))
        EXPECT_NE(r.cookie.find("ASP.NET_SessionId="), std::string::npos) << r.cookie;
    EXPECT_TRUE(failed_.isEmpty());
    // The page the service gave is the signed-in one.
    QVariant title;
    bool answered = false;
    screen->webViews()[0]->runJavaScript(
        QStringLiteral("document.getElementById('user').textContent"), [&](const QVariant& v) {
            title = v;
            answered = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    EXPECT_NE(title.toString(), QStringLiteral("未登录"));
}

TEST_F(StatisticsPagesTest, AStalledPageShowsLoadFailedAfterTheTimeLimit) {
    signIn();
    accountTiming().pageLoadTimeout = std::chrono::milliseconds(800);
    kx::sim::web_fault_t stall;
    stall.stall = true;
    web_->service().set_fault("/App/Hotspot/Statistics", stall);
    open<KXHotSpotController>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.contains("加载失败"); }, 15000));
    EXPECT_EQ(failed_.size(), 1);
    EXPECT_TRUE(loaded_.isEmpty());
}

// The history page's limit is the platform's default request time-out, not the statistics
// pages' 10 s: a loaded machine's page that takes longer than 10 s still loads.
TEST_F(StatisticsPagesTest, TheHistoryPageStallingShowsLoadFailedAfterThePlatformsTimeLimit) {
    signIn();
    kx_test::value_scope<platform::WebViewTiming> webTiming(platform::webViewTiming());
    webTiming->loadTimeout = std::chrono::milliseconds(800);
    kx::sim::web_fault_t stall;
    stall.stall = true;
    web_->service().set_fault("/App/Attendance/History/My", stall);
    open<KXCheckListController>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.contains("加载失败"); }, 15000));
}

// The screens' address leads to an impostor on the service's host (a certificate the system
// trusts, the app does not pin): each screen says, once, that the certificate was refused, not
// that the network failed; the impostor hears nothing.
TEST_F(StatisticsPagesTest, AnImpostorIsToldAsARefusedCertificate) {
    signIn();
    kx::test::impostor_service_t impostor;
    kx::test::leadServiceTo(*client_, impostor.base());
    const QString refused = QString::fromUtf8(platform::kCertificateRefusedText);
    open<KXHotSpotController>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed_.isEmpty(); }, 60000));
    open<KXAnalysisController>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed_.size() == 2; }, 60000));
    EXPECT_EQ(messages_, (QStringList{refused, refused}));
    EXPECT_TRUE(loaded_.isEmpty());
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
}

// The service answers the page with a sign-in of its own, a proxy sign-in, or a redirect to an
// address no page may open: the screen says so, once, in place of "加载失败", and the service
// was asked once.
TEST_F(StatisticsPagesTest, APageTheServiceWillNotShowSaysWhy) {
    signIn();
    kx::sim::web_fault_t signInAsked;
    signInAsked.status = 401;
    signInAsked.content_type = "text/html";
    signInAsked.body = "<html><body>401</body></html>";
    signInAsked.headers = {{"WWW-Authenticate", "NTLM"}};
    kx::sim::web_fault_t proxySignIn = signInAsked;
    proxySignIn.status = 407;
    proxySignIn.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
    kx::sim::web_fault_t toFile;
    toFile.status = 302;
    toFile.location = "file:///etc/hostname";
    struct Case {
        const char* what;
        kx::sim::web_fault_t answer;
        const char* said;
    };
    const Case cases[] = {
        {"a sign-in", signInAsked, platform::kSignInAskedText},
        {"a proxy sign-in", proxySignIn, platform::kProxySignInAskedText},
        {"a redirect to a file", toFile, platform::kPageRedirectRefusedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        web_->service().clear_requests();
        web_->service().set_fault("/App/Hotspot/Statistics", c.answer);
        messages_.clear();
        failed_.clear();
        open<KXHotSpotController>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !failed_.isEmpty(); }, 60000));
        EXPECT_EQ(messages_, QStringList{QString::fromUtf8(c.said)});
        EXPECT_EQ(requests("/App/Hotspot/Statistics"), 1u);
        window_.reset();
    }
}

TEST_F(StatisticsPagesTest, TheHistoryPageListsTheCallersRecords) {
    signIn();
    KXCheckListController* screen = open<KXCheckListController>();
    ASSERT_TRUE(waitLoaded(1));
    QVariant count;
    bool answered = false;
    screen->listWebView()->runJavaScript(
        QStringLiteral("document.getElementById('count').textContent"), [&](const QVariant& v) {
            count = v;
            answered = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    EXPECT_EQ(count.toString(), QStringLiteral("0 条记录"));
}

TEST(MenuView, FourEntriesOnAPhoneWidthAndTouchDownSelects) {
    KXMenuView menu;
    menu.resize(320, 40);
    QList<KXMenuItem*> items;
    for (const char* title : {"概要", "排行", "趋势", "POS"})
        items << new KXMenuItem("n.png", "s.png", QString::fromUtf8(title));
    menu.setItems(items);
    EXPECT_EQ(menu.dividers().size(), 3);
    for (KXMenuItem* item : items) {
        EXPECT_GE(item->width(), 79);
        EXPECT_LE(item->width(), 80);
        EXPECT_EQ(item->height(), 39);
    }
    EXPECT_TRUE(items[0]->isSelected());
    QSignalSpy chosen(&menu, &KXMenuView::didSelectIndex);
    QTest::mousePress(items[2], Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 2);
    EXPECT_TRUE(items[2]->isSelected());
    EXPECT_FALSE(items[0]->isSelected());
    EXPECT_EQ(menu.sliderLabel()->x(), items[2]->x() + 4);
    EXPECT_EQ(menu.sliderLabel()->width(), items[2]->width() - 8);
    // The selected entry again: the delegate hears it again.
    QTest::mousePress(items[2], Qt::LeftButton);
    EXPECT_EQ(chosen.count(), 2);
}

}  // namespace
