#pragma once
// The app's chat service against a chat server a benchmark started on loopback: the app's key,
// the server's domain, and the service's options for the server (its port, its throw-away
// certificate trusted) with the data folder it keeps its store in.
#include <QSslCertificate>
#include <QString>
#include <memory>

#include "core/im_service.h"
#include "sim/prosody_server.h"

namespace kx::bench {

inline constexpr const char* kChatAppKey = "kxinspect#store";
inline constexpr const char* kChatDomain = "store.kxinspect";

// An account's address on the server.
inline QString chatJid(const QString& user) {
    return user + QLatin1Char('@') + QLatin1String(kChatDomain);
}

inline app::ImServiceOptions loopbackServiceOptions(const sim::prosody_server_t& server,
                                                    const QString& dataFolder) {
    app::ImServiceOptions o;
    o.port = server.port();
    o.trustedCertificates = QSslCertificate::fromPath(QString::fromStdString(server.ca_file()));
    o.dataFolder = dataFolder;
    return o;
}

// The service of the options, registered with the app's key (not signed in).
inline std::unique_ptr<app::ImService> loopbackService(const app::ImServiceOptions& options) {
    auto service = std::make_unique<app::ImService>(options);
    service->registerSDK(QLatin1String(kChatAppKey), QString());
    return service;
}

}  // namespace kx::bench
