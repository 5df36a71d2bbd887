// Chat time texts around midnight, yesterday and the turn of the year, on 24- and 12-hour
// locales, in a fixed zone and at a fixed "now".
#include <gtest/gtest.h>

#include <QDateTime>

#include "chatkit/vesk_date_texts.h"
#include "platform/date_formatter.h"

namespace kx::app {
namespace {

// Local time in Shanghai (UTC+8, no daylight saving) as an instant.
QDateTime at(int y, int mo, int d, int h, int mi) {
    // The wall time is read at +8 hours and handed on in UTC, so 10:00 on 15 March becomes 02:00
    // UTC. A formatter that ignored the default time zone would therefore print hours that are
    // eight too early.
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::OffsetFromUTC, 8 * 3600).toUTC();
}

// The clock and the zone are set in the platform layer, not in the objects under test, so the
// fixture sets both before a test and hands back empty values afterwards. The two members differ
// only in locale, which lets one instant be checked on both clocks.
class DateTexts : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp makes gtest skip the test body, so no text is compared in the
        // wrong zone.
        ASSERT_TRUE(platform::setDefaultTimeZone("Asia/Shanghai"));
        setNow(at(2024, 3, 15, 10, 0));
    }
    void TearDown() override {
        // These settings outlive the fixture object. Left in place, the fixed time would carry
        // over to tests that run later in the same process.
        platform::setClock({});
        platform::setDefaultTimeZone({});
    }
    static void setNow(const QDateTime& now) {
        // The instant is captured by value because callers pass temporaries such as at(...); a
        // captured reference would dangle once setNow returns.
        platform::setClock([now] { return now; });
    }
    // Members are built before SetUp runs, and some tests move "now" halfway, so the clock has to
    // be read at each call rather than kept from construction.
    VeskDateTexts h24{"en_GB"};
    VeskDateTexts h12{"en_US"};
};

TEST_F(DateTexts, TheLocalesClock) {
    EXPECT_FALSE(h24.uses12HourClock());
    EXPECT_TRUE(h12.uses12HourClock());
}

TEST_F(DateTexts, TimeRowsOnATwentyFourHourClock) {
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 15, 9, 5)), QStringLiteral("09:05"));
    // This instant is 24 hours and 55 minutes before "now" and still reads as yesterday: the
    // calendar day decides, not the time elapsed.
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 14, 9, 5)), QStringLiteral("昨天 09:05"));
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 13, 9, 5)), QStringLiteral("2024-03-13 09:05"));
}

// The expected texts fit whole hours counted from today's start and rounded down: 0 to 24 is
// today, -24 to -1 is yesterday. 23:30 on the 14th is -0.5, which becomes -1; cutting towards zero
// would give 0 and lose the 昨天.
TEST_F(DateTexts, AroundMidnightHoursAreRoundedDown) {
    // Half an hour before today's start is yesterday, not hour 0 of today.
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 14, 23, 30)), QStringLiteral("昨天 23:30"));
    // A day and half an hour before it is the day before yesterday.
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 13, 23, 30)), QStringLiteral("2024-03-13 23:30"));
    // Today's start itself, and yesterday's start.
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 15, 0, 0)), QStringLiteral("00:00"));
    // Exactly -24 hours is the lowest value that still counts as yesterday.
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 14, 0, 0)), QStringLiteral("昨天 00:00"));
    // Clock skew: half an hour into tomorrow still counts as today (hour 24), an hour more not.
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 16, 0, 30)), QStringLiteral("00:30"));
    // 25 hours after today's start is past the tolerated hour 24, so the full date appears.
    EXPECT_EQ(h24.formattedTime(at(2024, 3, 16, 1, 0)), QStringLiteral("2024-03-16 01:00"));
}

TEST_F(DateTexts, TheTurnOfTheYear) {
    // This replaces the clock from SetUp, and h24 has to follow it without being rebuilt.
    setNow(at(2024, 1, 1, 10, 0));
    // Day, month and year all differ from "now" here, so a comparison of day numbers within one
    // month or year would miss that this is yesterday.
    EXPECT_EQ(h24.formattedTime(at(2023, 12, 31, 23, 30)), QStringLiteral("昨天 23:30"));
    EXPECT_EQ(h24.formattedTime(at(2023, 12, 30, 8, 0)), QStringLiteral("2023-12-30 08:00"));
    EXPECT_EQ(h24.formattedTime(at(2023, 3, 15, 9, 5)), QStringLiteral("2023-03-15 09:05"));
}

TEST_F(DateTexts, TimeRowsOnATwelveHourClockByPartOfTheDay) {
    EXPECT_EQ(h12.formattedTime(at(2024, 3, 15, 5, 0)), QStringLiteral("凌晨 5:00"));
    EXPECT_EQ(h12.formattedTime(at(2024, 3, 15, 9, 5)), QStringLiteral("上午 9:05"));
    EXPECT_EQ(h12.formattedTime(at(2024, 3, 15, 13, 20)), QStringLiteral("下午 1:20"));
    EXPECT_EQ(h12.formattedTime(at(2024, 3, 15, 20, 0)), QStringLiteral("晚上 8:00"));
    // Yesterday's text carries the PM marker, whereas today's texts above name the part of the day
    // (晚上 for 20:00).
    EXPECT_EQ(h12.formattedTime(at(2024, 3, 14, 23, 30)), QStringLiteral("昨天 PM 11:30"));
}

