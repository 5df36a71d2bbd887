// The NAT servers' 384-byte message (see connect/nat2/xstun_msg.h).
#include "connect/nat2/xstun_msg.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "connect/nat2/nat_log.h"
#include "digest/md5.h"

namespace {

// The sender name that goes with each nat_log call in this file.
constexpr const char* k_sender = "xstun_msg";
// Mixed into the transaction id, so that an id made from another serial never matches.
constexpr char k_tsx_constant[4] = {'K', 'X', 'T', 'S'};

// Numbers travel low byte first, whatever the host's order: 0x8102 is stored as 02 81. Writing
// single bytes also means that p needs no alignment.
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
// The inverse of put16: bytes 02 81 give back 0x8102. The shift and the OR are done in int, hence
// the cast back to 16 bits.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Starts at the highest byte and shifts it up as the lower ones follow, so p[0] ends as the lowest
// byte, where put32 took it from.
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Header words through bytes, whatever the host's order.
uint16_t msg_type(const xstun_msg* m) {
    return get16(reinterpret_cast<const uint8_t*>(&m->hdr.type));
}
uint32_t msg_magic(const xstun_msg* m) {
    return get32(reinterpret_cast<const uint8_t*>(&m->hdr.magic));
}
// The count is signed here: four FF bytes read as -1. Whoever uses it as an index has to test both
// ends of the range.
int32_t msg_count(const xstun_msg* m) {
    return static_cast<int32_t>(get32(reinterpret_cast<const uint8_t*>(&m->attr_count)));
}
uint16_t attr_type(const xstun_attr* a) {
    return get16(reinterpret_cast<const uint8_t*>(&a->type));
}

// The copies in sn_attr rely on this range, so it has to hold before a serial is put into an
// attribute.
bool sn_length_ok(const char* sn, int len) {
    return sn && len >= 1 && len <= xstun_max_sn;
}

// The value starts as all zeros, so bytes that a builder doesn't set go out as zero and a text
// shorter than the field is terminated by the padding.
xstun_attr make_attr(uint16_t type) {
    xstun_attr a{};
    put16(reinterpret_cast<uint8_t*>(&a.type), type);
    return a;
}

// Does no check of its own: the caller must have passed sn_length_ok or xstun_msg_init first. A
// serial of 32 characters fills the value and leaves no terminating zero.
xstun_attr sn_attr(const char* sn, int len) {
    xstun_attr a = make_attr(xstun_attr_sn);
    std::memcpy(a.value, sn, static_cast<size_t>(len));
    return a;
}

// An address attribute from a dotted IPv4 text and a port in network order; false when the text
// is not an address.
bool address_attr(uint16_t type, const peer_addr& addr, xstun_attr& out) {
    // One byte longer than the field and zeroed, so an address that fills addr.ip completely still
    // ends in a zero for inet_pton.
    char text[sizeof(addr.ip) + 1] = {};
    std::memcpy(text, addr.ip, sizeof(addr.ip));
    in_addr ip{};
    // An empty text is no address either, so a peer_addr that was never filled in fails here, and
    // out is left as it was.
    if (inet_pton(AF_INET, text, &ip) != 1) return false;
    out = make_attr(type);
    out.value[1] = 1;  // IPv4
    // Port and address are already in network order and are copied as they are; put16 or put32
    // would reorder them on some hosts. The layout is family at byte 1, port at 2 and address at
    // 4, and read_address uses the same offsets.
    std::memcpy(out.value + 2, &addr.port, 2);
    std::memcpy(out.value + 4, &ip.s_addr, 4);
    return true;
}

void read_address(const xstun_attr& a, peer_addr& out) {
    in_addr ip{};
    std::memcpy(&ip.s_addr, a.value + 4, 4);
    std::memset(out.ip, 0, sizeof(out.ip));
    inet_ntop(AF_INET, &ip, out.ip, sizeof(out.ip));
    out.ip_len = static_cast<int>(std::strlen(out.ip));
    std::memcpy(&out.port, a.value + 2, 2);
}

// Turns the type of a server message into the number that xstun_msg_peer_decode returns. The
// numbers don't follow the order of the types (0x8102 gives 32, 0x8101 gives 33), so a new type
// needs its own case; without one the whole message is refused.
int decode_kind(uint16_t type) {
    switch (type) {
        case 0x8102:
            return 32;
        case 0x8101:
            return 33;
        case 0x8103:
            return 34;
        case 0x8104:
            return 35;
        case 0x8105:
            return 36;
        case 0x8181:
            return 160;
        case 0x8182:
            return 161;
        case 0x8183:
            return 162;
        case 0x8189:
            return 163;
        case 0x818A:
            return 164;
        case 0x81E0:
            return 165;
        case 0x8107:
            return 166;
        default:
            return xstun_decode_rejected;
    }
}

}  // namespace

