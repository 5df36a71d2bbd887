// The keys the app gives the outside services.
#include "core/service_keys.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/user_defaults.h"

// At launch the keys come from the user defaults; absent or empty ones keep the app's values.
TEST(ServiceKeys, AreReadFromTheSettingsAtLaunch) {
    // The keys are the process's: the later tests find the app's own again.
    struct keys_scope {
        KXServiceKeys saved = serviceKeys();
        ~keys_scope() { serviceKeys() = saved; }
    } restore;
    QTemporaryDir dir;
    const KXServiceKeys defaults;
    {
        platform::UserDefaults settings(dir.filePath("app.plist"));
        settings.setString(kAnalyticsAppKeySetting, "0123456789abcdef01234567");
        settings.setString(kCrashAppIdSetting, "123456789");
        settings.setString(kMessagingAppIdSetting, "");
        ASSERT_TRUE(settings.synchronize());
    }
    // Read back from the file, as at the next launch.
    platform::UserDefaults settings(dir.filePath("app.plist"));
    loadServiceKeys(settings);
    EXPECT_EQ(serviceKeys().analyticsAppKey, "0123456789abcdef01234567");
    EXPECT_EQ(serviceKeys().crashAppId, "123456789");
    EXPECT_EQ(serviceKeys().messagingAppId, defaults.messagingAppId);
    EXPECT_EQ(serviceKeys().messagingAppSecret, defaults.messagingAppSecret);
}

// The app's own values have the forms the services give out.
TEST(ServiceKeys, TheAppsOwnHaveTheServicesForms) {
    const KXServiceKeys keys;
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{24}$").match(keys.analyticsAppKey).hasMatch());
    EXPECT_TRUE(QRegularExpression("^wx[0-9a-f]{16}$").match(keys.messagingAppId).hasMatch());
    EXPECT_TRUE(QRegularExpression("^[0-9]{9}$").match(keys.crashAppId).hasMatch());
}
