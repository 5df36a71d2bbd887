#pragma once
// The app's fixed date formats. Every call makes a new formatter in the locale "zh_CN" and the
// device's time zone; a screen that formats many dates keeps the one it got for the whole loop.
#include <QDateTime>
#include <QString>

#include "platform/date_formatter.h"

namespace kx::app {

class KXDateFormatterManager {
public:
    KXDateFormatterManager() = delete;

    // "yyyy-MM-dd_HH:mm:ss": the time in local recording file names.
    static platform::DateFormatter videoFormatter();
    // "yyyy-MM-dd'T'HH:mm:ss.SSS": dates in web-service replies and the last-fetch marks.
    static platform::DateFormatter standardFormatter();
    // "yyyy-MM-dd'T'HH:mm:ss": dates the task, report and alarm lists send.
    static platform::DateFormatter standardTFormatter();
    // "yyyy-MM-dd": day texts.
    static platform::DateFormatter ymdFormatter();
    // "yyyy-MM-dd HH:mm:ss": device record searches and list display.
    static platform::DateFormatter ymdHmsFormatter();

    // The date as "yyyyMMddHHmmss".
    static QString dateStrFromYmdhms(const QDateTime& date);
    // Seconds as "hh:mm:ss" (hours take more digits from 100 hours on).
    static QString SecondConvertTime(quint32 seconds);
};

}  // namespace kx::app
