// ICU date patterns in zh_CN: the app's fixed patterns as a table, week-based years, strict
// parsing, time zones and the injectable clock.
#include "platform/date_formatter.h"

#include <gtest/gtest.h>

namespace {

using platform::DateFormatter;

// 2024-12-30 08:05:09.042 in Shanghai (UTC+8), a Monday.
const QDateTime monday(QDate(2024, 12, 30), QTime(0, 5, 9, 42), Qt::UTC);

// The default time zone is process-wide and the expected texts are Shanghai wall-clock times, so
// it is set before each test. One test switches it to New York, which would otherwise carry over
// to the next.
class Dates : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no text is compared in the
    // wrong zone.
    void SetUp() override { ASSERT_TRUE(platform::setDefaultTimeZone("Asia/Shanghai")); }
    void TearDown() override { platform::setDefaultTimeZone(QByteArray()); }
};

TEST_F(Dates, FixedPatternsFormatAndRoundTrip) {
    struct Case {
        const char* pattern;
        const char* text;
        qint64 resolutionMs;  // what the pattern keeps of the instant
    };
    // In ICU patterns quoted text such as 'T' is literal. The patterns without separators can be
    // parsed back only by field width: 20241230080509 splits into 4, 2, 2, 2, 2 and 2 digits.
    const Case cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss.SSS", "2024-12-30T08:05:09.042", 1},
        {"yyyy-MM-dd'T'HH:mm:ss", "2024-12-30T08:05:09", 1000},
        {"yyyy-MM-dd_HH:mm:ss", "2024-12-30_08:05:09", 1000},
        {"yyyy-MM-dd HH:mm:ss", "2024-12-30 08:05:09", 1000},
        {"yyyy-MM-dd HH:mm", "2024-12-30 08:05", 60000},
        {"yyyyMMddHHmmss", "20241230080509", 1000},
        {"yyyyMMddHHmm", "202412300805", 60000},
        {"yyyy-MM-dd", "2024-12-30", 86400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        DateFormatter formatter(QString::fromUtf8(c.pattern));
        ASSERT_TRUE(formatter.isValid());
        EXPECT_EQ(formatter.string(monday), QString::fromUtf8(c.text));
        const auto parsed = formatter.date(QString::fromUtf8(c.text));
        // Must be fatal, because the result is dereferenced below.
        ASSERT_TRUE(parsed);
        // The instant comes back as far as the pattern keeps it (days start at local midnight).
        const qint64 local = monday.toMSecsSinceEpoch() + 8 * 3600 * 1000;
        // Rounds down in local time, then shifts back to UTC. For yyyy-MM-dd the remainder is
        // 29,109,042 ms (08:05:09.042), which leaves local midnight, 16:00 UTC on the 29th.
        // Rounding the UTC value directly would give 08:00 in Shanghai instead.
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), local - local % c.resolutionMs - 8 * 3600 * 1000);
        EXPECT_EQ(formatter.string(*parsed), QString::fromUtf8(c.text));
    }
}

// These patterns are only formatted, since their text does not identify an instant. `a` is the
// half of the day and a single `h` the unpadded 12-hour clock, so 08:05 and, twelve hours on,
// 20:05 both show 8:05 and differ only in the prefix.
TEST_F(Dates, PatternsWithoutAFullDateFormatInChinese) {
    const struct {
        const char* pattern;
        QDateTime when;
        const char* text;
    } cases[] = {
        {"HH:mm", monday, "08:05"},
        {"HH:mm:ss", monday, "08:05:09"},
        {"ah:mm", monday, "上午8:05"},
        {"ah:mm", monday.addSecs(12 * 3600), "下午8:05"},
        {"MM月dd日EEEE", monday, "12月30日星期一"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateFormatter(QString::fromUtf8(c.pattern)).string(c.when),
                  QString::fromUtf8(c.text))
            << c.pattern;
}

TEST_F(Dates, WeekBasedYearDiffersFromTheCalendarYearAtTheTurn) {
    // `YYYY` is the year that owns the week, while month and day stay those of the calendar. 1
    // January 2025 is a Wednesday, so Monday 30 December already falls in the first week of 2025.
    // Friday the 27th, three days earlier, lies in the week before and keeps 2024.
    EXPECT_EQ(DateFormatter(QStringLiteral("YYYY-MM-dd")).string(monday),
              QStringLiteral("2025-12-30"));
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy-MM-dd")).string(monday),
              QStringLiteral("2024-12-30"));
    // Earlier in the week of the turn the two agree.
    EXPECT_EQ(DateFormatter(QStringLiteral("YYYY-MM-dd")).string(monday.addDays(-3)),
              QStringLiteral("2024-12-27"));
}

