// The fixed date formats, the seconds-to-clock text, JSON both ways and MD5.
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <cmath>

#include "core/date_formatter_manager.h"
#include "core/string_manager.h"

using namespace kx::app;

namespace {

TEST(DateFormats, FixedFormatsInZhCn) {
    ASSERT_TRUE(platform::setDefaultTimeZone("Asia/Shanghai"));
    const auto hostZone = qScopeGuard([] { platform::setDefaultTimeZone(QByteArray()); });
    const QDateTime when(QDate(2024, 12, 30), QTime(0, 5, 9, 42), Qt::UTC);
    const struct {
        platform::DateFormatter formatter;
        const char* text;
    } cases[] = {
        {KXDateFormatterManager::videoFormatter(), "2024-12-30_08:05:09"},
        {KXDateFormatterManager::standardFormatter(), "2024-12-30T08:05:09.042"},
        {KXDateFormatterManager::standardTFormatter(), "2024-12-30T08:05:09"},
        {KXDateFormatterManager::ymdFormatter(), "2024-12-30"},
        {KXDateFormatterManager::ymdHmsFormatter(), "2024-12-30 08:05:09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.formatter.string(when), QString::fromLatin1(c.text));
        const auto back = c.formatter.date(QString::fromLatin1(c.text));
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(c.formatter.string(*back), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(
        KXDateFormatterManager::standardFormatter().date(QStringLiteral("2016-01-01T00:00:00.000")),
        QDateTime(QDate(2015, 12, 31), QTime(16, 0), Qt::UTC));
    EXPECT_EQ(KXDateFormatterManager::dateStrFromYmdhms(when), QStringLiteral("20241230080509"));
}

TEST(DateFormats, SecondsAsClockText) {
    const struct {
        quint32 seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"},       {59, "00:00:59"},
                 {60, "00:01:00"},      {3599, "00:59:59"},
                 {3600, "01:00:00"},    {3660, "01:01:00"},
                 {35999, "09:59:59"},   {36000, "10:00:00"},
                 {360000, "100:00:00"}, {4294967295u, "1193046:28:15"}};
    for (const auto& c : cases)
        EXPECT_EQ(KXDateFormatterManager::SecondConvertTime(c.seconds), QString::fromLatin1(c.text))
            << c.seconds;
}

TEST(StringHelpers, Md5InUpperCaseHex) {
    EXPECT_EQ(strMD5(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(strMD5(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    // Up to the first zero byte, as a zero-terminated string.
    EXPECT_EQ(strMD5(QStringLiteral("abc") + QChar(0) + QStringLiteral("def")),
              strMD5(QStringLiteral("abc")));
    EXPECT_EQ(strMD5(QStringLiteral("门店")), strMD5(QStringLiteral("门店")));
    EXPECT_EQ(strMD5(QStringLiteral("门店")).size(), 32);
}

TEST(StringHelpers, JsonBothWays) {
    const QString json = jsonStrFromDict({{QStringLiteral("name"), QStringLiteral("巡查")},
                                          {QStringLiteral("list"), QVariantList{1, true}}});
    ASSERT_FALSE(json.isNull());
    const auto back = jsonStringToArray(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMap().value(QStringLiteral("name")).toString(), QStringLiteral("巡查"));
    EXPECT_TRUE(json.contains(QLatin1Char('\n')));  // pretty printed

    // Values JSON cannot carry give nothing.
    EXPECT_TRUE(
        jsonStrFromDict({{QStringLiteral("when"), QDateTime::currentDateTimeUtc()}}).isNull());
    EXPECT_TRUE(jsonStrFromDict({{QStringLiteral("bytes"), QByteArray("x")}}).isNull());
    EXPECT_TRUE(jsonStrFromDict({{QStringLiteral("nan"), std::nan("")}}).isNull());
    EXPECT_FALSE(jsonStrFromDict({}).isNull());

    const auto empty = jsonStringToArray(QStringLiteral("[]"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->userType(), QMetaType::QVariantList);
    EXPECT_TRUE(empty->toList().isEmpty());
    const auto number = jsonStringToArray(QStringLiteral(" 42 "));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->toDouble(), 42.0);
    EXPECT_EQ(jsonStringToArray(QStringLiteral("\"text\""))->toString(), QStringLiteral("text"));
    for (const char* bad : {"", "not json", "[1,", "1,2", "1],[2", "{\"a\":}", "]"})
        EXPECT_FALSE(jsonStringToArray(QString::fromLatin1(bad))) << bad;
}

}  // namespace
