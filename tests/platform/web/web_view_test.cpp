// Web views on Qt WebEngine against the simulated web service over pinned HTTPS, under a private
// X server: the session cookie goes with a page load and a page's own cookie comes back to the
// app; start, finish and fail reach the delegate; the time limit; a picture of a statistics page;
// a page of the service is shown, and its cookie sent, only over a pinned connection, never to
// an impostor whose certificate the engine trusts, nor over plain http.
#include "platform/web_view.h"

#include <gtest/gtest.h>

#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineProfile>

#include "net_test_support.h"
#include "platform/cookie_store.h"
#include "platform/screen_picture.h"

using kx::test::pinned_service_t;
using platform::HttpClient;
using platform::WebView;

namespace {

// The authority of the impostors below. The engine trusts it as a system would trust a CA it
// ships: the engine is told, before it starts, to take a chain holding this authority's key
// for a valid one.
const kx::test::test_ca_t& impostorAuthority() {
    static const kx::test::test_ca_t authority("kx web impostor CA");
    return authority;
}

bool engineTrustsTheImpostors() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty()) flags += ' ';
    flags +=
        "--ignore-certificate-errors-spki-list=" +
        QByteArray::fromStdString(kx::test::spki_sha256_base64(impostorAuthority().pem().cert));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    return true;
}

// Before the QApplication of the test main exists.
const bool kWebEnginePrepared = (engineTrustsTheImpostors(), platform::prepareWebEngine(), true);

struct LoadOutcome {
    QStringList events;  // "start", "finish", "fail <text>"
    bool ended = false;
};

std::shared_ptr<LoadOutcome> watch(WebView& view) {
    auto outcome = std::make_shared<LoadOutcome>();
    QObject::connect(&view, &WebView::didStartLoad, [outcome] { outcome->events << "start"; });
    QObject::connect(&view, &WebView::didFinishLoad, [outcome] {
        outcome->events << "finish";
        outcome->ended = true;
    });
    QObject::connect(&view, &WebView::didFailLoad, [outcome](const QString& text) {
        outcome->events << "fail " + text;
        outcome->ended = true;
    });
    return outcome;
}

// Signs in through `client` at the service, whose host the client names its service's.
bool signIn(HttpClient& client, pinned_service_t& web) {
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    const QByteArray body =
        kx::test::soapEnvelope("AuthenticateV2", {{"name", "lisi@kxdemo"}, {"pass", "lisi&<pw>"}});
    return kx::test::sendAndWait(client, kx::test::soapRequest(web.base(), body), body,
                                 platform::TrustPolicy::pinned)
        .error.isNull();
}

QVariant script(WebView& view, const QString& text) {
    QVariant result;
    bool done = false;
    view.runJavaScript(text, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    return result;
}

}  // namespace

TEST(WebView, SharesTheSessionCookiesBothWaysAndShowsTheStatisticsPage) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));

    WebView view(client);
    view.resize(320, 480);
    view.show();
    auto outcome = watch(view);
    view.load(QUrl(web.base() +
                   "/ShopPatrol/ProblemReportsEx?startDate=2026-01-01T00:00:00&endDate="
                   "2026-01-07T23:59:59"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, 30000));
    EXPECT_EQ(outcome->events, (QStringList{"start", "finish"}));

    // The service knew the caller by the cookie, and the page's script reads it.
    EXPECT_EQ(script(view, "document.getElementById('user').textContent").toString(),
              QStringLiteral("李四"));
    EXPECT_TRUE(script(view, "document.getElementById('cookie').textContent")
                    .toString()
                    .contains("ASP.NET_SessionId="));
    const auto requests = web.service().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().cookie.find("ASP.NET_SessionId="), std::string::npos);

    // A cookie the page sets reaches the app's store.
    script(view, "document.cookie = 'fromPage=42; path=/'");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& c : client.cookies().cookies())
                if (c.name() == "fromPage" && c.value() == "42") return true;
            return false;
        },
        10000));

    // A cookie the app drops is gone from the page too; one the page expires leaves the app.
    for (const auto& c : client.cookies().cookies())
        if (c.name() == "fromPage") client.cookies().deleteCookie(c);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !script(view, "document.cookie").toString().contains("fromPage"); }, 10000));
    script(view, "document.cookie = 'pageOnly=1; path=/'");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& c : client.cookies().cookies())
                if (c.name() == "pageOnly") return true;
            return false;
        },
        10000));
    script(view, "document.cookie = 'pageOnly=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT'");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& c : client.cookies().cookies())
                if (c.name() == "pageOnly") return false;
            return true;
        },
        10000));

    // The picture shows the page: dark text on the white page.
    QImage picture;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            picture = view.picture();
            for (int y = 0; y < picture.height(); y += 2)
                for (int x = 0; x < picture.width(); x += 2)
                    if (qGray(picture.pixel(x, y)) < 60) return true;
            return false;
        },
        10000));
    EXPECT_TRUE(platform::saveScreenPicture(&view, KX_SCREENS_DIR "/web_statistics_page.png"));

    // The session's cookie lives as long as the run: the engine keeps no cookie on disk.
    EXPECT_EQ(QWebEngineProfile::defaultProfile()->persistentCookiesPolicy(),
              QWebEngineProfile::NoPersistentCookies);
}

