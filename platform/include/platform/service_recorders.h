#pragma once
// The outside services the app reports to (usage analytics, the social-share kit with the
// messaging app's link kit, the crash reporter) cannot be reached from the desktop: each call is
// recorded in one service log that tests and the shell read (and, when a file is set, appended
// to it as a line of JSON). Their keys and ids are settings with the app's values as defaults.
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <mutex>

namespace platform {

// The keys and ids the app gives these services; the shell may load others from its settings.
struct ServiceKeys {
    QString analyticsAppKey = QStringLiteral("5f3a9c21d47e80b6a2c1e903");  // 24 hex digits
    QString messagingAppId = QStringLiteral("wx5d2e8a41c7b09f36");         // 2 letters, 16 hex
    QString messagingAppSecret = QStringLiteral("kx-inspect-messaging-secret");
    QString crashAppId = QStringLiteral("900231457");  // 9 digits
};
ServiceKeys& serviceKeys();

class UserDefaults;
// The user-default keys that replace the defaults at launch (absent or empty: default kept).
inline constexpr const char* kAnalyticsAppKeySetting = "KXAnalyticsAppKey";
inline constexpr const char* kMessagingAppIdSetting = "KXMessagingAppId";
inline constexpr const char* kMessagingAppSecretSetting = "KXMessagingAppSecret";
inline constexpr const char* kCrashAppIdSetting = "KXCrashAppId";
// Reads those keys into serviceKeys(); the shell calls it at launch, before the services start.
void loadServiceKeys(const UserDefaults& defaults);

struct ServiceCall {
    QString service;  // "analytics", "share", "link", "crash"
    QString call;
    QVariantMap arguments;
};

class ServiceLog {
public:
    static ServiceLog& shared();

    void record(const QString& service, const QString& call, const QVariantMap& arguments = {});
    QList<ServiceCall> calls(const QString& service = {}) const;
    void clear();
    // Also append each call to `path` as one JSON line (empty: memory only).
    void setFile(const QString& path);

private:
    mutable std::mutex mutex_;
    QList<ServiceCall> calls_;
    QString file_;
};

// Usage analytics: started once at launch; titled screens report page begin and end.
namespace analytics {
void setLogEnabled(bool enabled);
void setAppVersion(const QString& version);
void start(const QString& appKey, int reportPolicy, const QString& channelId = {});
void beginPage(const QString& title);
void endPage(const QString& title);
}  // namespace analytics

// The social-share kit and the messaging app's link kit. The share sheet answers with a result
// code (200 done, 510 failed); on the desktop it answers at once with the code set by
// `setShareResult` (200 unless set).
namespace share {
inline constexpr int kShareSucceeded = 200;
inline constexpr int kShareFailed = 510;
void setAppKey(const QString& appKey);
void setLogEnabled(bool enabled);
void registerLinkKit(const QString& messagingAppId);
void setMessagingHandler(const QString& appId, const QString& appSecret, const QString& url);
void presentShareSheet(const QString& appKey, const QString& text, const QImage& image,
                       const QStringList& targets, std::function<void(int resultCode)> result);
void setShareResult(int code);
}  // namespace share

namespace crash {
void install(const QString& appId);
}

}  // namespace platform
