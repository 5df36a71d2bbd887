#pragma once
// The composition root of the app: builds the app's services once (the session under the
// documents folder, the app's one HTTP client with its cookie store, the image loader on that
// client with its disk cache under the caches folder, the web-service client on it, the device
// gateway), with the standard user defaults and the chat service, makes the app context of them,
// installs the session as the one the named accessor answers and Qt's own texts in Chinese, and
// makes the application delegate that launches with that context. One per process, made after the
// QApplication, destroyed before it. The window's screens, made with its context, go before its
// services do.
#include <QPointer>
#include <memory>

#include "core/app_context.h"

class QTranslator;

namespace platform {
class HttpClient;
class ImageLoader;
class PhoneWindow;
}  // namespace platform

namespace kx::app {

class AppDelegate;
class KXAppManager;
class KXDeviceGateway;
class ImService;
class KXHttpWebTransport;
class KXWebServiceClient;

class KXAppShell {
public:
    // `window`: where the app's screens show (none: nothing is shown).
    explicit KXAppShell(platform::PhoneWindow* window = nullptr);
    ~KXAppShell();
    KXAppShell(const KXAppShell&) = delete;
    KXAppShell& operator=(const KXAppShell&) = delete;

    const KXAppContext& context() const { return *context_; }
    AppDelegate& delegate() const { return *delegate_; }

private:
    // Qt's own texts (standard buttons, a text field's menu) in the app's language.
    std::unique_ptr<QTranslator> qtTexts_;
    std::unique_ptr<KXAppManager> session_;
    // One client for the web service, uploads, JSON posts, pictures and the web views' cookies,
    // so that all of them carry the sign-in's session cookie.
    std::unique_ptr<platform::HttpClient> http_;
    std::unique_ptr<platform::ImageLoader> images_;
    std::unique_ptr<KXHttpWebTransport> transport_;
    std::unique_ptr<KXWebServiceClient> web_;
    std::unique_ptr<KXDeviceGateway> devices_;
    // The chat service: its store's thread and connection end with the shell, while the
    // application (and Qt's SQL drivers) still exist.
    std::unique_ptr<ImService> im_;
    std::unique_ptr<KXAppContext> context_;
    std::unique_ptr<AppDelegate> delegate_;
    QPointer<platform::PhoneWindow> window_;
};

}  // namespace kx::app
