#pragma once
// The app's one cookie store: every request of the HTTP client and every web view share it, so
// the session cookie that the sign-in reply sets goes with later requests and page loads. It is
// a QNetworkCookieJar that also says when a cookie comes or goes, so that a web engine's own
// store can be kept in step with it. It lives on the main thread and may be used from any thread
// (the client's requests with a body are made on a thread of their own): its signals reach a
// receiver of another thread queued. Every cookie it holds is its host's alone, whatever domain
// it was set for: the session that sign-in sets is the account, and goes only to the service's
// own host, never to another host of its domain.
//
// It holds only what a cookie genuinely is, whoever sets it (the service's replies, its answers
// to the pages): a name and a value within 4,096 bytes together, with no byte that would end or
// split the "Cookie" header the requests carry them in (a control byte, a ';'), and no more of
// them than every browser keeps (180 for a host, 3,000 in all). Past the count a new cookie is
// refused and those held stay, the session among them; a new session cookie
// ("ASP.NET_SessionId") is never refused: the oldest other cookie gives way to it, and a session
// never gives way to another cookie.
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRecursiveMutex>
#include <QUrl>

namespace platform {

class CookieStore : public QNetworkCookieJar {
    Q_OBJECT
public:
    // The bounds above.
    static constexpr int kMaxCookieBytes = 4096;
    static constexpr int kMaxCookiesPerHost = 180;
    static constexpr int kMaxCookies = 3000;
    // The name of the service's session cookie.
    static constexpr const char* kSessionCookieName = "ASP.NET_SessionId";

    explicit CookieStore(QObject* parent = nullptr);

    // Every cookie held, expired ones dropped.
    QList<QNetworkCookie> cookies() const;
    // Stores or replaces one cookie (by name, domain and path) for one host: its domain without a
    // leading dot, or the host of `url` when it has none. An expired cookie removes the one it
    // names.
    void storeCookie(const QNetworkCookie& cookie, const QUrl& url = {});
    void removeAllCookies();

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) override;
    bool insertCookie(const QNetworkCookie& cookie) override;
    bool updateCookie(const QNetworkCookie& cookie) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;

signals:
    void cookieAdded(const QNetworkCookie& cookie);
    void cookieRemoved(const QNetworkCookie& cookie);

private:
    // True when `cookie`, new to the store, may be added within the bounds.
    bool roomFor(const QNetworkCookie& cookie) const;
    // Lets the oldest cookies that are not sessions go until `cookie` has room; false when it
    // cannot have any.
    bool makeRoomForSession(const QNetworkCookie& cookie);

    // Held by every reading and change, which may come from any thread (recursive: the base
    // class changes through the virtual calls above).
    mutable QRecursiveMutex mutex_;
    // Cookies refused since this was last told in the log.
    int refused_ = 0;
};

}  // namespace platform
