/*
 * Turns calls meant for outside sharing and crash services into records of service, call name and
 * arguments. reportServiceCall() logs the two names and gives the whole record to the sink, if one
 * is set. presentShareSheet() also answers its caller, with the code last given to
 * setShareResult() or kShareFailed before that.
 */
#include "platform/outside_services.h"

#include <QCoreApplication>
#include <atomic>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/log.h"

namespace platform {

namespace {
// Guards sink, since a std::function must not be copied in one thread while another assigns it.
std::mutex sinkMutex;
ServiceCallSink sink;
}  // namespace

void setServiceCallSink(ServiceCallSink newSink) {
    std::lock_guard lock(sinkMutex);
    sink = std::move(newSink);
}

void reportServiceCall(const QString& service, const QString& call, const QVariantMap& arguments) {
    qCDebug(kxPlatformLog) << "outside service" << service << call;
    // Copied under the lock and called outside it, so a sink may replace itself or report again
    // without deadlock. A sink just replaced may still get a call already under way.
    ServiceCallSink current;
    {
        std::lock_guard lock(sinkMutex);
        current = sink;
    }
    if (current) current({service, call, arguments});
}

namespace share {
namespace {
std::atomic<int> nextResult{kShareFailed};
}
void setAppKey(const QString& appKey) {
    reportServiceCall("share", "setAppKey", {{"appKey", appKey}});
}
void setLogEnabled(bool enabled) {
    reportServiceCall("share", "setLogEnabled", {{"enabled", enabled}});
}
void registerLinkKit(const QString& messagingAppId) {
    reportServiceCall("link", "registerApp", {{"appId", messagingAppId}});
}
void setMessagingHandler(const QString& appId, const QString& appSecret, const QString& url) {
    // The secret is a credential: only whether one was given is recorded.
    reportServiceCall("share", "setMessagingHandler",
                      {{"appId", appId}, {"hasSecret", !appSecret.isEmpty()}, {"url", url}});
}
void presentShareSheet(const QString& appKey, const QString& text, const QImage& image,
                       const QStringList& targets, std::function<void(int)> result) {
    // Read once, so that the reported result and the one the callback gets agree even if
    // setShareResult() runs in between.
    const int code = nextResult.load();
    reportServiceCall("share", "presentShareSheet",
                      {{"appKey", appKey},
                       {"text", text},
                       {"imageSize", image.size()},
                       {"targets", targets},
                       {"result", code}});
    if (result)
        dispatchToMain(QCoreApplication::instance(),
                       [result = std::move(result), code] { result(code); });
}
void setShareResult(int code) {
    nextResult = code;
}
int shareResult() {
    return nextResult.load();
}
}  // namespace share

namespace crash {
void install(const QString& appId) {
    reportServiceCall("crash", "install", {{"appId", appId}});
}
}  // namespace crash

}  // namespace platform
