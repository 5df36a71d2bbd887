// The NAT servers' 384-byte message: builders, acceptance check, decoder and stream reader.
#include "connect/nat2/xstun_msg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connect/nat2/nat_log.h"
#include "runtime/log.h"

namespace {

const char k_sn[] = "KX1234567890";
// 12, the characters without the terminator that sizeof counts.
const int k_sn_len = sizeof(k_sn) - 1;

// Lives outside the fixture because the log writer is a plain function pointer: the lambda given
// to it cannot capture the running test.
std::vector<std::string>& log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

class Xstun : public ::testing::Test {
protected:
    void SetUp() override {
        // Lines left by an earlier test would otherwise satisfy logged() in this one.
        log_lines().clear();
        previous_ = nat_log_set_writer(
            [](int, const char*, const char* line) { log_lines().push_back(line); });
    }
    void TearDown() override { nat_log_set_writer(previous_); }
    // Compares whole lines, so an expected text needs its trailing newline exactly where the code
    // logs one.
    bool logged(const std::string& line) const {
        for (const auto& l : log_lines())
            if (l == line) return true;
        return false;
    }
    nat_log_writer_t previous_ = nullptr;
};

// The tests read the message as raw bytes, so they check the layout that goes over the wire and
// not just the struct's fields.
const uint8_t* bytes(const xstun_msg& m) {
    return reinterpret_cast<const uint8_t*>(&m);
}
// Puts the value together low byte first, whatever the host's order: F4 01 gives 0x01F4, or 500.
uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
    // The top byte is made unsigned before the shift, because as a promoted int a value of 0x80 or
    // more would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// A 24-byte header is followed by slots of 36 bytes, each with its type first and its value from
// byte 4 on. Slot 1 thus starts at byte 60 and its value at 64; ten slots end at 24 + 360 = 384,
// the size of the message.
uint16_t slot_type(const xstun_msg& m, int i) {
    return u16(bytes(m) + 24 + 36 * i);
}
const uint8_t* slot_value(const xstun_msg& m, int i) {
    return bytes(m) + 24 + 36 * i + 4;
}

// The port is stored in network order, as the records under test hold it. The zeroed array and the
// copy limit keep the text terminated.
peer_addr addr(const char* ip, uint16_t port) {
    peer_addr a{};
    std::strncpy(a.ip, ip, sizeof(a.ip) - 1);
    a.ip_len = static_cast<int>(std::strlen(ip));
    a.port = htons(port);
    return a;
}

// A server message for k_sn (the answer bit set) with the given attributes.
xstun_msg server_message(uint16_t type, const std::vector<xstun_attr>& attrs) {
    xstun_msg m{};
    // The type is used as given, so passing a request type builds a request sent back unchanged.
    // EXPECT is used since the function returns a value.
    EXPECT_EQ(xstun_msg_init(&m, type, k_sn, k_sn_len), 0);
    for (const auto& a : attrs) EXPECT_EQ(xstun_msg_add_attr(&m, &a), 0);
    return m;
}

xstun_attr attr_of(uint16_t type, std::initializer_list<uint8_t> value) {
    xstun_attr a{};
    a.type = type;
    // Bytes after the listed ones stay zero. The list must fit into the 32 bytes of the value, as
    // the copy does not check it.
    std::copy(value.begin(), value.end(), a.value);
    return a;
}

TEST_F(Xstun, RequestsAreBuiltByteForByte) {
    xstun_msg m;
    ASSERT_EQ(xstun_creagte_msg_request_pingpong(&m, k_sn, k_sn_len), 0);
    EXPECT_EQ(u16(bytes(m)), 0x8002);
    EXPECT_EQ(u16(bytes(m) + 2), 0);
    // The STUN magic cookie 0x2112A442, stored low byte first.
    const uint8_t magic[] = {0x42, 0xA4, 0x12, 0x21};
    EXPECT_EQ(std::memcmp(bytes(m) + 4, magic, 4), 0);
    uint8_t id[12];
    // The id depends only on the serial, so it can be made again here. This checks that the
    // builder puts it at byte 8, not how it is computed.
    xstun_make_tsx_id(k_sn, k_sn_len, id);
    EXPECT_EQ(std::memcmp(bytes(m) + 8, id, 12), 0);
    EXPECT_EQ(u32(bytes(m) + 20), 1u);
    EXPECT_EQ(slot_type(m, 0), xstun_attr_sn);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot_value(m, 0))), k_sn);
    // The message was declared without being cleared, so the builder itself has to zero everything
    // after the first slot.
    for (size_t i = 24 + 36; i < sizeof(m); ++i) ASSERT_EQ(bytes(m)[i], 0) << i;

    ASSERT_EQ(xstun_create_msg_request_predict(&m, k_sn, k_sn_len), 0);
    xstun_attr t;
    xstun_make_time_attr(&t, 1700000000, 250);
    ASSERT_EQ(xstun_msg_add_attr(&m, &t), 0);
    EXPECT_EQ(u16(bytes(m)), 0x8003);
    EXPECT_EQ(u32(bytes(m) + 20), 2u);
    EXPECT_EQ(slot_type(m, 1), xstun_attr_time);
    // Seconds sit at byte 4 of the value and milliseconds at 12. The pair from byte 20 on is for a
    // second time, which a request leaves zero.
    EXPECT_EQ(u32(slot_value(m, 1) + 4), 1700000000u);
    EXPECT_EQ(u32(slot_value(m, 1) + 12), 250u);
    EXPECT_EQ(u32(slot_value(m, 1) + 20), 0u);

    ASSERT_EQ(xstun_create_msg_report(&m, k_sn, "first text", "second", 2, -3, 1500, 1, 0), 0);
    EXPECT_EQ(u16(bytes(m)), 0x8008);
    EXPECT_EQ(u32(bytes(m) + 20), 4u);
    // In a report the two texts come before the serial, unlike in the other messages, where the
    // serial takes slot 0.
    const uint16_t order[] = {xstun_attr_report_text1, xstun_attr_report_text2, xstun_attr_sn,
                              xstun_attr_report_result};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slot_type(m, i), order[i]) << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(slot_value(m, 0)), "first text");
    // The last two arguments come first and in reverse, 0 then 1, followed by 2, -3 and 1500 in
    // the order of the call.
    const uint8_t* r = slot_value(m, 3);
    EXPECT_EQ(u32(r), 0u);
    EXPECT_EQ(u32(r + 4), 1u);
    EXPECT_EQ(static_cast<int32_t>(u32(r + 8)), 2);
    EXPECT_EQ(static_cast<int32_t>(u32(r + 12)), -3);
    EXPECT_EQ(u32(r + 16), 1500u);
}