TEST_F(Dates, StrictParsingRefusesOtherForms) {
    DateFormatter day(QStringLiteral("yyyy-MM-dd"));
    DateFormatter server(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SSS"));
    // Covers missing zero padding, surrounding spaces, other separators, a two-digit year,
    // non-ASCII digits and trailing text, as well as well-formed dates that do not exist, such as
    // 30 February.
    for (const char* text :
         {"", "2024-1-5", "2024-12-30 ", " 2024-12-30", "2024/12/30", "2024-13-01", "2024-02-30",
          "24-12-30", "2024-12-30x", "二〇二四-12-30"})
        EXPECT_FALSE(day.date(QString::fromUtf8(text))) << text;
    // The fraction must be present with all three digits, the T cannot be a space, and hour 25
    // does not roll over into the next day.
    for (const char* text : {"2024-12-30T08:05:09", "2024-12-30T08:05:09.42",
                             "2024-12-30 08:05:09.042", "2024-12-30T25:05:09.042"})
        EXPECT_FALSE(server.date(QString::fromUtf8(text))) << text;
    // A server's fraction of a second with dozens of digits, a year as long, a text far longer
    // than any date: refused, never handed to the parser (whose division by zero ended the app).
    for (const QString& text :
         {QStringLiteral("2026-01-01T08:00:00.000") + QString(60, QLatin1Char('4')),
          QString(40, QLatin1Char('2')) + QStringLiteral("-01-01T08:00:00.000"),
          QStringLiteral("2026-01-01T08:00:00.000") + QString(100000, QLatin1Char(' '))})
        EXPECT_FALSE(server.date(text)) << text.left(60).toStdString();
    // The same text that was refused above with 60 extra digits or 100,000 spaces is accepted
    // alone, so the additions caused the refusal.
    EXPECT_TRUE(server.date(QStringLiteral("2026-01-01T08:00:00.000")));
    // 2024 is a leap year, so the 29th parses where the 30th was refused.
    EXPECT_TRUE(day.date(QStringLiteral("2024-02-29")));
}

TEST_F(Dates, TimeZonesDefaultAndPerFormatter) {
    DateFormatter shanghai(QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(shanghai.timeZone(), QByteArray("Asia/Shanghai"));
    EXPECT_EQ(shanghai.string(monday), QStringLiteral("2024-12-30 08:05"));
    ASSERT_TRUE(shanghai.setTimeZone("UTC"));
    EXPECT_EQ(shanghai.string(monday), QStringLiteral("2024-12-30 00:05"));
    // A refused zone returns false and leaves the formatter on its previous one, here UTC.
    EXPECT_FALSE(shanghai.setTimeZone("Nowhere/Atlantis"));
    EXPECT_EQ(shanghai.timeZone(), QByteArray("UTC"));

    EXPECT_FALSE(platform::setDefaultTimeZone("Nowhere/Atlantis"));
    ASSERT_TRUE(platform::setDefaultTimeZone("America/New_York"));
    // A formatter created after the change takes the new default. New York is at UTC-5 in
    // December, so 00:05 UTC on the 30th is 19:05 on the 29th.
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy-MM-dd HH:mm")).string(monday),
              QStringLiteral("2024-12-29 19:05"));
    // An invalid QDateTime gives a null string, not the text of some substitute date.
    EXPECT_TRUE(DateFormatter(QStringLiteral("yyyy-MM-dd HH:mm")).string(QDateTime()).isNull());
}

TEST_F(Dates, TheClockIsInjectable) {
    platform::setClock([] { return monday; });
    EXPECT_EQ(platform::now(), monday);
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy-MM-dd")).string(platform::now()),
              QStringLiteral("2024-12-30"));
    // Puts the real clock back for later tests. The year check below tells the two apart, because
    // the fixed clock would still answer 2024.
    platform::setClock(nullptr);
    EXPECT_GT(platform::now().date().year(), 2024);
}

TEST(DateFormatterPattern, BadPatternsAreRefusedNotCrashed) {
    // Two patterns leave a quote open, and `j` is not a field that can be formatted. A refused
    // pattern still gives an object that can be called: it formats to a null string and parses to
    // no date.
    for (const char* pattern : {"yyyy-'MM", "yyyy-jj", "yyyy-MM-dd 'T"}) {
        DateFormatter bad(QString::fromUtf8(pattern));
        EXPECT_FALSE(bad.isValid()) << pattern;
        EXPECT_TRUE(bad.string(monday).isNull()) << pattern;
        EXPECT_FALSE(bad.date(QStringLiteral("2024-12"))) << pattern;
    }
    // Quotes as such are accepted: 'T' is closed, and each doubled quote stands for one apostrophe
    // and opens nothing, which leaves x as a pattern letter.
    EXPECT_TRUE(DateFormatter(QStringLiteral("yyyy-MM-dd'T'HH:mm ''x''")).isValid());
}

}  // namespace