// Gives a text for any value, never null, so the result can go straight into a %s. Policies 0 and
// 51 name the same order of attempts.
const char* xstun_policy_text(int32_t policy) {
    switch (policy) {
        case 0:
            return "default policy(upnp -> relay -> simul)";
        case 1:
            return "controlling connects controlled's upnp address";
        case 2:
            return "controlled connects controlling's upnp address";
        case 3:
            return "controlling passive open, controlled active connect";
        case 4:
            return "controlled passive open, controlling active connect";
        case 5:
            return "controlling and controlled simultaneous open";
        case 6:
            return "upnp -> relay";
        case 7:
            return "upnp -> simul";
        case 50:
            return "upnp -> simul -> relay";
        case 51:
            return "upnp -> relay -> simul";
        default:
            return "unknown connect policy";
    }
}

// The id depends on the serial alone. That is why xstun_msg_peer_check can compute it again for an
// answer, with no record kept of the request.
void xstun_make_tsx_id(const char* sn, int sn_len, uint8_t out[12]) {
    // MD5 over the constant and the upper-cased serial (at most 32 characters), first 12 bytes.
    uint8_t input[sizeof(k_tsx_constant) + xstun_max_sn] = {};
    std::memcpy(input, k_tsx_constant, sizeof(k_tsx_constant));
    // Keeps the copy inside input: a null serial or a negative length counts as 0, and a length of
    // 40 is cut to 32. With 0 only the constant is hashed.
    int n = sn ? (sn_len < 0 ? 0 : (sn_len > xstun_max_sn ? xstun_max_sn : sn_len)) : 0;
    // Serials that differ only in case, such as "ab1" and "AB1", get the same id. The cast to
    // unsigned char matters because toupper is undefined for negative values other than EOF.
    for (int i = 0; i < n; ++i)
        input[sizeof(k_tsx_constant) + i] =
            static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(sn[i])));
    uint8_t digest[16];
    // Only the bytes in use are hashed, not the zero tail: a serial of 10 characters gives an
    // input of 14 bytes. Hashing the full array would change the id.
    CMD5Crypt().digest(digest, input, static_cast<unsigned>(sizeof(k_tsx_constant) + n));
    std::memcpy(out, digest, 12);
}

// Every builder here starts with this call. It clears the whole message, which sets the attribute
// count to 0 for xstun_msg_add_attr. When it returns -1 the message has not been touched.
int xstun_msg_init(xstun_msg* msg, uint16_t type, const char* sn, int sn_len) {
    if (!msg) {
        nat_log(3, k_sender, "ERROR: xstun_msg_init message is null");
        return -1;
    }
    if (!sn_length_ok(sn, sn_len)) {
        nat_log(3, k_sender, "ERROR: xtun_msg_init device sn length[%d] should between(1 - %d)",
                sn_len, xstun_max_sn);
        return -1;
    }
    std::memset(msg, 0, sizeof(*msg));
    // Written by byte offset: type at 0, magic at 4. Bytes 2 and 3 keep the zero from the memset.
    auto* hdr = reinterpret_cast<uint8_t*>(&msg->hdr);
    put16(hdr, type);
    put32(hdr + 4, xstun_magic);
    xstun_make_tsx_id(sn, sn_len, msg->hdr.tsx_id);
    return 0;
}

