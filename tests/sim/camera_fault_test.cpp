// The camera's fault injection, seen byte for byte by a raw client, in both framings.
#include <gtest/gtest.h>

#include "test_util.h"

namespace kx::sim::test {
namespace {

// Makes the simulated camera send damaged, cut-off or unexpected frames and checks what a raw
// client then reads, once for each framing version. SetUp logs in and completes one
// device-information exchange, so a test starts with an open connection and that answer already
// read. The test then injects a fault, scripts an answer or writes a bad header, and reads the
// outcome from the same connection. Where a whole frame never arrives, the header is read by its
// size and decoded on its own.
class Faults : public ::testing::TestWithParam<int> {
protected:
    int v() const { return GetParam(); }
    void SetUp() override {
        cam_ = std::make_unique<camera_sim_t>(config_for_version(v()));
        client_ = logged_in_client(*cam_);
        ASSERT_TRUE(client_);
        // Give the device-information answer a reply id to carry.
        ASSERT_TRUE(client_->write(request(v(), code::device_info, 21)));
        auto answer = client_->read_frame(v());
        ASSERT_TRUE(answer);
        // Kept so that the dribbled frame can be compared with an answer that came in the ordinary
        // way.
        info_body_ = answer->body;
    }
    // Members are destroyed in reverse order, so the client goes before the camera it is connected
    // to.
    std::unique_ptr<camera_sim_t> cam_;
    std::unique_ptr<raw_client_t> client_;
    std::string info_body_;
};

TEST_P(Faults, BadCodeBits) {
    ASSERT_TRUE(cam_->inject(fault_t::bad_code_bits));
    auto f = client_->read_frame(v());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.code & bad_code_bits, bad_code_bits);
}

TEST_P(Faults, LengthOverLimitIsAHeaderAlone) {
    ASSERT_TRUE(cam_->inject(fault_t::length_over));
    auto head = client_->read_exact(header_size(v()));
    ASSERT_TRUE(head);
    EXPECT_EQ(decode_header(head->data(), v()).length, max_body_length + 1);
    // One more byte would mean that a body follows; the read has to run out instead.
    EXPECT_FALSE(client_->read_exact(1, 100ms));
}

TEST_P(Faults, LengthAtLimitCarriesTheWholeBody) {
    ASSERT_TRUE(cam_->inject(fault_t::length_limit));
    // A body of the full permitted length gets ten seconds to arrive.
    auto f = client_->read_frame(v(), 10000ms);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.length, max_body_length);
    EXPECT_EQ(f->body.size(), max_body_length);
}

TEST_P(Faults, TwoFramesInOneWrite) {
    ASSERT_TRUE(cam_->inject(fault_t::two_in_one));
    auto first = client_->read_frame(v());
    auto second = client_->read_frame(v());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->header.code, reply_bit | code::device_info);
    // Reply id 21 is the one sent in SetUp; version 1 headers give 0.
    EXPECT_EQ(first->header.reply_id, v() == 2 ? 21u : 0u);
    EXPECT_EQ(second->header.code, reply_bit | code::heartbeat);
}

TEST_P(Faults, DribbledHeaderStillFormsTheFrame) {
    ASSERT_TRUE(cam_->inject(fault_t::dribble));
    auto f = client_->read_frame(v());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.code, reply_bit | code::device_info);
    EXPECT_EQ(f->body, info_body_);
}

TEST_P(Faults, DeviceStartedRequest) {
    ASSERT_TRUE(cam_->inject(fault_t::device_request));
    auto f = client_->read_frame(v());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.code, code::device_info);  // bit 31 clear
    EXPECT_EQ(f->header.reply_id, 0u);
    EXPECT_NE(f->body.find("DevBase"), std::string::npos);
}

TEST_P(Faults, UnknownReplyId) {
    ASSERT_TRUE(cam_->inject(fault_t::unknown_reply_id));
    auto f = client_->read_frame(v());
    ASSERT_TRUE(f);
    if (v() == 2) {
        EXPECT_EQ(f->header.reply_id, 0x7FFFFFF0u);
    } else {
        // Version 1 has no reply id to falsify, so there the unknown part is the code.
        EXPECT_EQ(f->header.code, reply_bit | 0x999u);
    }
}

TEST_P(Faults, CloseInTheMiddleOfABody) {
    ASSERT_TRUE(cam_->inject(fault_t::close_mid_body));
    auto head = client_->read_exact(header_size(v()));
    ASSERT_TRUE(head);
    uint32_t length = decode_header(head->data(), v()).length;
    // Half the announced body must still arrive before the close, for example 50 bytes of 101.
    EXPECT_TRUE(client_->read_exact(length / 2));
    EXPECT_TRUE(client_->wait_closed());
    EXPECT_TRUE(cam_->recorder().wait_closed(1, 2s));
}

TEST_P(Faults, ShortVersion2Frame) {
    ASSERT_TRUE(cam_->inject(fault_t::short_v2_frame));
    auto f = client_->read_frame(v());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.code, code::video_frame);
    // In version 2 a video body begins with 16 bytes of frame information, so 8 bytes cannot hold
    // even that.
    EXPECT_EQ(f->body.size(), 8u);
}

TEST_P(Faults, ScriptedAnswerWithAFault) {
    cam_->update([](camera_config_t& c) { c.answers[code::ptz].fault = fault_t::close_mid_body; });
    ASSERT_TRUE(client_->write(request(v(), code::ptz, 30)));
    auto head = client_->read_exact(header_size(v()));
    ASSERT_TRUE(head);
    EXPECT_EQ(decode_header(head->data(), v()).code, reply_bit | code::ptz);
    EXPECT_TRUE(client_->wait_closed());
}

TEST_P(Faults, RawBytesAndClose) {
    // The explicit length is needed because the text starts with a NUL; without it the string
    // would be empty.
    ASSERT_TRUE(cam_->send_raw(std::string("\x00\x00\x0A\x01", 4)));
    EXPECT_EQ(client_->read_exact(4), std::string("\x00\x00\x0A\x01", 4));
    ASSERT_TRUE(cam_->send({reply_bit | 0x123, 0, 7, 3}, "abc"));
    // The four raw bytes had to be read first, or they would be taken for the start of this
    // header.
    auto f = client_->read_frame(v());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.status, 7u);
    EXPECT_EQ(f->body, "abc");
    ASSERT_TRUE(cam_->inject(fault_t::close));
    EXPECT_TRUE(client_->wait_closed());
    EXPECT_FALSE(cam_->close_connection());  // nothing open any more
}

TEST_P(Faults, ClientHeaderWithBadBitsEndsTheConnection) {
    ASSERT_TRUE(client_->write(encode_header({code::heartbeat | 0x01000000, 0, 0, 1}, v())));
    EXPECT_TRUE(client_->wait_closed());
}

// The suffixes v1 and v2 show in the test names which framing failed.
INSTANTIATE_TEST_SUITE_P(Versions, Faults, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "v" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kx::sim::test
