/*
 * Turns dates into display texts that depend on their distance from now, with finer wording for
 * recent dates and a full date for distant ones. Each description method picks an entry of the
 * string table or a fixed pattern. Some entries are date patterns that go through format() and
 * locale_, others are sentences with a place for a number or a time. Calendar days are compared by
 * their formatted day texts, not by elapsed hours.
 */
#include "chatkit/vesk_date_texts.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QLocale>
#include <cmath>
#include <memory>

#include "chatkit/vesk_strings.h"
#include "platform/date_formatter.h"

namespace kx::app {

namespace {

QString dateText(const char* key) {
    return veskLocalizedString(QString::fromLatin1(key));
}

// A number in a text format of the string table ("%1分钟前"), without fraction digits.
QString dateTextWithNumber(const char* key, double value) {
    // Zero decimals means rounding, not cutting: 100 seconds are 1.67 minutes and show as 2.
    return dateText(key).arg(value, 0, 'f', 0);
}

}  // namespace

platform::DateFormatter VeskDateFormatters::dateFormatter(const QByteArray& locale) {
    return platform::DateFormatter(QString(), locale);
}

platform::DateFormatter VeskDateFormatters::dateFormatterWithFormat(const QString& format,
                                                                    const QByteArray& locale) {
    return platform::DateFormatter(format, locale);
}

platform::DateFormatter VeskDateFormatters::defaultDateFormatter(const QByteArray& locale) {
    return platform::DateFormatter(QStringLiteral("yyyy-MM-dd HH:mm:ss"), locale);
}

VeskDateTexts::VeskDateTexts(QByteArray locale) : locale_(std::move(locale)) {}

QByteArray VeskDateTexts::systemLocale() {
    return QLocale::system().name().toLatin1();
}

QDateTime VeskDateTexts::dateWithTimeIntervalInMilliSecondSince1970(double t) {
    // Large values are taken as milliseconds: 1700000000000 becomes 1700000000 seconds. Fractions
    // survive, as the result is rounded to whole milliseconds below.
    const double seconds = t > 140000000000.0 ? t / 1000.0 : t;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)),
                                          Qt::UTC);
}

double VeskDateTexts::timeIntervalSince1970InMilliSecond(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch());
}

QString VeskDateTexts::format(const QDateTime& date, const QString& pattern) const {
    return VeskDateFormatters::dateFormatterWithFormat(pattern, locale_).string(date);
}

QDateTime VeskDateTexts::startOfDay(const QDateTime& date) {
    // The day text has no time of day, so parsing it back drops the time. The fixed locale keeps
    // the text independent of locale_. If parsing fails, the date is returned unchanged.
    const platform::DateFormatter day(QStringLiteral("yyyy-MM-dd"), "en_US_POSIX");
    const auto start = day.date(day.string(date));
    return start ? *start : date;
}

bool VeskDateTexts::uses12HourClock() const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(locale_.constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // When ICU cannot supply a pattern, the 24-hour clock is assumed.
    if (U_FAILURE(status) || !generator) return false;
    // The skeleton "j" asks ICU for the hour style the locale prefers; an "a" (the day period) in
    // the answer marks a 12-hour clock.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"j"), status);
    if (U_FAILURE(status)) return false;
    return pattern.indexOf(u'a') >= 0;
}

QString VeskDateTexts::formattedTime(const QDateTime& date) const {
    // Hours are counted from the start of today, not from now, so for a date of today h is its
    // hour on the clock.
    const QDateTime start = startOfDay(platform::now());
    // Whole hours rounded down: half an hour before today's start is hour -1 (yesterday).
    const double seconds = static_cast<double>(start.msecsTo(date)) / 1000.0;
    const auto h = static_cast<qint64>(std::floor(seconds / 3600.0));
    const bool twelve = uses12HourClock();
    QString pattern;
    if (h >= 0 && h <= 24) {
        // Only the 12-hour clock has a pattern for each part of the day: 15:20 gives h = 15, which
        // passes 6 and 11 and takes text11.
        if (!twelve)
            pattern = QStringLiteral("HH:mm");
        else if (h <= 6)
            pattern = dateText("NSDateCategory.text9");
        else if (h <= 11)
            pattern = dateText("NSDateCategory.text10");
        else if (h <= 17)
            pattern = dateText("NSDateCategory.text11");
        else
            pattern = dateText("NSDateCategory.text12");
    } else if (h >= -24 && h <= -1) {
        pattern = twelve ? dateText("NSDateCategory.text13") : dateText("NSDateCategory.text8");
    } else {
        pattern = QStringLiteral("yyyy-MM-dd HH:mm");
    }
    return format(date, pattern);
}

