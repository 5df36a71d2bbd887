#include "core/unread_counts.h"

#include <limits>

#include "platform/user_defaults.h"

namespace kx::app {

qint64 unreadCountValue(const QString& text) {
    // The phone reads the leading digits of the text, as an integer; anything else is 0.
    const QString t = text.trimmed();
    int end = 0;
    if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+'))) ++end;
    while (end < t.size() && t[end].isDigit() && t[end].unicode() < 128) ++end;
    bool ok = false;
    const qint64 value = t.left(end).toLongLong(&ok);
    return ok ? value : 0;
}

QString unreadCountText(const platform::UserDefaults& defaults, const char* key) {
    return defaults.string(QLatin1String(key));
}

QString countBadgeValue(const QString& text) {
    return unreadCountValue(text) != 0 ? text : QString();
}

QString messagesTabMark(const platform::UserDefaults& defaults) {
    qint64 sum = 0;
    for (const char* key : {kAfficheUnreadCountKey, kAlarmUnreadCountKey, kSysMsgUnreadCountKey}) {
        const qint64 v = unreadCountValue(unreadCountText(defaults, key));
        // A count that would overflow the sum is plainly not "none".
        if (v > 0 && sum > std::numeric_limits<qint64>::max() - v) return QLatin1String("");
        sum += v;
    }
    return sum >= 1 ? QString(QLatin1String("")) : QString();
}

}  // namespace kx::app
