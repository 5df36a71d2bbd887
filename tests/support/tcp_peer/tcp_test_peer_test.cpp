// The raw peer checked against a plain client, so the socket tests can trust it.
#include "tcp_test_peer.h"

#include <gtest/gtest.h>

namespace kx::test {
namespace {

// For steps whose expected outcome is a time-out, so that a passing test does not sit through the
// default 5000 ms.
constexpr milliseconds short_bound{300};

class tcp_test_peer_families : public ::testing::TestWithParam<loopback> {};

TEST_P(tcp_test_peer_families, EchoesWhatItReads) {
    tcp_test_peer peer({.family = GetParam()});
    tcp_test_client client;
    ASSERT_TRUE(client.connect(GetParam(), peer.port()));
    ASSERT_TRUE(client.write("hello"));
    EXPECT_EQ(client.read(5), "hello");
    EXPECT_TRUE(peer.wait_accepted(1));
    // The peer has a read pending after its echo, and that read is what notices this close.
    client.close();
    EXPECT_TRUE(peer.wait_ended_by_client(1));
}

INSTANTIATE_TEST_SUITE_P(loopback, tcp_test_peer_families,
                         ::testing::Values(loopback::v4, loopback::v6),
                         [](const auto& info) { return info.param == loopback::v4 ? "v4" : "v6"; });

TEST(tcp_test_peer, KeepsEveryByte) {
    tcp_test_peer peer({.behaviour = tcp_test_peer::mode::keep});
    std::string bytes(300000, '\0');
    // 300000 bytes need at least five reads of the 65536-byte buffer. The values cycle every 256
    // bytes, so most lost or misplaced pieces change the comparison; index 37 gives 259, stored as
    // 3.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, peer.port()));
    ASSERT_TRUE(client.write(bytes));
    ASSERT_TRUE(peer.wait_received(bytes.size()));
    EXPECT_EQ(peer.received(), bytes);
}

TEST(tcp_test_peer, SendsGreetingThenCloses) {
    // The limit stays 0, so the close is requested while the greeting is still queued; the test
    // shows that the FIN does not overtake it.
    tcp_test_peer peer({.behaviour = tcp_test_peer::mode::close, .greeting = "hello"});
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, peer.port()));
    EXPECT_EQ(client.read(5), "hello");
    EXPECT_TRUE(client.wait_end());
}

TEST(tcp_test_peer, ClosesAfterLimitAndKeepsOnlyThat) {
    tcp_test_peer peer({.behaviour = tcp_test_peer::mode::close, .limit = 3});
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, peer.port()));
    // The peer's limited read takes "abc"; "def" is left for the draining read, which keeps
    // nothing.
    ASSERT_TRUE(client.write("abcdef"));
    EXPECT_TRUE(client.wait_end());
    EXPECT_EQ(peer.received(), "abc");
}

TEST(tcp_test_peer, ResetsTheConnection) {
    // A limit of 1 holds the reset back until the client has written, so its connect is complete
    // by then.
    tcp_test_peer peer({.behaviour = tcp_test_peer::mode::reset, .limit = 1});
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, peer.port()));
    ASSERT_TRUE(client.write("x"));
    EXPECT_TRUE(client.wait_end());
    EXPECT_EQ(peer.received(), "x");
}

TEST(tcp_test_peer, ResetsLatestOnRequest) {
    tcp_test_peer peer({.behaviour = tcp_test_peer::mode::keep});
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, peer.port()));
    ASSERT_TRUE(peer.wait_accepted(1));
    peer.reset_latest();
    EXPECT_TRUE(client.wait_end());
}

TEST(tcp_test_peer, SendsOnRequest) {
    tcp_test_peer peer({.behaviour = tcp_test_peer::mode::keep});
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, peer.port()));
    ASSERT_TRUE(peer.wait_accepted(1));
    peer.send("abc");
    peer.send("def");
    // A single read of 6 spans both sends and so checks their order.
    EXPECT_EQ(client.read(6), "abcdef");
}

TEST(tcp_test_peer, StalledPeerBacksWritesUp) {
    tcp_test_peer peer({.behaviour = tcp_test_peer::mode::stall});
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, peer.port()));
    // 16 << 20 is 16777216 bytes against a 4096-byte receive buffer that nobody empties, so the
    // write is expected to run out of time.
    EXPECT_FALSE(client.write(std::string(16 << 20, 'x'), short_bound));
}

TEST(tcp_test_peer, RefusedPortRefuses) {
    for (auto family : {loopback::v4, loopback::v6}) {
        refused_port refused(family);
        tcp_test_client client;
        // Refusal arrives as a connect error, without waiting for the default bound.
        EXPECT_FALSE(client.connect(family, refused.port()));
    }
}

TEST(tcp_test_peer, FullBacklogKeepsConnectPending) {
    full_backlog_port listener;
    // If the queue had room, the connect below could succeed and say nothing about a pending one.
    ASSERT_TRUE(listener.full());
    tcp_test_client client;
    EXPECT_FALSE(client.connect(loopback::v4, listener.port(), short_bound));
}

}  // namespace
}  // namespace kx::test