TEST_F(Xstun, NotifyControlledCarriesTheAddressesInOrder) {
    peer_info local{};
    local.local = addr("192.168.1.23", 4000);
    local.predict = addr("203.0.113.7", 40001);
    local.relayserv = addr("198.51.100.1", 9000);
    local.relay = addr("198.51.100.2", 9001);
    local.upnp = addr("203.0.113.7", 5000);
    local.is_nated = 1;
    local.predict_delta = -2;
    local.flag = 1;
    local.policy = 5;
    local.time_path = 120;
    xstun_msg m;
    ASSERT_EQ(xstun_create_msg_notify_ctrolled(&m, k_sn, k_sn_len, &local), 0);
    // The serial, five addresses and the connection details make seven.
    EXPECT_EQ(u32(bytes(m) + 20), 7u);
    const uint16_t order[] = {xstun_attr_sn,        xstun_attr_local, xstun_attr_predict,
                              xstun_attr_relayserv, xstun_attr_relay, xstun_attr_upnp,
                              xstun_attr_howconn};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(slot_type(m, i), order[i]) << i;
    // Address values carry the port and the address high byte first, unlike the other numbers:
    // 4000 is 0x0FA0, so 0F comes before A0.
    const uint8_t local_value[] = {0, 1, 0x0F, 0xA0, 192, 168, 1, 23};
    EXPECT_EQ(std::memcmp(slot_value(m, 1), local_value, sizeof(local_value)), 0);
    const uint8_t* how = slot_value(m, 6);
    EXPECT_EQ(u16(how), 1);
    EXPECT_EQ(static_cast<int16_t>(u16(how + 2)), -2);
    EXPECT_EQ(u32(how + 4), 1u);
    EXPECT_EQ(u32(how + 8), 5u);
    EXPECT_EQ(u32(how + 12), 0u);
    EXPECT_EQ(u32(how + 20), 120u);

    // One address that does not parse makes the whole build fail, and the log names which address
    // it was together with its text.
    local.relay = addr("not.an.address", 1);
    EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, k_sn, k_sn_len, &local), -1);
    EXPECT_TRUE(logged("ERROR: xstun_create_msg_notify_ctrolled relay ip address not.an.address"));
}

