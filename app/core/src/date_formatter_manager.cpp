/*
 * Builds date formatters from fixed patterns and turns dates and durations into text. The
 * formatters come from one helper that gives them the same locale, and a new one is made at each
 * call, so no state is shared.
 */
#include "core/date_formatter_manager.h"

namespace kx::app {

namespace {
platform::DateFormatter formatter(const char* pattern) {
    return platform::DateFormatter(QString::fromLatin1(pattern), "zh_CN");
}

QString twoDigits(quint32 value) {
    return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}
}  // namespace

platform::DateFormatter KXDateFormatterManager::videoFormatter() {
    return formatter("yyyy-MM-dd_HH:mm:ss");
}
platform::DateFormatter KXDateFormatterManager::standardFormatter() {
    return formatter("yyyy-MM-dd'T'HH:mm:ss.SSS");
}
platform::DateFormatter KXDateFormatterManager::standardTFormatter() {
    return formatter("yyyy-MM-dd'T'HH:mm:ss");
}
platform::DateFormatter KXDateFormatterManager::ymdFormatter() {
    return formatter("yyyy-MM-dd");
}
platform::DateFormatter KXDateFormatterManager::ymdHmsFormatter() {
    return formatter("yyyy-MM-dd HH:mm:ss");
}

QString KXDateFormatterManager::dateStrFromYmdhms(const QDateTime& date) {
    return formatter("yyyyMMddHHmmss").string(date);
}

// Hours do not wrap at 24, and below ten (36000 seconds) they get a leading zero: 3725 gives
// 01:02:05, 360000 gives 100:00:00.
QString KXDateFormatterManager::SecondConvertTime(quint32 seconds) {
    const quint32 hours = seconds / 3600;
    const QString hoursText =
        seconds < 36000 ? QStringLiteral("0%1").arg(hours) : QString::number(hours);
    return QStringLiteral("%1:%2:%3")
        .arg(hoursText, twoDigits(seconds % 3600 / 60), twoDigits(seconds % 60));
}

}  // namespace kx::app