// Appends a copy, so the caller may change or drop its attribute afterwards. The next free slot is
// taken from the count inside the message, which therefore must have been through xstun_msg_init.
int xstun_msg_add_attr(xstun_msg* msg, const xstun_attr* attr) {
    if (!msg) {
        nat_log(3, k_sender, "ERROR: xstun_msg_add_attr message is null");
        return -1;
    }
    if (!attr) {
        nat_log(3, k_sender, "ERROR: xstun_msg_add_attr attr is null");
        return -1;
    }
    // The count is also the index of the next free slot. With ten slots, a count of 9 still takes
    // the last one and 10 is refused; a negative count would index before the array.
    const int32_t count = msg_count(msg);
    if (count < 0 || count >= xstun_max_attrs) {
        nat_log(3, k_sender, "ERROR: xstun_msg_add_attr. max attr number %d\n", xstun_max_attrs);
        return -1;
    }
    std::memcpy(&msg->attrs[count], attr, sizeof(xstun_attr));
    put32(reinterpret_cast<uint8_t*>(&msg->attr_count), static_cast<uint32_t>(count + 1));
    return 0;
}

namespace {

// Common body of the two requests that carry nothing but the serial. The parameters name and
// init_failed only go into the log. Message and serial are tested here, ahead of the same tests in
// xstun_msg_init, so that the log names the request that failed.
int sn_request(xstun_msg* msg, uint16_t type, const char* sn, int sn_len, const char* name,
               const char* init_failed) {
    if (!msg) {
        nat_log(3, k_sender, "ERROR: %s msg is null", name);
        return -1;
    }
    if (!sn_length_ok(sn, sn_len)) {
        nat_log(3, k_sender, "ERROR: %s sn length should between(1 - %d", name, xstun_max_sn);
        return -1;
    }
    if (xstun_msg_init(msg, type, sn, sn_len) != 0) {
        nat_log(3, k_sender, "%s", init_failed);
        return -1;
    }
    const xstun_attr a = sn_attr(sn, sn_len);
    if (xstun_msg_add_attr(msg, &a) != 0) {
        nat_log(3, k_sender, "ERROR: add sn attribute failed");
        return -1;
    }
    return 0;
}

}  // namespace

int xstun_creagte_msg_request_pingpong(xstun_msg* msg, const char* sn, int sn_len) {
    return sn_request(msg, xstun_request_pingpong, sn, sn_len, "xstun_creagte_msg_request_pingpong",
                      "ERROR: create request pingpong message init failed");
}

int xstun_create_msg_request_predict(xstun_msg* msg, const char* sn, int sn_len) {
    return sn_request(msg, xstun_request_predict, sn, sn_len, "xstun_create_msg_request_predict",
                      "ERROR: create request predict message init failed");
}

// Fills only the first of the two times the attribute has room for. The second, at bytes 20 and
// 28, stays zero; xstun_msg_peer_decode subtracts it from the first.
void xstun_make_time_attr(xstun_attr* attr, int64_t seconds, int64_t milliseconds) {
    *attr = make_attr(xstun_attr_time);
    put64(attr->value + 4, static_cast<uint64_t>(seconds));
    put64(attr->value + 12, static_cast<uint64_t>(milliseconds));
}

