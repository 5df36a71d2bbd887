/*
 * Converts between epoch seconds and local calendar time, as text or as separate fields, and reads
 * the system clock in seconds or milliseconds. Both conversions from seconds go through local_tm,
 * so they follow the process's time zone, and string2time goes back through mktime. Nothing is
 * kept between calls.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/memory.h"
#include "timer_impl.h"

namespace bas {

namespace {

bool local_tm(uint64_t seconds, std::tm* out) {
    auto t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

}  // namespace

// Gives a new 20-byte block: 19 characters and the terminator. Null means the allocation failed; a
// time that cannot be converted gives an empty string instead.
char* times_t::time2string(uint64_t seconds) {
    constexpr uint32_t size = 20;
    auto* text = static_cast<char*>(mem_alloc_zero(size));
    std::tm tm{};
    if (!text || !local_tm(seconds, &tm)) return text;
    char full[64];
    int n = std::snprintf(full, sizeof(full), "%02d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A year beyond four digits is cut at the block's end rather than written past it.
    if (n > 0) std::memcpy(text, full, static_cast<size_t>(n < 19 ? n : 19));
    return text;
}

// Reads up to six numbers in the order year to second. "2024-03-05" sets tm_year 124, tm_mon 2 and
// tm_mday 5 and leaves the time at 00:00:00.
int64_t times_t::string2time(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(mem_alloc_zero(n + 1));
    if (!copy) return -1;
    // strtok_r writes terminators into the text it splits, so it works on a copy.
    std::memcpy(copy, text, n);
    std::tm tm{};  // daylight-saving flag 0: standard time
    int* fields[] = {&tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec};
    char* rest = nullptr;
    int read = 0;
    for (char* token = strtok_r(copy, "- :T./", &rest); token && read < 6;
         token = strtok_r(nullptr, "- :T./", &rest)) {
        *fields[read++] = std::atoi(token);
    }
    mem_free(copy);
    if (read > 0) tm.tm_year -= 1900;
    if (read > 1) tm.tm_mon -= 1;
    tm.tm_isdst = 0;
    return static_cast<int64_t>(std::mktime(&tm));
}

// Epoch seconds with no zone shift; time2string applies the zone.
int64_t times_t::get_local_time() {
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t times_t::get_sys_millseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

time_info_t times_t::get_time_info(uint64_t seconds) {
    time_info_t info{};
    std::tm tm{};
    if (!local_tm(seconds, &tm)) return info;
    info.year = tm.tm_year + 1900;
    info.month = tm.tm_mon + 1;
    info.day = tm.tm_mday;
    info.hour = tm.tm_hour;
    info.minute = tm.tm_min;
    info.second = tm.tm_sec;
    return info;
}

}  // namespace bas
