// The acceptor, and the connector and acceptor together: a 1 MiB chain from one device socket to
// another.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net_test_support.h"
#include "runtime/memory.h"

namespace net_test {
namespace {

using kx::test::tcp_test_client;

// Accepted sockets in arrival order; each kept with its own reference.
struct accepted_t {
    std::mutex m;
    std::vector<socket_r> sockets;
    latch_t first{1};
    bas::callback<void(socket_r)> hook{[this](socket_r s) {
        s.retain();
        std::lock_guard lock(m);
        sockets.push_back(s);
        first.count_down();
    }};
    bool wait_count(std::size_t n) {
        return eventually([&] {
            std::lock_guard lock(m);
            return sockets.size() >= n;
        });
    }
    socket_r at(std::size_t i) {
        std::lock_guard lock(m);
        return sockets.at(i);
    }
    ~accepted_t() {
        for (auto& s : sockets) s.reset();
    }
};

class acceptor_test : public net_fixture {
protected:
    void SetUp() override { acceptor.open(acceptor.get_strand()); }
    void TearDown() override {
        if (acceptor.valid()) {
            acceptor.close();
            acceptor.reset();
        }
        net_fixture::TearDown();
    }
    // Hooks `accepted` and starts listening on a free loopback port; the port, or 0.
    unsigned short listen(accepted_t& accepted, loopback family = loopback::v4) {
        acceptor.hook_on_accept(accepted.hook.get());
        unsigned short port = free_port(family);
        return acceptor.start(loopback_host(family), port) ? port : 0;
    }
    test_acceptor_r acceptor{bio_new};
};

TEST_F(acceptor_test, PortZeroIsRefusedAndOpensNothing) {
    EXPECT_FALSE(acceptor.start("127.0.0.1", 0));
    EXPECT_FALSE(acceptor.start(nullptr, 0));
    EXPECT_TRUE(acceptor.start("127.0.0.1", free_port(loopback::v4)))
        << "a refused start leaves the endpoint unopened";
}

TEST_F(acceptor_test, UnresolvableAddressIsRefused) {
    EXPECT_FALSE(acceptor.start("", free_port(loopback::v4)));
}

TEST_F(acceptor_test, EveryConnectionReachesTheHookAsItsOwnConnectedSocket) {
    for (auto family : {loopback::v4, loopback::v6}) {
        test_acceptor_r a(bio_new);
        a.open(a.get_strand());
        accepted_t accepted;
        a.hook_on_accept(accepted.hook.get());
        unsigned short port = free_port(family);
        ASSERT_TRUE(a.start(loopback_host(family), port));
        tcp_test_client c1, c2;
        ASSERT_TRUE(c1.connect(family, port));
        ASSERT_TRUE(accepted.wait_count(1));
        ASSERT_TRUE(c2.connect(family, port));
        ASSERT_TRUE(accepted.wait_count(2));
        EXPECT_NE(accepted.at(0), accepted.at(1));
        for (std::size_t i = 0; i < 2; ++i) {
            char text[net_peer_addr_size];
            unsigned short peer_port = 0;
            socket_r::table()->get_peer_addr(accepted.at(i).get(), text, &peer_port);
            EXPECT_STREQ(text, loopback_host(family));
            EXPECT_NE(peer_port, 0);
        }
        // The first socket talks to the first client.
        event_log_t log;
        auto done = done_to(log, "done");
        char hi[] = "hi";
        accepted.at(0).send(hi, 2, done.get());
        EXPECT_EQ(c1.read(2), "hi");
        ASSERT_TRUE(log.wait_for(1));
        // A second start while listening fails and leaves the loop running.
        EXPECT_FALSE(a.start(loopback_host(family), port));
        tcp_test_client c3;
        ASSERT_TRUE(c3.connect(family, port));
        ASSERT_TRUE(accepted.wait_count(3));
        a.close();
        a.reset();
    }
}

// The hook runs on a strand of its own, after the acceptor has let go of the socket: the delivery
// itself holds a reference, so the socket is alive and usable there.
TEST_F(acceptor_test, PostedHookGetsTheSocketWithItsOwnReference) {
    strand_r::set_threads_count(2);  // as the SDK runs: one worker is held by the hook's strand
    strand_r hook_strand(bio_new);
    latch_t release_hook_strand;
    bas::post(hook_strand, [&] { release_hook_strand.wait(); });  // holds deliveries back
    std::atomic<int> count_in_hook{0};
    latch_t delivered;
    socket_r kept;
    bas::callback<void(socket_r)> hook([&](socket_r s) {
        count_in_hook = s.retain();
        kept = s;
        delivered.count_down();
    });
    hook.set_strand(hook_strand);
    acceptor.hook_on_accept(hook.get());
    unsigned short port = free_port(loopback::v4);
    ASSERT_TRUE(acceptor.start("127.0.0.1", port));
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, port));
    // Accepted, delivered (posted) and replaced by a fresh pending socket: two socket objects.
    ASSERT_TRUE(eventually([] { return net_live_counts().sockets == 2; }));
    release_hook_strand.count_down();
    ASSERT_TRUE(delivered.wait());
    EXPECT_EQ(count_in_hook.load(), 2) << "the delivery's reference and the hook's own";
    event_log_t log;
    auto done = done_to(log, "done");
    char bytes[] = "alive";
    kept.send(bytes, 5, done.get());
    EXPECT_EQ(client.read(5), "alive");
    ASSERT_TRUE(log.wait_for(1));
    kept.reset();
    hook.reset();
    hook_strand.reset();
}

