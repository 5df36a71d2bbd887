#pragma once
// The composition root of the app: builds the app's services once (the session under the
// documents folder, the web-service client on the platform's HTTP client, the device gateway),
// with the platform's shared objects (that HTTP client, which the context also hands to uploads
// so that they carry the sign-in's cookie; the standard user defaults, the image loader) and the
// chat service, makes the app context of them, installs the session as the one the named accessor
// answers, and makes the application delegate that launches with that context. One per process,
// made after the QApplication, destroyed before it.
#include <memory>

#include "core/app_context.h"

namespace platform {
class HttpClient;
class PhoneWindow;
}  // namespace platform

namespace kx::app {

class AppDelegate;
class KXAppManager;
class KXDeviceGateway;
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
    std::unique_ptr<KXAppManager> session_;
    platform::HttpClient* http_;
    std::unique_ptr<KXHttpWebTransport> transport_;
    std::unique_ptr<KXWebServiceClient> web_;
    std::unique_ptr<KXDeviceGateway> devices_;
    std::unique_ptr<KXAppContext> context_;
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace kx::app