// A server that is not there, a certificate outside the pin, a page that never answers (the
// time limit): each ends in one failure.
TEST(WebView, FailuresReachTheDelegate) {
    ASSERT_TRUE(kWebEnginePrepared);
    kx::test::test_ca_t foreign("kx web foreign CA");
    pinned_service_t outsider(&foreign);
    pinned_service_t web;  // pins its own CA, not the outsider's
    web.service().set_fault("/app/stall", {0, "", "", "", true, 0, -1});

    HttpClient client;
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    WebView view(client);
    view.resize(320, 480);
    view.show();
    struct Case {
        const char* what;
        QString url;
        std::chrono::milliseconds timeout;
        QString failure;  // the start of the text
    };
    const Case cases[] = {
        {"nobody listens", "https://127.0.0.1:1/app/x", std::chrono::milliseconds(20000),
         "页面加载失败"},
        {"foreign certificate", outsider.base() + "/app/x", std::chrono::milliseconds(20000),
         "页面加载失败"},
        {"stalled page", web.base() + "/app/stall", std::chrono::milliseconds(500),
         "请求超时，请稍后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = watch(view);
        view.load(QUrl(c.url), WebView::CachePolicy::reloadIgnoringCache, c.timeout);
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, 30000));
        ASSERT_FALSE(outcome->events.isEmpty());
        EXPECT_TRUE(outcome->events.last().startsWith("fail " + c.failure))
            << outcome->events.join('|').toStdString();
        EXPECT_EQ(outcome->events.filter("fail").size(), 1);
        QObject::disconnect(&view, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(outsider.service().count("/app/x"), 0u);
    web.service().clear_faults();
}

// The service's pages are web pages of its host, whose certificate the app pins. An impostor on
// that host holds a certificate the engine trusts (a CA the system ships, as it were) and the app
// does not pin: its page is not shown, and it hears nothing, not even the request, let alone the
// session's cookie. A page of the service's host over plain http is refused before it leaves.
// The same impostor authority's page on a host that is not the service's is shown: the engine
// does trust it, and it gets no cookie of the service.
TEST(WebView, AServicePageIsShownOnlyOverAConnectionThePinnedCertificatesVouchFor) {
    ASSERT_TRUE(kWebEnginePrepared);
    kx::test::impostor_service_t impostor(&impostorAuthority());
    kx::test::impostor_service_t elsewhere(&impostorAuthority(), "127.0.0.2");
    kx::sim::web_service_t plain{kx::sim::web_config_t{}};
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));

    WebView view(client);
    view.resize(320, 480);
    view.show();
    const QString page = QStringLiteral("/app/PeopleFlow/Statistics");
    struct Case {
        const char* what;
        QString url;
        bool shown;
    };
    const Case cases[] = {
        {"the service", web.base() + page, true},
        {"an impostor on the service's host", impostor.base() + page, false},
        {"the service's host over plain http", QString::fromStdString(plain.base_address()) + page,
         false},
        // A page there that needs no session.
        {"the impostor's authority on another host", elsewhere.base() + "/app/outside", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = watch(view);
        view.load(QUrl(c.url), WebView::CachePolicy::reloadIgnoringCache,
                  std::chrono::milliseconds(20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, 30000));
        EXPECT_EQ(outcome->events.last() == "finish", c.shown)
            << outcome->events.join('|').toStdString();
        QObject::disconnect(&view, nullptr, nullptr, nullptr);
    }
    EXPECT_GE(kx::test::withSessionCookie(web.service().requests()), 1u);
    EXPECT_EQ(kx::test::withSessionCookie(impostor.service().requests()), 0u)
        << "the impostor got the session cookie";
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
    EXPECT_EQ(kx::test::withSessionCookie(plain.requests()), 0u)
        << "the session cookie went in the clear";
    EXPECT_TRUE(plain.requests().empty()) << "a request of the service went in the clear";
    EXPECT_EQ(elsewhere.service().count("/app/outside"), 1u);
    EXPECT_EQ(kx::test::withSessionCookie(elsewhere.service().requests()), 0u);
}
