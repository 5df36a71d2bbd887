// The TCP socket's asynchronous side against the raw peer: receives, closes, completion order,
// hooks, lifetime.
#include <cerrno>
#include <memory>
#include <string>

#include "net_test_support.h"

namespace net_test {
namespace {

using kx::test::tcp_test_peer;
using mode = tcp_test_peer::mode;
using events_t = std::vector<std::string>;

class socket_test : public net_fixture {};

TEST_F(socket_test, ExactReceiveWaitsForEveryByte) {
    tcp_test_peer peer({.behaviour = mode::keep, .greeting = "hello"});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    event_log_t log;
    char data[12] = {};
    auto done = done_to(log, "done");
    s.recv(data, sizeof data, done.get());
    peer.send(" world!");
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.events(), events_t{"done 0 12"});
    EXPECT_EQ(std::string(data, sizeof data), "hello world!");
    s.reset();
}

TEST_F(socket_test, PartialReceivesCompleteWithWhatArrived) {
    tcp_test_peer peer({.behaviour = mode::keep, .greeting = "hello world!"});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    std::string got;
    char data[100];
    while (got.size() < 12) {
        latch_t done;
        unsigned int error = 99, bytes = 0;
        bas::callback<void(unsigned int, unsigned int)> cb([&](unsigned int e, unsigned int n) {
            error = e;
            bytes = n;
            done.count_down();
        });
        s.recv_some(data, sizeof data, cb.get());
        ASSERT_TRUE(done.wait());
        ASSERT_EQ(error, 0u);
        ASSERT_GE(bytes, 1u);
        got.append(data, bytes);
    }
    EXPECT_EQ(got, "hello world!");
    s.reset();
}

// The peer sends 5 bytes of the 12 asked for and closes: the receiver gets (2, 5), then the
// error hook gets 2; with receivers on a strand of their own the deliveries keep that order.
class peer_close_test : public socket_test, public ::testing::WithParamInterface<bool> {};

TEST_P(peer_close_test, ReceiverThenErrorHook) {
    bool on_own_strand = GetParam();
    tcp_test_peer peer({.behaviour = mode::close, .greeting = "hello"});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    event_log_t log;
    strand_r receivers(bio_new);
    auto on_recv = hook_to(log, "recv");
    auto on_error = error_to(log);
    if (on_own_strand) {
        on_recv.set_strand(receivers);
        on_error.set_strand(receivers);
    }
    s.hook_on_recv() = on_recv;
    s.hook_on_error() = on_error;
    char data[12];
    s.recv(data, sizeof data, nullptr);
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.events(), (events_t{"recv 2 5", "error 2"}));
    EXPECT_EQ(std::string(data, 5), "hello");
    s.reset();
    receivers.reset();
}

INSTANTIATE_TEST_SUITE_P(delivery, peer_close_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "posted" : "at_once"; });

// Set as a hook, it notes on destruction whether it was destroyed on the given strand.
struct strand_probe_t {
    std::shared_ptr<std::atomic<int>> where;  // 0 alive, 1 destroyed on the strand, 2 elsewhere
    strand_r strand;
    void operator()(int, int) const {}
    ~strand_probe_t() {
        if (where) where->store(kx_test::on_strand(strand) ? 1 : 2);
    }
};

TEST_F(socket_test, CloseWithReadAndWritePendingCancelsBoth) {
    tcp_test_peer peer({.behaviour = mode::stall});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    strand_r st = s.get_strand();
    event_log_t log;
    std::string big(32 << 20, 'x');  // far more than both ends' buffers hold
    char in[16];
    auto write_done = done_to(log, "write");
    auto read_done = done_to(log, "read");
    auto where = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(run_on(st, [&] {
        s.hook_on_error() = error_to(log);
        s.hook_on_recv() = bas::callback<void(int, int)>(strand_probe_t{where, st});
        s.send(big.data(), static_cast<unsigned int>(big.size()), write_done.get());
        s.recv(in, sizeof in, read_done.get());
    }));
    ASSERT_TRUE(run_on(st, [&] { s.close_socket(); }));
    ASSERT_TRUE(log.wait_for(4));
    auto events = log.events();
    // Each cancelled operation reaches its receiver, then the error hook with the same value. The
    // shutdown may end the read as end of stream, or the write as a broken pipe, before the close;
    // a composed write whose last step had just completed meets the closed socket (EBADF).
    for (std::size_t i = 0; i < 4; i += 2) {
        std::string value;
        unsigned long bytes = 0;
        char name[8] = {};
        ASSERT_EQ(std::sscanf(events[i].c_str(), "%7s", name), 1) << events[i];
        if (std::string(name) == "write") {
            unsigned int e = 0;
            std::sscanf(events[i].c_str(), "write %u %lu", &e, &bytes);
            EXPECT_TRUE(e == ECANCELED || e == EPIPE || e == EBADF) << events[i];
            EXPECT_LT(bytes, big.size());
            value = std::to_string(e);
        } else {
            unsigned int e = 0;
            std::sscanf(events[i].c_str(), "read %u %lu", &e, &bytes);
            EXPECT_TRUE(e == ECANCELED || e == 2) << events[i];
            EXPECT_EQ(bytes, 0u);
            value = std::to_string(e);
        }
        EXPECT_EQ(events[i + 1], "error " + value);
    }
    EXPECT_NE(events[0].substr(0, 4), events[2].substr(0, 4));
    // The socket survives its close; the last release destroys it on its strand.
    EXPECT_EQ(net_live_counts().sockets, 1);
    write_done.reset();
    read_done.reset();
    s.reset();
    ASSERT_TRUE(eventually([&] { return where->load() != 0; }));
    EXPECT_EQ(where->load(), 1);
}

