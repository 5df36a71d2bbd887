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
    // "https://host[:port]" without a trailing "/". Only https: the app's HTTP client refuses
    // any other address, so an "http://" one here fails every request and sends nothing.
    QString baseAddress = QStringLiteral("https://kx-inspect.test");
    // The host of the namespace "http://<host>/service".
    QString namespaceHost = QStringLiteral("kx-inspect.test");

    // The SOAP endpoint: the base address and "service/clientex.asmx" joined by "/".
    QUrl endpoint() const;
    // "http://<namespaceHost>/service".
    QString serviceNamespace() const;

    // These settings with the two keys of `defaults` over them (absent or empty keeps a value).
    // A base address that is not "https://" is refused with a warning and the current one kept:
    // requests carry the password.
    KXWebServiceSettings overriddenBy(const platform::UserDefaults& defaults) const;
};

// The user-default keys that override the defaults at launch.
inline constexpr const char* kWebServiceBaseAddressKey = "KXWebServiceBaseAddress";
inline constexpr const char* kWebServiceNamespaceHostKey = "KXWebServiceNamespaceHost";

}  // namespace kx::app
