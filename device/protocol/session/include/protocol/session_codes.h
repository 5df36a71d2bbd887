#pragma once
// Result codes of the device session.

inline constexpr int kx_err_session_busy = 0x40900103;    // login asked for while commands wait
inline constexpr int kx_err_session_closed = 0x40900102;  // the session closed under a request
inline constexpr int kx_err_session_login_timeout = 2;    // no socket bound within the login limit
// A device answer with status 0 whose body holds no document at all (the XML guard or the
// parser refused it): a failure, not an all-zero answer. An answer without a body still reads as
// the empty record, and a readable document with fields missing gives their defaults.
inline constexpr int kx_err_answer_unreadable = 0x40900105;
// A port failure e reaches the commands as kx_port_error_code(e).
inline constexpr unsigned kx_port_error_code(unsigned e) {
    const unsigned code = e + 0x105;
    return code == 0 ? 0 : (code | 0x40900000u);
}