// Builds seven attributes: the serial, five addresses and the connection details, which fits in
// the ten slots. After a -1 the message may be partly filled and must not be sent.
int xstun_create_msg_notify_ctrolled(xstun_msg* msg, const char* sn, int sn_len,
                                     const peer_info* local) {
    if (!local || xstun_msg_init(msg, xstun_notify_controlled, sn, sn_len) != 0) {
        nat_log(3, k_sender, "ERROR: initialize notify controlled message failed");
        return -1;
    }
    const xstun_attr s = sn_attr(sn, sn_len);
    if (xstun_msg_add_attr(msg, &s) != 0) {
        nat_log(3, k_sender, "ERROR: add sn attribute failed");
        return -1;
    }
    // One row for each address. The text in bad_address is used as a format and must hold exactly
    // one %s, for the address; add_failed is printed as plain text.
    struct step {
        uint16_t type;
        const peer_addr* addr;
        const char* bad_address;
        const char* add_failed;
    };
    const step steps[] = {
        {xstun_attr_local, &local->local,
         "ERROR: xstun_create_msg_notify_ctrolled local ip address %s",
         "ERROR: xstun_create_msg_notify_ctrolled add local transport attr failed"},
        {xstun_attr_predict, &local->predict,
         "ERROR: xstun_create_msg_notify_ctrolled predict ip address %s",
         "ERROR: xstun_create_msg_notify_ctrolled add predict transport attr failed"},
        {xstun_attr_relayserv, &local->relayserv,
         "ERROR: xstun_create_msg_notify_ctrolled relay server ip address %s",
         "ERROR: xstun_create_msg_notify_ctrolled add relay server transport attr failed"},
        {xstun_attr_relay, &local->relay,
         "ERROR: xstun_create_msg_notify_ctrolled relay ip address %s",
         "ERROR: xstun_create_msg_notify_ctrolled add relay transport attr failed"},
        {xstun_attr_upnp, &local->upnp,
         "ERROR: xstun_create_msg_notify_controlled upnp ip address %s",
         "ERROR: add upnp message attribute failed"},
    };
    // Rows are added in table order, and the first failure ends the build. All five addresses must
    // therefore be valid IPv4 texts, even those the peer will not use.
    for (const step& st : steps) {
        char text[sizeof(st.addr->ip) + 1] = {};
        std::memcpy(text, st.addr->ip, sizeof(st.addr->ip));
        if (st.type == xstun_attr_upnp) nat_log(2, k_sender, "upnp_ip: %s", text);
        xstun_attr a{};
        if (!address_attr(st.type, *st.addr, a)) {
            nat_log(3, k_sender, st.bad_address, text);
            return -1;
        }
        if (xstun_msg_add_attr(msg, &a) != 0) {
            nat_log(3, k_sender, "%s", st.add_failed);
            return -1;
        }
    }
    xstun_attr how = make_attr(xstun_attr_howconn);
    // These offsets are a contract with the howconn case of xstun_msg_peer_decode: is_nated at 0,
    // predict_delta at 2, flag at 4, policy at 8, start time at 12 and 16, time_path at 20. Change
    // both sides together.
    put16(how.value, local->is_nated);
    // A negative delta survives the unsigned field: -2 is stored as FE FF, and the decoder's cast
    // to int16_t gives -2 again.
    put16(how.value + 2, static_cast<uint16_t>(local->predict_delta));
    put32(how.value + 4, local->flag);
    put32(how.value + 8, static_cast<uint32_t>(local->policy));
    put32(how.value + 20, local->time_path);  // the start time is the server's to set
    if (xstun_msg_add_attr(msg, &how) != 0) {
        nat_log(3, k_sender, "ERROR: add howconn message attribute failed");
        return -1;
    }
    return 0;
}

int xstun_create_msg_report(xstun_msg* msg, const char* sn, const char* text1, const char* text2,
                            int32_t own_delta, int32_t peer_delta, uint32_t elapsed_ms,
                            uint32_t one, uint32_t status) {
    // Looks one character past the limit on purpose. A serial that is too long gives 33, which
    // xstun_msg_init refuses; stopping at 32 would quietly cut it. A null serial gives 0 and is
    // refused too.
    const int sn_len = sn ? static_cast<int>(strnlen(sn, xstun_max_sn + 1)) : 0;
    if (xstun_msg_init(msg, xstun_report, sn, sn_len) != 0) return -1;
    xstun_attr t1 = make_attr(xstun_attr_report_text1);
    // A longer text is cut to the size of the value and then has no terminating zero; a shorter
    // one keeps the zeros of make_attr behind it. A null text goes out as all zeros.
    if (text1) std::memcpy(t1.value, text1, strnlen(text1, sizeof(t1.value)));
    xstun_attr t2 = make_attr(xstun_attr_report_text2);
    if (text2) std::memcpy(t2.value, text2, strnlen(text2, sizeof(t2.value)));
    // The successful xstun_msg_init above has proved that sn is not null and that its length fits.
    const xstun_attr s = sn_attr(sn, sn_len);
    xstun_attr result = make_attr(xstun_attr_report_result);
    put32(result.value, status);
    put32(result.value + 4, one);
    put32(result.value + 8, static_cast<uint32_t>(own_delta));
    put32(result.value + 12, static_cast<uint32_t>(peer_delta));
    put32(result.value + 16, elapsed_ms);
    // The attributes go out in this order: both texts, the serial, then the result.
    for (const xstun_attr* a : std::initializer_list<const xstun_attr*>{&t1, &t2, &s, &result}) {
        if (xstun_msg_add_attr(msg, a) != 0) return -1;
    }
    return 0;
}