TEST_F(acceptor_test, ConnectionWithoutHookIsClosedAndLoopGoesOn) {
    unsigned short port = free_port(loopback::v4);
    ASSERT_TRUE(acceptor.start("127.0.0.1", port));
    tcp_test_client unheard;
    ASSERT_TRUE(unheard.connect(loopback::v4, port));
    EXPECT_TRUE(unheard.wait_end()) << "the released socket's destruction closes the connection";
    accepted_t accepted;
    acceptor.hook_on_accept(accepted.hook.get());
    tcp_test_client heard;
    ASSERT_TRUE(heard.connect(loopback::v4, port));
    EXPECT_TRUE(accepted.wait_count(1));
}

TEST_F(acceptor_test, StopThenStartResumesListening) {
    accepted_t accepted;
    unsigned short port = listen(accepted);
    ASSERT_NE(port, 0);
    acceptor.stop();
    acceptor.stop();  // not listening: nothing
    tcp_test_client refused;
    EXPECT_FALSE(refused.connect(loopback::v4, port));
    ASSERT_TRUE(acceptor.start("127.0.0.1", port));
    tcp_test_client client;
    ASSERT_TRUE(client.connect(loopback::v4, port));
    EXPECT_TRUE(accepted.wait_count(1));
}

TEST_F(acceptor_test, CloseWithAcceptPendingDeliversNothingAndFreesAcceptor) {
    accepted_t accepted;
    ASSERT_NE(listen(accepted), 0);
    acceptor.close();
    acceptor.reset();
    acceptor.forget();  // the posted close may hold the last reference for a moment
    EXPECT_TRUE(eventually([] { return net_live_counts().acceptors == 0; }));
    EXPECT_FALSE(accepted.first.done());
}

TEST_F(acceptor_test, HookSlotReturnsTheRecordItHolds) {
    accepted_t accepted;
    EXPECT_EQ(acceptor.hook_on_accept(accepted.hook.get()), accepted.hook.get());
    EXPECT_EQ(acceptor.hook_on_accept(nullptr), nullptr);
}

// One device socket connected by the connector, one accepted by the acceptor: a chain of 64
// nested 16 KiB buffers goes over in one send_buffer, and arrives intact.
TEST_F(acceptor_test, MebibyteChainOfNestedBuffersArrivesIntact) {
    accepted_t accepted;
    unsigned short port = listen(accepted);
    ASSERT_NE(port, 0);
    socket_r sender = connect_to(loopback::v4, port);
    ASSERT_TRUE(sender.valid());
    ASSERT_TRUE(accepted.wait_count(1));
    socket_r receiver = accepted.at(0);

    constexpr int pieces = 64, piece = 16 * 1024, total = pieces * piece;
    std::string expected;
    buffer* chain = buffer::create_empty();
    for (int i = 0; i < pieces; ++i) {
        auto* bytes = static_cast<char*>(mem_alloc(piece));
        for (int j = 0; j < piece; ++j) bytes[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
        expected.append(bytes, piece);
        buffer* nested = buffer::create(bytes, piece);
        buffer::append_buffer(chain, nested);
        buffer::release(nested);
    }
    ASSERT_EQ(chain->total, total);

    event_log_t log;
    std::string got(total, '\0');
    auto sent = done_to(log, "sent");
    auto received = done_to(log, "received");
    receiver.recv(got.data(), total, received.get());
    sender.send_buffer(chain, sent.get());
    buffer::release(chain);  // the write holds its own reference until it completes
    ASSERT_TRUE(log.wait_for(2));
    auto events = log.events();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events,
              (std::vector<std::string>{event("received", 0, total), event("sent", 0, total)}));
    EXPECT_TRUE(got == expected);
    sender.reset();
}

}  // namespace
}  // namespace net_test
