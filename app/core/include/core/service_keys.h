#pragma once
// The keys and ids the app gives the outside services (usage analytics, the share kit and the
// messaging app's link kit, the crash reporter): the app's values as defaults, which the user
// defaults may replace at launch.
#include <QString>

namespace platform {
class UserDefaults;
}

struct KXServiceKeys {
    QString analyticsAppKey = QStringLiteral("5f3a9c21d47e80b6a2c1e903");  // 24 hex digits
    QString messagingAppId = QStringLiteral("wx5d2e8a41c7b09f36");         // 2 letters, 16 hex
    QString messagingAppSecret = QStringLiteral("kx-inspect-messaging-secret");
    QString crashAppId = QStringLiteral("900231457");  // 9 digits
};

// The keys the launch sequence uses.
KXServiceKeys& serviceKeys();

// The user-default keys that replace the defaults at launch (absent or empty: default kept).
inline constexpr const char* kAnalyticsAppKeySetting = "KXAnalyticsAppKey";
inline constexpr const char* kMessagingAppIdSetting = "KXMessagingAppId";
inline constexpr const char* kMessagingAppSecretSetting = "KXMessagingAppSecret";
inline constexpr const char* kCrashAppIdSetting = "KXCrashAppId";
// Reads those keys into serviceKeys(); the launch calls it before the services start.
void loadServiceKeys(const platform::UserDefaults& defaults);
