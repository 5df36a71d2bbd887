/*
 * Replaces path separators and the caller's extra characters with dashes and drops control
 * characters, so that text can be one part of a file name.
 */
#include "core/file_name_part.h"

namespace kx::app {

QString safeFileNamePart(const QString& text, QStringView alsoReplaced) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || alsoReplaced.contains(c))
            safe += QLatin1Char('-');
        else if (c.category() != QChar::Other_Control)
            safe += c;
    }
    // Tested after the loop, because text made only of control characters ends up empty too.
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = QStringLiteral("camera");
    return safe;
}

}  // namespace kx::app
