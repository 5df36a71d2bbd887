#include "platform/web_view.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/cookie_store.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/trust_policy.h"

namespace platform {

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium's sandbox cannot run as root; as any other user it stays on.
    if (geteuid() == 0) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--no-sandbox")) {
            if (!flags.isEmpty()) flags += ' ';
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--no-sandbox");
        }
    }
}

WebViewTiming& webViewTiming() {
    static WebViewTiming timing;
    return timing;
}

namespace {

// True when `chain` (leaf first) leads to one of the shipped certificates and names `host`:
// the pinned policy, checked with OpenSSL since the engine only asks about chains it refused.
bool pinnedChainAccepted(const QList<QSslCertificate>& chain, const QString& host) {
    const QList<QSslCertificate> anchors = pinnedCertificates();
    if (chain.isEmpty() || anchors.isEmpty()) return false;
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = store && untrusted && ctx;
    for (const QSslCertificate& anchor : anchors)
        ok = ok && X509_STORE_add_cert(store, static_cast<X509*>(anchor.handle())) == 1;
    for (int i = 1; ok && i < chain.size(); ++i)
        ok = sk_X509_push(untrusted, static_cast<X509*>(chain[i].handle())) > 0;
    auto* leaf = static_cast<X509*>(chain.first().handle());
    ok = ok && leaf && X509_STORE_CTX_init(ctx, store, leaf, untrusted) == 1;
    if (ok) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        const QByteArray name = host.toUtf8();
        ok = QHostAddress(host).isNull()
                 ? X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) == 1
                 : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    }
    ok = ok && X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);  // the certificates stay Qt's
    X509_STORE_free(store);
    return ok;
}

class PinnedPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool certificateError(const QWebEngineCertificateError& error) override {
        const bool accepted = error.isOverridable() &&
                              pinnedChainAccepted(error.certificateChain(), error.url().host());
        if (!accepted)
            qCWarning(kxPlatformLog)
                << "web view refused the certificate of" << error.url() << error.errorDescription();
        return accepted;
    }
};

}  // namespace

WebView::WebView(CookieStore& cookies, QWidget* parent)
    : QWidget(parent), view_(new QWebEngineView(this)) {
    shareCookiesWithWebViews(cookies);
    view_->setPage(new PinnedPage(view_));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        if (!loading_) return;
        loading_ = false;
        view_->stop();
        emit didFailLoad(QString::fromUtf8(kRequestTimedOutText));
    });
    connect(view_, &QWebEngineView::loadStarted, this, [this] {
        if (!loading_) return;
        // The limit is the request's: it counts again from when the engine starts it, so that
        // the engine's own start (its processes, the first page of the run) does not use it up.
        // That start is bounded by the same limit, counted from the call.
        if (!started_) {
            started_ = true;
            timeout_.start(limit_);
        }
        emit didStartLoad();
    });
    connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) { finish(ok); });
}

WebView::~WebView() = default;

void WebView::load(const QUrl& url, CachePolicy policy) {
    load(url, policy, webViewTiming().loadTimeout);
}

void WebView::load(const QUrl& url, CachePolicy policy, std::chrono::milliseconds timeout) {
    QWebEngineHttpRequest request(url);
    if (policy == CachePolicy::reloadIgnoringCache) {
        request.setHeader("Cache-Control", "no-cache");
        request.setHeader("Pragma", "no-cache");
    }
    loading_ = true;
    started_ = false;
    limit_ = timeout;
    timeout_.start(timeout);
    view_->load(request);
}

void WebView::stopLoading() {
    loading_ = false;
    timeout_.stop();
    view_->stop();
}

QUrl WebView::url() const {
    return view_->url();
}

void WebView::finish(bool ok) {
    // A load that ran out of time, or was stopped, has been answered already.
    if (!loading_) return;
    loading_ = false;
    timeout_.stop();
    if (ok) {
        emit didFinishLoad();
        return;
    }
    qCInfo(kxPlatformLog) << "page" << url().toString(QUrl::RemoveQuery) << "could not be loaded";
    emit didFailLoad(QStringLiteral("页面加载失败，请检查网络后重试"));
}

void WebView::runJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
    view_->page()->runJavaScript(script, [done = std::move(done)](const QVariant& result) {
        if (done) done(result);
    });
}

QImage WebView::picture() {
    return grab().toImage();
}

}  // namespace platform
