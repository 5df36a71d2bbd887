// The connector: targets, results, the pending attempt and the blocking connect.
#include <netinet/tcp.h>

#include <cerrno>

#include "net_test_support.h"
#include "test_support/timing_scope.h"

namespace net_test {
namespace {

using kx::test::full_backlog_port;
using kx::test::refused_port;
using kx::test::tcp_test_peer;

// Collects the connector's results: (error value, socket handed back).
struct connect_result_t {
    // Opened as the last step of the callback, after error, socket and calls are written. Read
    // those fields after waiting on it.
    latch_t done{1};
    std::atomic<int> calls{0};
    int error = -1;
    socket_r socket;
    // Captures this, so the object has to stay where it is and outlive the attempt that may still
    // call it.
    bas::callback<void(int, socket_r)> cb{[this](int e, socket_r s) {
        error = e;
        socket = s;
        ++calls;
        done.count_down();
    }};
};

class connector_test : public net_fixture {
protected:
    void SetUp() override { connector.open(connector.get_strand()); }
    void TearDown() override {
        // Closes the connector before giving up the reference, and does both before the base
        // fixture tears down what it set up.
        connector.close();
        connector.reset();
        net_fixture::TearDown();
    }
    kx_test::timing_scope timing_;
    connector_r connector{bio_new};
};

TEST_F(connector_test, NumericLoopbackConnectsTheCallersSocketWithNoDelay) {
    struct family_case {
        loopback family;
        int address_family;
    };
    for (auto c : {family_case{loopback::v4, AF_INET}, family_case{loopback::v6, AF_INET6}}) {
        tcp_test_peer peer({.family = c.family});
        socket_r s(bio_new);
        connect_result_t r;
        connector.connect(s, loopback_host(c.family), peer.port(), r.cb.get());
        ASSERT_TRUE(r.done.wait());
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.socket, s);
        ASSERT_TRUE(peer.wait_accepted(1));
        // Looks up the descriptor by the peer's port and reads the option from it, so the check
        // sees what the kernel really has set on the connection.
        int fd = find_socket_fd(peer.port(), true);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
        // Large enough for either address family. The family of the local address shows that the
        // connection used the one under test.
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
        EXPECT_EQ(ss.ss_family, c.address_family);
        s.reset();
    }
}

TEST_F(connector_test, HostNameIsLookedUp) {
    tcp_test_peer peer;
    socket_r s(bio_new);
    connect_result_t r;
    connector.connect(s, "localhost", peer.port(), r.cb.get());  // /etc/hosts: 127.0.0.1
    ASSERT_TRUE(r.done.wait());
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.socket, s);
    s.reset();
}

TEST_F(connector_test, FailedLookupReportsBeforeReturningWithEmptySocket) {
    socket_r s(bio_new);
    connect_result_t r;
    // An empty host name makes the lookup fail. The callback has no strand, so the result must
    // already be there when connect returns, and the next line checks the latch without waiting.
    connector.connect(s, "", 80, r.cb.get());
    EXPECT_TRUE(r.done.done()) << "reported on the calling thread";
    EXPECT_EQ(r.error, net_err_lookup_failed);
    EXPECT_FALSE(r.socket.valid());
    // retain() returns the count after adding one, so 2 means the test held the sole reference
    // before. The reset that follows gives the added one back, and the final reset gives back the
    // first.
    EXPECT_EQ(s.retain(), 2) << "the caller's socket is untouched";
    s.reset();
    EXPECT_EQ(connector.connect_il(s, "", 80), net_err_lookup_failed);
    s.reset();
}

TEST_F(connector_test, RefusedConnectReportsOnceWithTheSocket) {
    refused_port refused;
    socket_r s(bio_new);
    connect_result_t r;
    connector.connect(s, "127.0.0.1", refused.port(), r.cb.get());
    ASSERT_TRUE(r.done.wait());
    EXPECT_EQ(r.error, ECONNREFUSED);
    EXPECT_EQ(r.socket, s);
    // The attempt's reference is given back after the callback.
    EXPECT_TRUE(eventually([&] {
        int held = s.retain();
        s.reset();
        return held == 2;
    }));
    // Checked after the attempt has let go of the socket, so a second report made before that
    // point would have been counted.
    EXPECT_EQ(r.calls.load(), 1);
    s.reset();
}