TEST_F(Xstun, SerialLengthIsCheckedByEveryBuilder) {
    const std::string long_sn(33, 'A');
    xstun_msg m;
    peer_info local{};
    // 33 and 0 lie just outside the allowed 1 to 32. The length is part of the logged line, so the
    // second round cannot pass on the line of the first.
    for (const std::string& sn : {long_sn, std::string()}) {
        const int len = static_cast<int>(sn.size());
        EXPECT_EQ(xstun_msg_init(&m, xstun_request_pingpong, sn.c_str(), len), -1);
        EXPECT_EQ(xstun_creagte_msg_request_pingpong(&m, sn.c_str(), len), -1);
        EXPECT_EQ(xstun_create_msg_request_predict(&m, sn.c_str(), len), -1);
        EXPECT_EQ(xstun_create_msg_notify_ctrolled(&m, sn.c_str(), len, &local), -1);
        // This builder is given no length, so it has to find it from the text itself.
        EXPECT_EQ(xstun_create_msg_report(&m, sn.c_str(), "a", "b", 0, 0, 0, 1, 0), -1);
        EXPECT_TRUE(logged("ERROR: xtun_msg_init device sn length[" + std::to_string(len) +
                           "] should between(1 - 32)"));
    }
    EXPECT_TRUE(logged("ERROR: xstun_create_msg_request_predict sn length should between(1 - 32"));
    // The upper bound is included: 32 characters fill the value completely and leave no room for a
    // terminator.
    EXPECT_EQ(xstun_msg_init(&m, xstun_request_pingpong, std::string(32, 'A').c_str(), 32), 0);
}

TEST_F(Xstun, EleventhAttributeIsRefused) {
    xstun_msg m;
    ASSERT_EQ(xstun_msg_init(&m, xstun_report, k_sn, k_sn_len), 0);
    xstun_attr a = attr_of(0xC00A, {1});
    // Ten slots fill the 384 bytes, so an eleventh would be written past the end of the message.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(xstun_msg_add_attr(&m, &a), 0);
    EXPECT_EQ(xstun_msg_add_attr(&m, &a), -1);
    EXPECT_TRUE(logged("ERROR: xstun_msg_add_attr. max attr number 10\n"));
    // The refused add left the count as it was.
    EXPECT_EQ(u32(bytes(m) + 20), 10u);
    EXPECT_EQ(xstun_msg_add_attr(nullptr, &a), -1);
    EXPECT_EQ(xstun_msg_add_attr(&m, nullptr), -1);
}

TEST_F(Xstun, CheckAcceptsOnlyAnswersForThisSerial) {
    const xstun_msg ok = server_message(xstun_predict_response, {});
    EXPECT_EQ(xstun_msg_peer_check(&ok, k_sn, k_sn_len), 1);
    EXPECT_EQ(xstun_msg_peer_check(&ok, "kx1234567890", k_sn_len), 1);  // case does not count

    // Without the answer bit the message is a request, even though its serial and magic are right.
    const xstun_msg echoed = server_message(xstun_request_predict, {});
    EXPECT_EQ(xstun_msg_peer_check(&echoed, k_sn, k_sn_len), 0);
    // Only one thing differs from the accepted message, so the refusal can have no other cause.
    xstun_msg bad_magic = ok;
    bad_magic.hdr.magic = 0;
    EXPECT_EQ(xstun_msg_peer_check(&bad_magic, k_sn, k_sn_len), 0);
    // Same length but another serial, so the transaction id made from it does not match.
    EXPECT_EQ(xstun_msg_peer_check(&ok, "KX0000000000", k_sn_len), 0);
    EXPECT_TRUE(logged("WARN: xstun_msg_peer_check, message tsx_id error"));
}

TEST_F(Xstun, DecodeKindsByType) {
    struct row {
        uint16_t type;
        int kind;
    };
    // The last two rows are types the decoder does not know, and they give 1. That is also the
    // result for a message it refuses, as the tests further down show.
    const row rows[] = {{0x8102, 32},  {0x8101, 33},  {0x8103, 34},  {0x8104, 35},  {0x8105, 36},
                        {0x8181, 160}, {0x8182, 161}, {0x8183, 162}, {0x8189, 163}, {0x818A, 164},
                        {0x81E0, 165}, {0x8107, 166}, {0x8106, 1},   {0x0103, 1}};
    for (const row& r : rows) {
        const xstun_msg m = server_message(r.type, {});
        // Null outputs are allowed when the caller only wants the kind.
        EXPECT_EQ(xstun_msg_peer_decode(&m, k_sn, k_sn_len, nullptr, nullptr, nullptr, nullptr),
                  r.kind)
            << std::hex << r.type;
    }
}

