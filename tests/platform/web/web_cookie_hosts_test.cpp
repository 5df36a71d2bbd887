// The cookies of the service's domain, with the service named by a host name and another host of
// its domain beside it (both names resolved to loopback by the relay): a cookie that other host
// sets for the whole domain, by its answer or by a script of the service's own page, never enters
// the app's requests, nor does one the service's page sets by script for its own host, the
// session's name among them (the service sees which session the app's requests carry); the
// session the app holds, even one the service set for its whole domain, goes to no other host of
// it (a picture, a frame, a fetch of the service's page); and the app holds the session once,
// whatever pages were shown.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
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

// A WebSocket server of the service's host (a certificate of `ca` for `host`, on 127.0.0.1):
// it takes the opening handshake and switches protocols with an answer that sets `setCookie`.
class CookieSettingSocketServer : public QTcpServer {
public:
    CookieSettingSocketServer(const kx::test::test_ca_t& ca, const std::string& host,
                              QByteArray setCookie)
        : setCookie_(std::move(setCookie)) {
        const kx::test::pem_pair_t pem = ca.issue(host);
        certificate_ = QSslCertificate(QByteArray::fromStdString(pem.cert), QSsl::Pem);
        key_ = QSslKey(QByteArray::fromStdString(pem.key), QSsl::Ec, QSsl::Pem);
        EXPECT_TRUE(listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    }
    int handshakes = 0;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) return socket->deleteLater();
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, received] {
            if (received->contains("\r\n\r\n")) return (void)socket->readAll();
            *received += socket->readAll();
            const int end = received->indexOf("\r\n\r\n");
            if (end < 0) return;
            ++handshakes;
            QByteArray key;
            for (const QByteArray& line : received->left(end).split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            socket->write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSet-Cookie: " +
                setCookie_ + "\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n");
            socket->write(QByteArray("\x81\x05hello", 7));
        });
        socket->startServerEncryption();
    }

private:
    QByteArray setCookie_;
    QSslCertificate certificate_;
    QSslKey key_;
};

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

// The service's answer to a page that sets thousands of cookies, ones with control bytes, one
// with a ';' inside that would make one cookie two, one larger than a cookie is: the app holds
// no more than a cookie genuinely goes to, and its session, once, still goes with its requests.
TEST(WebCookieHosts, WhatAServicesPageAnswerSetsIsHeldOnlyAsFarAsACookieGoes) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web(nullptr, "127.0.0.1");
    HttpClient client;
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    client.cookies().setCookiesFromUrl(
        QNetworkCookie::parseCookies("ASP.NET_SessionId=lisi-session; path=/"),
        QUrl(web.base() + "/service/clientex.asmx"));
    WebView view(client);
    view.resize(320, 480);
    view.show();

    kx::sim::web_fault_t page = pageOf(QStringLiteral("<html><body>service</body></html>"));
    // More than a host keeps (the HTTP client's tests send thousands).
    for (int i = 0; i < 250; ++i)
        page.headers.push_back({"Set-Cookie", "n" + std::to_string(i) + "=1"});
    page.headers.push_back({"Set-Cookie",
                            "ctl=a\x01"
                            "b"});
    page.headers.push_back({"Set-Cookie",
                            "del=a\x7f"
                            "b"});
    page.headers.push_back({"Set-Cookie", "q=\"a; ASP.NET_SessionId=theirs\""});
    page.headers.push_back({"Set-Cookie", "big=" + std::string(5000, 'x')});
    web.service().set_fault("/app/floods", page);
    ASSERT_EQ(loadAndEnd(view, web.base() + "/app/floods"), "finish");

    const QList<QNetworkCookie> held = client.cookies().cookies();
    EXPECT_LE(held.size(), platform::CookieStore::kMaxCookiesPerHost);
    for (const QNetworkCookie& c : held) {
        for (const char b : c.name() + c.value())
            EXPECT_FALSE(static_cast<unsigned char>(b) < 0x20 || b == 0x7f || b == ';')
                << c.name().toStdString();
        EXPECT_LE(c.name().size() + c.value().size(), platform::CookieStore::kMaxCookieBytes);
    }
    EXPECT_TRUE(holds(client, "ASP.NET_SessionId"));

    web.service().clear_requests();
    const QByteArray body = kx::test::soapEnvelope("GetUserList", {});
    kx::test::sendAndWait(client, kx::test::soapRequest(web.base(), body), body,
                          platform::TrustPolicy::pinned);
    std::vector<kx::sim::web_request_t> requests;
    for (const auto& request : web.service().requests())
        if (request.path == "/service/clientex.asmx") requests.push_back(request);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(
        QString::fromStdString(requests[0].cookie).count(QStringLiteral("ASP.NET_SessionId=")), 1)
        << requests[0].cookie.substr(0, 200);
    EXPECT_NE(requests[0].cookie.find("ASP.NET_SessionId=lisi-session"), std::string::npos);
    EXPECT_LE(requests[0].cookie.size(), 64u << 10);
}
// A WebSocket of the service's page whose opening answer sets a cookie for the service's whole
// domain: the cookie is the service's host's alone in the engine, as every other answer's, and
// goes to no other host of the domain (a picture the page shows after).
TEST(WebCookieHosts, ACookieAWebSocketsAnswerSetsGoesToNoOtherHostOfTheDomain) {
    ASSERT_TRUE(kWebEnginePrepared);
    pinned_service_t web(nullptr, kServiceName);
    kx::test::impostor_service_t sibling(&impostorAuthority(), "127.0.0.2", kSiblingName);
    HttpClient client;
    signedIn(client, web, "ASP.NET_SessionId=zhaoliu-session; path=/");
    CookieSettingSocketServer sockets(web.ca(), kServiceName,
                                      "SocketSession=socket-session; Domain=corp.kx-test; Path=/");
    WebView view(client);
    view.resize(320, 480);
    view.show();
    QObject context;
    EngineNews news(&context);
    const QString elsewhere = namedBase("https", kSiblingName, sibling.service().port());
    web.service().set_fault(
        "/app/socket",
        pageOf(
            QStringLiteral("<!DOCTYPE html><html><body><script>"
                           "var s=new WebSocket('wss://%1:%2/');"
                           "s.onmessage=function(m){window.heard=m.data;"
                           "var i=new Image();i.onload=i.onerror=function(){window.pictureDone=1};"
                           "i.src='%3/images/shop.png';};"
                           "s.onclose=function(){window.closed=1}</script></body></html>")
                .arg(QLatin1String(kServiceName))
                .arg(sockets.serverPort())
                .arg(elsewhere)));
    EXPECT_EQ(
        loadAndEnd(view, namedBase("https", kServiceName, web.service().port()) + "/app/socket"),
        "finish");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return script(view, "!!(window.pictureDone || window.closed)").toBool(); },
        kEngineHang));
    ASSERT_EQ(script(view, "window.heard").toString(), QStringLiteral("hello"));
    ASSERT_EQ(sockets.handshakes, 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return news.told("SocketSession", "socket-session"); }, kEngineHang));
    EXPECT_EQ(news.domainOf("SocketSession"), QLatin1String(kServiceName));
    EXPECT_EQ(sibling.service().count("/images/shop.png"), 1u);
    for (const auto& request : sibling.service().requests())
        EXPECT_EQ(request.cookie.find("SocketSession"), std::string::npos)
            << request.path << ": " << request.cookie;
    // The service's own answer: the app holds it for the service's host alone.
    for (const QNetworkCookie& c : client.cookies().cookies()) {
        if (c.name() == "SocketSession") {
            EXPECT_EQ(c.domain(), QLatin1String(kServiceName));
        }
    }
}
