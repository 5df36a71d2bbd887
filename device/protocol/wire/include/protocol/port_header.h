#pragma once
// The frame header of the device protocol. Every frame is a header of big-endian 32-bit words
// followed by `length` body bytes: {code, length, status} in version 1 (12 bytes), plus
// {reply_id} in version 2 (16 bytes). In memory the words are in host order.
#include <cstdint>

namespace net {

struct net_port_header_t {
    uint32_t code;      // bits 0-15 the code proper, bit 31 set on the device's replies
    uint32_t length;    // body bytes after the header
    uint32_t status;    // 0 in requests; the device's result in replies
    uint32_t reply_id;  // version 2 only: the id the port gave the request
};
static_assert(sizeof(net_port_header_t) == 16);

// A receiver accepts bodies up to 16 MiB; anything longer is not a frame of this protocol.
inline constexpr uint32_t k_max_body_length = 0x1000000;
// Bits 24-30 of a code are always zero; a received code with any of them set is an error.
inline constexpr uint32_t k_reserved_code_bits = 0x7F000000;
// Bit 31: the device answers a request of the app.
inline constexpr uint32_t k_reply_bit = 0x80000000;

inline constexpr uint32_t code_of(uint32_t code) {
    return code & 0xFFFF;
}

// True when a received header can start a frame: reserved bits clear, body within the limit.
inline constexpr bool is_valid_header(const net_port_header_t& h) {
    return (h.code & k_reserved_code_bits) == 0 && h.length <= k_max_body_length;
}

// Converts all four words between host and network order in place (the conversion is its own
// inverse).
void swap_header(net_port_header_t& h);

// Writes the first `size` bytes (12 or 16) of h in network order to out; reads them back.
void write_header(const net_port_header_t& h, unsigned char* out, int size);
net_port_header_t read_header(const unsigned char* in, int size);

}  // namespace net
