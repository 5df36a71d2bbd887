/*
 * Looks up a call text's localized wording for the user; errors also log its separate log wording.
 */
#include "im/call_texts.h"

#include "core/app_log.h"
#include "core/localized_strings.h"

namespace kx::app::im {

QString userText(const CallText& text) {
    return localizedString(QLatin1String(text.key));
}

// Each call writes a log line, so build the error once per failure.
ImError callError(ImErrorCode code, const CallText& text) {
    qCInfo(kxAppLog) << "call:" << text.log;
    return ImError{code, userText(text)};
}

}  // namespace kx::app::im