// The size of the number decides its unit: 1.4e12 is taken as milliseconds, while 1.4e9 and even
// 1.4e11 are taken as seconds. The first two therefore name the same instant.
TEST_F(DateTexts, MillisecondsOrSeconds) {
    const QDateTime a = VeskDateTexts::dateWithTimeIntervalInMilliSecondSince1970(1400000000000.0);
    const QDateTime b = VeskDateTexts::dateWithTimeIntervalInMilliSecondSince1970(1400000000.0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(VeskDateTexts::dateWithTimeIntervalInMilliSecondSince1970(140000000000.0)
                  .toSecsSinceEpoch(),
              140000000000LL);
    // Exact comparison of doubles works here because whole numbers of this size are represented
    // without rounding.
    EXPECT_EQ(VeskDateTexts::timeIntervalSince1970InMilliSecond(a), 1400000000000.0);
    const qint64 ms = at(2024, 3, 15, 9, 5).toMSecsSinceEpoch();
    EXPECT_EQ(h24.formattedTimeFromTimeInterval(ms), QStringLiteral("09:05"));
}

TEST_F(DateTexts, HowLongAgo) {
    const QDateTime now = at(2024, 3, 15, 10, 0);
    EXPECT_EQ(h24.timeIntervalDescription(now.addSecs(-30)), QStringLiteral("刚刚"));
    EXPECT_EQ(h24.timeIntervalDescription(now.addSecs(-600)), QStringLiteral("10分钟前"));
    EXPECT_EQ(h24.timeIntervalDescription(now.addSecs(-7200)), QStringLiteral("2小时前"));
    EXPECT_EQ(h24.timeIntervalDescription(now.addDays(-3)), QStringLiteral("3天前"));
    // Forty days before 15 March 2024 is 4 February, as that February has 29 days. At this
    // distance the text changes from a count of days to month, day and time.
    EXPECT_EQ(h24.timeIntervalDescription(now.addDays(-40)), QStringLiteral("02-04 10:00"));
    // 800 days are about 2.2 years, and the fraction is dropped.
    EXPECT_EQ(h24.timeIntervalDescription(now.addDays(-800)), QStringLiteral("2年前"));

    EXPECT_EQ(h24.formattedDateDescription(now.addSecs(-59)), QStringLiteral("刚刚"));
    // Units are cut, not rounded: 3599 seconds are 59.98 minutes and give 59, and 21599 seconds
    // are one second short of six hours and give 5.
    EXPECT_EQ(h24.formattedDateDescription(now.addSecs(-3599)), QStringLiteral("59分钟前"));
    EXPECT_EQ(h24.formattedDateDescription(now.addSecs(-21599)), QStringLiteral("5小时前"));
    // Moving "now" to 23:00 puts 09:05 almost 14 hours back, out of reach of the minute and hour
    // texts. At the earlier 10:00 it would have been 55 minutes ago.
    setNow(at(2024, 3, 15, 23, 0));
    EXPECT_EQ(h24.formattedDateDescription(at(2024, 3, 15, 9, 5)), QStringLiteral("今天 09:05"));
    EXPECT_EQ(h24.formattedDateDescription(at(2024, 3, 14, 9, 5)), QStringLiteral("昨天 09:05"));
    EXPECT_EQ(h24.formattedDateDescription(at(2024, 3, 10, 9, 5)),
              QStringLiteral("2024-03-10 09:05"));
}

TEST_F(DateTexts, MinuteDescriptions) {
    EXPECT_EQ(h12.minuteDescription(at(2024, 3, 15, 9, 5)), QStringLiteral("AM9:05"));
    EXPECT_EQ(h12.minuteDescription(at(2024, 3, 14, 21, 5)), QStringLiteral("昨天 PM9:05"));
    // Three days back gives the weekday name in the formatter's locale; the line below, two weeks
    // back, gives the full date.
    EXPECT_EQ(h12.minuteDescription(at(2024, 3, 12, 9, 5)), QStringLiteral("Tuesday AM9:05"));
    EXPECT_EQ(h12.minuteDescription(at(2024, 3, 1, 9, 5)), QStringLiteral("2024-03-01 AM9:05"));
}

TEST_F(DateTexts, FormatterShortcuts) {
    EXPECT_EQ(VeskDateFormatters::defaultDateFormatter("en_GB").string(at(2024, 3, 15, 9, 5)),
              QStringLiteral("2024-03-15 09:05:00"));
    EXPECT_EQ(VeskDateFormatters::dateFormatterWithFormat(QStringLiteral("HH:mm"), "en_GB")
                  .string(at(2024, 3, 15, 9, 5)),
              QStringLiteral("09:05"));
}

}  // namespace
}  // namespace kx::app
