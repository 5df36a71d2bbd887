#pragma once
// A web view on Qt WebEngine: loads an address with a cache policy and a time limit, tells its
// delegate (signals) when a load starts, finishes or fails, and shares the cookies of the store
// it is given (the app's HTTP client's): the engine's cookie store and that `CookieStore` are
// kept in step both ways, so the session cookie that sign-in set goes with page loads and a
// cookie a page sets reaches later requests.
// Pages of the app's own service are trusted under the pinned policy (the shipped certificates
// as the only anchors, host name checked); other certificate errors refuse the page.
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

// Call before the QApplication is made, in every program that shows web views: the engine shares
// GL contexts with the widgets, and Chromium's sandbox is switched off when, and only when, the
// process runs as root (Chromium refuses to start as root with it on).
void prepareWebEngine();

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

    // `cookies`: the store whose cookies the pages share (the app's HTTP client's).
    explicit WebView(CookieStore& cookies, QWidget* parent = nullptr);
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
    void didFailLoad(const QString& description);

private:
    void finish(bool ok);

    QWebEngineView* view_;
    QTimer timeout_;
    std::chrono::milliseconds limit_{0};
    bool loading_ = false;
    bool started_ = false;  // the engine has started the current load
};

}  // namespace platform
