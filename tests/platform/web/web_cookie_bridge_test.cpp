// The app's cookies and the engine's when the engine is slow to tell of what it was given: a
// cookie the app replaces before the engine reported the first value stays the new one on both
// sides, whatever the engine says of the older value afterwards; a value the engine takes from
// elsewhere (a page's script) never becomes the app's.
#include <gtest/gtest.h>

#include <QNetworkCookie>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <map>
#include <string>

#include "platform/cookie_store.h"
#include "platform/http_client.h"
#include "platform/web_view.h"

namespace {

// Before the QApplication of the test main exists.
const bool kCookieBridgeEnginePrepared = (platform::prepareWebEngine(), true);

// How long the case waits for the engine to tell of a cookie: a bound against a hang, which a
// crowded machine (the engine's processes beside the test's) does not reach.
constexpr int kCookieNewsHang = 60000;

QNetworkCookie bridgeCookie(const QByteArray& name, const QByteArray& value) {
    QNetworkCookie c(name, value);
    c.setDomain(QStringLiteral("127.0.0.1"));
    c.setPath(QStringLiteral("/"));
    return c;
}

// What the engine holds, by cookie name, as its own signals tell it.
struct EngineCookies {
    std::map<QByteArray, QByteArray> held;
    std::map<QByteArray, int> added;  // how often each name was added
    void attach(QWebEngineCookieStore& store, QObject* context) {
        QObject::connect(&store, &QWebEngineCookieStore::cookieAdded, context,
                         [this](const QNetworkCookie& c) {
                             held[c.name()] = c.value();
                             ++added[c.name()];
                         });
        QObject::connect(&store, &QWebEngineCookieStore::cookieRemoved, context,
                         [this](const QNetworkCookie& c) {
                             const auto it = held.find(c.name());
                             if (it != held.end() && it->second == c.value()) held.erase(it);
                         });
    }
};

// The value the app holds for `name`, "(none)" when it holds none.
std::string appValue(platform::CookieStore& store, const QByteArray& name) {
    for (const QNetworkCookie& c : store.cookies())
        if (c.name() == name) return c.value().toStdString();
    return "(none)";
}

// The engine applies what it is given in order: once it tells of a marker cookie given after
// everything else, it has applied (and told of) all that came before.
bool engineCaughtUp(platform::CookieStore& store, EngineCookies& engine, const QByteArray& marker) {
    const int before = engine.added[marker];
    store.storeCookie(bridgeCookie(marker, QByteArray::number(before + 1)));
    return QTest::qWaitFor([&] { return engine.added[marker] > before; }, kCookieNewsHang);
}

}  // namespace

TEST(WebCookieBridge, ACookieReplacedBeforeTheEngineToldOfTheFirstValueStaysTheNewOne) {
    ASSERT_TRUE(kCookieBridgeEnginePrepared);
    // A view joins the client's cookies to the engine; its first page starts the engine.
    platform::HttpClient client;
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    platform::WebView view(client);
    bool loaded = false;
    QObject::connect(&view, &platform::WebView::didFinishLoad, &view, [&] { loaded = true; });
    view.load(QUrl(QStringLiteral("about:blank")));
    // The load's own limit ends it (the engine's start with it): only a hang outlasts this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; },
                                int(platform::webViewTiming().loadTimeout.count()) + 15000));
    platform::CookieStore& store = client.cookies();
    QObject context;
    EngineCookies engine;
    engine.attach(*QWebEngineProfile::defaultProfile()->cookieStore(), &context);
    ASSERT_TRUE(engineCaughtUp(store, engine, "kxBridgeMarker"));

    // Signed in twice in a row: the second session replaces the first before the engine had a
    // chance to tell of the first.
    store.storeCookie(bridgeCookie("kxBridgeSession", "first"));
    store.storeCookie(bridgeCookie("kxBridgeSession", "second"));
    EXPECT_EQ(appValue(store, "kxBridgeSession"), "second");

    // Twice: what the bridge wrote while the engine's news came in is applied by the second.
    ASSERT_TRUE(engineCaughtUp(store, engine, "kxBridgeMarker"));
    ASSERT_TRUE(engineCaughtUp(store, engine, "kxBridgeMarker"));
    EXPECT_EQ(appValue(store, "kxBridgeSession"), "second");
    EXPECT_EQ(engine.held["kxBridgeSession"].toStdString(), "second");

    // The engine's own change (a page's script) stays the engine's: the app keeps its value,
    // and its next one goes to the engine again.
    QNetworkCookie fromEngine = bridgeCookie("kxBridgeSession", "third");
    QWebEngineProfile::defaultProfile()->cookieStore()->setCookie(
        fromEngine, QUrl(QStringLiteral("https://127.0.0.1/")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.held["kxBridgeSession"] == "third"; },
                                kCookieNewsHang));
    ASSERT_TRUE(engineCaughtUp(store, engine, "kxBridgeMarker"));
    EXPECT_EQ(appValue(store, "kxBridgeSession"), "second");
    store.storeCookie(bridgeCookie("kxBridgeSession", "fourth"));
    ASSERT_TRUE(engineCaughtUp(store, engine, "kxBridgeMarker"));
    EXPECT_EQ(engine.held["kxBridgeSession"].toStdString(), "fourth");
    EXPECT_EQ(appValue(store, "kxBridgeSession"), "fourth");

    for (const QByteArray& name : {QByteArray("kxBridgeSession"), QByteArray("kxBridgeMarker")})
        for (const QNetworkCookie& c : store.cookies())
            if (c.name() == name) store.deleteCookie(c);
}
