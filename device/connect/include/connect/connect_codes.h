#pragma once
// Result codes of the connection ways (device protocol module 0x409000xx, NAT traversal
// 0x407000xx).

inline constexpr int kx_err_login_refused = 0x40900103;    // a non-zero answer status
inline constexpr int kx_err_connect_failed = 0x40900105;   // connect or login I/O, empty answer
inline constexpr int kx_err_connect_timeout = 0x40900106;  // did not complete in time
inline constexpr int kx_err_nat_failed = 0x40700001;       // the traversal failed
inline constexpr int kx_err_nat_no_socket = 0x40700003;    // traversal won, caller gave no socket
