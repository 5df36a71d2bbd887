/*
 * Converts the four-word port header between host integers and big-endian bytes, either in place
 * or through a byte buffer.
 */
#include "protocol/port_header.h"

#include <arpa/inet.h>

namespace net {

// htonl undoes itself, so a second call restores the host values.
void swap_header(net_port_header_t& h) {
    h.code = htonl(h.code);
    h.length = htonl(h.length);
    h.status = htonl(h.status);
    h.reply_id = htonl(h.reply_id);
}

void write_header(const net_port_header_t& h, unsigned char* out, int size) {
    const uint32_t words[4] = {h.code, h.length, h.status, h.reply_id};
    // Only whole words are written, at most four: size 12 stores code, length and status and
    // leaves out reply_id. The shifts give big-endian order on any host, so h must hold host-order
    // values.
    for (int i = 0; i < size / 4 && i < 4; ++i) {
        out[i * 4] = static_cast<unsigned char>(words[i] >> 24);
        out[i * 4 + 1] = static_cast<unsigned char>(words[i] >> 16);
        out[i * 4 + 2] = static_cast<unsigned char>(words[i] >> 8);
        out[i * 4 + 3] = static_cast<unsigned char>(words[i]);
    }
}

net_port_header_t read_header(const unsigned char* in, int size) {
    // Words beyond size stay zero, so a 12-byte header reads back with reply_id 0.
    uint32_t words[4] = {0, 0, 0, 0};
    for (int i = 0; i < size / 4 && i < 4; ++i) {
        words[i] = (uint32_t(in[i * 4]) << 24) | (uint32_t(in[i * 4 + 1]) << 16) |
                   (uint32_t(in[i * 4 + 2]) << 8) | uint32_t(in[i * 4 + 3]);
    }
    return {words[0], words[1], words[2], words[3]};
}

}  // namespace net
