#pragma once
// Results of the network classes. A completion's error value is the integer value of the
// library's error code with its category dropped: 0 success, 2 end of stream, otherwise the
// system's errno value (ECANCELED for an operation ended by a close, EBADF for one started on a
// closed socket, ECONNREFUSED, ECONNRESET, ...). The two values below are the classes' own.
inline constexpr int net_err_lookup_failed = 0x40900105;  // a host name did not resolve
inline constexpr int net_err_udp_not_open = 1;  // a UDP send on an object with no open socket
inline constexpr int net_err_end_of_stream = 2;

// Room for a peer address written by socket_r's get_peer_addr, with its zero: an IPv6 text
// with its zone never takes more.
inline constexpr int net_peer_addr_size = 64;
