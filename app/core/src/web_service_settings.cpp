#include "core/web_service_settings.h"

#include "core_log.h"
#include "platform/user_defaults.h"

QUrl KXWebServiceSettings::endpoint() const {
    return QUrl(QStringLiteral("%1/%2").arg(baseAddress, QStringLiteral("service/clientex.asmx")));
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
    if (QUrl(base).scheme() == QLatin1String("https"))
        settings.baseAddress = base;
    else if (!base.isEmpty())
        qCWarning(kxAppLog) << "web service address refused, not https:" << base;
    const QString host = defaults.string(QLatin1String(kWebServiceNamespaceHostKey));
    if (!host.isEmpty()) settings.namespaceHost = host;
}