TEST_F(Xstun, DecodeFillsMappedAddressTimeAndServerId) {
    xstun_attr t{};
    t.type = xstun_attr_time;
    // first 100 s 500 ms, second 98 s 700 ms
    t.value[4] = 100;
    t.value[12] = 0xF4;
    t.value[13] = 0x01;
    t.value[20] = 98;
    t.value[28] = 0xBC;
    t.value[29] = 0x02;
    const xstun_attr mapped = attr_of(xstun_attr_mapped, {0, 1, 0x9C, 0x41, 203, 0, 113, 7});
    const xstun_attr unknown = attr_of(0xC0FF, {9, 9});
    const xstun_attr id = attr_of(xstun_attr_server_id, {3});
    // The unknown attribute stands before the time and the server id on purpose: it is logged and
    // skipped, and the ones after it still count.
    const xstun_msg m = server_message(xstun_predict_response, {mapped, unknown, t, id});
    uint8_t out[20] = {};
    uint32_t server = 0;
    int64_t offset = 0;
    EXPECT_EQ(xstun_msg_peer_decode(&m, k_sn, k_sn_len, out, &server, &offset, nullptr), 34);
    // The mapped address is passed on as the first 20 raw bytes of its value, without being
    // decoded.
    EXPECT_EQ(std::memcmp(out, mapped.value, 20), 0);
    // First time minus second, in milliseconds: (100 - 98) * 1000 + (500 - 700) = 1800.
    EXPECT_EQ(offset, 1800);
    EXPECT_EQ(server, 3u);
    EXPECT_TRUE(logged("WARN: xstun_msg_peer_decode receive UNKNOWN  ATTRIBUTE[0xc0ff]\n"));
}

TEST_F(Xstun, CtrlledInfoFillsThePeerRecord) {
    // Read low byte first: 1 for is_nated, FE FF for a delta of -2, then flag 1, policy 5, start
    // second 10, 2C 01 for 300 ms, and 80 for time_path.
    xstun_attr how = attr_of(xstun_attr_howconn, {1, 0, 0xFE, 0xFF, 1,    0, 0, 0,  5, 0, 0, 0, 10,
                                                  0, 0, 0,    0x2C, 0x01, 0, 0, 80, 0, 0, 0});
    const xstun_msg m = server_message(
        xstun_ctrlled_info, {attr_of(xstun_attr_local, {0, 1, 0x1F, 0x90, 10, 0, 0, 5}),
                             attr_of(xstun_attr_predict, {0, 1, 0x9C, 0x41, 198, 51, 100, 9}),
                             attr_of(xstun_attr_upnp, {0, 1, 0x13, 0x88, 198, 51, 100, 9}),
                             attr_of(xstun_attr_relayserv, {0, 1, 0, 80, 198, 51, 100, 1}), how});
    peer_info peer{};
    ASSERT_EQ(xstun_msg_peer_decode(&m, k_sn, k_sn_len, nullptr, nullptr, nullptr, &peer), 36);
    EXPECT_STREQ(peer.local.ip, "10.0.0.5");
    EXPECT_EQ(peer.local.ip_len, 8);
    // The port stays in network order in the record: 1F 90 is 8080 only after ntohs.
    EXPECT_EQ(ntohs(peer.local.port), 8080);
    EXPECT_STREQ(peer.predict.ip, "198.51.100.9");
    EXPECT_EQ(ntohs(peer.predict.port), 40001);
    EXPECT_EQ(ntohs(peer.upnp.port), 5000);
    EXPECT_STREQ(peer.relayserv.ip, "198.51.100.1");
    EXPECT_EQ(peer.is_nated, 1);
    EXPECT_EQ(peer.predict_delta, -2);
    EXPECT_EQ(peer.flag, 1u);
    EXPECT_EQ(peer.policy, 5);
    EXPECT_EQ(peer.start_sec, 10u);
    EXPECT_EQ(peer.start_ms, 300u);
    EXPECT_EQ(peer.time_path, 80u);
    xstun_dump_peer_info(&peer);
    EXPECT_TRUE(logged("   policy: controlling and controlled simultaneous open"));
    // The first number is the stored port printed without conversion. 40001 is 0x9C41, and its
    // swapped bytes 0x419C read as 16796 on a little-endian host.
    EXPECT_TRUE(logged("   predict-addr     ip: 198.51.100.9, port: 16796[host: 40001]"));
}

