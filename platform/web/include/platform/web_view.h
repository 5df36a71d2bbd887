#pragma once
// A web view on Qt WebEngine: loads an address with a cache policy and a time limit, tells its
// delegate (signals) when a load starts, finishes or fails, and shares the cookies of the HTTP
// client it is given (the app's): the engine's cookie store and the client's `CookieStore` are
// kept in step both ways, so the session cookie that sign-in set goes with page loads and a
// cookie a page sets reaches later requests.
// Every page and request of the engine goes through the app's relay, which checks the service's
// certificate against the pinned ones before the engine sends anything there, and sends nothing
// to the service over plain http (src/pinned_relay.h). Other hosts' pages are judged by the
// engine; a certificate it refuses refuses the page. A page whose certificate was refused fails
// with kCertificateRefusedText.
#include <QImage>
#include <QPointer>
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

struct WebViewTiming {
    std::chrono::milliseconds loadTimeout{60000};  // the phone's default request time-out
};
WebViewTiming& webViewTiming();

// Keeps the engine's default profile's cookies and `store` in step, both ways, from now on
// (the cookies already held on either side are copied over first). Once per store; done by
// every web view for the store it is given.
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
    // the time ran out, kPageFailedText otherwise.
    void didFailLoad(const QString& description);

private:
    void finish(bool ok);

    QWebEngineView* view_;
    QTimer timeout_;
    std::chrono::milliseconds limit_{0};
    bool loading_ = false;
    bool started_ = false;  // the engine has started the current load
    // What tells a refused certificate from other failures of the current load.
    QUrl requested_;
    bool certificateRefused_ = false;  // the engine refused a chain
    quint64 relayRefusals_ = 0;        // the relay's refusals of the requested host at the start
};

}  // namespace platform
