#pragma once
// The texts of a chat's time rows and other chat time texts. Dates are formatted with ICU
// patterns in the process's time zone (platform::setDefaultTimeZone) and a locale; "now" is
// platform::now(). Every call makes its formatters anew.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "platform/date_formatter.h"

namespace kx::app {

// Formatter shortcuts: a new formatter each call (nothing is cached), in the given locale.
struct VeskDateFormatters {
    // No pattern: it formats nothing until one is given.
    static platform::DateFormatter dateFormatter(const QByteArray& locale);
    static platform::DateFormatter dateFormatterWithFormat(const QString& format,
                                                           const QByteArray& locale);
    // "yyyy-MM-dd HH:mm:ss".
    static platform::DateFormatter defaultDateFormatter(const QByteArray& locale);
};

class VeskDateTexts {
public:
    // The locale whose clock (12 or 24 hours) and day names are used; the system's unless given.
    explicit VeskDateTexts(QByteArray locale = systemLocale());
    static QByteArray systemLocale();

    // A time stamp above 1.4e11 is milliseconds since 1970, anything else seconds.
    static QDateTime dateWithTimeIntervalInMilliSecondSince1970(double t);
    static double timeIntervalSince1970InMilliSecond(const QDateTime& date);

    // The time row's text: by the whole hours h from the start of today (rounded down), today's
    // time (0 <= h <= 24), yesterday's (-24 <= h <= -1), or the full date and time.
    QString formattedTime(const QDateTime& date) const;
    QString formattedTimeFromTimeInterval(qint64 milliseconds) const;

    QString timeIntervalDescription(const QDateTime& date) const;
    QString minuteDescription(const QDateTime& date) const;
    QString formattedDateDescription(const QDateTime& date) const;

    // Whether the locale's preferred hour format (ICU's pattern for the skeleton "j") shows a
    // day period, i.e. a 12-hour clock.
    bool uses12HourClock() const;
    // The start (00:00) of the day that holds `date`, in the process's time zone.
    static QDateTime startOfDay(const QDateTime& date);

private:
    QString format(const QDateTime& date, const QString& pattern) const;

    QByteArray locale_;
};

}  // namespace kx::app
