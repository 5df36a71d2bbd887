#pragma once
// A web view on Qt WebEngine: loads an address with a cache policy and a time limit, tells its
// delegate (signals) when a load starts, finishes or fails, and shares the cookies of the HTTP
// client it is given (the app's): the client's cookies go to the engine's store, so the session
// cookie that sign-in set goes with page loads. A cookie the service's answer to a page sets
// becomes the app's too, as a reply to the app's own request would; one a page's script sets
// stays the page's, so no page can set the session the app's own requests carry.
// Every page and request of the engine goes through the app's relay, which checks the service's
// certificate against the pinned ones before the engine sends anything there, and sends nothing
// to the service over plain http (src/pinned_relay.h). Other hosts' pages are judged by the
// engine; a certificate it refuses refuses the page. A page whose certificate was refused fails
// with kCertificateRefusedText. The app holds no credentials for a page: a sign-in a server asks
// for is turned down once (the request is never sent again), and the page says so.
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>

class QWebEngineView;

namespace platform {

class CookieStore;
class HttpClient;

// Call before the QApplication is made, in every program that shows web views: the engine shares
// GL contexts with the widgets, it sends its https requests through the app's relay (which
// listens from now on), and Chromium's sandbox is switched off when, and only when, the process
// runs as root (Chromium refuses to start as root with it on). Without it no page of the
// service is shown.
void prepareWebEngine();

// The description of a page that could not be loaded (no connection, no answer, refused).
inline constexpr const char* kPageFailedText = "页面加载失败，请检查网络后重试";
// What the page of a plain http request shows when the server beyond the app's relay (or a proxy
// of the phone's network) asked for a proxy sign-in, which the app has none for.
inline constexpr const char* kProxySignInAskedText = "页面无法显示：远端服务器要求代理登录";
// What a page (or a frame, or a form's answer) says when its server asked for a sign-in of its
// own (a "401" challenge of any scheme): the app holds no credentials for pages, so the request
// ends there, once.
inline constexpr const char* kSignInAskedText = "页面无法显示：服务器要求登录";
// What a page says when its server sent it on to an address no page may be taken to ("file:",
// "data:", "javascript:", "view-source:" ...).
inline constexpr const char* kPageRedirectRefusedText = "页面无法显示：网页转向了不允许打开的地址";

// True for a failure description that says what the page met rather than that the network
// failed (a refused certificate, a sign-in asked for, a refused redirect): a screen shows it as
// it is, in place of words of its own.
bool saysWhyThePageFailed(const QString& description);

struct WebViewTiming {
    std::chrono::milliseconds loadTimeout{60000};  // the phone's default request time-out
    // How long a connection to the app's relay may take to show the relay's credentials with its
    // first request: the engine does so at once; anything else is shut out soon.
    std::chrono::milliseconds relayCredentialsTimeout{5000};
};
WebViewTiming& webViewTiming();

// At most this many connections to the app's relay may wait at once without having shown its
// credentials; a further one closes the oldest of them.
inline constexpr int kRelayWaitingConnectionsMost = 16;

// The addresses the app's relay takes `name` to resolve to, in place of asking the system, for
// the rest of the run (a test names its own servers on loopback so; the app names none).
void setWebHostAddresses(const QString& name, const QList<QHostAddress>& addresses);

// Copies the cookies of `store` into the engine's default profile from now on (those it holds
// already first), and each change of them; nothing of the engine's comes back (the service's
// answers to pages reach `store` through the relay). Once per store; done by every web view for
// the store it is given.
void shareCookiesWithWebViews(CookieStore& store);

class WebView : public QWidget {
    Q_OBJECT
public:
    enum class CachePolicy {
        useProtocol,          // as the service's cache headers say
        reloadIgnoringCache,  // fetched anew, whatever is cached
    };

    // `client`: the HTTP client whose cookies the pages share and whose service hosts are
    // reached only through the pinned relay (the app's).
    explicit WebView(HttpClient& client, QWidget* parent = nullptr);
    ~WebView() override;

    // Starts loading `url`; a load that has not finished within `timeout` of the engine starting
    // it (or has not started within `timeout`) is stopped and fails with kRequestTimedOutText
    // ("请求超时，请稍后重试").
    void load(const QUrl& url, CachePolicy policy = CachePolicy::useProtocol);
    void load(const QUrl& url, CachePolicy policy, std::chrono::milliseconds timeout);
    void stopLoading();
    bool isLoading() const { return loading_; }
    QUrl url() const;

    // Runs `script` in the page; `done` gets its result on the main thread.
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done);
    // What the view shows now.
    QImage picture();

signals:
    void didStartLoad();
    void didFinishLoad();
    // `description`: kCertificateRefusedText when the server's certificate was refused (by the
    // pinned check for the service, by the engine for other hosts), kRequestTimedOutText when
    // the time ran out, kSignInAskedText when the page's server asked for a sign-in (of any
    // scheme: the app gives none), kProxySignInAskedText for a proxy sign-in,
    // kPageRedirectRefusedText when it was sent on to an address no page may open,
    // kPageFailedText otherwise.
    void didFailLoad(const QString& description);

private:
    void finish(bool ok);
    // The description of the current load's failure.
    QString whyFailed() const;

    QWebEngineView* view_;
    QTimer timeout_;
    std::chrono::milliseconds limit_{0};
    bool loading_ = false;
    bool started_ = false;  // the engine has started the current load
    // What tells a refused certificate from other failures of the current load.
    QUrl requested_;
    bool certificateRefused_ = false;  // the engine refused a chain
    quint64 relayRefusals_ = 0;        // the relay's refusals of the requested host at the start
    quint64 relayTold_ = 0;            // what the relay had told pages at the start
    QStringList signInAsked_;          // pages whose servers asked the engine for a sign-in
};

}  // namespace platform
