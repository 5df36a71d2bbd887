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
    // "https://host[:port]" without a trailing "/".
    QString baseAddress = QStringLiteral("https://kx-inspect.test");
    // The host of the namespace "http://<host>/service".
    QString namespaceHost = QStringLiteral("kx-inspect.test");
    // The port of the plain http form; -1: http's own.
    int plainHttpPort = -1;

    // The SOAP endpoint: the base address and "service/clientex.asmx" joined by "/".
    QUrl endpoint() const;
    // The same host and path over plain http ("GetAppSettings"), on `plainHttpPort`.
    QUrl plainHttpEndpoint() const;
    // "http://<namespaceHost>/service".
    QString serviceNamespace() const;
};

// The settings every request builder uses.
KXWebServiceSettings& webServiceSettings();

// The user-default keys that override the defaults at launch.
inline constexpr const char* kWebServiceBaseAddressKey = "KXWebServiceBaseAddress";
inline constexpr const char* kWebServiceNamespaceHostKey = "KXWebServiceNamespaceHost";

// Reads the two keys (absent or empty keeps the current value) into webServiceSettings().
void loadWebServiceSettings(const platform::UserDefaults& defaults);
