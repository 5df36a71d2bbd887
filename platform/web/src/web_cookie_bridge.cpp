// The app's cookie store and the engine's. The app's cookies go to the engine, so that the pages
// carry the session; nothing of the engine's comes back. The app's cookies are their hosts' alone
// (cookie_store.h), and go to the engine so: named without a "Domain", which the engine would
// take for the whole domain and send to every host of it. What the engine holds and the app does
// not stays the pages': a cookie a page's script set (a script may name any cookie of its host,
// the session's name too, with a narrower path that would go first), and one a page of another
// host set. The service's own cookies reach the app only as its answers set them, over the
// pinned connection: the relay tells the app of them as they pass (relay_tunnel.h).
// The engine applies what it is given later, on its own thread, and tells of each change then:
// its news may be older than what the app holds now. So the values written to the engine are
// remembered until the engine tells of them, and while any is on its way the engine's news of
// that cookie is its past (it is about to hold what was written): what the engine is known to
// hold is not taken from it.
#include <QDir>
#include <QFile>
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

// The cookie as the engine is to hold it: its host's alone.
QNetworkCookie hostOnly(const QNetworkCookie& c) {
    QNetworkCookie copy = c;
    copy.setDomain(QString());
    return copy;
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
    CookieBridge(CookieStore& app, QWebEngineCookieStore& engine) : QObject(&app), engine_(engine) {
        connect(&app, &CookieStore::cookieAdded, this, &CookieBridge::appAdded);
        connect(&app, &CookieStore::cookieRemoved, this, &CookieBridge::appRemoved);
        connect(&engine, &QWebEngineCookieStore::cookieAdded, this, &CookieBridge::engineAdded);
        connect(&engine, &QWebEngineCookieStore::cookieRemoved, this, &CookieBridge::engineRemoved);
        for (const QNetworkCookie& c : app.cookies()) appAdded(c);
        engine.loadAllCookies();
    }

private:
    void appAdded(const QNetworkCookie& c) {
        const QString key = cookieKey(c);
        const auto known = engineCookies_.constFind(key);
        if (known != engineCookies_.constEnd() && known->value() == c.value()) return;
        engineCookies_.insert(key, c);
        QList<QByteArray>& sent = sent_[key];
        if (sent.size() >= kMaxUnanswered) sent.removeFirst();
        sent.append(c.value());
        engine_.setCookie(hostOnly(c), originOf(c));
    }
    void appRemoved(const QNetworkCookie& c) {
        if (engineCookies_.remove(cookieKey(c)) > 0) engine_.deleteCookie(hostOnly(c), originOf(c));
    }
    // The engine's news only keeps what it is known to hold of the cookies written to it, so
    // that the app's next value of one a page replaced or dropped is written again.
    void engineAdded(const QNetworkCookie& c) {
        const QString key = cookieKey(c);
        const auto sent = sent_.find(key);
        if (sent != sent_.end()) {
            // A value written here coming back, or one the engine held before it: either way
            // the engine is about to hold (or holds) what was written.
            const qsizetype at = sent->indexOf(c.value());
            if (at >= 0) sent->erase(sent->begin(), sent->begin() + at + 1);
            if (sent->isEmpty()) sent_.erase(sent);
            return;
        }
        if (engineCookies_.contains(key)) engineCookies_.insert(key, c);
    }
    void engineRemoved(const QNetworkCookie& c) {
        const QString key = cookieKey(c);
        // Replaced by a value written here that is still on its way.
        if (sent_.contains(key)) return;
        const auto known = engineCookies_.constFind(key);
        if (known != engineCookies_.constEnd() && known->value() == c.value())
            engineCookies_.remove(key);
    }

    // Writes the engine never tells of (it refused the cookie) are forgotten after this many.
    static constexpr qsizetype kMaxUnanswered = 16;

    QWebEngineCookieStore& engine_;
    // What the engine holds of the cookies written to it, as far as told.
    QHash<QString, QNetworkCookie> engineCookies_;
    QHash<QString, QList<QByteArray>> sent_;  // values written, not yet told of, oldest first
};

}  // namespace

void shareCookiesWithWebViews(CookieStore& store) {
    static const char* kShared = "kxSharedWithWebViews";
    if (store.property(kShared).toBool()) return;
    store.setProperty(kShared, true);
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    // The pages hold the session's cookie for the session only: nothing of it is written under
    // the data folder, where it would outlive the sign-out in plain text. A cookie file an
    // earlier version left there goes.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    if (!profile->persistentStoragePath().isEmpty()) {
        const QDir storage(profile->persistentStoragePath());
        for (const char* name : {"Cookies", "Cookies-journal"})
            if (storage.exists(QLatin1String(name)))
                QFile::remove(storage.filePath(QLatin1String(name)));
    }
    new CookieBridge(store, *profile->cookieStore());
}

}  // namespace platform
