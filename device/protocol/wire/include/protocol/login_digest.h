#pragma once
// The time text and signature of the "Authentication" login message.
#include <ctime>

// Result codes of the signature.
inline constexpr int k_auth_ok = 0;
inline constexpr int k_auth_invalid_argument = 0x1000003;

// The signature's work area: salt, time text and the account texts must fit in 99 characters.
inline constexpr int k_auth_work_area = 100;

// Writes the local time now (or at t) as "%04d%02d%02d%02d%02d%02d" (14 digits and a NUL) into
// out of size bytes (at least 15); returns out.
char* kx_authentication_time(char* out, int size);
char* kx_authentication_time_at(char* out, int size, std::time_t t);

// Writes the 32 lower-case hex digits (and a NUL) of MD5(salt + time + first + second) into out
// (at least 33 bytes). first, second and time may be null and are then left out. Returns
// k_auth_ok, or k_auth_invalid_argument with out emptied when the texts would not fit the work
// area, so a long account is refused instead of overrunning it.
int kx_authentication_digest(char* out, const char* first, const char* second, const char* time);
