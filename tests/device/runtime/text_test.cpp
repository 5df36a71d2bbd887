/*
 * Pins the conversions between numbers and counted text, and the length-first comparison, to exact
 * results. The number writers share one protocol: a positive result counts the characters written
 * plus the terminator, a negative one is the size that was needed, and 0 refuses the arguments.
 * The table loops pre-fill the buffer with "untouched", so a call that fails must also leave it
 * alone.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(TextHelpers, IntegerTextWithTheSizeProtocol) {
    struct row {
        long long value;
        int size, base, result;
        const char* text;  // null: the buffer stays untouched
    };
    // Negative numbers are written as sign and magnitude in any base here: -255 in base 16 is
    // "-FF", three characters and the terminator, hence 4. Base 8 is refused with 0.
    const std::vector<row> rows = {
        {0, 10, 10, 2, "0"},
        {-255, 10, 16, 4, "-FF"},
        {5, 10, 2, 4, "101"},
        {12345, 5, 10, -6, nullptr},
        {12345, 6, 10, 6, "12345"},  // exactly enough
        {1, 0, 10, -2, nullptr},
        {7, 10, 8, 0, nullptr},
        {INT32_MIN, 20, 10, 12, "-2147483648"},
        {INT32_MAX, 20, 16, 9, "7FFFFFFF"},
    };
    for (const auto& r : rows) {
        char out[32] = "untouched";
        EXPECT_EQ(int2string(static_cast<int>(r.value), out, r.size, r.base), r.result) << r.value;
        EXPECT_STREQ(out, r.text ? r.text : "untouched") << r.value;
    }
    EXPECT_EQ(int2string(12345, nullptr, 0, 10), -6);  // a size query

    char out[32];
    // Nineteen digits, the sign and the terminator make 21; the magnitude itself does not fit a
    // signed 64-bit integer.
    EXPECT_EQ(int642string(INT64_MIN, out, sizeof out, 10), 21);
    EXPECT_STREQ(out, "-9223372036854775808");
    EXPECT_EQ(int642string(-1, out, sizeof out, 2), 3);
    EXPECT_STREQ(out, "-1");
    EXPECT_EQ(int642string(0x1234ABCDLL << 8, out, sizeof out, 16), 11);
    EXPECT_STREQ(out, "1234ABCD00");
}

TEST(TextHelpers, DoubleTextIsTruncated) {
    struct row {
        int size, decimals;
        double x;
        int result;
        const char* text;
    };
    // 12.5 with two decimals is "12.50", six with its terminator, so a size of 5 yields -6. With
    // no decimals the point is still written.
    const std::vector<row> rows = {
        {30, 3, 2.5, 6, "2.500"},
        {30, 2, 0.125, 5, "0.12"},  // truncated, not rounded
        {30, 0, 3.7, 3, "3."},
        {5, 2, 12.5, -6, nullptr},
        {30, 2, -2.25, 6, "-2.25"},
        {30, 2, -0.5, 6, "-0.50"},  // the sign of a value between -1 and 0 is kept
        {30, 10, 2.5, 13, "2.5000000000"},
        {30, 2, 1e20, 0, nullptr},  // beyond the int the integer part is written through
        {30, 2, NAN, 0, nullptr},
        {30, -1, 1.0, 0, nullptr},
    };
    for (const auto& r : rows) {
        char out[32] = "untouched";
        EXPECT_EQ(double2string(out, r.size, r.decimals, r.x), r.result) << r.x;
        EXPECT_STREQ(out, r.text ? r.text : "untouched") << r.x;
    }
    EXPECT_EQ(double2string(nullptr, 30, 2, 1.0), 0);
}

TEST(TextHelpers, NumbersFromCountedText) {
    EXPECT_EQ(string2int("42abc", 5), 42);
    EXPECT_EQ(string2int("4242", 2), 42);
    EXPECT_EQ(string2int("  -17", 5), -17);
    EXPECT_EQ(string2int("abc", 3), 0);
    EXPECT_EQ(string2int(nullptr, 3), 0);
    const std::string digits(150, '1');
    EXPECT_EQ(string2int(digits.c_str(), 150), INT32_MAX);  // saturates, never overflows
    // The 7 is character 100 and the nines start at 101; reading one more would give 79.
    const std::string hundred_then_more = std::string(99, '0') + "7" + "99999";
    EXPECT_EQ(string2int(hundred_then_more.c_str(), 105), 7);  // only 100 characters count
    EXPECT_DOUBLE_EQ(string2double("2.5e1x", 6), 25.0);
    EXPECT_DOUBLE_EQ(string2double("1.25", 3), 1.2);
    EXPECT_EQ(string_length("abc"), 3);
    EXPECT_EQ(string_length(""), 0);
}

TEST(TextHelpers, CompareOrdersByLengthFirst) {
    EXPECT_LT(string_compare_nocase("ABC", 3, "abd", 3), 0);
    EXPECT_EQ(string_compare_nocase("Item", 4, "ITEM", 4), 0);
    // Unequal lengths decide alone, with exactly 1 or -1: "zz" sorts below "abc" although z
    // follows a.
    EXPECT_EQ(string_compare_nocase("abcd", 4, "abc", 3), 1);
    EXPECT_EQ(string_compare_nocase("zz", 2, "abc", 3), -1);
    // Counted texts are not read beyond their lengths.
    const char a[3] = {'a', 'b', 'c'};
    const char b[3] = {'A', 'B', 'C'};
    EXPECT_EQ(string_compare_nocase(a, 3, b, 3), 0);
}

}  // namespace
