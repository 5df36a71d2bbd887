// Web views on Qt WebEngine against the simulated web service over pinned HTTPS, under a private
// X server: the session cookie goes with a page load and a cookie the page's script sets stays
// the page's; start, finish and fail reach the delegate; the time limit; a picture of a statistics
// page; a page of the service is shown, and its cookie sent, only over a pinned connection, never
// to an impostor whose certificate the engine trusts, nor over plain http, whichever way a request
// takes there (a redirect, a picture, a script), nor by any other spelling of its host (its
// address, IPv4-mapped, another name); a refused certificate is told as such; the relay the pages
// go through serves the engine alone, and its credentials go no further; a server's own "407"
// is never taken for the relay's, so no request of a page is sent twice.
#include "platform/web_view.h"

#include <gtest/gtest.h>

#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <map>

#include "net_test_support.h"
#include "platform/cookie_store.h"
#include "platform/screen_picture.h"
#include "test_support/log_lines.h"
#include "test_support/value_scope.h"
#include "web_test_support.h"

using namespace kx::webtest;

TEST(WebView, SharesTheSessionCookieWithThePagesAndShowsTheStatisticsPage) {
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds()));
    EXPECT_EQ(outcome->events, (QStringList{"start", "finish"}));

    // The service knew the caller by the cookie, and the page's script reads it.
    EXPECT_EQ(script(view, "document.getElementById('user').textContent").toString(),
              QStringLiteral("李四"));
    EXPECT_TRUE(script(view, "document.cookie").toString().contains("ASP.NET_SessionId="));
    const auto requests = web.service().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().cookie.find("ASP.NET_SessionId="), std::string::npos);

    // A cookie the page's script sets stays the page's: the engine tells of it (to the test,
    // after the cookie bridge heard of it), and the app's store never holds it.
    const auto appHolds = [&](const QByteArray& name) {
        for (const auto& c : client.cookies().cookies())
            if (c.name() == name) return true;
        return false;
    };
    bool pageSet = false;
    QObject context;
    QObject::connect(QWebEngineProfile::defaultProfile()->cookieStore(),
                     &QWebEngineCookieStore::cookieAdded, &context,
                     [&](const QNetworkCookie& c) { pageSet = pageSet || c.name() == "fromPage"; });
    script(view, "document.cookie = 'fromPage=42; path=/'");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageSet; }, kEngineHang));
    EXPECT_FALSE(appHolds("fromPage"));

    // A cookie the app holds goes to the page, and one the app drops is gone from the page too;
    // the page expiring the session leaves the app's as it was.
    QNetworkCookie appOwn("appOwn", "7");
    appOwn.setPath(QStringLiteral("/"));
    client.cookies().storeCookie(appOwn, QUrl(web.base()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return script(view, "document.cookie").toString().contains("appOwn=7"); },
        kEngineHang));
    for (const auto& c : client.cookies().cookies())
        if (c.name() == "appOwn") client.cookies().deleteCookie(c);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !script(view, "document.cookie").toString().contains("appOwn"); },
        kEngineHang));
    script(view,
           "document.cookie = 'ASP.NET_SessionId=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT'");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !script(view, "document.cookie").toString().contains("ASP.NET_SessionId"); },
        kEngineHang));
    EXPECT_TRUE(appHolds("ASP.NET_SessionId"));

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
        kEngineHang));
    EXPECT_TRUE(platform::saveScreenPicture(&view, KX_SCREENS_DIR "/web_statistics_page.png"));

    // The session's cookie lives as long as the run: the engine keeps no cookie on disk.
    EXPECT_EQ(QWebEngineProfile::defaultProfile()->persistentCookiesPolicy(),
              QWebEngineProfile::NoPersistentCookies);
}

