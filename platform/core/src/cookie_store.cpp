#include "platform/cookie_store.h"

#include <QDateTime>
#include <QMutexLocker>

namespace platform {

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
    return QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
}

bool CookieStore::insertCookie(const QNetworkCookie& cookie) {
    const QMutexLocker lock(&mutex_);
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
