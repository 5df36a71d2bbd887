#include "platform/cookie_store.h"

#include <QDateTime>
#include <QMutexLocker>
#include <algorithm>

#include "platform/log.h"

namespace platform {

namespace {

// True for a byte that must not be in a cookie's name or value: it could end the request's
// "Cookie" line or the head (a control byte), or split it into further cookies (';').
bool outOfPlace(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ';';
}

// True for a cookie that goes in a "Cookie" header as it was set, within the size of one.
bool wellFormed(const QNetworkCookie& cookie) {
    const QByteArray& name = cookie.name();
    const QByteArray& value = cookie.value();
    if (name.size() + value.size() > CookieStore::kMaxCookieBytes) return false;
    if (name.contains('=')) return false;
    return std::none_of(name.begin(), name.end(), outOfPlace) &&
           std::none_of(value.begin(), value.end(), outOfPlace);
}

}  // namespace

CookieStore::CookieStore(QObject* parent) : QNetworkCookieJar(parent) {}

QList<QNetworkCookie> CookieStore::cookies() const {
    const QMutexLocker lock(&mutex_);
    QList<QNetworkCookie> live;
    const auto now = QDateTime::currentDateTimeUtc();
    for (const auto& cookie : allCookies())
        if (cookie.isSessionCookie() || cookie.expirationDate().toUTC() > now) live.append(cookie);
    return live;
}

void CookieStore::storeCookie(const QNetworkCookie& cookie, const QUrl& url) {
    const QMutexLocker lock(&mutex_);
    QNetworkCookie copy = cookie;
    if (copy.domain().isEmpty() && url.isValid()) copy.normalize(url);
    // Its host's alone, whatever domain it names (a leading dot would widen it to every host of
    // that domain).
    QString host = copy.domain();
    while (host.startsWith(QLatin1Char('.'))) host.remove(0, 1);
    copy.setDomain(host.toLower());
    if (copy.path().isEmpty()) copy.setPath(QStringLiteral("/"));
    if (!copy.isSessionCookie() &&
        copy.expirationDate().toUTC() <= QDateTime::currentDateTimeUtc()) {
        deleteCookie(copy);
        return;
    }
    if (!updateCookie(copy)) insertCookie(copy);
}

void CookieStore::removeAllCookies() {
    const QMutexLocker lock(&mutex_);
    const auto all = allCookies();
    for (const auto& cookie : all) deleteCookie(cookie);
}

QList<QNetworkCookie> CookieStore::cookiesForUrl(const QUrl& url) const {
    const QMutexLocker lock(&mutex_);
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieStore::setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) {
    // The base class adds and replaces through the virtual calls below, which tell the
    // observers; an expired cookie in a reply removes the one it names.
    const QMutexLocker lock(&mutex_);
    // A cookie the server names a domain for (its parent's, say) is kept for the server's own
    // host alone: the session it holds is the account, and goes to no other host of the domain.
    // One naming a domain the host is not in is refused, as ever.
    QList<QNetworkCookie> own;
    for (QNetworkCookie cookie : cookieList) {
        cookie.normalize(url);
        if (!validateCookie(cookie, url)) continue;
        cookie.setDomain(QString());  // the base class makes it the host's
        own.append(cookie);
    }
    const bool added = QNetworkCookieJar::setCookiesFromUrl(own, url);
    if (refused_ > 0) {
        qCWarning(kxPlatformLog) << "cookies:" << refused_ << "of" << cookieList.size() << "set by"
                                 << url.host()
                                 << "refused (malformed, too large, or past the count kept)";
        refused_ = 0;
    }
    return added;
}

bool CookieStore::roomFor(const QNetworkCookie& cookie) const {
    const auto held = allCookies();
    if (held.size() >= kMaxCookies) return false;
    int forHost = 0;
    for (const QNetworkCookie& other : held)
        if (other.domain() == cookie.domain() && ++forHost >= kMaxCookiesPerHost) return false;
    return true;
}

bool CookieStore::makeRoomForSession(const QNetworkCookie& cookie) {
    // The oldest of the host's (when the host is full), or of all (when the store is), that is
    // not a session: the store keeps cookies in the order they came.
    const auto held = allCookies();
    int forHost = 0;
    for (const QNetworkCookie& other : held) forHost += other.domain() == cookie.domain();
    const bool hostFull = forHost >= kMaxCookiesPerHost;
    for (const QNetworkCookie& oldest : held) {
        if (oldest.name() == kSessionCookieName) continue;
        if (hostFull && oldest.domain() != cookie.domain()) continue;
        deleteCookie(oldest);
        return roomFor(cookie) || makeRoomForSession(cookie);
    }
    return false;
}

bool CookieStore::insertCookie(const QNetworkCookie& cookie) {
    const QMutexLocker lock(&mutex_);
    const bool removal =
        !cookie.isSessionCookie() && cookie.expirationDate() < QDateTime::currentDateTimeUtc();
    if (!removal) {
        const auto held = allCookies();
        const bool replaces = std::any_of(held.begin(), held.end(), [&](const QNetworkCookie& c) {
            return c.hasSameIdentifier(cookie);
        });
        // A new session is never refused for want of room: the oldest other cookie gives way.
        const bool room = replaces || roomFor(cookie) ||
                          (cookie.name() == kSessionCookieName && makeRoomForSession(cookie));
        if (!wellFormed(cookie) || !room) {
            ++refused_;
            return false;
        }
    }
    if (!QNetworkCookieJar::insertCookie(cookie)) return false;
    emit cookieAdded(cookie);
    return true;
}

bool CookieStore::updateCookie(const QNetworkCookie& cookie) {
    // The base class deletes and inserts, which both tell the observers.
    const QMutexLocker lock(&mutex_);
    return QNetworkCookieJar::updateCookie(cookie);
}

bool CookieStore::deleteCookie(const QNetworkCookie& cookie) {
    const QMutexLocker lock(&mutex_);
    for (const auto& held : allCookies()) {
        if (held.hasSameIdentifier(cookie)) {
            if (!QNetworkCookieJar::deleteCookie(cookie)) return false;
            emit cookieRemoved(held);
            return true;
        }
    }
    return false;
}

}  // namespace platform