// A server that is not there, a certificate outside the pin, a certificate the engine does not
// trust on another host, a page that never answers (the time limit): each ends in one failure,
// and a refused certificate is told as such, its host in the log.
TEST(WebView, FailuresReachTheDelegate) {
    ASSERT_TRUE(kWebEnginePrepared);
    kx_test::log_lines log;
    kx::test::test_ca_t foreign("kx web foreign CA");
    pinned_service_t outsider(&foreign);
    // An authority neither the engine nor the app trusts, on a host that is not the service's.
    kx::test::impostor_service_t untrusted(nullptr, "127.0.0.2");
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
        const char* failure;  // the start of the text
    };
    const Case cases[] = {
        {"nobody listens", "https://127.0.0.1:1/app/x", pageLimit(), "页面加载失败"},
        {"foreign certificate", outsider.base() + "/app/x", pageLimit(),
         platform::kCertificateRefusedText},
        {"untrusted certificate elsewhere", untrusted.base() + "/app/outside", pageLimit(),
         platform::kCertificateRefusedText},
        {"stalled page", web.base() + "/app/stall", std::chrono::milliseconds(500),
         "请求超时，请稍后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = watch(view);
        view.load(QUrl(c.url), WebView::CachePolicy::reloadIgnoringCache, c.timeout);
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds(c.timeout)));
        ASSERT_FALSE(outcome->events.isEmpty());
        EXPECT_TRUE(outcome->events.last().startsWith("fail " + QString::fromUtf8(c.failure)))
            << outcome->events.join('|').toStdString();
        EXPECT_EQ(outcome->events.filter("fail").size(), 1);
        QObject::disconnect(&view, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(outsider.service().count("/app/x"), 0u);
    EXPECT_EQ(untrusted.service().count("/app/outside"), 0u);
    // Both refusals name their host.
    EXPECT_FALSE(log.containing("refused").filter("127.0.0.1").isEmpty());
    EXPECT_FALSE(log.containing("refused").filter("127.0.0.2").isEmpty());
    web.service().clear_faults();
}

// The service's pages are web pages of its host, whose certificate the app pins. An impostor on
// that host holds a certificate the engine trusts (a CA the system ships, as it were) and the app
// does not pin: its page is not shown, and it hears nothing, not even the request, let alone the
// session's cookie. A page of the service's host over plain http is refused before it leaves.
// The same impostor authority's page on a host that is not the service's is shown: the engine
// does trust it, and it gets no cookie of the service. A plain http page of another host is
// shown, and goes without the cookies the app holds.
TEST(WebView, AServicePageIsShownOnlyOverAConnectionThePinnedCertificatesVouchFor) {
    ASSERT_TRUE(kWebEnginePrepared);
    kx::test::impostor_service_t impostor(&impostorAuthority());
    kx::test::impostor_service_t elsewhere(&impostorAuthority(), "127.0.0.2");
    kx::sim::web_service_t plain{kx::sim::web_config_t{}};
    kx::sim::web_config_t otherHost;
    otherHost.host = "127.0.0.2";
    kx::sim::web_service_t plainElsewhere{otherHost};
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    // A cookie the app holds for the other host: a plain request there goes without it.
    client.cookies().storeCookie(QNetworkCookie("appOnly", "1"), QUrl("http://127.0.0.2/"));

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
        {"another host over plain http",
         QString::fromStdString(plainElsewhere.base_address()) + "/app/outside", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = watch(view);
        view.load(QUrl(c.url), WebView::CachePolicy::reloadIgnoringCache, pageLimit());
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds()));
        EXPECT_EQ(outcome->events.last() == "finish", c.shown)
            << outcome->events.join('|').toStdString();
        // The impostor is told as a refused certificate, not as a network that fails.
        if (c.url.startsWith(impostor.base())) {
            EXPECT_EQ(outcome->events.last(),
                      "fail " + QString::fromUtf8(platform::kCertificateRefusedText));
        }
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
    // The page holds the app's cookie (the engine has it), and its request went without it.
    EXPECT_TRUE(script(view, "document.cookie").toString().contains("appOnly=1"));
    ASSERT_EQ(plainElsewhere.count("/app/outside"), 1u);
    EXPECT_EQ(kx::test::withSessionCookie(plainElsewhere.requests()), 0u);
    EXPECT_EQ(kx::test::withSessionCookie(plainElsewhere.requests(), "appOnly="), 0u)
        << "a cookie of the app's went in the clear";
}

namespace {

// The statistics pages and the rankings pages, as the app asks for them.
QStringList statisticsAndRankingPages() {
    const QString range =
        QStringLiteral("?startDate=2026-01-01T00:00:00&endDate=2026-01-07T23:59:59");
    return {QStringLiteral("/app/PeopleFlow/Statistics"),
            QStringLiteral("/app/PeopleFlow/Statistics/Tops"),
            QStringLiteral("/app/PeopleFlow/Statistics/Trend"),
            QStringLiteral("/app/PeopleFlow/PosStatistics/Add"),
            QStringLiteral("/App/Hotspot/Statistics"),
            QStringLiteral("/App/Attendance/History/My"),
            QStringLiteral("/ShopPatrol/ProblemReportsEx") + range,
            QStringLiteral("/ShopPatrol/PatrolTypeReports") + range,
            QStringLiteral("/ShopPatrol/InspectReportsEx") + range};
}

}  // namespace

