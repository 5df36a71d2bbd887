/*
 * Converts between in-memory messages and the fixed layout they travel in: a 24-byte header, then
 * up to ten 36-byte attribute slots. make() writes a record and parse() reads one back, leaving
 * the 32 value bytes of an attribute undecoded. Other functions pack and unpack those values, so
 * an offset changed in a writer must change in its reader too. Integers are little-endian, except
 * the port and IP address, which stay in network byte order.
 */
#include "sim/xstun_wire.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kx::sim::xstun {

namespace {
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    // Goes from the highest byte down, so p[0] ends up lowest: bytes 01 02 00 00 give 0x201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

const attr_t* message_t::find(uint16_t t) const {
    for (const attr_t& a : attrs)
        if (a.type == t) return &a;
    return nullptr;
}

tsx_t tsx_id(std::string_view serial) {
    std::string input = "KXTS";
    // Only the first 32 characters count, and case does not: "ab12" and "AB12" give the same id.
    // The unsigned char cast is needed because toupper is undefined for negative values.
    for (size_t i = 0; i < serial.size() && i < 32; ++i)
        input.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(serial[i]))));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr);
    tsx_t out;
    std::copy_n(digest, out.size(), out.begin());
    return out;
}

record_t make(uint16_t type, const tsx_t& tsx, const std::vector<attr_t>& attrs) {
    // Zeroed first, so bytes 2-3 and the unused slots go out as zeros.
    record_t r{};
    put16(r.data(), type);
    put32(r.data() + 4, magic);
    std::copy(tsx.begin(), tsx.end(), r.begin() + 8);
    // Attributes past the tenth are dropped, and the count written is the reduced one.
    size_t n = std::min<size_t>(attrs.size(), 10);
    put32(r.data() + 20, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        uint8_t* slot = r.data() + 24 + 36 * i;
        put16(slot, attrs[i].type);
        std::copy(attrs[i].value.begin(), attrs[i].value.end(), slot + 4);
    }
    return r;
}

// The caller must supply enough bytes for the header and the counted slots, up to 24 + 10 * 36 =
// 384, as no length is passed. The magic is stored here, not compared.
message_t parse(const uint8_t* p) {
    message_t m;
    m.type = get16(p);
    m.magic = get32(p + 4);
    std::copy_n(p + 8, m.tsx.size(), m.tsx.begin());
    m.count = static_cast<int32_t>(get32(p + 20));
    // m.count keeps the number as received while the loop uses the clamped one: a count of 12
    // reads ten slots, and -1 reads none.
    int n = std::clamp(m.count, 0, 10);
    for (int i = 0; i < n; ++i) {
        const uint8_t* slot = p + 24 + 36 * i;
        attr_t a;
        a.type = get16(slot);
        std::copy_n(slot + 4, a.value.size(), a.value.begin());
        m.attrs.push_back(a);
    }
    return m;
}

attr_t address_attr(uint16_t type, const address_t& addr) {
    attr_t a;
    a.type = type;
    a.value[1] = 1;
    // Port 8000 (0x1F40) must lie in the value as 1F 40; put16 would store 40 1F.
    uint16_t port = htons(addr.port);
    std::memcpy(&a.value[2], &port, 2);
    in_addr ip{};
    inet_pton(AF_INET, addr.ip.c_str(), &ip);
    std::memcpy(&a.value[4], &ip, 4);
    return a;
}

address_t read_address(const attr_t& a) {
    address_t out;
    uint16_t port;
    std::memcpy(&port, &a.value[2], 2);
    out.port = ntohs(port);
    in_addr ip;
    std::memcpy(&ip, &a.value[4], 4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip, text, sizeof(text));
    out.ip = text;
    return out;
}

attr_t text_attr(uint16_t type, std::string_view text) {
    attr_t a;
    a.type = type;
    // A text of 32 or more characters fills the whole value and leaves no terminating zero;
    // read_text then stops at the end of the array.
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 32), a.value.begin());
    return a;
}

std::string read_text(const attr_t& a) {
    auto end = std::find(a.value.begin(), a.value.end(), 0);
    return std::string(a.value.begin(), end);
}

attr_t time_attr(int64_t sec1, int64_t ms1, int64_t sec2, int32_t ms2) {
    attr_t a;
    a.type = 0xC007;
    put64(&a.value[4], static_cast<uint64_t>(sec1));
    put64(&a.value[12], static_cast<uint64_t>(ms1));
    put64(&a.value[20], static_cast<uint64_t>(sec2));
    put32(&a.value[28], static_cast<uint32_t>(ms2));
    return a;
}

int64_t read_first_time_ms(const attr_t& a) {
    return static_cast<int64_t>(get64(&a.value[4])) * 1000 +
           static_cast<int64_t>(get64(&a.value[12]));
}

int64_t read_second_time_ms(const attr_t& a) {
    // The milliseconds have only the last four bytes, 28 to 31. The int32_t cast keeps their sign:
    // 5 s and -20 ms give 4980.
    return static_cast<int64_t>(get64(&a.value[20])) * 1000 +
           static_cast<int32_t>(get32(&a.value[28]));
}

attr_t howconn_attr(const howconn_t& h) {
    attr_t a;
    a.type = 0xC005;
    put16(&a.value[0], h.is_nated);
    put16(&a.value[2], static_cast<uint16_t>(h.predict_delta));
    put32(&a.value[4], h.flag);
    put32(&a.value[8], static_cast<uint32_t>(h.policy));
    put32(&a.value[12], h.start_sec);
    put32(&a.value[16], h.start_ms);
    put32(&a.value[20], h.time_path);
    return a;
}

howconn_t read_howconn(const attr_t& a) {
    howconn_t h;
    h.is_nated = get16(&a.value[0]);
    // The cast restores the sign: a delta of -3 travels as 0xFFFD and would otherwise read as
    // 65533.
    h.predict_delta = static_cast<int16_t>(get16(&a.value[2]));
    h.flag = get32(&a.value[4]);
    h.policy = static_cast<int32_t>(get32(&a.value[8]));
    h.start_sec = get32(&a.value[12]);
    h.start_ms = get32(&a.value[16]);
    h.time_path = get32(&a.value[20]);
    return h;
}

report_t read_report(const attr_t& a) {
    report_t r;
    r.status = get32(&a.value[0]);
    r.one = get32(&a.value[4]);
    r.own_delta = static_cast<int32_t>(get32(&a.value[8]));
    r.peer_delta = static_cast<int32_t>(get32(&a.value[12]));
    r.elapsed_ms = get32(&a.value[16]);
    return r;
}

}  // namespace kx::sim::xstun
