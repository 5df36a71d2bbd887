#pragma once
// The outside services the app reports to (the social-share kit with the messaging app's link
// kit, the crash reporter) cannot be reached from the desktop: each call is
// written to the log and handed to the installed sink, for tests and the shell to read.
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace platform {

struct ServiceCall {
    QString service;  // "share", "link", "crash"
    QString call;
    QVariantMap arguments;
};

// Where each call goes besides the log: what a test or the shell installs (the testing
// library's `ServiceLog` records them); an empty function: the log only. Safe from any thread.
using ServiceCallSink = std::function<void(const ServiceCall& call)>;
void setServiceCallSink(ServiceCallSink sink);
// Reports one call of an outside service (the share kit's message type, say).
void reportServiceCall(const QString& service, const QString& call,
                       const QVariantMap& arguments = {});

// The social-share kit and the messaging app's link kit. The share sheet answers with a result
// code (200 done, 510 failed); on the desktop it answers at once with the code set by
// `setShareResult`: 510 unless set, since a desktop has no messaging app to share to and nothing
// is shared (tests set 200 to play a phone).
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
int shareResult();
}  // namespace share

namespace crash {
void install(const QString& appId);
}

}  // namespace platform
