/*
 * Checks the length of a feedback text, builds the request that submits it under the user's
 * credentials, and decides from the reply whether it was accepted.
 */
#include "messages/feedback.h"

#include "messages/account_operations.h"

namespace kx::app {

bool feedbackLengthAccepted(const QString& text) {
    return text.size() >= kFeedbackMinLength && text.size() <= kFeedbackMaxLength;
}

KXWebOperation upFeedbackOperation(const KXSoapCredentials& credentials, const QString& text) {
    KXWebOperation op;
    op.name = QStringLiteral("UpFeedback");
    op.parameters = {{QStringLiteral("comment"), text.isNull() ? QStringLiteral("") : text}};
    op.credentials = credentials;
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

bool feedbackAccepted(const KXReplyDocument& reply) {
    bool ok = false;
    const int code = replyCode(reply, QStringLiteral("UpFeedback")).trimmed().toInt(&ok);
    // The ok flag keeps a missing or non-numeric code from counting as a number; any code but 1 is
    // a refusal.
    return ok && code == 1;
}

}  // namespace kx::app
