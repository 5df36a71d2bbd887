// The report screen's three ranking pages in web views against the simulated web service: each
// loads at set-up with the list's range (time of day included) and the session cookie, the
// service echoes the range to the signed-in user, and a new ranking choice reloads all three.
// Against an impostor of the service the screen says once that its certificate was refused.
#include <QChildEvent>
#include <QUrlQuery>
#include <QtTest/QTest>

#include "core/date_formatter_manager.h"
#include "inspection/ui/patrol_report_controller.h"
#include "patrol_fixture.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/web_view.h"
#include "test_support/service_address.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Before the test main makes the application.
const bool kRankingWebEnginePrepared = (platform::prepareWebEngine(), true);

// How long a case waits for the pages' loads to end: the view's own limit ends each (the engine's
// start with the first), so only a hang outlasts this.
int loadsEnd() {
    return int(platform::webViewTiming().loadTimeout.count()) + 15000;
}
// How long a case waits for a page's script to answer: a bound against a hang, which a crowded
// machine (the engine's processes beside the test's) does not reach.
constexpr int kScriptHang = 60000;

class RankingPagesTest : public PatrolFixture {
protected:
    void TearDown() override {
        window_.reset();
        PatrolFixture::TearDown();
    }

    std::vector<kx::sim::web_request_t> pageRequests(const std::string& path) {
        std::vector<kx::sim::web_request_t> out;
        for (auto& r : web_->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    std::unique_ptr<platform::PhoneWindow> window_;
};

TEST_F(RankingPagesTest, ThePagesLoadWithTheRangeAndTheSessionCookie) {
    signIn("zhangsan@kxdemo", "pass1234", "101");
    auto* screen = new KXPatrolReportController(*context_);
    int finished = 0;
    auto* nav = new platform::NavigationController(screen);
    window_ = std::make_unique<platform::PhoneWindow>();
    window_->setRootScreen(nav);
    window_->show();
    ASSERT_EQ(screen->webViews().size(), 3);
    // The pages reach the foot of the screen: no band is left below them.
    screen->menuView()->itemSelected(1);
    QWidget* pages = screen->webViews()[0]->parentWidget();
    ASSERT_TRUE(pages && pages->parentWidget());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pages->geometry().bottom() == pages->parentWidget()->rect().bottom(); }, 5000))
        << pages->geometry().bottom() << " of " << pages->parentWidget()->rect().bottom();
    // Every load ends, finished or failed (the view's own time limit); a failure says which page
    // and why rather than leaving the wait to run out. The views outlive the test's body: the
    // listener, made after the counts it writes, is gone before them.
    QStringList failures;
    QObject listener;
    for (auto* view : screen->webViews()) {
        QObject::connect(view, &platform::WebView::didFinishLoad, &listener, [&] { ++finished; });
        QObject::connect(view, &platform::WebView::didFailLoad, &listener,
                         [&, view](const QString& why) {
                             failures << view->url().path() + QStringLiteral(": ") + why;
                         });
    }
    const auto ended = [&](int loads) {
        return QTest::qWaitFor([&] { return finished + failures.size() >= loads; }, loadsEnd());
    };
    ASSERT_TRUE(ended(3)) << finished << " of 3 pages finished";
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    const auto format = KXDateFormatterManager::standardTFormatter();
    const std::string start = format.string(screen->listModel()->startDate()).toStdString();
    const std::string end = format.string(screen->listModel()->endDate()).toStdString();
    for (const char* path : {"/ShopPatrol/ProblemReportsEx", "/ShopPatrol/PatrolTypeReports",
                             "/ShopPatrol/InspectReportsEx"}) {
        SCOPED_TRACE(path);
        const auto requests = pageRequests(path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].cookie.find("ASP.NET_SessionId="), std::string::npos);
        const QUrlQuery query(QString::fromStdString(requests[0].query));
        EXPECT_EQ(query.queryItemValue("startDate").toStdString(), start);
        EXPECT_EQ(query.queryItemValue("endDate").toStdString(), end);
    }
    QVariant shown;
    bool answered = false;
    screen->webViews()[0]->runJavaScript(
        QStringLiteral("document.getElementById('user').textContent + '|' + "
                       "document.getElementById('range').textContent"),
        [&](const QVariant& v) {
            shown = v;
            answered = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kScriptHang));
    // The range as a person reads a time ("2026-03-01 08:00:00").
    const auto shownTime = [](std::string time) { return time.replace(10, 1, " "); };
    EXPECT_EQ(shown.toString().toStdString(), "张三|" + shownTime(start) + " 至 " + shownTime(end));
    // Another ranking reloads all three; the selected one again does nothing.
    screen->segButtonPressed(0);
    screen->segButtonPressed(2);
    ASSERT_TRUE(ended(6)) << finished << " of 6 pages finished";
    ASSERT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(pageRequests("/ShopPatrol/PatrolTypeReports").size(), 2u);
    EXPECT_TRUE(screen->rankingButtons()[2]->isChecked());
    EXPECT_FALSE(screen->rankingButtons()[0]->isChecked());
}

// The screen's address leads to an impostor on the service's host (a certificate the system
// trusts, the app does not pin): the list and the three pages all meet it, and the screen, which
// shows nothing for their failures otherwise, says once that the certificate was refused; the
// impostor hears nothing.
TEST_F(RankingPagesTest, AnImpostorIsSaidOnceAsARefusedCertificate) {
    signIn("zhangsan@kxdemo", "pass1234", "101");
    kx::test::impostor_service_t impostor;
    kx::test::leadServiceTo(*client_, impostor.base());
    auto* screen = new KXPatrolReportController(*context_);
    // Every error mark the screen shows, as it is shown.
    struct Marks : QObject {
        QStringList shown;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ChildPolished)
                if (auto* overlay = qobject_cast<platform::ProgressOverlay*>(
                        static_cast<QChildEvent*>(event)->child());
                    overlay && overlay->mode() == platform::ProgressOverlay::Mode::Error)
                    shown << overlay->text();
            return false;
        }
    } marks;
    screen->installEventFilter(&marks);
    int failed = 0;
    QObject listener;
    auto* nav = new platform::NavigationController(screen);
    window_ = std::make_unique<platform::PhoneWindow>();
    window_->setRootScreen(nav);
    window_->show();
    ASSERT_EQ(screen->webViews().size(), 3);
    for (auto* view : screen->webViews())
        QObject::connect(view, &platform::WebView::didFailLoad, &listener, [&] { ++failed; });
    QSignalSpy listFailed(screen->listModel(), &KXPatrolListModel::loadFailed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed == 3 && listFailed.count() >= 1; }, loadsEnd()))
        << failed << " pages failed";
    // The screen says it once the failures are in: its mark comes, and no second one after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !marks.shown.isEmpty(); }, 10000));
    QTest::qWait(50);  // nothing more comes
    EXPECT_EQ(marks.shown, QStringList{QString::fromUtf8(platform::kCertificateRefusedText)});
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
}

}  // namespace
