#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace {

struct int_case {
    long long value;
    int size, base, result;
    const char* text;  // null: the buffer stays untouched
};

TEST(TextHelpers, IntegerTextWithTheSizeProtocol) {
    const std::vector<int_case> cases = {
        {0, 10, 10, 2, "0"},
        {-255, 10, 16, 4, "-FF"},
        {5, 10, 2, 4, "101"},
        {12345, 5, 10, -6, nullptr},
        {7, 10, 8, 0, nullptr},
        {INT32_MIN, 20, 10, 12, "-2147483648"},
    };
    for (const auto& c : cases) {
        char out[32] = "untouched";
        EXPECT_EQ(int2string(static_cast<int>(c.value), out, c.size, c.base), c.result) << c.value;
        EXPECT_STREQ(out, c.text ? c.text : "untouched") << c.value;
    }
    EXPECT_EQ(int2string(12345, nullptr, 0, 10), -6);  // a size query
    char out[32];
    EXPECT_EQ(int642string(INT64_MIN, out, sizeof out, 10), 21);
    EXPECT_STREQ(out, "-9223372036854775808");
}

TEST(TextHelpers, DoubleTextIsTruncated) {
    struct row {
        int size, decimals;
        double x;
        int result;
        const char* text;
    };
    const std::vector<row> rows = {
        {30, 3, 2.5, 6, "2.500"},   {30, 2, 0.125, 5, "0.12"}, {30, 0, 3.7, 3, "3."},
        {5, 2, 12.5, -6, nullptr},  {30, 2, -2.25, 6, "-2.25"}, {30, 10, 2.5, 13, "2.5000000000"},
        {30, 2, 1e20, 0, nullptr},  {30, 2, NAN, 0, nullptr},   {30, -1, 1.0, 0, nullptr},
    };
    for (const auto& r : rows) {
        char out[32] = "untouched";
        EXPECT_EQ(double2string(out, r.size, r.decimals, r.x), r.result) << r.x;
        EXPECT_STREQ(out, r.text ? r.text : "untouched") << r.x;
    }
}

TEST(TextHelpers, NumbersFromCountedText) {
    EXPECT_EQ(string2int("42abc", 5), 42);
    EXPECT_EQ(string2int("4242", 2), 42);
    EXPECT_EQ(string2int("abc", 3), 0);
    EXPECT_EQ(string2int(nullptr, 3), 0);
    const std::string digits(150, '1');
    EXPECT_EQ(string2int(digits.c_str(), 150), INT32_MAX);  // saturates, never overflows
    const std::string hundred_then_more = std::string(99, '0') + "7" + "99999";
    EXPECT_EQ(string2int(hundred_then_more.c_str(), 105), 7);  // only 100 characters count
    EXPECT_DOUBLE_EQ(string2double("2.5e1x", 6), 25.0);
    EXPECT_EQ(string_length("abc"), 3);
}

TEST(TextHelpers, CompareOrdersByLengthFirst) {
    EXPECT_LT(string_compare_nocase("ABC", 3, "abd", 3), 0);
    EXPECT_EQ(string_compare_nocase("Item", 4, "ITEM", 4), 0);
    EXPECT_EQ(string_compare_nocase("abcd", 4, "abc", 3), 1);
    EXPECT_EQ(string_compare_nocase("zz", 2, "abc", 3), -1);
}



TEST(text_tables, int2string_table) {
    struct row {
        int value;
        int size;
        int base;
        int result;
        const char* text;  // null: the buffer is left untouched
    };
    const row rows[] = {
        {0, 10, 10, 2, "0"},
        {-255, 10, 16, 4, "-FF"},
        {5, 10, 2, 4, "101"},
        {12345, 5, 10, -6, nullptr},
        {7, 10, 8, 0, nullptr},
        {INT_MIN, 20, 10, 12, "-2147483648"},
        {INT_MAX, 20, 16, 9, "7FFFFFFF"},
        {12345, 6, 10, 6, "12345"},  // exactly enough
        {1, 0, 10, -2, nullptr},
    };
    for (const row& r : rows) {
        char out[32];
        std::memset(out, '#', sizeof(out));
        EXPECT_EQ(int2string(r.value, out, r.size, r.base), r.result)
            << r.value << " base " << r.base;
        if (r.text)
            EXPECT_STREQ(out, r.text);
        else
            EXPECT_EQ(out[0], '#') << "untouched";
    }
    EXPECT_EQ(int2string(12345, nullptr, 0, 10), -6) << "size query";
}

