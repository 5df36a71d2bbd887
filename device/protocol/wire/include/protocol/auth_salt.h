#pragma once
// The salt of the login signature. Devices and relay servers expect the same fixed text of six
// lower-case letters in front of every signed login. It is a built-in key, so it lives in this
// one place as a setting: the value below is the default, and configuration may replace it
// before the first login.
#include <string>
#include <string_view>

namespace kx {

inline constexpr char k_default_auth_salt[] = "kxauth";
inline constexpr size_t k_auth_salt_length = 6;

// Replaces the salt. Refused (false, nothing changed) unless salt is six lower-case ASCII
// letters.
bool set_auth_salt(std::string_view salt);

// The salt in use.
std::string auth_salt();

}  // namespace kx
