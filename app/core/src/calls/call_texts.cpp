/*
 * Turns call failures into a localized text for the user and English words for the log, and makes
 * text from outside fit for a log line.
 */
#include "calls/call_texts.h"

#include "core/app_log.h"
#include "core/localized_strings.h"

namespace kx::app::im {

const CallText& relayRefusal(int code) {
    switch (code) {
        case 437:
            return call_text::relayAddressHeld;
        case 486:
            return call_text::relayQuota;
        // A 401 ends here too: the user reads the general refusal, and only relayRefusalNote names
        // its cause.
        default:
            return call_text::relayRefused;
    }
}

const char* relayRefusalNote(int code) {
    switch (code) {
        case 401:
            return "(a 401 is credentials it does not accept: the chat server's shared secret "
                   "differs from the TURN server's)";
        case 437:
            return "(a 437 is an allocation it still holds for this phone's address and port)";
        case 486:
            return "(a 486 is its quota: it holds as many allocations of this user name as it "
                   "allows)";
        default:
            // Empty rather than null, so it can be streamed or appended unchecked.
            return "";
    }
}

QString loggable(const QString& outside, int max) {
    // Cutting comes first; each replacement is one character for one, so the result stays within
    // the limit.
    QString line = outside.left(max);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

QString userText(const CallText& text) {
    return localizedString(QLatin1String(text.key));
}

ImError callError(ImErrorCode code, const CallText& text) {
    qCInfo(kxAppLog) << "call:" << text.log;
    return ImError{code, userText(text)};
}

}  // namespace kx::app::im