// Returns 1 for a message that answers this serial and 0 for anything else, null included. It
// looks at the header only; attributes are left to xstun_msg_peer_decode.
int xstun_msg_peer_check(const xstun_msg* msg, const char* sn, int sn_len) {
    if (!msg) return 0;
    const uint16_t type = msg_type(msg);
    // Bit 0x0100 marks an answer: 0x8102 has it, 0x8002 does not. All types listed in decode_kind
    // have it.
    if (!(type & 0x0100)) {
        nat_log(3, k_sender,
                "WARN: xstun_msg_peer_check, we only support message type BINDING RESPONSE now. "
                "hdr.type = %d[0x%x]",
                type, type);
        return 0;
    }
    const uint32_t magic = msg_magic(msg);
    if (magic != xstun_magic) {
        nat_log(3, k_sender, "WARN: xstun_msg_peer_check, message magic[%d] error",
                static_cast<int>(magic));
        return 0;
    }
    uint8_t id[12];
    // An answer must carry the id made from our own serial, so one meant for another device is
    // turned away here.
    xstun_make_tsx_id(sn, sn_len, id);
    if (std::memcmp(id, msg->hdr.tsx_id, sizeof(id)) != 0) {
        nat_log(3, k_sender, "WARN: xstun_msg_peer_check, message tsx_id error");
        return 0;
    }
    return 1;
}

// Each output pointer may be null, and that value is then skipped. Outputs whose attribute is
// absent keep their old content, so the caller sets defaults first. A refusal can come after some
// attributes were already stored: use the outputs only when the result is not
// xstun_decode_rejected.
int xstun_msg_peer_decode(const xstun_msg* msg, const char* sn, int sn_len, uint8_t* mapped,
                          uint32_t* server_id, int64_t* time_offset_ms, peer_info* peer) {
    if (!xstun_msg_peer_check(msg, sn, sn_len)) {
        nat_log(3, k_sender, "WARN: xstun_msg_peer_decode failed");
        return xstun_decode_rejected;
    }
    // The header check passes any type with the answer bit; this narrows it to the listed ones.
    // 0x8106, for example, passes the check and is refused here.
    const int kind = decode_kind(msg_type(msg));
    if (kind == xstun_decode_rejected) {
        nat_log(3, k_sender,
                "ERROR: xstun_msg_peer_decode receive UNKNOWN message. message header type: 0x%x",
                msg_type(msg));
        return xstun_decode_rejected;
    }
    // A count outside 0..10 would walk past the record: the message is refused.
    const int32_t count = msg_count(msg);
    if (count < 0 || count > xstun_max_attrs) {
        nat_log(3, k_sender, "ERROR: xstun_msg_peer_decode attribute count %d", count);
        return xstun_decode_rejected;
    }
    for (int32_t i = 0; i < count; ++i) {
        const xstun_attr& a = msg->attrs[i];
        const uint16_t type = attr_type(&a);
        switch (type) {
            case xstun_attr_mapped:
                // Handed over as raw bytes, not decoded: the caller's buffer must hold at least 20
                // bytes.
                if (mapped) std::memcpy(mapped, a.value, 20);
                break;
            case xstun_attr_local:
            case xstun_attr_predict:
            case xstun_attr_relay:
            case xstun_attr_upnp:
            case xstun_attr_relayserv:
                if (peer) {
                    // The five address kinds share one layout, so only the destination differs. If
                    // a kind occurs twice, the later one overwrites the earlier.
                    peer_addr& to = type == xstun_attr_local     ? peer->local
                                    : type == xstun_attr_predict ? peer->predict
                                    : type == xstun_attr_relay   ? peer->relay
                                    : type == xstun_attr_upnp    ? peer->upnp
                                                                 : peer->relayserv;
                    read_address(a, to);
                }
                break;
            case xstun_attr_sn: {
                // Compared within its 32 bytes: a value without a terminator matches only a serial
                // of exactly 32 characters.
                const size_t n = strnlen(reinterpret_cast<const char*>(a.value), sizeof(a.value));
                // The lengths are compared first, so memcmp reads no more than n bytes, which both
                // sides have. The comparison is exact, including case.
                if (!sn || sn_len < 0 || n != static_cast<size_t>(sn_len) ||
                    std::memcmp(a.value, sn, n) != 0) {
                    nat_log(3, k_sender, "ERROR xstun_msg_peer_decode peer uri error");
                    return xstun_decode_rejected;
                }
                break;
            }
            case xstun_attr_howconn:
                if (peer) {
                    peer->is_nated = get16(a.value);
                    peer->predict_delta = static_cast<int16_t>(get16(a.value + 2));
                    peer->flag = get32(a.value + 4);
                    peer->policy = static_cast<int32_t>(get32(a.value + 8));
                    peer->start_sec = get32(a.value + 12);
                    peer->start_ms = get32(a.value + 16);
                    peer->time_path = get32(a.value + 20);
                }
                break;
            case xstun_attr_server_id:
                if (server_id) *server_id = get32(a.value);
                break;
            case xstun_attr_time:
                if (time_offset_ms) {
                    // The result is the first time minus the second, in milliseconds. With 100 s
                    // 250 ms and 98 s 900 ms it is 2 * 1000 + (250 - 900) = 1350.
                    const int64_t s1 = static_cast<int64_t>(get64(a.value + 4));
                    const int64_t m1 = static_cast<int64_t>(get64(a.value + 12));
                    const int64_t s2 = static_cast<int64_t>(get64(a.value + 20));
                    // The last field has only four bytes, since the value ends at byte 32. It is
                    // read as signed 32 bits and then widened.
                    const int64_t m2 = static_cast<int32_t>(get32(a.value + 28));
                    // Unsigned arithmetic: hostile values wrap instead of overflowing.
                    *time_offset_ms = static_cast<int64_t>(
                        (static_cast<uint64_t>(s1) - static_cast<uint64_t>(s2)) * 1000u +
                        (static_cast<uint64_t>(m1) - static_cast<uint64_t>(m2)));
                }
                break;
            default:
                // An unknown attribute is logged and skipped, and the rest of the message is still
                // decoded. This differs from an unknown message type, which refuses everything.
                nat_log(3, k_sender,
                        "WARN: xstun_msg_peer_decode receive UNKNOWN  ATTRIBUTE[0x%x]\n", type);
                break;
        }
    }
    return kind;
}

