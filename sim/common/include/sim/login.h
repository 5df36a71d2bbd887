#pragma once
// The "Authentication" login body that devices and relays receive, and the answers they give.
//
// Signature: 32 lower-case hex digits of MD5(salt + Time + secret), where the secret is the
// login key, or the user name followed by the password when there is no key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::sim {

// The salt the simulators expect by default; a setting of every simulator (camera_config_t,
// relay_config_t and the executables' --salt), so it can follow the device side's setting.
inline constexpr std::string_view default_login_salt = "kxauth";

std::string md5_hex(std::string_view data);
std::string login_digest(std::string_view salt, std::string_view time, std::string_view secret);

struct login_request_t {
    bool parsed = false;             // the body was XML with a root element
    std::vector<std::string> order;  // names of the root's child elements, in document order
    std::string authentication, time, type, sn, ver, user_name, web_url;
};
login_request_t parse_login(std::string_view body);

// Empty when the request is well-formed and signed with salt and secret; otherwise the reason.
// Checks: child order Authentication, Time, Type, Sn, Ver[, UserName][, WebUrl]; Time of 14
// digits; Ver "2.0"; the digest.
std::string check_login(const login_request_t& req, std::string_view salt, std::string_view secret);

// A login body as the device side builds it (for test clients and the relay's own checks).
std::string build_login_body(std::string_view salt, std::string_view time, int type,
                             std::string_view sn, std::string_view secret,
                             std::string_view user_name = {}, std::string_view web_url = {});
// The current local time as the 14-digit Time text.
std::string login_time_now();

// A device's login answer: Message{UserName, UserType, Ver}; no Ver element when ver is nullopt.
std::string login_answer_body(const std::optional<std::string>& ver);
// A relay's redirect answer naming one or two relay addresses; empty texts leave an element out.
std::string redirect_answer_body(std::string_view addr, std::optional<unsigned> port,
                                 std::string_view addr_local, std::optional<unsigned> port_local);

// The protocol version a device's answer selects: no Ver (or no XML) gives 1; a Ver text whose
// first character, after one pair of surrounding quotes is dropped, is '1' gives 1; else 2.
int version_of_answer(std::string_view body);

}  // namespace kx::sim