// Every statistics and ranking page redirects to plain http on the service's own host (another
// port): the web view follows none of them off the wire, so the listener there hears nothing, the
// session cookie least. Each page is asked three times: a refusal that races the redirect would
// let some through. A page whose picture and script are redirected the same way sends nothing
// there either.
TEST(WebView, NoRequestOfAPageReachesTheServicesHostOverPlainHttp) {
    ASSERT_TRUE(kWebEnginePrepared);
    kx::sim::web_service_t plain{kx::sim::web_config_t{}};
    const QString clear = QString::fromStdString(plain.base_address());
    ASSERT_TRUE(clear.startsWith(QStringLiteral("http://127.0.0.1:")));
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    const QStringList pages = statisticsAndRankingPages();
    for (const QString& page : pages) {
        const QString path = page.section('?', 0, 0);
        web.service().set_fault(path.toStdString(), redirectTo(clear + page));
    }

    WebView view(client);
    view.resize(320, 480);
    view.show();
    int shown = 0;
    for (int round = 0; round < 3; ++round) {
        for (const QString& page : pages) {
            SCOPED_TRACE(page.toStdString());
            auto outcome = watch(view);
            view.load(QUrl(web.base() + page), WebView::CachePolicy::reloadIgnoringCache,
                      pageLimit());
            ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds()));
            shown += outcome->events.last() == "finish";
            QObject::disconnect(&view, nullptr, nullptr, nullptr);
        }
    }
    EXPECT_EQ(shown, 0) << "a redirected page was shown";
    // The service saw every page asked, with the cookie: the redirects were answered.
    EXPECT_GE(kx::test::withSessionCookie(web.service().requests()), size_t(3 * pages.size()));

    // A page of the service whose picture and script requests are redirected to plain http.
    web.service().clear_faults();
    web.service().set_fault("/images/redirected.png", redirectTo(clear + "/images/x.png"));
    web.service().set_fault("/app/data", redirectTo(clear + "/app/data"));
    web.service().set_fault(
        "/app/withParts",
        pageOf(QStringLiteral(
            "<!DOCTYPE html><html><body><img src=\"/images/redirected.png\" "
            "onload=\"window.pictureDone=1\" onerror=\"window.pictureDone=1\"><script>"
            "var x=new XMLHttpRequest();x.onloadend=function(){window.scriptDone=1};"
            "x.open('GET','/app/data');x.withCredentials=true;x.send();"
            "fetch('/app/data',{credentials:'include'}).then(function(){window.fetchDone=1},"
            "function(){window.fetchDone=1});</script></body></html>")));
    ASSERT_TRUE(loadsWhole(view, web.base() + "/app/withParts"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return script(view, "!!(window.pictureDone && window.scriptDone && window.fetchDone)")
                .toBool();
        },
        kEngineHang));
    EXPECT_GE(web.service().count("/images/redirected.png"), 1u);
    EXPECT_GE(web.service().count("/app/data"), 1u);

    EXPECT_EQ(kx::test::withSessionCookie(plain.requests()), 0u)
        << "the session cookie went in the clear";
    EXPECT_TRUE(plain.requests().empty()) << "a request of the service went in the clear";
    web.service().clear_faults();
}

