#include "core/usage_analytics.h"

#include "platform/log.h"

namespace kx::app {

KXUsageAnalytics& KXUsageAnalytics::sharedInstance() {
    static KXUsageAnalytics analytics;
    return analytics;
}

void KXUsageAnalytics::setLogEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    logEnabled_ = enabled;
}

void KXUsageAnalytics::setAppVersion(const QString& version) {
    std::lock_guard guard(lock_);
    version_ = version;
}

void KXUsageAnalytics::start(const QString& appKey, int reportPolicy, const QString& channelId) {
    std::lock_guard guard(lock_);
    appKey_ = appKey;
    started_ = true;
    if (logEnabled_)
        qCInfo(kxPlatformLog) << "analytics started, version" << version_ << "policy"
                              << reportPolicy << "channel" << channelId;
}

bool KXUsageAnalytics::isStarted() const {
    std::lock_guard guard(lock_);
    return started_;
}

void KXUsageAnalytics::beginLogPageView(const QString& page) {
    report(PageEvent::begin, page);
}
void KXUsageAnalytics::endLogPageView(const QString& page) {
    report(PageEvent::end, page);
}

void KXUsageAnalytics::setSink(Sink sink) {
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
}

void KXUsageAnalytics::report(PageEvent event, const QString& page) {
    Sink sink;
    {
        std::lock_guard guard(lock_);
        if (logEnabled_)
            qCInfo(kxPlatformLog) << (event == PageEvent::begin ? "page begin" : "page end")
                                  << page;
        sink = sink_;
    }
    if (sink) sink(event, page);
}

}  // namespace kx::app
