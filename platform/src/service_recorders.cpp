/*
 * Records calls to the analytics, share, link and crash services. Each service function packs its
 * arguments into a map and hands it to the one shared ServiceLog, which keeps it in memory and,
 * when a file is set, appends it there as JSON. The share sheet also answers its caller, with a
 * code chosen beforehand through setShareResult. Apart from the log, a shared set of service keys
 * is filled from user defaults.
 */
#include "platform/service_recorders.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>

#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

namespace platform {

ServiceKeys& serviceKeys() {
    static ServiceKeys keys;
    return keys;
}

void loadServiceKeys(const UserDefaults& defaults) {
    const auto load = [&](const char* key, QString& into) {
        const QString value = defaults.string(QLatin1String(key));
        // An empty setting leaves the key's earlier value in place, so loading can replace a key
        // but not clear it.
        if (!value.isEmpty()) into = value;
    };
    ServiceKeys& keys = serviceKeys();
    load(kAnalyticsAppKeySetting, keys.analyticsAppKey);
    load(kMessagingAppIdSetting, keys.messagingAppId);
    load(kMessagingAppSecretSetting, keys.messagingAppSecret);
    load(kCrashAppIdSetting, keys.crashAppId);
}

ServiceLog& ServiceLog::shared() {
    static ServiceLog log;
    return log;
}

void ServiceLog::record(const QString& service, const QString& call, const QVariantMap& arguments) {
    // Held until the file is written too, so that lines from several threads stay whole and in the
    // order of calls_.
    std::lock_guard lock(mutex_);
    // Kept in memory first: a file that cannot be opened loses the line, not the call.
    calls_.append({service, call, arguments});
    if (file_.isEmpty()) return;
    QFile file(file_);
    if (!file.open(QIODevice::Append)) {
        qCWarning(kxPlatformLog) << "service log" << file_ << "cannot be written";
        return;
    }
    QJsonObject line{{"service", service},
                     {"call", call},
                     {"arguments", QJsonObject::fromVariantMap(arguments)}};
    // Compact JSON holds no line breaks, so one call is one line, such as
    // {"arguments":{"title":"Home"},"call":"beginPage","service":"analytics"}.
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QList<ServiceCall> ServiceLog::calls(const QString& service) const {
    std::lock_guard lock(mutex_);
    // An empty name asks for the calls of all services. Either way the caller gets its own list,
    // which later records do not change.
    if (service.isEmpty()) return calls_;
    QList<ServiceCall> some;
    for (const auto& c : calls_)
        if (c.service == service) some.append(c);
    return some;
}

void ServiceLog::clear() {
    std::lock_guard lock(mutex_);
    // Only the memory is emptied; lines already in the file stay, and recording to it goes on.
    calls_.clear();
}

void ServiceLog::setFile(const QString& path) {
    std::lock_guard lock(mutex_);
    file_ = path;
}

namespace analytics {
void setLogEnabled(bool enabled) {
    ServiceLog::shared().record("analytics", "setLogEnabled", {{"enabled", enabled}});
}
void setAppVersion(const QString& version) {
    ServiceLog::shared().record("analytics", "setAppVersion", {{"version", version}});
}
void start(const QString& appKey, int reportPolicy, const QString& channelId) {
    ServiceLog::shared().record(
        "analytics", "start",
        {{"appKey", appKey}, {"reportPolicy", reportPolicy}, {"channelId", channelId}});
}
void beginPage(const QString& title) {
    ServiceLog::shared().record("analytics", "beginPage", {{"title", title}});
}
void endPage(const QString& title) {
    ServiceLog::shared().record("analytics", "endPage", {{"title", title}});
}
}  // namespace analytics

namespace share {
namespace {
// Stays in force for later share sheets until set again. Atomic, so it can be set on one thread
// while another presents a sheet.
std::atomic<int> nextResult{kShareSucceeded};
}
void setAppKey(const QString& appKey) {
    ServiceLog::shared().record("share", "setAppKey", {{"appKey", appKey}});
}
void setLogEnabled(bool enabled) {
    ServiceLog::shared().record("share", "setLogEnabled", {{"enabled", enabled}});
}
void registerLinkKit(const QString& messagingAppId) {
    // Recorded under "link", so calls("share") does not return it.
    ServiceLog::shared().record("link", "registerApp", {{"appId", messagingAppId}});
}
void setMessagingHandler(const QString& appId, const QString& appSecret, const QString& url) {
    // The secret is a credential: only whether one was given is recorded.
    ServiceLog::shared().record(
        "share", "setMessagingHandler",
        {{"appId", appId}, {"hasSecret", !appSecret.isEmpty()}, {"url", url}});
}
void presentShareSheet(const QString& appKey, const QString& text, const QImage& image,
                       const QStringList& targets, std::function<void(int)> result) {
    // Read once, so the code in the log and the one given to the callback agree even if
    // setShareResult runs in between.
    const int code = nextResult.load();
    ServiceLog::shared().record("share", "presentShareSheet",
                                {{"appKey", appKey},
                                 {"text", text},
                                 {"imageSize", image.size()},
                                 {"targets", targets},
                                 {"result", code}});
    // The callback and the code move into the task, which may run after this function has
    // returned. An empty callback is skipped, since calling one would throw.
    if (result) dispatchToMain([result = std::move(result), code] { result(code); });
}
void setShareResult(int code) {
    nextResult = code;
}
}  // namespace share

namespace crash {
void install(const QString& appId) {
    ServiceLog::shared().record("crash", "install", {{"appId", appId}});
}
}  // namespace crash

}  // namespace platform
