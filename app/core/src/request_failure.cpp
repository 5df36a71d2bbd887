#include "core/request_failure.h"

#include "platform/http_client.h"

namespace kx::app {

bool isCertificateRefusal(const QString& description) {
    return description == QString::fromUtf8(platform::kCertificateRefusedText);
}

QString unreadableReplyText() {
    return QString::fromUtf8(platform::kUnacceptableReplyText);
}

bool isUnreadableReply(const QString& description) {
    return description == unreadableReplyText();
}

bool isSaidWhereverMet(const QString& description) {
    return isCertificateRefusal(description) || isUnreadableReply(description);
}

QString failureText(const QString& description, const QString& own) {
    return isCertificateRefusal(description) ? description : own;
}

QString certificateRefusalOf(const QList<KXUploadResult>& results) {
    for (const KXUploadResult& result : results)
        if (isCertificateRefusal(result.error)) return result.error;
    return {};
}

}  // namespace kx::app
