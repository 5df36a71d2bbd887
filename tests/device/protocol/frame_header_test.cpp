#include <gtest/gtest.h>

#include <vector>

#include "protocol/command_codes.h"
#include "protocol/port_header.h"
#include "protocol/protocol_version.h"

namespace {

using net::net_port_header_t;

net_port_header_t header(uint32_t code, uint32_t reply_id = 0) {
    return {code, 0, 0, reply_id};
}

TEST(FrameHeader, WireFormIsBigEndianAndVersionSized) {
    const net_port_header_t h{0x80000502, 0x0A0B0C0D, 0x40900105, 7};
    unsigned char v2[16];
    net::write_header(h, v2, kx_v2_protocol::header_size);
    const unsigned char expected[16] = {0x80, 0x00, 0x05, 0x02, 0x0A, 0x0B, 0x0C, 0x0D,
                                        0x40, 0x90, 0x01, 0x05, 0x00, 0x00, 0x00, 0x07};
    EXPECT_EQ(0, memcmp(v2, expected, 16));

    // Version 1 reads only 12 bytes: the reply id of a received header stays 0.
    const auto v1 = net::read_header(v2, kx_v1_protocol::header_size);
    EXPECT_EQ(v1.code, h.code);
    EXPECT_EQ(v1.length, h.length);
    EXPECT_EQ(v1.status, h.status);
    EXPECT_EQ(v1.reply_id, 0u);
    EXPECT_EQ(net::read_header(v2, 16).reply_id, 7u);

    net_port_header_t swapped = h;
    net::swap_header(swapped);
    EXPECT_EQ(0, memcmp(&swapped, expected, 16));
    net::swap_header(swapped);
    EXPECT_EQ(swapped.code, h.code);
    EXPECT_EQ(swapped.reply_id, h.reply_id);
}

TEST(FrameHeader, ValidityChecksReservedBitsAndBodyLimit) {
    struct row {
        uint32_t code, length;
        bool valid;
    };
    const std::vector<row> rows = {
        {0x502, 0x1000000, true},   // exactly 16 MiB
        {0x502, 0x1000001, false},  // one byte more
        {0x01000502, 0, false},     // bit 24
        {0x40000502, 0, false},     // bit 30
        {0x80000502, 0, true},      // bit 31 is the reply bit
        {0x00FF0502, 0, true},      // bits 16-23 are carried
        {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(net::is_valid_header({r.code, r.length, 0, 0}), r.valid)
            << std::hex << r.code << " " << r.length;
}

TEST(CommandCodes, StreamCodesAndDeviceRequests) {
    for (uint32_t c : {0x101u, 0x201u, 0x301u, 0x702u, 0x803u, 0x1001u, 0x1213u, 0x80000101u})
        EXPECT_TRUE(net::is_stream_code(c)) << std::hex << c;
    for (uint32_t c : {0x102u, 0x502u, 0xA01u, 0x706u}) EXPECT_FALSE(net::is_stream_code(c));

    struct row {
        uint32_t code;
        bool device_request;
    };
    const std::vector<row> rows = {
        {0xA01, true},   {0x502, true},  {0x80000A01, false}, {0x102, false},
        {0x1002, false}, {0x60C, false}, {0x80000102, false}, {0x703, false},
        {0x704, false},  {0x804, false}, {0x202, false},      {0x103, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(net::is_device_request(r.code), r.device_request) << std::hex << r.code;
}

TEST(ProtocolVersion, Version1MatchesByCodeAndFollowUps) {
    struct row {
        uint32_t frame, command;
        bool match;
    };
    const std::vector<row> rows = {
        {0x80000502, 0x502, true},                         // reply bit
        {0x102, 0x101, true},                              // video data
        {0x80000104, 0x101, true},                         // stream request answer
        {0x201, 0x101, false},     {0x706, 0x702, false},  // 0x706 is in no table
        {0x706, 0x706, true},      {0x710, 0x702, true},
        {0x1107, 0x1104, true},    {0x00FF0502, 0x502, true},  // bits 16-23 are ignored
        {0x502, 0x10502, false},  // a command code above 16 bits never matches
        {0x999, 0x0, false},      // an unknown code never matches code 0
    };
    for (const auto& r : rows)
        EXPECT_EQ(kx_v1_protocol::is_reply_of(header(r.frame), header(r.command)), r.match)
            << std::hex << r.frame << " -> " << r.command;
}

// The reply id names the request; the code must still be the request's own or a follow-up of
// it, so a frame carrying a request's id under another code answers nothing.
TEST(ProtocolVersion, Version2MatchesByReplyIdAndTheAnswersCode) {
    struct row {
        uint32_t frame, frame_id, command, command_id;
        bool match;
    };
    const std::vector<row> rows = {
        {0x80000502, 5, 0x502, 5, true},  {0x102, 7, 0x101, 7, true},
        {0x80000103, 7, 0x101, 7, true},  {0x704, 9, 0x702, 9, true},
        {0x80000502, 4, 0x502, 5, false}, {0x80000502, 0, 0x502, 1, false},
        {0x999, 5, 0x502, 5, false},      {0x80000101, 5, 0x502, 5, false},
        {0x80000201, 7, 0x101, 7, false}, {0x202, 7, 0x101, 7, false},
        {0x80000A01, 3, 0x502, 3, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(kx_v2_protocol::is_reply_of(header(r.frame, r.frame_id),
                                              header(r.command, r.command_id)),
                  r.match)
            << std::hex << r.frame << "/" << r.frame_id << " -> " << r.command << "/"
            << r.command_id;
}

TEST(ProtocolVersion, ReplyIdsStartAtOneAndSkipZero) {
    std::atomic<uint64_t> counter{0};
    EXPECT_EQ(kx_v2_protocol::next_reply_id(counter), 1u);
    EXPECT_EQ(kx_v2_protocol::next_reply_id(counter), 2u);
    EXPECT_EQ(kx_v1_protocol::next_reply_id(counter), 0u);
    counter = 0xFFFFFFFF;  // the next low word would be 0
    EXPECT_EQ(kx_v2_protocol::next_reply_id(counter), 1u);
}

}  // namespace
