#include "platform/web_view.h"

#include <unistd.h>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "page_dialogs.h"
#include "pinned_relay.h"
#include "platform/cookie_store.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/modal_loop.h"

namespace platform {

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto add = [&flags](const QByteArray& more) {
        if (more.isEmpty() || flags.contains(more)) return;
        if (!flags.isEmpty()) flags += ' ';
        flags += more;
    };
    // Chromium's sandbox cannot run as root; as any other user it stays on.
    if (geteuid() == 0) add("--no-sandbox");
    add(PinnedRelay::instance().prepare());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

WebViewTiming& webViewTiming() {
    static WebViewTiming timing;
    return timing;
}

namespace {

class PinnedPage : public QWebEnginePage {
public:
    // `refused` is told of each certificate the page refuses, `signInAsked` of each address whose
    // server asked for a sign-in.
    PinnedPage(QObject* parent, std::function<void()> refused,
               std::function<void(const QUrl&)> signInAsked)
        : QWebEnginePage(parent), refused_(std::move(refused)), dialogs_(*this) {
        // An authenticator handed back as it came (its realm set) is taken for empty credentials,
        // and the engine sends the request again with them, a form's POST too, some thirty
        // times. Only one made null again turns the challenge down: the request ends there, once.
        // The relay serves the engine only: its challenge is answered with its credentials.
        connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
                [](const QUrl&, QAuthenticator* authenticator, const QString& proxyHost) {
                    if (!PinnedRelay::instance().answerChallenge(proxyHost, authenticator))
                        *authenticator = QAuthenticator();
                });
        // The app holds no credentials for a page.
        connect(
            this, &QWebEnginePage::authenticationRequired, this,
            [signInAsked = std::move(signInAsked)](const QUrl& url, QAuthenticator* authenticator) {
                qCInfo(kxPlatformLog) << "web view: the server of"
                                      << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                      << "asked for a sign-in; none is given";
                *authenticator = QAuthenticator();
                if (signInAsked) signInAsked(url);
            });
    }

protected:
    // The service's pages come through the relay, which has checked the service's own
    // certificate against the pinned ones: the engine meets the relay's, made for this run,
    // which no system trusts. That one is accepted; any other chain the engine refused stays
    // refused.
    bool certificateError(const QWebEngineCertificateError& error) override {
        const QList<QSslCertificate> chain = error.certificateChain();
        const bool relayed = error.isOverridable() && !chain.isEmpty() &&
                             !PinnedRelay::instance().certificate().isNull() &&
                             chain.first() == PinnedRelay::instance().certificate();
        if (!relayed) {
            qCWarning(kxPlatformLog) << "web view refused the certificate of" << error.url().host()
                                     << "-" << error.errorDescription();
            if (refused_) refused_();
        }
        return relayed;
    }

    // A page's dialogs are the app's own alerts over the page's screen, never the engine's
    // boxes in a loop of their own (page_dialogs.h).
    void javaScriptAlert(const QUrl& origin, const QString& message) override {
        dialogs_.ask(PageDialogs::Kind::alert, origin, message, QString());
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
        return dialogs_.ask(PageDialogs::Kind::confirm, origin, message, QString()).accepted;
    }
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                          QString* result) override {
        const PageDialogs::Answer answer =
            dialogs_.ask(PageDialogs::Kind::prompt, origin, message, defaultValue);
        if (answer.accepted && result) *result = answer.text;
        return answer.accepted;
    }
    // The engine's file dialog would run a loop of its own; the app's pages take no files.
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
        qCInfo(kxPlatformLog) << "page of" << url().host() << "asked to choose files: none given";
        return {};
    }

public:
    PageDialogs& dialogs() { return dialogs_; }

private:
    std::function<void()> refused_;
    PageDialogs dialogs_;
};

}  // namespace

WebView::WebView(HttpClient& client, QWidget* parent)
    : QWidget(parent), view_(new QWebEngineView(this)) {
    PinnedRelay::instance().serve(client);
    shareCookiesWithWebViews(client.cookies());
    // The page may outlive this view for a moment (~WebView): it tells a view that is still there.
    view_->setPage(new PinnedPage(
        view_,
        [self = QPointer<WebView>(this)] {
            if (self) self->certificateRefused_ = true;
        },
        [self = QPointer<WebView>(this)](const QUrl& url) {
            if (!self) return;
            constexpr int kKept = 32;  // a load's own page and frames; the page is asked about
            if (self->signInAsked_.size() >= kKept) self->signInAsked_.removeFirst();
            self->signInAsked_.append(pageKey(url));
        }));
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

WebView::~WebView() {
    // The page may be waiting for its dialog in a modal loop further down the stack (the screen
    // was deleted from inside it): the engine's view and its page go once the loop has returned.
    if (ModalLoop::runsWithin(view_)) deleteOutsideModalLoops(view_);
}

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
    certificateRefused_ = false;
    requested_ = url;
    relayRefusals_ = PinnedRelay::instance().certificateRefusals(url.host());
    static_cast<PinnedPage*>(view_->page())->dialogs().startAfresh();
    relayTold_ = PinnedRelay::instance().toldSoFar();
    signInAsked_.clear();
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
    emit didFailLoad(whyFailed());
}

QString WebView::whyFailed() const {
    // The relay's pinned check, or the engine's own, refused the server's certificate: the
    // network is fine, the server is not the one it claims to be.
    const PinnedRelay& relay = PinnedRelay::instance();
    const bool certificate =
        certificateRefused_ || relay.certificateRefusals(requested_.host()) != relayRefusals_;
    QString why = certificate ? QString::fromUtf8(kCertificateRefusedText) : QString();
    // What the page met that the relay or the engine told of: a sign-in asked for, a redirect
    // refused (the page shown may be the one asked for, or one it was sent on to).
    for (const QUrl& page : {url(), requested_}) {
        if (!why.isNull()) break;
        why = relay.toldSince(page, relayTold_);
        if (why.isNull() && signInAsked_.contains(pageKey(page)))
            why = QString::fromUtf8(kSignInAskedText);
    }
    qCInfo(kxPlatformLog) << "page" << url().toString(QUrl::RemoveQuery) << "could not be loaded"
                          << (why.isNull() ? QString() : why);
    return why.isNull() ? QString::fromUtf8(kPageFailedText) : why;
}

bool saysWhyThePageFailed(const QString& description) {
    for (const char* text : {kCertificateRefusedText, kSignInAskedText, kProxySignInAskedText,
                             kPageRedirectRefusedText})
        if (description == QString::fromUtf8(text)) return true;
    return false;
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
