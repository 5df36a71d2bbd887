#pragma once
// Where the app's web service lives: the https base address of every request (and of the
// picture uploads) and the host of the service namespace that every envelope declares. Both are
// settings with the project's defaults, held by the web-service client; the shell reads them
// from the user defaults at launch, tests set their own.
#include <QString>
#include <QUrl>

namespace platform {
class UserDefaults;
}

namespace kx::app {

struct KXWebServiceSettings {
    // "https://host[:port]" without a trailing "/".
    QString baseAddress = QStringLiteral("https://kx-inspect.test");
    // The host of the namespace "http://<host>/service".
    QString namespaceHost = QStringLiteral("kx-inspect.test");
    // The port of the plain http form; -1: http's own.
    int plainHttpPort = -1;

    // The SOAP endpoint: the base address and "service/clientex.asmx" joined by "/".
    QUrl endpoint() const;
    // The same host and path over plain http, on `plainHttpPort`.
    QUrl plainHttpEndpoint() const;
    // "http://<namespaceHost>/service".
    QString serviceNamespace() const;

    // These settings with the two keys of `defaults` over them (absent or empty keeps a value).
    KXWebServiceSettings overriddenBy(const platform::UserDefaults& defaults) const;
};

// The user-default keys that override the defaults at launch.
inline constexpr const char* kWebServiceBaseAddressKey = "KXWebServiceBaseAddress";
inline constexpr const char* kWebServiceNamespaceHostKey = "KXWebServiceNamespaceHost";

}  // namespace kx::app
