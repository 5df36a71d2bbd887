#pragma once
// The simulators' own reader and writer of the NAT servers' 384-byte record (kept apart from the
// device side's codec so that a fault in one cannot hide itself in the other).
//
// Layout: type (u16 LE), length (u16, 0), magic 0x2112A442 (u32 LE), transaction id (12 bytes,
// MD5 of "KXTS" and the upper-cased serial, first 12 bytes), attribute count (i32 LE), then ten
// 36-byte slots {type u16 LE, length u16 0, 32 value bytes}. Ports and IPv4 addresses inside
// address values are in network order.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::sim::xstun {

inline constexpr size_t record_size = 384;
inline constexpr uint32_t magic = 0x2112A442;
using record_t = std::array<uint8_t, record_size>;
using tsx_t = std::array<uint8_t, 12>;

struct attr_t {
    uint16_t type = 0;
    std::array<uint8_t, 32> value{};
};

struct message_t {
    uint16_t type = 0;
    uint32_t magic = 0;
    tsx_t tsx{};
    int32_t count = 0;
    std::vector<attr_t> attrs;  // the first min(count, 10) slots (none when count is negative)
    const attr_t* find(uint16_t type) const;
};

struct address_t {
    std::string ip = "0.0.0.0";
    uint16_t port = 0;  // host order
};

struct howconn_t {
    uint16_t is_nated = 0;
    int16_t predict_delta = 0;
    uint32_t flag = 1;
    int32_t policy = 0;
    uint32_t start_sec = 0, start_ms = 0;
    uint32_t time_path = 0;
};

struct report_t {
    uint32_t status = 0, one = 0;
    int32_t own_delta = 0, peer_delta = 0;
    uint32_t elapsed_ms = 0;
};

tsx_t tsx_id(std::string_view serial);
record_t make(uint16_t type, const tsx_t& tsx, const std::vector<attr_t>& attrs);
message_t parse(const uint8_t* record);

attr_t address_attr(uint16_t type, const address_t& a);
address_t read_address(const attr_t& a);
attr_t text_attr(uint16_t type, std::string_view text);
std::string read_text(const attr_t& a);
// First time (seconds, milliseconds) and second time.
attr_t time_attr(int64_t sec1, int64_t ms1, int64_t sec2, int32_t ms2);
// The first and the second time of a time value, in milliseconds.
int64_t read_first_time_ms(const attr_t& a);
int64_t read_second_time_ms(const attr_t& a);
attr_t howconn_attr(const howconn_t& h);
howconn_t read_howconn(const attr_t& a);
report_t read_report(const attr_t& a);

}  // namespace kx::sim::xstun
