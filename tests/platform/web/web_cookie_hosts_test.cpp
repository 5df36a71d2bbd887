// The cookies of the service's domain, with the service named by a host name and another host of
// its domain beside it (both names resolved to loopback by the relay): a cookie that other host
// sets for the whole domain, by its answer or by a script of the service's own page, never enters
// the app's requests, nor does one the service's page sets by script for its own host, the
// session's name among them (the service sees which session the app's requests carry); the
// session the app holds, even one the service set for its whole domain, goes to no other host of
// it (a picture, a frame, a fetch of the service's page); and the app holds the session once,
// whatever pages were shown.
#include <gtest/gtest.h>

#include <QNetworkCookie>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "platform/cookie_store.h"
#include "platform/web_view.h"
#include "web_test_support.h"

using namespace kx::webtest;

namespace {

QString namedBase(const char* scheme, const char* name, quint16 port) {
    return QStringLiteral("%1://%2:%3").arg(QLatin1String(scheme), QLatin1String(name)).arg(port);
}

// The address the app's web-service requests go to.
QUrl serviceRequestUrl(pinned_service_t& web) {
    return QUrl(namedBase("https", kServiceName, web.service().port()) +
                QStringLiteral("/service/clientex.asmx"));
}

// Sets the cookies of a sign-in's answer (`setCookie`, its "Set-Cookie" text) as the app's HTTP
// client does with an answer of the service.
void signedIn(HttpClient& client, pinned_service_t& web, const QByteArray& setCookie) {
    client.setServiceHosts({QLatin1String(kServiceName)});
    client.cookies().setCookiesFromUrl(QNetworkCookie::parseCookies(setCookie),
                                       serviceRequestUrl(web));
}

// The names of the cookies an app's request to `url` carries, sorted.
QStringList carried(HttpClient& client, const QUrl& url) {
    QStringList names;
    for (const QNetworkCookie& c : client.cookies().cookiesForUrl(url))
        names << QString::fromUtf8(c.name());
    names.sort();
    return names;
}

// What the engine's store tells of, in order. Connected after the web view's cookie bridge, it
// hears of a cookie after the bridge has dealt with it.
struct EngineNews {
    QList<QNetworkCookie> added;
    explicit EngineNews(QObject* context) {
        QObject::connect(QWebEngineProfile::defaultProfile()->cookieStore(),
                         &QWebEngineCookieStore::cookieAdded, context,
                         [this](const QNetworkCookie& c) { added << c; });
    }
    bool told(const QByteArray& name, const QByteArray& value) const {
        for (const QNetworkCookie& c : added)
            if (c.name() == name && c.value() == value) return true;
        return false;
    }
    QString domainOf(const QByteArray& name) const {
        for (const QNetworkCookie& c : added)
            if (c.name() == name) return c.domain();
        return {};
    }
};

bool holds(HttpClient& client, const QByteArray& name) {
    for (const QNetworkCookie& c : client.cookies().cookies())
        if (c.name() == name) return true;
    return false;
}

// A page answered with `html` that sets the cookie `setCookie`.
kx::sim::web_fault_t pageSetting(const QString& html, const std::string& setCookie) {
    kx::sim::web_fault_t fault = pageOf(html);
    fault.headers = {{"Set-Cookie", setCookie}};
    return fault;
}

}  // namespace

TEST(WebCookieHosts, AnotherHostsCookieNeverEntersTheAppsRequests) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web(nullptr, kServiceName);
    kx::sim::web_config_t siblingConfig;
    siblingConfig.host = "127.0.0.2";
    kx::sim::web_service_t sibling{siblingConfig};
    HttpClient client;
    signedIn(client, web, "ASP.NET_SessionId=lisi-session; path=/");
    WebView view(client);
    view.resize(320, 480);
    view.show();
    QObject context;
    EngineNews news(&context);

    // Another host of the domain sets another account's session for the whole domain, by the
    // answer of a plain http page.
    sibling.set_fault("/app/sets",
                      pageSetting(QStringLiteral("<html><body>static</body></html>"),
                                  "PeerSession=zhang-session; Domain=corp.kx-test; Path=/service"));
    EXPECT_EQ(loadAndEnd(view, namedBase("http", kSiblingName, sibling.port()) + "/app/sets"),
              "finish");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return news.told("PeerSession", "zhang-session"); }, kEngineHang));

    // A script of the service's own page sets one so too, and one of the service's own host.
    // (A page of the service that needs no session: the one set here names none it knows.)
    EXPECT_EQ(
        loadAndEnd(view, namedBase("https", kServiceName, web.service().port()) + "/app/outside"),
        "finish");
    script(view,
           "document.cookie='PeerSession=wangwu-session; domain=corp.kx-test; path=/service';"
           "document.cookie='pageOwn=1; path=/'");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return news.told("PeerSession", "wangwu-session") && news.told("pageOwn", "1"); },
        kEngineHang));
    // Neither comes over: the other host's, nor the one the service's page set by script (the
    // engine told the test of both after the bridge had heard of them).
    EXPECT_FALSE(holds(client, "PeerSession"));
    EXPECT_FALSE(holds(client, "pageOwn"));
    const QStringList names = carried(client, serviceRequestUrl(web));
    EXPECT_FALSE(names.contains(QStringLiteral("PeerSession"))) << names.join(' ').toStdString();
    EXPECT_EQ(names.count(QStringLiteral("ASP.NET_SessionId")), 1) << names.join(' ').toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("pageOwn"))) << names.join(' ').toStdString();
}