TEST_F(connector_test, ClosingTheSocketEndsPendingAttempt) {
    // With its backlog full the listener leaves a new connect unanswered, so the attempt neither
    // succeeds nor fails by itself.
    full_backlog_port listener;
    ASSERT_TRUE(listener.full());
    socket_r s(bio_new);
    connect_result_t r;
    connector.connect(s, "127.0.0.1", listener.port(), r.cb.get());
    EXPECT_FALSE(r.done.wait(200)) << "the attempt stays pending";
    // The close runs on the socket's own strand. The pending attempt then reports ECANCELED, still
    // with the caller's socket, and does not vanish silently.
    ASSERT_TRUE(run_on(s.get_strand(), [&] { s.close_socket(); }));
    ASSERT_TRUE(r.done.wait());
    EXPECT_EQ(r.error, ECANCELED);
    EXPECT_EQ(r.socket, s);
    s.reset();
}

TEST_F(connector_test, CallbackWithItsOwnStrandIsPostedThere) {
    tcp_test_peer peer;
    strand_r own(bio_new);
    socket_r s(bio_new);
    connect_result_t r;
    std::atomic<bool> on_own{false};
    // Notes the strand first and then passes the results on to r.cb, whose latch releases the
    // test. on_own is therefore written before it is read.
    bas::callback<void(int, socket_r)> cb([&](int e, socket_r h) {
        on_own = kx_test::on_strand(own);
        r.cb.i_call(e, h);
    });
    cb.set_strand(own);
    connector.connect(s, "127.0.0.1", peer.port(), cb.get());
    ASSERT_TRUE(r.done.wait());
    EXPECT_TRUE(on_own.load());
    EXPECT_EQ(r.error, 0);
    s.reset();
    cb.reset();
    own.reset();
}

TEST_F(connector_test, PendingAttemptKeepsConnectorAlive) {
    tcp_test_peer peer;
    // A connector of its own, because this test closes and gives it up straight after starting the
    // attempt. The result must still arrive, and as success rather than a cancellation.
    connector_r other(bio_new);
    socket_r s(bio_new);
    connect_result_t r;
    other.connect(s, "127.0.0.1", peer.port(), r.cb.get());
    other.close();
    other.reset();
    ASSERT_TRUE(r.done.wait());
    EXPECT_EQ(r.error, 0);
    s.reset();
}

TEST_F(connector_test, BlockingConnectLeavesNoDelayAlone) {
    tcp_test_peer peer;
    socket_r s(bio_new);
    // The blocking form returns the result directly instead of through a callback. Unlike connect,
    // it leaves TCP_NODELAY at 0, which is checked below.
    EXPECT_EQ(connector.connect_il(s, "127.0.0.1", peer.port()), 0);
    ASSERT_TRUE(peer.wait_accepted(1));
    int fd = find_socket_fd(peer.port(), true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    // Connected for the asynchronous side too.
    event_log_t log;
    auto done = done_to(log, "done");
    // Both arrays live on the stack while send and recv are under way, so the test waits for both
    // completions before it reads in or returns.
    char out[] = "echo", in[4];
    s.send(out, 4, done.get());
    s.recv(in, 4, done.get());
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(std::string(in, 4), "echo");
    s.reset();

    refused_port refused(loopback::v6);
    socket_r t(bio_new);
    // A failure comes back as the errno value, the same one the callback form reports. This case
    // uses IPv6 for the blocking path.
    EXPECT_EQ(connector.connect_il(t, "::1", refused.port()), ECONNREFUSED);
    t.reset();
}

TEST_F(connector_test, BlockingConnectGivesUpAfterTheBound) {
    // Shortens the bound to 150 ms before the call that depends on it. The full backlog below
    // makes sure that nothing but the time-out can end the wait.
    kx::timing().socket_blocking_wait_ms = 150;
    full_backlog_port listener;
    ASSERT_TRUE(listener.full());
    socket_r s(bio_new);
    EXPECT_EQ(connector.connect_il(s, "127.0.0.1", listener.port()), ETIMEDOUT);
    s.reset();
}

}  // namespace
}  // namespace net_test
