#pragma once
// The feedback the signed-in user sends to the web service ("UpFeedback"): the length the text
// must have and the request.
#include <QString>

#include "core/reply_document.h"
#include "core/web_service_client.h"

namespace kx::app {

// Counted in UTF-16 code units (a character outside the basic plane counts two).
inline constexpr int kFeedbackMinLength = 2;
inline constexpr int kFeedbackMaxLength = 200;
bool feedbackLengthAccepted(const QString& text);

// Sent under the pinned certificates with the host name checked.
KXWebOperation upFeedbackOperation(const KXSoapCredentials& credentials, const QString& text);
// True when the reply's "UpFeedbackResult" carries the Code 1.
bool feedbackAccepted(const KXReplyDocument& reply);

}  // namespace kx::app