void free_and_log(void* log) {
    static_cast<event_log_t*>(log)->add("freed");
}

// A buffer of one borrowed block whose release is written into the log.
buffer* logged_buffer(event_log_t& log, const std::string& bytes) {
    buffer* b = buffer::create_empty();
    buffer::append_data(b, const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                        &free_and_log, &log);
    return b;
}

// Receiver of the completion (done callback or hook), then the buffer's release, then the error
// hook.
struct order_case {
    const char* name;
    bool closed_first;  // started on a closed socket: fails with the bad-descriptor value
    bool with_done;
    events_t expected;
};

class completion_order_test : public socket_test,
                              public ::testing::WithParamInterface<order_case> {};

TEST_P(completion_order_test, ReceiverThenBufferReleaseThenErrorHook) {
    const order_case& c = GetParam();
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    event_log_t log;
    std::string bytes(1000, 'b');
    s.hook_on_error() = error_to(log);
    s.hook_on_send() = hook_to(log, "hook");
    if (c.closed_first) s.close_socket();
    buffer* b = logged_buffer(log, bytes);
    auto done = done_to(log, "done");
    // Started on the socket's strand, so the caller's release comes before the completion runs
    // and the write holds the last reference.
    ASSERT_TRUE(run_on(s.get_strand(), [&] {
        s.send_buffer(b, c.with_done ? done.get() : nullptr);
        buffer::release(b);
    }));
    ASSERT_TRUE(log.wait_for(c.expected.size()));
    if (!c.closed_first) {
        EXPECT_TRUE(peer.wait_received(bytes.size()));
    }
    EXPECT_EQ(log.events(), c.expected);
    s.reset();
}

