#pragma once
// The usage-analytics client: started at launch with the app's key and version; screens with a
// title report a page begin when shown and a page end when hidden. The outside analytics service
// is not reached from here: events go to the log, and to a sink a test or a real client sets.
#include <QString>
#include <functional>
#include <mutex>

namespace kx::app {

class KXUsageAnalytics {
public:
    enum class PageEvent { begin, end };
    using Sink = std::function<void(PageEvent event, const QString& page)>;

    static KXUsageAnalytics& sharedInstance();

    // The launch set-up: logging on or off, the app's version, then the start with the key
    // (24 hexadecimal digits), the report policy and the channel id (may be empty).
    void setLogEnabled(bool enabled);
    void setAppVersion(const QString& version);
    void start(const QString& appKey, int reportPolicy, const QString& channelId);
    bool isStarted() const;

    void beginLogPageView(const QString& page);
    void endLogPageView(const QString& page);

    // Replaces where page events go besides the log (an empty function: nowhere).
    void setSink(Sink sink);

private:
    void report(PageEvent event, const QString& page);

    mutable std::mutex lock_;
    Sink sink_;
    QString appKey_;
    QString version_;
    bool logEnabled_ = false;
    bool started_ = false;
};

}  // namespace kx::app