// The relay the pages go through answers no other program on the machine: a local client that
// asks it for a tunnel or a plain request, without the relay's credentials or with made-up ones,
// is answered "407" and nothing it asked for is reached. The pages still load.
TEST(WebView, TheRelayServesTheEngineAlone) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    WebView view(client);  // the relay accepts from the first web view on
    view.resize(320, 480);
    view.show();
    const quint16 port = relayPort();
    ASSERT_NE(port, 0);
    // The relay gives up on a tunnel that has not opened once the load limit has passed: here far
    // beyond the waits below, so that a refused connection it closes is told from one it kept.
    kx_test::value_scope<platform::WebViewTiming> relayTiming{platform::webViewTiming()};
    platform::webViewTiming().loadTimeout = std::chrono::minutes(10);

    // What a tunnel through the relay would reach: a server elsewhere that counts connections.
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    int reached = 0;
    QObject::connect(&target, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = target.nextPendingConnection()) {
            ++reached;
            s->deleteLater();
        }
    });
    const QByteArray there = "127.0.0.2:" + QByteArray::number(target.serverPort());
    const QByteArray service = web.base().mid(int(strlen("https://"))).toLatin1();
    struct Ask {
        const char* what;
        QByteArray request;
    };
    const Ask asks[] = {
        {"a tunnel elsewhere", "CONNECT " + there + " HTTP/1.1\r\nHost: " + there + "\r\n\r\n"},
        {"a tunnel to the service",
         "CONNECT " + service + " HTTP/1.1\r\nHost: " + service + "\r\n\r\n"},
        {"made-up credentials",
         "CONNECT " + there + " HTTP/1.1\r\nHost: " + there +
             "\r\nProxy-Authorization: Basic a3gtd2ViLXZpZXc6Z3Vlc3M=\r\n\r\n"},
        {"a plain request", "GET http://" + there + "/ HTTP/1.1\r\nHost: " + there + "\r\n\r\n"},
        {"no request at all", "hello\r\n\r\n"},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.what);
        QTcpSocket foreign;
        foreign.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(foreign.waitForConnected(10000));
        foreign.write(ask.request);
        QByteArray answer;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                answer += foreign.readAll();
                return foreign.state() == QAbstractSocket::UnconnectedState ||
                       answer.contains("\r\n\r\n");
            },
            kEngineHang));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 407 ")) << answer.toStdString();
        EXPECT_TRUE(answer.contains("Proxy-Authenticate: Basic")) << answer.toStdString();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return foreign.state() == QAbstractSocket::UnconnectedState; }, kEngineHang))
            << "the relay kept a refused connection open";
    }

    // The engine's own pages still come through it.
    ASSERT_TRUE(loadsWhole(view, web.base() + "/app/PeopleFlow/Statistics"));
    EXPECT_EQ(script(view, "document.getElementById('user').textContent").toString(),
              QStringLiteral("李四"));
    EXPECT_EQ(reached, 0) << "a foreign client's tunnel reached its target";
}

// The relay's credentials go no further than the relay: a plain http page of another host, which
// the engine asks the relay for with them, reaches its server without them, nor with any other
// header of the hop between the engine and the relay.
TEST(WebView, TheRelaysCredentialsStayWithTheRelay) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    WebView view(client);
    view.resize(320, 480);
    view.show();

    AnsweringServer server;
    const QByteArray page = "<!DOCTYPE html><html><body>elsewhere</body></html>";
    server.answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                    QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;

    ASSERT_TRUE(loadsWhole(view, server.base() + QStringLiteral("/elsewhere")));
    const QList<QByteArray>& heads = server.heads;
    ASSERT_FALSE(heads.isEmpty());
    EXPECT_TRUE(heads.first().startsWith("GET /elsewhere HTTP/1.1")) << heads.first().toStdString();
    for (const QByteArray& head : heads) {
        EXPECT_FALSE(head.toLower().contains("proxy-")) << head.toStdString();
        EXPECT_FALSE(head.toLower().contains("authorization")) << head.toStdString();
    }
}

