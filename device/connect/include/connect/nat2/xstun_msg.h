#pragma once
// The one message of the NAT servers: a fixed 384-byte record sent raw over the TCP control and
// report links. A STUN-like header (type, magic, a transaction id derived from the device's
// serial) and up to ten 36-byte attributes. Header and attribute words are little-endian; ports
// and IPv4 addresses inside address values are in network order.
//
//   xstun_msg m;
//   xstun_create_msg_request_predict(&m, sn, sn_len);          // 0 or -1 (logged)
//   xstun_msg_add_attr(&m, &time_attr);
//   ... send 384 bytes ...
//   int kind = xstun_msg_peer_decode(&answer, sn, sn_len, mapped, &id, &offset, &peer);
//
// Builders and decoders log through nat_log with the sender "xstun_msg", level 3.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t xstun_magic = 0x2112A442;
inline constexpr int xstun_max_attrs = 10;
inline constexpr int xstun_max_sn = 32;

// Message types.
inline constexpr uint16_t xstun_request_pingpong = 0x8002;
inline constexpr uint16_t xstun_request_predict = 0x8003;
inline constexpr uint16_t xstun_notify_controlled = 0x8004;
inline constexpr uint16_t xstun_report = 0x8008;
inline constexpr uint16_t xstun_pingpong = 0x8102;
inline constexpr uint16_t xstun_register_natserv = 0x8101;
inline constexpr uint16_t xstun_predict_response = 0x8103;
inline constexpr uint16_t xstun_ctrling_info = 0x8104;
inline constexpr uint16_t xstun_ctrlled_info = 0x8105;
inline constexpr uint16_t xstun_refused = 0x8107;

// Attribute types.
inline constexpr uint16_t xstun_attr_mapped = 0x0001;
inline constexpr uint16_t xstun_attr_local = 0xC000;
inline constexpr uint16_t xstun_attr_predict = 0xC001;
inline constexpr uint16_t xstun_attr_relay = 0xC002;
inline constexpr uint16_t xstun_attr_upnp = 0xC003;
inline constexpr uint16_t xstun_attr_sn = 0xC004;
inline constexpr uint16_t xstun_attr_howconn = 0xC005;
inline constexpr uint16_t xstun_attr_server_id = 0xC006;
inline constexpr uint16_t xstun_attr_time = 0xC007;
inline constexpr uint16_t xstun_attr_relayserv = 0xC008;
inline constexpr uint16_t xstun_attr_report_text2 = 0xC00A;
inline constexpr uint16_t xstun_attr_report_text1 = 0xC00B;
inline constexpr uint16_t xstun_attr_report_result = 0xC00E;

// Decode results: the kind of an accepted server message, or 1 (not accepted).
inline constexpr int xstun_decode_rejected = 1;
inline constexpr int xstun_decode_pingpong = 32;
inline constexpr int xstun_decode_register = 33;
inline constexpr int xstun_decode_predict = 34;
inline constexpr int xstun_decode_ctrling_info = 35;
inline constexpr int xstun_decode_ctrlled_info = 36;
inline constexpr int xstun_decode_refused = 166;

#pragma pack(push, 1)
struct xstun_attr {
    uint16_t type;
    uint16_t length;  // 0 when sent; not read
    uint8_t value[32];
};
struct xstun_hdr {
    uint16_t type;
    uint16_t length;  // 0 when sent; not read
    uint32_t magic;
    uint8_t tsx_id[12];
};
struct xstun_msg {
    xstun_hdr hdr;
    int32_t attr_count;
    xstun_attr attrs[xstun_max_attrs];
};
#pragma pack(pop)
static_assert(sizeof(xstun_attr) == 36);
static_assert(sizeof(xstun_msg) == 384);

// One side's addresses and how it can be reached. Ports are in network order.
struct peer_addr {
    char ip[64];
    int ip_len;
    uint16_t port;
};
struct peer_info {
    peer_addr local;
    peer_addr predict;
    peer_addr relayserv;
    peer_addr relay;
    peer_addr upnp;
    uint16_t is_nated;
    int16_t predict_delta;
    uint32_t flag;
    int32_t policy;  // KXConnectPolicy
    uint32_t start_sec;
    uint32_t start_ms;
    uint32_t time_path;
};

// The policy's text as the dump prints it.
const char* xstun_policy_text(int32_t policy);

void xstun_make_tsx_id(const char* sn, int sn_len, uint8_t out[12]);
int xstun_msg_init(xstun_msg* msg, uint16_t type, const char* sn, int sn_len);
int xstun_msg_add_attr(xstun_msg* msg, const xstun_attr* attr);
int xstun_creagte_msg_request_pingpong(xstun_msg* msg, const char* sn, int sn_len);
int xstun_create_msg_request_predict(xstun_msg* msg, const char* sn, int sn_len);
int xstun_create_msg_notify_ctrolled(xstun_msg* msg, const char* sn, int sn_len,
                                     const peer_info* local);
int xstun_create_msg_report(xstun_msg* msg, const char* sn, const char* text1, const char* text2,
                            int32_t own_delta, int32_t peer_delta, uint32_t elapsed_ms,
                            uint32_t one, uint32_t status);
// The time attribute of a PREDICT request: the client's time of day, zero as the second time.
void xstun_make_time_attr(xstun_attr* attr, int64_t seconds, int64_t milliseconds);

// 1 when msg is a server message for this serial (answer bit, magic, transaction id), else 0.
int xstun_msg_peer_check(const xstun_msg* msg, const char* sn, int sn_len);
// Decodes an accepted server message: mapped (20 bytes), server_id, time_offset_ms and peer
// may each be null. Returns its kind, or 1.
int xstun_msg_peer_decode(const xstun_msg* msg, const char* sn, int sn_len, uint8_t* mapped,
                          uint32_t* server_id, int64_t* time_offset_ms, peer_info* peer);
void xstun_dump_peer_info(const peer_info* info);

// Cuts a TCP byte stream into 384-byte records, whatever the reads' sizes.
class xstun_reader {
public:
    // Takes n bytes; calls on_record(const xstun_msg&) for every record completed.
    template <class F>
    void feed(const void* data, size_t n, F&& on_record) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            size_t take = sizeof(xstun_msg) - have_;
            if (take > n) take = n;
            copy_in(p, take);
            p += take;
            n -= take;
            if (have_ == sizeof(xstun_msg)) {
                have_ = 0;
                on_record(record_);
            }
        }
    }
    size_t pending() const { return have_; }

private:
    void copy_in(const uint8_t* p, size_t n);
    xstun_msg record_{};
    size_t have_ = 0;
};
