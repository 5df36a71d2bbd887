#pragma once
// Where the app's web service lives: the https base address of every request (and of the
// picture uploads) and the host of the service namespace that every envelope declares. Both are
// settings with the project's defaults; every request builder reads them from here and nowhere
// else. Set them at launch (from the user defaults) or in tests, on the main thread.
#include <QString>
#include <QUrl>

namespace platform {
class UserDefaults;
}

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
};

// The settings every request builder uses.
KXWebServiceSettings& webServiceSettings();

// The user-default keys that override the defaults at launch.
inline constexpr const char* kWebServiceBaseAddressKey = "KXWebServiceBaseAddress";
inline constexpr const char* kWebServiceNamespaceHostKey = "KXWebServiceNamespaceHost";

// Reads the two keys (absent or empty keeps the current value) into webServiceSettings(). A base
// address that is not "https://" is refused with a warning and the current one kept: requests
// carry the password.
void loadWebServiceSettings(const platform::UserDefaults& defaults);
