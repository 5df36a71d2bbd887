/*
 * Converts between text and numbers and compares texts by length and content. Parsing first copies
 * a bounded piece of the input into a terminated local buffer, so the caller's text needs no
 * terminator within len. Formatting computes the full size, terminator included, before it writes:
 * the result is that size on success, its negative when the buffer is missing or too small, and 0
 * for arguments it rejects.
 */
#include "runtime/text.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int k_max_number_text = 100;

// The first min(len, 100) characters of text, terminated, in local.
void bounded_copy(char (&local)[k_max_number_text + 1], const char* text, int len) {
    // The zeroes supply the terminator wherever the copy stops; the array has one place more than
    // the limit.
    std::memset(local, 0, sizeof local);
    if (!text || len <= 0) return;
    const int n = len < k_max_number_text ? len : k_max_number_text;
    for (int i = 0; i < n && text[i] != '\0'; ++i) local[i] = text[i];
}

template <class Unsigned>
int digit_count(Unsigned magnitude, int base) {
    // Starts at 1 because the value 0 still prints one digit.
    int digits = 1;
    while (magnitude >= static_cast<Unsigned>(base)) {
        magnitude /= static_cast<Unsigned>(base);
        ++digits;
    }
    return digits;
}

template <class Signed, class Unsigned>
int signed2string(Signed value, char* out, int size, int base) {
    if (base != 2 && base != 10 && base != 16) return 0;
    const bool negative = value < 0;
    // The magnitude of the most negative value fits the unsigned type.
    const Unsigned magnitude =
        negative ? Unsigned(0) - static_cast<Unsigned>(value) : static_cast<Unsigned>(value);
    const int digits = digit_count(magnitude, base);
    // For example, -255 in base 16 has 2 digits, so 1 + 1 + 2 = 4 places hold "-FF" and its
    // terminator.
    const int needed = 1 + (negative ? 1 : 0) + digits;
    if (!out || size <= 0 || size < needed) return -needed;
    char* p = out;
    if (negative) *p++ = '-';
    Unsigned m = magnitude;
    // Division yields the lowest digit first, so the places are filled from the right.
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = "0123456789ABCDEF"[m % static_cast<Unsigned>(base)];
        m /= static_cast<Unsigned>(base);
    }
    p[digits] = '\0';
    return needed;
}

}  // namespace

int string_length(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

int string2int(const char* text, int len) {
    char local[k_max_number_text + 1];
    bounded_copy(local, text, len);
    // strtol saturates where atoi would overflow; the int range is then clamped.
    const long v = std::strtol(local, nullptr, 10);
    // Matters where long is wider than int: the cast below would otherwise drop the high bits.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

double string2double(const char* text, int len) {
    char local[k_max_number_text + 1];
    bounded_copy(local, text, len);
    return std::strtod(local, nullptr);
}

int string_compare_nocase(const char* a, int alen, const char* b, int blen) {
    // Length decides before content, so "b" sorts before "aa"; this is not dictionary order.
    if (alen < blen) return -1;
    if (alen > blen) return 1;
    if (alen <= 0) return 0;
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return strncasecmp(a, b, static_cast<size_t>(alen));
}

int int2string(int value, char* out, int size, int base) {
    return signed2string<int, unsigned int>(value, out, size, base);
}

int int642string(int64_t value, char* out, int size, int base) {
    return signed2string<int64_t, uint64_t>(value, out, size, base);
}

int double2string(char* out, int size, int decimals, double x) {
    if (!out || size <= 0 || decimals < 0) return 0;
    // Exactly the values whose truncation fits an int pass, such as 2147483647.9; NaN fails both
    // comparisons and needs its own test.
    if (std::isnan(x) || x >= 2147483648.0 || x <= -2147483649.0) return 0;
    const int ip = static_cast<int>(x);  // truncated toward zero
    double frac = x - ip;
    // Between -1 and 0 the integer part is 0, which carries no sign: write it ahead.
    const bool lone_sign = ip == 0 && x < 0 && decimals > 0;
    // The sizing call returns minus the size including a terminator, whose place the point takes.
    // For -0.5 with 2 decimals, int_size is 2 + 1 = 3 and needed is 3 + 2 + 1 = 6, for "-0.50" and
    // its terminator.
    const int int_size = -int2string(ip, nullptr, 0, 10) + (lone_sign ? 1 : 0);
    const int needed = int_size + decimals + 1;
    if (size < needed) return -needed;
    if (lone_sign) out[0] = '-';
    int2string(ip, out + (lone_sign ? 1 : 0), size - (lone_sign ? 1 : 0), 10);
    char* p = out + int_size - 1;  // the integer part's terminator becomes the point
    *p++ = '.';
    if (frac < 0) frac = -frac;
    // Digits are cut, not rounded: 1.99 with 1 decimal gives "1.9".
    for (int i = 0; i < decimals; ++i) {
        frac *= 10;
        int d = static_cast<int>(frac);
        // The multiplication can round up to 10, which would not be a digit.
        if (d > 9) d = 9;
        frac -= d;
        *p++ = static_cast<char>('0' + d);
    }
    *p = '\0';
    return needed;
}
