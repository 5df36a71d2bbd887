#include "core/service_keys.h"

#include "platform/user_defaults.h"

KXServiceKeys& serviceKeys() {
    static KXServiceKeys keys;
    return keys;
}

void loadServiceKeys(const platform::UserDefaults& defaults) {
    const auto load = [&](const char* key, QString& into) {
        const QString value = defaults.string(QLatin1String(key));
        if (!value.isEmpty()) into = value;
    };
    KXServiceKeys& keys = serviceKeys();
    load(kAnalyticsAppKeySetting, keys.analyticsAppKey);
    load(kMessagingAppIdSetting, keys.messagingAppId);
    load(kMessagingAppSecretSetting, keys.messagingAppSecret);
    load(kCrashAppIdSetting, keys.crashAppId);
}
