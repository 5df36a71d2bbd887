/*
 * Converts frame headers and frame info between structs and wire bytes. Header fields are 32-bit
 * big-endian, with a fourth one in version 2 alone, while frame info is little-endian, so the two
 * sets of helpers are not interchangeable. Encoders size their own output; decoders get a bare
 * pointer, so the caller must have enough bytes ready.
 */
#include "sim/wire.h"

#include <cstring>

namespace kx::sim {

void put_be32(char* out, uint32_t v) {
    // Most significant byte first: 0x01020304 is written as 01 02 03 04.
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
}

uint32_t get_be32(const char* in) {
    // Read as unsigned, since a plain char of 0x80 or more may be negative and would set the
    // higher bits.
    auto b = reinterpret_cast<const unsigned char*>(in);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::string encode_header(const header_t& h, int version) {
    std::string out(header_size(version), '\0');
    put_be32(out.data(), h.code);
    put_be32(out.data() + 4, h.length);
    put_be32(out.data() + 8, h.status);
    if (version == 2) put_be32(out.data() + 12, h.reply_id);
    return out;
}

header_t decode_header(const char* bytes, int version) {
    header_t h;
    h.code = get_be32(bytes);
    h.length = get_be32(bytes + 4);
    h.status = get_be32(bytes + 8);
    if (version == 2) h.reply_id = get_be32(bytes + 12);
    return h;
}

std::string make_frame(int version, header_t h, std::string_view body) {
    // Replaces any length the caller set; it counts the body alone, without the header.
    h.length = static_cast<uint32_t>(body.size());
    std::string out = encode_header(h, version);
    out.append(body);
    return out;
}

namespace {
void put_le(char* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>(v >> (8 * i));
}
uint64_t get_le(const char* in, int bytes) {
    uint64_t v = 0;
    // Starts from the last byte, the most significant one: bytes 34 12 give 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
    return v;
}
}  // namespace

std::string encode_frame_info(const frame_info_t& info) {
    std::string out(frame_info_size, '\0');
    put_le(out.data(), info.channel, 2);
    put_le(out.data() + 2, info.info_word, 2);
    put_le(out.data() + 4, info.stream_type, 2);
    put_le(out.data() + 6, info.frame_type, 2);
    put_le(out.data() + 8, info.timestamp_ms, 8);
    return out;
}

frame_info_t decode_frame_info(const char* bytes) {
    frame_info_t info;
    info.channel = static_cast<uint16_t>(get_le(bytes, 2));
    info.info_word = static_cast<uint16_t>(get_le(bytes + 2, 2));
    info.stream_type = static_cast<uint16_t>(get_le(bytes + 4, 2));
    info.frame_type = static_cast<uint16_t>(get_le(bytes + 6, 2));
    info.timestamp_ms = get_le(bytes + 8, 8);
    return info;
}

}  // namespace kx::sim