TEST_F(Xstun, ForeignOrUnterminatedSerialsAndBadCountsAreRefused) {
    xstun_attr foreign{};
    foreign.type = xstun_attr_sn;
    std::memcpy(foreign.value, "KX0000000000", 12);
    xstun_attr full{};  // 32 characters, no terminator
    full.type = xstun_attr_sn;
    std::memset(full.value, 'K', 32);
    peer_info peer{};
    const xstun_attr local = attr_of(xstun_attr_local, {0, 1, 0, 1, 10, 0, 0, 5});
    // The foreign serial has the right length but other characters; the full one has no
    // terminator, so comparing it must stop at the end of its 32 bytes.
    for (const xstun_attr& s : {foreign, full}) {
        const xstun_msg m = server_message(xstun_ctrlled_info, {local, s});
        EXPECT_EQ(xstun_msg_peer_decode(&m, k_sn, k_sn_len, nullptr, nullptr, nullptr, &peer), 1);
    }
    // Slots are applied as they are read, so a result of 1 does not mean that the peer record is
    // unchanged.
    EXPECT_STREQ(peer.local.ip, "10.0.0.5");  // slots before the serial stay applied
    EXPECT_TRUE(logged("ERROR xstun_msg_peer_decode peer uri error"));

    const std::string sn32(32, 'K');  // the longest serial matches its unterminated value
    xstun_msg m{};
    ASSERT_EQ(xstun_msg_init(&m, xstun_pingpong, sn32.c_str(), 32), 0);
    ASSERT_EQ(xstun_msg_add_attr(&m, &full), 0);
    EXPECT_EQ(xstun_msg_peer_decode(&m, sn32.c_str(), 32, nullptr, nullptr, nullptr, nullptr), 32);

    // One more than the ten slots, a negative count and the largest one. The same message with its
    // real count would give 32, so the 1 comes from the count alone; following it would read past
    // the message.
    for (int32_t count : {11, -1, 0x7FFFFFFF}) {
        xstun_msg bad = server_message(xstun_pingpong, {});
        bad.attr_count = count;
        EXPECT_EQ(xstun_msg_peer_decode(&bad, k_sn, k_sn_len, nullptr, nullptr, nullptr, nullptr),
                  1)
            << count;
    }
}

TEST_F(Xstun, ReaderCutsTheStreamIntoRecordsWhateverTheReads) {
    const xstun_msg a = server_message(xstun_pingpong, {});
    const xstun_msg b =
        server_message(xstun_predict_response, {attr_of(xstun_attr_server_id, {2})});
    std::string stream(reinterpret_cast<const char*>(&a), sizeof(a));
    stream.append(reinterpret_cast<const char*>(&b), sizeof(b));
    stream.append(100, '\0');  // the start of a third
    // The stream is 2 * 384 + 100 = 868 bytes. The sizes cover single bytes, 7, which does not
    // divide 384, one byte either side of a record, and everything in one read that holds two
    // records and a part.
    for (size_t chunk :
         {size_t(1), size_t(7), size_t(383), size_t(384), size_t(385), size_t(868)}) {
        // A new reader for each size, because the 100 bytes left over would otherwise start the
        // next run.
        xstun_reader reader;
        std::vector<xstun_msg> got;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            reader.feed(stream.data() + at, n, [&](const xstun_msg& m) { got.push_back(m); });
        }
        ASSERT_EQ(got.size(), 2u) << chunk;
        EXPECT_EQ(std::memcmp(&got[0], &a, sizeof(a)), 0) << chunk;
        EXPECT_EQ(std::memcmp(&got[1], &b, sizeof(b)), 0) << chunk;
        EXPECT_EQ(reader.pending(), 100u);
    }
}

// Without a writer of its own the traversal code logs through the device side's sink.
TEST(XstunLog, DefaultWriterIsTheDeviceLog) {
    kx::log_capture capture;
    // Null selects the default writer. The test stays outside the fixture, which would install a
    // writer of its own.
    nat_log_set_writer(nullptr);
    xstun_attr a{};
    EXPECT_EQ(xstun_msg_add_attr(nullptr, &a), -1);
    // On this path the line carries the prefix xstun_msg, which a writer set by the caller does
    // not get.
    EXPECT_EQ(capture.count("xstun_msg: ERROR: xstun_msg_add_attr message is null"), 1u);
}

}  // namespace