// A script of the service's own page sets the session's cookie by its name, with another
// account's session and a path that goes first ("/service", where the web service is). The
// app's own requests still carry the session the service set for its sign-in, and that alone:
// the service sees the account of the credentials header and of the session agree. What the
// service's answer to a page sets does become the app's, as a reply to the app's request would.
TEST(WebCookieHosts, APagesScriptNeverSetsTheSessionTheAppsRequestsCarry) {
    ASSERT_TRUE(kWebEnginePrepared);
    kx::sim::web_config_t config;
    config.session_cookie = "PeerSession";
    pinned_service_t web(nullptr, "127.0.0.1", config);
    const auto sessionOf = [](HttpClient& client) {
        for (const QNetworkCookie& c : client.cookies().cookies())
            if (c.name() == "PeerSession") return c.value();
        return QByteArray();
    };
    const auto signInAs = [&](HttpClient& client, const QString& name, const QString& pass) {
        client.setServiceHosts({QStringLiteral("127.0.0.1")});
        const QByteArray body =
            kx::test::soapEnvelope("AuthenticateV2", {{"name", name}, {"pass", pass}});
        return kx::test::sendAndWait(client, kx::test::soapRequest(web.base(), body), body,
                                     platform::TrustPolicy::pinned)
            .error.isNull();
    };
    // Another account's session, as a page could have come by it.
    HttpClient elsewhere;
    ASSERT_TRUE(signInAs(elsewhere, "zhangsan@kxdemo", "pass1234"));
    const QByteArray zhangsan = sessionOf(elsewhere);
    HttpClient client;
    ASSERT_TRUE(signInAs(client, "lisi@kxdemo", "lisi&<pw>"));
    const QByteArray lisi = sessionOf(client);
    ASSERT_FALSE(zhangsan.isEmpty());
    ASSERT_FALSE(lisi.isEmpty());
    ASSERT_NE(zhangsan, lisi);

    WebView view(client);
    view.resize(320, 480);
    view.show();
    QObject context;
    EngineNews news(&context);
    // The service's page, whose answer sets a cookie of its own.
    web.service().set_fault("/app/sets",
                            pageSetting(QStringLiteral("<html><body>service</body></html>"),
                                        "ServicePage=from-answer; path=/"));
    ASSERT_EQ(loadAndEnd(view, web.base() + "/app/sets"), "finish");
    script(view,
           "document.cookie='PeerSession=" + QString::fromLatin1(zhangsan) + "; path=/service'");
    ASSERT_TRUE(QTest::qWaitFor([&] { return news.told("PeerSession", zhangsan); }, kEngineHang));

    // The app's requests, with and without the credentials header.
    web.service().clear_requests();
    for (const char* operation : {"GetUserInfo", "GetUserList"}) {
        const QByteArray body =
            QLatin1String(operation) == QLatin1String("GetUserInfo")
                ? kx::test::soapEnvelope(operation, {}, "lisi@kxdemo", "lisi&<pw>")
                : kx::test::soapEnvelope(operation, {});
        ASSERT_TRUE(kx::test::sendAndWait(client, kx::test::soapRequest(web.base(), body), body,
                                          platform::TrustPolicy::pinned)
                        .error.isNull())
            << operation;
    }
    std::vector<kx::sim::web_request_t> requests;
    for (const auto& request : web.service().requests())
        if (request.path == "/service/clientex.asmx") requests.push_back(request);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.cookie.find(zhangsan.toStdString()), std::string::npos)
            << request.operation << " carried another account's session: " << request.cookie;
        EXPECT_EQ(QString::fromStdString(request.cookie).count(QStringLiteral("PeerSession=")), 1)
            << request.operation << ": " << request.cookie;
        EXPECT_NE(request.cookie.find("PeerSession=" + lisi.toStdString()), std::string::npos)
            << request.operation << ": " << request.cookie;
    }
    EXPECT_EQ(requests[0].auth_user, "lisi@kxdemo");
    EXPECT_EQ(sessionOf(client), lisi);
    // The service's own answer to the page set its cookie for the app too.
    EXPECT_TRUE(holds(client, "ServicePage"));
}

