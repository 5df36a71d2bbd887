/*
 * Derives the service's URL and XML namespace from the settings, and applies the user defaults'
 * overrides to a copy.
 */
#include "core/web_service_settings.h"

#include "core/app_log.h"
#include "platform/user_defaults.h"

namespace kx::app {

QUrl KXWebServiceSettings::endpoint() const {
    // The slash is added here: a base address that ends in one would give a double slash.
    return QUrl(QStringLiteral("%1/%2").arg(baseAddress, QStringLiteral("service/clientex.asmx")));
}

QString KXWebServiceSettings::serviceNamespace() const {
    return QStringLiteral("http://%1/service").arg(namespaceHost);
}

KXWebServiceSettings KXWebServiceSettings::overriddenBy(
    const platform::UserDefaults& defaults) const {
    KXWebServiceSettings settings = *this;
    const QString base = defaults.string(QLatin1String(kWebServiceBaseAddressKey));
    // QUrl lowercases the scheme, so HTTPS passes too; an empty value keeps the current address
    // without a warning.
    if (QUrl(base).scheme() == QLatin1String("https"))
        settings.baseAddress = base;
    else if (!base.isEmpty())
        qCWarning(kxAppLog) << "web service address refused, not https:" << base;
    const QString host = defaults.string(QLatin1String(kWebServiceNamespaceHostKey));
    if (!host.isEmpty()) settings.namespaceHost = host;
    return settings;
}

}  // namespace kx::app
