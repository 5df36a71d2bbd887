// The app's cookie store keeps every cookie for its host alone: a session the service sets for
// its whole domain (or names its own host as the domain) goes with requests to the service's
// host, once, and never to another host of that domain; a cookie naming a domain its server is
// not in is refused; one that replaces or removes another by a domain names the same cookie.
#include "platform/cookie_store.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>

using platform::CookieStore;

namespace {

const QUrl kService(QStringLiteral("https://svc.corp.kx-test/service/clientex.asmx"));

// How many cookies named `name` a request to `address` carries.
int carried(const CookieStore& store, const QString& address, const QByteArray& name = "Session") {
    int n = 0;
    for (const QNetworkCookie& c : store.cookiesForUrl(QUrl(address))) n += c.name() == name;
    return n;
}

}  // namespace

TEST(CookieStore, ACookieGoesToItsOwnHostAloneWhateverDomainItNames) {
    struct Case {
        const char* setCookie;
        int toService;  // how many a request to the service carries
    };
    const Case cases[] = {
        {"Session=s1; path=/", 1},
        {"Session=s1; Domain=corp.kx-test; path=/", 1},
        {"Session=s1; Domain=.corp.kx-test; path=/", 1},
        {"Session=s1; Domain=svc.corp.kx-test; path=/", 1},
        {"Session=s1; Domain=.svc.corp.kx-test; path=/", 1},
        {"Session=s1; Domain=other.test; path=/", 0},  // not the server's domain: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setCookie);
        CookieStore store;
        store.setCookiesFromUrl(QNetworkCookie::parseCookies(c.setCookie), kService);
        EXPECT_EQ(carried(store, kService.toString()), c.toService);
        for (const char* elsewhere :
             {"https://static.corp.kx-test/service/x", "https://corp.kx-test/",
              "https://deep.svc.corp.kx-test/", "https://other.test/"})
            EXPECT_EQ(carried(store, QLatin1String(elsewhere)), 0) << elsewhere;
        for (const QNetworkCookie& held : store.cookies())
            EXPECT_EQ(held.domain(), QStringLiteral("svc.corp.kx-test"));
    }
}

// The same cookie set with and without a domain, or given by another side as a domain cookie, is
// one cookie: the later value replaces the earlier, and an expired one with a domain removes it.
TEST(CookieStore, ACookieSetAgainByAnyDomainIsHeldOnce) {
    CookieStore store;
    store.setCookiesFromUrl(QNetworkCookie::parseCookies("Session=s1; path=/"), kService);
    store.setCookiesFromUrl(QNetworkCookie::parseCookies("Session=s2; Domain=corp.kx-test; path=/"),
                            kService);
    QNetworkCookie given("Session", "s3");
    given.setDomain(QStringLiteral(".svc.corp.kx-test"));
    given.setPath(QStringLiteral("/"));
    store.storeCookie(given);
    ASSERT_EQ(carried(store, kService.toString()), 1);
    EXPECT_EQ(store.cookiesForUrl(kService).first().value(), QByteArray("s3"));
    EXPECT_EQ(carried(store, QStringLiteral("https://deep.svc.corp.kx-test/")), 0);

    store.setCookiesFromUrl(
        QNetworkCookie::parseCookies(
            "Session=; Domain=corp.kx-test; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT"),
        kService);
    EXPECT_EQ(carried(store, kService.toString()), 0);
    EXPECT_TRUE(store.cookies().isEmpty());
}

// Whoever sets them, the store holds what a cookie is and as many as a browser keeps: a name and
// value within `CookieStore::kMaxCookieBytes` (4,096), `CookieStore::kMaxCookiesPerHost` (180) a
// host, `CookieStore::kMaxCookies` (3,000) in all; past a count a new one is refused and the
// session held before stays.
TEST(CookieStore, HoldsWhatACookieIsAndNoMoreThanABrowserKeeps) {
    ASSERT_EQ(CookieStore::kMaxCookieBytes, 4096);
    ASSERT_EQ(CookieStore::kMaxCookiesPerHost, 180);
    ASSERT_EQ(CookieStore::kMaxCookies, 3000);
    CookieStore store;
    store.storeCookie(QNetworkCookie("Session", "mine"), kService);
    // One host: no more than its share.
    for (int i = 0; i < CookieStore::kMaxCookiesPerHost + 50; ++i)
        store.setCookiesFromUrl({QNetworkCookie("n" + QByteArray::number(i), "1")}, kService);
    EXPECT_EQ(store.cookiesForUrl(kService).size(), CookieStore::kMaxCookiesPerHost);
    EXPECT_EQ(carried(store, kService.toString()), 1) << "the session stays";
    // Many hosts: no more than the whole count.
    for (int host = 0; host < 30; ++host) {
        const QUrl url(QStringLiteral("https://h%1.other.kx-test/").arg(host));
        for (int i = 0; i < 150; ++i)
            store.setCookiesFromUrl({QNetworkCookie("n" + QByteArray::number(i), "1")}, url);
    }
    EXPECT_EQ(store.cookies().size(), CookieStore::kMaxCookies);
    EXPECT_EQ(carried(store, kService.toString()), 1) << "the session stays";
    // One larger than a cookie is never held.
    CookieStore fresh;
    const QByteArray name = "big";
    fresh.setCookiesFromUrl(
        {QNetworkCookie(name, QByteArray(CookieStore::kMaxCookieBytes - name.size(), 'x'))},
        kService);
    fresh.setCookiesFromUrl(
        {QNetworkCookie("bigger", QByteArray(CookieStore::kMaxCookieBytes, 'x'))}, kService);
    ASSERT_EQ(fresh.cookies().size(), 1);
    EXPECT_EQ(fresh.cookies().first().name(), name);
}