// Accepts seconds too, since the conversion tells the units apart by size.
QString VeskDateTexts::formattedTimeFromTimeInterval(qint64 milliseconds) const {
    return formattedTime(
        dateWithTimeIntervalInMilliSecondSince1970(static_cast<double>(milliseconds)));
}

QString VeskDateTexts::timeIntervalDescription(const QDateTime& date) const {
    // Negative for past dates, so the limits below are negative too and their order matters. Two
    // hours ago is -7200: it fails -60 and -3600, passes -86400 and shows 2. Future dates pass the
    // first test.
    const double a = static_cast<double>(platform::now().msecsTo(date)) / 1000.0;
    if (a > -60) return dateText("NSDateCategory.text1");
    if (a > -3600) return dateTextWithNumber("NSDateCategory.text2", -a / 60);
    if (a > -86400) return dateTextWithNumber("NSDateCategory.text3", -a / 3600);
    if (a > -2592000) return dateTextWithNumber("NSDateCategory.text4", -a / 86400);
    // From 30 days up to 365 days the date itself is shown instead of a count.
    if (a > -31536000) return format(date, dateText("NSDateCategory.text5"));
    return dateTextWithNumber("NSDateCategory.text6", -a / 31536000);
}

namespace {

// Seconds from the day of `date` to the day of now, by their "yyyy-MM-dd" texts parsed back.
struct DayGap {
    bool sameDay;
    qint64 seconds;
};

DayGap dayGap(const QDateTime& date) {
    const platform::DateFormatter day(QStringLiteral("yyyy-MM-dd"), "en_US_POSIX");
    const QString d1 = day.string(date);
    const QString d2 = day.string(platform::now());
    // Equal day texts settle the common case without parsing.
    if (d1 == d2) return {true, 0};
    const auto p1 = day.date(d1);
    const auto p2 = day.date(d2);
    if (!p1 || !p2) return {false, 0};
    // Positive when the date lies before today; 86400 is one day back.
    return {false, p1->secsTo(*p2)};
}

}  // namespace

QString VeskDateTexts::minuteDescription(const QDateTime& date) const {
    const DayGap gap = dayGap(date);
    if (gap.sameDay) return format(date, QStringLiteral("ah:mm"));
    if (gap.seconds == 86400)
        return dateText("NSDateCategory.text7").arg(format(date, QStringLiteral("ah:mm")));
    // 604800 seconds are seven days, so a day two to six days back is named by its weekday.
    if (gap.seconds < 604800) return format(date, QStringLiteral("EEEE ah:mm"));
    return format(date, QStringLiteral("yyyy-MM-dd ah:mm"));
}

QString VeskDateTexts::formattedDateDescription(const QDateTime& date) const {
    // Whole seconds, positive for past dates. The divisions below cut instead of rounding: 100
    // seconds show as 1 minute here but as 2 in timeIntervalDescription().
    const qint64 k = date.msecsTo(platform::now()) / 1000;
    if (k <= 59) return dateText("NSDateCategory.text1");
    if (k <= 3599) return dateText("NSDateCategory.text2").arg(k / 60);
    // Under six hours the count of hours wins over the calendar day: 23:00 seen at 01:00 reads as
    // 2 hours, not as yesterday.
    if (k <= 21599) return dateText("NSDateCategory.text3").arg(k / 3600);
    const DayGap gap = dayGap(date);
    if (gap.sameDay)
        return dateText("NSDateCategory.text14").arg(format(date, QStringLiteral("HH:mm")));
    if (gap.seconds == 86400)
        return dateText("NSDateCategory.text7").arg(format(date, QStringLiteral("HH:mm")));
    return format(date, QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace kx::app
