/*
 * Classifies command codes by searching constant tables: which codes open a stream, which carry
 * its data, which command a follow-up belongs to and which stop ends a stream. The lookups compare
 * the low 16 bits, so a reply and its request find the same entry. The two lookups that return a
 * code give 0 when nothing is listed.
 */
#include "protocol/command_codes.h"

#include <iterator>

#include "protocol/port_header.h"

namespace net {
namespace {

struct follow_up_t {
    uint32_t code;
    uint32_t owner;
};

// 0x706 is deliberately absent: it belongs to no playback stream.
constexpr follow_up_t k_follow_ups[] = {
    {0x102, 0x101},   {0x103, 0x101},   {0x104, 0x101},   {0x202, 0x201},   {0x203, 0x201},
    {0x303, 0x301},   {0x60C, 0x1213},  {0x703, 0x702},   {0x704, 0x702},   {0x705, 0x702},
    {0x707, 0x702},   {0x708, 0x702},   {0x709, 0x702},   {0x710, 0x702},   {0x804, 0x803},
    {0x1002, 0x1001}, {0x1105, 0x1104}, {0x1106, 0x1104}, {0x1107, 0x1104},
};

struct stream_stop_t {
    uint32_t open;
    uint32_t stop;
};

constexpr stream_stop_t k_stream_stops[] = {
    {0x101, 0x103}, {0x201, 0x203}, {0x301, 0x303}, {0x702, 0x705}};

constexpr uint32_t k_stream_codes[] = {0x101, 0x201, 0x301, 0x702, 0x803, 0x1001, 0x1213};
constexpr uint32_t k_stream_data_codes[] = {0x102, 0x202, 0x60C, 0x703, 0x704, 0x804, 0x1002};

template <size_t N>
bool contains(const uint32_t (&codes)[N], uint32_t code) {
    for (uint32_t c : codes)
        if (c == code) return true;
    return false;
}

}  // namespace

bool is_stream_code(uint32_t code) {
    return contains(k_stream_codes, code_of(code));
}

bool is_device_request(uint32_t code) {
    // Stream data also arrives without the reply bit, so it is ruled out first: 0x102 gives false,
    // 0x101 gives true.
    if (contains(k_stream_data_codes, code_of(code))) return false;
    return (code & k_reply_bit) == 0;
}

uint32_t follow_up_owner(uint32_t code) {
    const uint32_t low = code_of(code);
    for (const auto& f : k_follow_ups)
        if (f.code == low) return f.owner;
    return 0;
}

uint32_t stop_code_of(uint32_t open_code) {
    const uint32_t low = code_of(open_code);
    for (const auto& s : k_stream_stops)
        if (s.open == low) return s.stop;
    return 0;
}

bool is_stream_follow_up_request(uint32_t code) {
    const uint32_t low = code_of(code);
    // 0x103 gives true; 0x102 is data and 0x1105 has the non-stream owner 0x1104, so both give
    // false.
    return is_stream_code(follow_up_owner(low)) && !contains(k_stream_data_codes, low);
}

}  // namespace net