TEST(WebCookieHosts, TheSessionGoesToNoOtherHostOfTheServicesDomain) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web(nullptr, kServiceName);
    // Another host of the domain, with a certificate the engine trusts.
    kx::test::impostor_service_t sibling(&impostorAuthority(), "127.0.0.2", kSiblingName);
    HttpClient client;
    // The service set the session for its whole domain.
    signedIn(client, web, "ASP.NET_SessionId=zhaoliu-session; Domain=corp.kx-test; path=/");
    WebView view(client);
    view.resize(320, 480);
    view.show();
    QObject context;
    EngineNews news(&context);

    // A page of the service that sets a cookie for its whole domain too, and reaches the other
    // host with a picture, a frame and a fetch.
    const QString elsewhere = namedBase("https", kSiblingName, sibling.service().port());
    web.service().set_fault(
        "/app/reaches",
        pageSetting(
            QStringLiteral(
                "<!DOCTYPE html><html><body>"
                "<img src=\"%1/images/shop.png\" onload=\"window.pictureDone=1\" "
                "onerror=\"window.pictureDone=1\">"
                "<iframe src=\"%1/app/frame\" onload=\"window.frameDone=1\"></iframe><script>"
                "fetch('%1/app/fetch',{credentials:'include',mode:'no-cors'})"
                ".then(function(){window.fetchDone=1},function(){window.fetchDone=1});"
                "</script></body></html>")
                .arg(elsewhere),
            "PageSession=page-session; Domain=corp.kx-test; Path=/"));
    EXPECT_EQ(
        loadAndEnd(view, namedBase("https", kServiceName, web.service().port()) + "/app/reaches"),
        "finish");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return script(view, "!!(window.pictureDone && window.frameDone && window.fetchDone)")
                .toBool();
        },
        kEngineHang));
    for (const char* path : {"/images/shop.png", "/app/frame", "/app/fetch"})
        EXPECT_EQ(sibling.service().count(path), 1u) << path;
    for (const auto& request : sibling.service().requests()) {
        EXPECT_EQ(request.cookie.find("ASP.NET_SessionId"), std::string::npos)
            << request.path << ": " << request.cookie;
        EXPECT_EQ(request.cookie.find("PageSession"), std::string::npos)
            << request.path << ": " << request.cookie;
    }
    // Both are the service's host's alone, on both sides.
    EXPECT_EQ(news.domainOf("PageSession"), QLatin1String(kServiceName));
    EXPECT_TRUE(QTest::qWaitFor([&] { return holds(client, "PageSession"); }, kEngineHang));
    for (const QNetworkCookie& c : client.cookies().cookies()) {
        if (c.name() == "ASP.NET_SessionId" || c.name() == "PageSession") {
            EXPECT_EQ(c.domain(), QLatin1String(kServiceName)) << c.name().toStdString();
        }
    }
    // The service's own pages still carry the session.
    EXPECT_GE(kx::test::withSessionCookie(web.service().requests(), "ASP.NET_SessionId=zhaoliu"),
              1u);
}

TEST(WebCookieHosts, TheSessionIsHeldOnceWithTheServiceNamedByAHostName) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web(nullptr, kServiceName);
    HttpClient client;
    signedIn(client, web, "ASP.NET_SessionId=wangwu-session; path=/");
    WebView view(client);
    view.resize(320, 480);
    view.show();
    QObject context;
    EngineNews news(&context);
    EXPECT_EQ(
        loadAndEnd(view, namedBase("https", kServiceName, web.service().port()) + "/app/outside"),
        "finish");
    ASSERT_TRUE(QTest::qWaitFor([&] { return news.told("ASP.NET_SessionId", "wangwu-session"); },
                                kEngineHang));
    // The engine's own page went with it once, and so do the app's requests.
    ASSERT_GE(web.service().count("/app/outside"), 1u);
    for (const auto& request : web.service().requests())
        EXPECT_EQ(
            QString::fromStdString(request.cookie).count(QStringLiteral("ASP.NET_SessionId=")), 1)
            << request.path << ": " << request.cookie;
    const QStringList names = carried(client, serviceRequestUrl(web));
    EXPECT_EQ(names.count(QStringLiteral("ASP.NET_SessionId")), 1) << names.join(' ').toStdString();
}
