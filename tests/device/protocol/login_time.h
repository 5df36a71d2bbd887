#pragma once
// The moment the login tests sign at: 2024-03-07 09:05:03 in the tests' time zone (UTC), whose
// Time text is "20240307090503".
#include <cstdlib>
#include <ctime>

inline constexpr char k_login_time_text[] = "20240307090503";

inline std::time_t fixed_login_time() {
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return timegm(&t);
}