TEST(text_tables, int642string_keeps_all_digits) {
    char out[32];
    EXPECT_EQ(int642string(INT64_MIN, out, sizeof(out), 10), 21);
    EXPECT_STREQ(out, "-9223372036854775808");
    EXPECT_EQ(int642string(-1, out, sizeof(out), 2), 3);
    EXPECT_STREQ(out, "-1");
    EXPECT_EQ(int642string(0x1234ABCDLL << 8, out, sizeof(out), 16), 11);
    EXPECT_STREQ(out, "1234ABCD00");
}

TEST(text_tables, double2string_table) {
    struct row {
        int size;
        int decimals;
        double x;
        int result;
        const char* text;
    };
    const row rows[] = {
        {30, 3, 2.5, 6, "2.500"},  {30, 2, 0.125, 5, "0.12"},  // truncated, not rounded
        {30, 0, 3.7, 3, "3."},     {5, 2, 12.5, -6, nullptr}, {30, 2, -2.25, 6, "-2.25"},
        {30, 2, -0.5, 6, "-0.50"},  // the sign of a value between -1 and 0 is kept
        {30, -1, 1.0, 0, nullptr}, {30, 2, 3e10, 0, nullptr},  // beyond the int the integer part is
                                                               // written through
    };
    for (const row& r : rows) {
        char out[32];
        std::memset(out, '#', sizeof(out));
        EXPECT_EQ(double2string(out, r.size, r.decimals, r.x), r.result) << r.x;
        if (r.text)
            EXPECT_STREQ(out, r.text);
        else
            EXPECT_EQ(out[0], '#');
    }
    EXPECT_EQ(double2string(nullptr, 30, 2, 1.0), 0);
}

TEST(text_tables, string2int_reads_counted_text) {
    EXPECT_EQ(string2int("42abc", 5), 42);
    EXPECT_EQ(string2int("  -17", 5), -17);
    EXPECT_EQ(string2int("123456", 3), 123) << "only len characters";
    EXPECT_EQ(string2int("x", 1), 0);
    EXPECT_EQ(string2int(nullptr, 4), 0);
    std::string digits(150, '1');
    std::string first100(100, '1');
    EXPECT_EQ(string2int(digits.c_str(), 150), string2int(first100.c_str(), 100));
    std::string zeros_then_seven = std::string(100, '0') + "7";
    EXPECT_EQ(string2int(zeros_then_seven.c_str(), 101), 0) << "the 101st character is not read";
    EXPECT_DOUBLE_EQ(string2double("2.5e2xyz", 8), 250.0);
    EXPECT_DOUBLE_EQ(string2double("1.25", 3), 1.2);
    EXPECT_EQ(string_length("abc"), 3);
    EXPECT_EQ(string_length(""), 0);
}

TEST(text_tables, string_compare_nocase_orders_by_length_first) {
    EXPECT_LT(string_compare_nocase("ABC", 3, "abd", 3), 0);
    EXPECT_EQ(string_compare_nocase("HeLLo", 5, "hello", 5), 0);
    EXPECT_EQ(string_compare_nocase("abcd", 4, "abc", 3), 1);
    EXPECT_EQ(string_compare_nocase("zz", 2, "aaa", 3), -1);
    // Counted texts are not read beyond their lengths.
    const char a[3] = {'a', 'b', 'c'};
    const char b[3] = {'A', 'B', 'C'};
    EXPECT_EQ(string_compare_nocase(a, 3, b, 3), 0);
}

}  // namespace
