#include "core/web_service_settings.h"

#include "platform/user_defaults.h"

QUrl KXWebServiceSettings::endpoint() const {
    return QUrl(QStringLiteral("%1/%2").arg(baseAddress, QStringLiteral("service/clientex.asmx")));
}

QUrl KXWebServiceSettings::plainHttpEndpoint() const {
    QUrl url = endpoint();
    url.setScheme(QStringLiteral("http"));
    url.setPort(plainHttpPort);
    return url;
}

QString KXWebServiceSettings::serviceNamespace() const {
    return QStringLiteral("http://%1/service").arg(namespaceHost);
}

KXWebServiceSettings& webServiceSettings() {
    static KXWebServiceSettings settings;
    return settings;
}

void loadWebServiceSettings(const platform::UserDefaults& defaults) {
    KXWebServiceSettings& settings = webServiceSettings();
    const QString base = defaults.string(QLatin1String(kWebServiceBaseAddressKey));
    if (!base.isEmpty()) settings.baseAddress = base;
    const QString host = defaults.string(QLatin1String(kWebServiceNamespaceHostKey));
    if (!host.isEmpty()) settings.namespaceHost = host;
}