// A page of another host over plain http whose frame, fetch() and form go to a server that
// answers "407" (it, or a proxy of the phone's network, asks for a proxy sign-in): the engine could
// only take that for the relay's own challenge, which the app answers, and send the request again
// and again. The relay passes no 407 from beyond it on: each request reaches the server once, a
// POST's body with it, and the page's parts get a page saying the server asked for a proxy
// sign-in. So for every way a server writes such an answer (line ends, an informational answer
// before it); and a server that gives no answer to pass on (none, or none of http) gets each
// request once too.
TEST(WebView, AServersProxySignInIsNeverTakenForTheRelaysOwn) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));
    WebView view(client);
    view.resize(320, 480);
    view.show();

    AnsweringServer server;
    server.page =
        "<!DOCTYPE html><html><head><link rel=\"icon\" href=\"data:,\"></head><body>"
        "<iframe id=\"frame\" src=\"/frame\" onload=\"window.frameDone=1\"></iframe>"
        "<iframe id=\"sink\" name=\"sink\"></iframe>"
        "<form id=\"form\" method=\"POST\" action=\"/form\" target=\"sink\">"
        "<input name=\"pass\" value=\"secret\"></form><script>"
        "fetch('/fetch',{method:'POST',body:'data'}).then(function(r){window.fetchStatus=r.status;"
        "return r.text()}).then(function(t){window.fetchText=t;window.fetchDone=1},"
        "function(){window.fetchDone=1});"
        "document.getElementById('sink').onload=function(){window.formDone=1};"
        "document.getElementById('form').submit();</script></body></html>";
    const QByteArray page = "<html><body>sign in first</body></html>";
    const QByteArray challenge =
        "Proxy-Authenticate: Basic realm=\"kx web relay\"\r\nContent-Type: text/html\r\n"
        "Content-Length: " +
        QByteArray::number(page.size()) + "\r\nConnection: close\r\n";
    struct Case {
        const char* what;
        QByteArray answer;
        bool signIn;  // the page's parts say the server asked for a proxy sign-in
    };
    const Case cases[] = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge + "\r\n" + page, true},
        {"407 with bare line feeds",
         "HTTP/1.0 407 Proxy Authentication Required\n" +
             QByteArray(challenge).replace("\r\n", "\n") + "\n" + page,
         true},
        {"407 after 100 Continue",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 407 Proxy Authentication Required\r\n" + challenge +
             "\r\n" + page,
         true},
        // Nor is a request sent again where the server gave no answer to pass on.
        {"no answer at all", "", false},
        {"an answer that is no http", "hello\r\n\r\n", false},
    };
    const QString said = QString::fromUtf8(platform::kProxySignInAskedText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.answer = c.answer;
        server.asked.clear();
        ASSERT_TRUE(loadsWhole(view, server.base() + "/page"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return script(view, "!!(window.frameDone && window.fetchDone && window.formDone)")
                    .toBool();
            },
            kEngineHang));
        EXPECT_EQ(server.asked,
                  (std::map<std::string, int>{
                      {"GET /page", 1}, {"GET /frame", 1}, {"POST /fetch", 1}, {"POST /form", 1}}));
        EXPECT_EQ(script(view, "window.fetchStatus").toInt(), 502);
        if (c.signIn) {
            EXPECT_TRUE(
                script(view, "document.getElementById('frame').contentDocument.body.textContent")
                    .toString()
                    .contains(said));
            EXPECT_TRUE(script(view, "window.fetchText").toString().contains(said));
            EXPECT_TRUE(
                script(view, "document.getElementById('sink').contentDocument.body.textContent")
                    .toString()
                    .contains(said));
        }
        QObject::disconnect(&view, nullptr, nullptr, nullptr);
    }
}

// The service is reached over plain http by no spelling of its host: its address written as
// IPv4-mapped IPv6 (as the engine writes it, or in dotted form), another name of it, the
// unspecified address (which reaches this machine's loopback). The service's plain port hears
// nothing of any of them. A plain page of another host is still shown.
TEST(WebView, NoSpellingOfTheServicesHostTakesAPlainRequestThere) {
    ASSERT_TRUE(kWebEnginePrepared);
    kx::sim::web_service_t plain{kx::sim::web_config_t{}};
    const QString port = QString::number(QUrl(QString::fromStdString(plain.base_address())).port());
    kx::sim::web_config_t otherHost;
    otherHost.host = "127.0.0.2";
    kx::sim::web_service_t plainElsewhere{otherHost};
    pinned_service_t web;
    HttpClient client;
    ASSERT_TRUE(signIn(client, web));  // the service's host is "127.0.0.1"
    WebView view(client);
    view.resize(320, 480);
    view.show();
    struct Case {
        const char* host;
        bool shown;
    };
    const Case cases[] = {
        {"127.0.0.1", false}, {"[::ffff:127.0.0.1]", false}, {"[::ffff:7f00:1]", false},
        {"localhost", false}, {"localhost.", false},         {"0.0.0.0", false},
        {"[::]", false},      {"2130706433", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        auto outcome = watch(view);
        view.load(QUrl(QStringLiteral("http://%1:%2/app/PeopleFlow/Statistics")
                           .arg(QLatin1String(c.host), port)),
                  WebView::CachePolicy::reloadIgnoringCache, pageLimit());
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->ended; }, loadEnds()));
        EXPECT_EQ(outcome->events.last() == "finish", c.shown)
            << outcome->events.join('|').toStdString();
        QObject::disconnect(&view, nullptr, nullptr, nullptr);
    }
    EXPECT_TRUE(plain.requests().empty()) << "a plain request reached the service";

    ASSERT_TRUE(
        loadsWhole(view, QString::fromStdString(plainElsewhere.base_address()) + "/app/outside"));
    EXPECT_EQ(plainElsewhere.count("/app/outside"), 1u);
}