INSTANTIATE_TEST_SUITE_P(
    cases, completion_order_test,
    ::testing::Values(order_case{"failed_done", true, true, {"done 9 0", "freed", "error 9"}},
                      order_case{"failed_hook", true, false, {"hook 9 0", "freed", "error 9"}},
                      order_case{"sent_done", false, true, {"done 0 1000", "freed"}},
                      order_case{"sent_hook", false, false, {"hook 0 1000", "freed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The close ends a pending receive whose completion may give back the last reference on a worker
// at once, while close_socket is still running: the object must outlive its own close.
TEST_F(socket_test, CloseOutlivesTheCompletionItEnds) {
    tcp_test_peer peer({.behaviour = mode::stall});
    for (int round = 0; round < 50; ++round) {
        socket_r s = connect_to(loopback::v4, peer.port());
        ASSERT_TRUE(s.valid());
        event_log_t log;
        auto read_done = done_to(log, "read");
        char in[16];
        s.recv(in, sizeof in, read_done.get());
        read_done.reset();
        s.reset();  // only the pending receive holds the socket now
        s.close_socket();
        ASSERT_TRUE(log.wait_for(1));
        ASSERT_TRUE(eventually([] { return net_live_counts().sockets == 0; }));
    }
}

TEST_F(socket_test, EmptyOperationsCompleteAtOnceWithoutError) {
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    event_log_t log;
    s.hook_on_error() = error_to(log);
    auto done = done_to(log, "done");
    char byte = 0;
    buffer* empty = buffer::create_empty();
    s.send(&byte, 0, done.get());
    s.recv(&byte, 0, done.get());
    s.send_buffer(empty, done.get());
    buffer::release(empty);
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ(log.events(), (events_t{"done 0 0", "done 0 0", "done 0 0"}));
    EXPECT_EQ(peer.received_count(), 0u);
    s.reset();
}

TEST_F(socket_test, FailedWriteReachesDoneNotHookThenErrorHook) {
    // The peer resets the connection once it has read one byte.
    tcp_test_peer peer({.behaviour = mode::reset, .limit = 1});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    event_log_t log;
    s.hook_on_error() = error_to(log);
    s.hook_on_send() = hook_to(log, "hook");
    char byte = '1';
    auto first_done = done_to(log, "first");
    s.send(&byte, 1, first_done.get());
    ASSERT_TRUE(log.wait_for(1));
    auto read_done = done_to(log, "read");
    s.recv(&byte, 1, read_done.get());  // ends once the reset has arrived
    ASSERT_TRUE(log.wait_for(3));
    std::string bytes(1000, 'w');
    auto write_done = done_to(log, "write");
    s.send(bytes.data(), static_cast<unsigned int>(bytes.size()), write_done.get());
    ASSERT_TRUE(log.wait_for(5));
    EXPECT_EQ(log.events(),
              (events_t{"first 0 1", event("read", ECONNRESET, 0), event("error", ECONNRESET),
                        event("write", EPIPE, 0), event("error", EPIPE)}));
    s.reset();
}

TEST_F(socket_test, UnheardSuccessSilentFailureStillReachesErrorHook) {
    tcp_test_peer peer({.behaviour = mode::close, .greeting = "abc"});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    event_log_t log;
    s.hook_on_error() = error_to(log);
    char data[4];
    s.recv(data, 3, nullptr);  // succeeds, nobody hears it
    s.recv(data, 1, nullptr);  // end of stream
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.events(), events_t{"error 2"});
    EXPECT_EQ(std::string(data, 3), "abc");
    s.reset();
}

TEST_F(socket_test, OperationAfterCloseFailsWithBadDescriptor) {
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    s.close_socket();
    s.close_socket();  // twice: nothing more
    event_log_t log;
    auto done = done_to(log, "done");
    char data[4];
    s.recv(data, sizeof data, done.get());
    s.recv_some(data, sizeof data, done.get());
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.events(), (events_t{event("done", EBADF, 0), event("done", EBADF, 0)}));
    s.reset();

    socket_r never_connected(bio_new);
    never_connected.close_socket();
    never_connected.reset();
}

TEST_F(socket_test, ReplacedHookTakesPendingCompletionEmptiedHookGetsNothing) {
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    strand_r st = s.get_strand();
    event_log_t log;
    char data[8];
    auto first = hook_to(log, "first");
    auto second = hook_to(log, "second");
    ASSERT_TRUE(run_on(st, [&] {
        s.hook_on_recv() = first;
        s.recv(data, 4, nullptr);
        EXPECT_EQ(s.hook_on_recv()(second), second.get());
    }));
    peer.send("abcd");
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.events(), events_t{"second 0 4"});

    auto done = done_to(log, "done");
    ASSERT_TRUE(run_on(st, [&] {
        s.recv(data, 4, nullptr);
        EXPECT_EQ(s.hook_on_recv()(static_cast<callback_m*>(nullptr)), nullptr);
        s.recv(data + 4, 4, done.get());
    }));
    peer.send("efghijkl");
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.events(), (events_t{"second 0 4", "done 0 4"}));
    EXPECT_EQ(std::string(data, 8), "efghijkl");

    auto on_send = hook_to(log, "send");
    EXPECT_EQ(s.hook_on_send() = on_send, on_send.get());
    EXPECT_EQ(s.hook_on_send()(static_cast<callback_m*>(nullptr)), nullptr);
    s.reset();
}

TEST_F(socket_test, LastReleaseWithoutStrandDestroysAtOnce) {
    socket_r s(bio_new);
    ASSERT_TRUE(s.valid());
    EXPECT_EQ(net_live_counts().sockets, 1);
    EXPECT_EQ(s.reset(), 0);
    EXPECT_FALSE(s.valid());
    EXPECT_EQ(net_live_counts().sockets, 0);
}

TEST_F(socket_test, PendingOperationKeepsSocketAliveUntilItCompletes) {
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    event_log_t log;
    char data[4];
    auto done = done_to(log, "done");
    s.recv(data, sizeof data, done.get());
    done.reset();  // the operation holds its own reference on the record
    EXPECT_GT(s.reset(), 0);
    EXPECT_EQ(net_live_counts().sockets, 1);
    peer.send("wxyz");
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.events(), events_t{"done 0 4"});
    EXPECT_TRUE(eventually([] { return net_live_counts().sockets == 0; }));
}

TEST_F(socket_test, ActiveObjectCloseKeepsConnectionWorking) {
    tcp_test_peer peer;  // echo
    socket_r s = connect_to(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    s.close();  // drops the strand only
    event_log_t log;
    auto done = done_to(log, "done");
    char out[] = "ping";
    char in[4];
    s.send(out, 4, done.get());
    s.recv(in, 4, done.get());
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.events(), (events_t{"done 0 4", "done 0 4"}));
    EXPECT_EQ(std::string(in, 4), "ping");
    EXPECT_TRUE(s.get_strand().valid());
    s.reset();
}

TEST_F(socket_test, HandleCopiesTakeNoReference) {
    socket_r a(bio_new);
    socket_r b = a;  // no reference
    EXPECT_EQ(a.retain(), 2);
    EXPECT_EQ(b.reset(), 1);
    EXPECT_EQ(a.reset(), 0);
    socket_r empty;
    EXPECT_EQ(empty.retain(), 0);
    EXPECT_EQ(empty.reset(), 0);
    {
        socket_r c(bio_new);
        retained<socket_r> kept(c);
        EXPECT_EQ(c.reset(), 1);  // kept holds the other reference
    }
    EXPECT_EQ(net_live_counts().sockets, 0);
}

}  // namespace

}  // namespace net_test