void xstun_dump_peer_info(const peer_info* info) {
    if (!info) return;
    struct row {
        const char* label;
        const peer_addr* addr;
    };
    const row rows[] = {{"   predict-addr     ", &info->predict},
                        {"   relayserv-addr   ", &info->relayserv},
                        {"   relay-addr       ", &info->relay},
                        {"   upnp-addr        ", &info->upnp}};
    for (const row& r : rows) {
        // The address may fill its field without a terminating zero, so its length is bounded by
        // the field and passed to %.*s.
        const int len = static_cast<int>(strnlen(r.addr->ip, sizeof(r.addr->ip)));
        // The port is kept in network order. It is printed twice, first as stored and then
        // converted to host order.
        nat_log(3, k_sender, "%sip: %.*s, port: %5d[host: %5d]", r.label, len, r.addr->ip,
                r.addr->port, ntohs(r.addr->port));
    }
    nat_log(3, k_sender, "   is_nated: %s, predict_delta: %d, time_path: %d",
            info->is_nated ? "yes" : "no", info->predict_delta, static_cast<int>(info->time_path));
    nat_log(3, k_sender, "   policy: %s", xstun_policy_text(info->policy));
    nat_log(3, k_sender, "   start time[natserver time]: %d:%d\n",
            static_cast<int>(info->start_sec), static_cast<int>(info->start_ms));
}

// Appends n bytes behind the have_ bytes already collected, so a record can arrive in pieces.
// There is no test for room here: the caller must pass at most what is still free in record_.
void xstun_reader::copy_in(const uint8_t* p, size_t n) {
    std::memcpy(reinterpret_cast<uint8_t*>(&record_) + have_, p, n);
    have_ += n;
}
