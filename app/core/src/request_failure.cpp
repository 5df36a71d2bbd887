#include "core/request_failure.h"

#include "platform/http_client.h"

namespace kx::app {

bool isCertificateRefusal(const QString& description) {
    return description == QString::fromUtf8(platform::kCertificateRefusedText);
}

QString failureText(const QString& description, const QString& own) {
    return isCertificateRefusal(description) ? description : own;
}

}  // namespace kx::app
