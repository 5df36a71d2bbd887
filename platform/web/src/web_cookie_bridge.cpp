// The app's cookie store and the engine's, kept in step both ways. Each side's change is copied
// to the other unless the other already holds the same cookie, which ends the echo of a copy.
#include <QHash>
#include <QNetworkCookie>
#include <QVariant>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include "platform/cookie_store.h"
#include "platform/web_view.h"

namespace platform {

namespace {

QString cookieKey(const QNetworkCookie& c) {
    return QString::fromUtf8(c.name()) + QLatin1Char('\n') + c.domain() + QLatin1Char('\n') +
           c.path();
}

// The address a cookie belongs to, as the engine wants it named.
QUrl originOf(const QNetworkCookie& c) {
    QString host = c.domain();
    if (host.startsWith(QLatin1Char('.'))) host.remove(0, 1);
    QUrl url;
    url.setScheme(c.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPath(c.path().isEmpty() ? QStringLiteral("/") : c.path());
    return url;
}

class CookieBridge : public QObject {
public:
    CookieBridge(CookieStore& app, QWebEngineCookieStore& engine)
        : QObject(&app), app_(app), engine_(engine) {
        connect(&app, &CookieStore::cookieAdded, this, &CookieBridge::appAdded);
        connect(&app, &CookieStore::cookieRemoved, this, &CookieBridge::appRemoved);
        connect(&engine, &QWebEngineCookieStore::cookieAdded, this, &CookieBridge::engineAdded);
        connect(&engine, &QWebEngineCookieStore::cookieRemoved, this, &CookieBridge::engineRemoved);
        for (const QNetworkCookie& c : app.cookies()) appAdded(c);
        engine.loadAllCookies();
    }

private:
    void appAdded(const QNetworkCookie& c) {
        const auto known = engineCookies_.constFind(cookieKey(c));
        if (known != engineCookies_.constEnd() && known->value() == c.value()) return;
        engineCookies_.insert(cookieKey(c), c);
        engine_.setCookie(c, originOf(c));
    }
    void appRemoved(const QNetworkCookie& c) {
        if (engineCookies_.remove(cookieKey(c)) > 0) engine_.deleteCookie(c, originOf(c));
    }
    void engineAdded(const QNetworkCookie& c) {
        engineCookies_.insert(cookieKey(c), c);
        for (const QNetworkCookie& held : app_.cookies())
            if (cookieKey(held) == cookieKey(c) && held.value() == c.value()) return;
        app_.storeCookie(c, originOf(c));
    }
    void engineRemoved(const QNetworkCookie& c) {
        engineCookies_.remove(cookieKey(c));
        for (const QNetworkCookie& held : app_.cookies())
            if (cookieKey(held) == cookieKey(c)) app_.deleteCookie(held);
    }

    CookieStore& app_;
    QWebEngineCookieStore& engine_;
    QHash<QString, QNetworkCookie> engineCookies_;  // what the engine holds, as far as told
};

}  // namespace

void shareCookiesWithWebViews(CookieStore& store) {
    static const char* kShared = "kxSharedWithWebViews";
    if (store.property(kShared).toBool()) return;
    store.setProperty(kShared, true);
    new CookieBridge(store, *QWebEngineProfile::defaultProfile()->cookieStore());
}

}  // namespace platform
