// The UDP socket on loopback: opening, datagrams and their senders, closing, the multicast and
// broadcast options.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "net_test_support.h"
#include "runtime/memory.h"

namespace net_test {
namespace {

using events_t = std::vector<std::string>;

// Receive completions as "sender error bytes"; every sender text is freed here.
struct datagrams_t {
    // Declared ahead of the callbacks that write to it, so it is destroyed after them.
    event_log_t log;
    // The callback owns the sender text and copies it into the log line before freeing it. It also
    // captures this, so the struct has to stay in place until every receive given one of its
    // callbacks has completed; the tests wait on the log for that.
    bas::callback<void(char*, int, unsigned int)> done{[this](char* text, int e, unsigned int n) {
        log.add(std::string(text) + " " + std::to_string(e) + " " + std::to_string(n));
        mem_free(text);
    }};
    // The receive hook takes its byte count as a signed int, unlike the per-call callback, and
    // marks its lines with "hook" so that a test can tell which of the two was called.
    bas::callback<void(char*, int, int)> hook{[this](char* text, int e, int n) {
        log.add("hook " + std::string(text) + " " + std::to_string(e) + " " + std::to_string(n));
        mem_free(text);
    }};
};

class udp_socket_test : public net_fixture {};

// An opened UDP socket bound to a loopback port; the port it is bound to.
unsigned short open_on_loopback(udp_socket_r& u, loopback family) {
    // The port is picked before the open and handed back, because the tests need the number to aim
    // datagrams at this socket.
    unsigned short port = free_port(family, SOCK_DGRAM);
    u.open_udp(loopback_host(family), port);
    return port;
}

// Two opened sockets on loopback; the receiver's port. Both references are given back at the end.
struct udp_pair_t {
    // Only the receiver's port is kept. The sender is bound as well, which fixes the address the
    // receiver sees as the datagram's origin.
    explicit udp_pair_t(loopback family = loopback::v4) {
        port = open_on_loopback(receiver, family);
        open_on_loopback(sender, family);
    }
    ~udp_pair_t() {
        receiver.reset();
        sender.reset();
    }
    // Tests unpack the pair with structured bindings, which follow declaration order: receiver,
    // sender, port. Reordering these members would silently swap the two sockets in every such
    // test.
    udp_socket_r receiver{bio_new};
    udp_socket_r sender{bio_new};
    unsigned short port = 0;
};

// Without a socket a send completes with error 1 and 0 bytes. The log is compared without any
// wait, so the completion has to run inside send_to itself.
TEST_F(udp_socket_test, SendWithoutOpenSocketReportsOneAtOnce) {
    udp_socket_r u(bio_new);
    event_log_t log;
    auto done = done_to(log, "done");
    char data[] = "data";
    u.send_to("127.0.0.1", 9, data, 4, done.get());
    EXPECT_EQ(log.events(), events_t{"done 1 0"}) << "reported before send_to returns";
    u.hook_on_send() = hook_to(log, "hook");
    u.send_to("127.0.0.1", 9, data, 4, nullptr);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(log.events(), (events_t{"done 1 0", "hook 1 0"}));
    open_on_loopback(u, loopback::v4);
    u.close_udp();
    // Closed counts the same as never opened. The hook is still installed but adds no line: a send
    // with its own callback reports there and nowhere else.
    u.send_to("127.0.0.1", 9, data, 4, done.get());
    EXPECT_EQ(log.events(), (events_t{"done 1 0", "hook 1 0", "done 1 0"}));
    u.reset();
}

TEST_F(udp_socket_test, DatagramArrivesWithSenderText) {
    for (auto family : {loopback::v4, loopback::v6}) {
        udp_pair_t pair(family);
        auto& [receiver, sender, port] = pair;
        datagrams_t got;
        event_log_t sent;
        sender.hook_on_send() = hook_to(sent, "sent");
        char in[100];
        // The buffer and the log are locals that the pending receive writes to, so the test waits
        // for its completion before leaving the loop body.
        receiver.recv_from(in, sizeof in, got.done.get());
        char out[] = "hello";
        // With a null callback the outcome goes to the send hook, which is why "sent" shows up in
        // the log.
        sender.send_to(loopback_host(family), port, out, 5, nullptr);
        ASSERT_TRUE(sent.wait_for(1));
        EXPECT_EQ(sent.events(), events_t{"sent 0 5"});
        ASSERT_TRUE(got.log.wait_for(1));
        // The sender text is the bare address, without the port.
        EXPECT_EQ(got.log.events(), events_t{std::string(loopback_host(family)) + " 0 5"});
        EXPECT_EQ(std::string(in, 5), "hello");
        receiver.close_udp();
        sender.close_udp();
    }
}

TEST_F(udp_socket_test, LongDatagramIsCutToTheBuffer) {
    udp_pair_t pair;
    auto& [receiver, sender, port] = pair;
    datagrams_t got;
    receiver.hook_on_recv() = got.hook;
    char in[90];
    // A 200-byte datagram meets a 90-byte buffer: the receive reports 90 bytes and error 0, so the
    // caller gets no sign of the cut. The null callback sends the completion to the receive hook.
    receiver.recv_from(in, sizeof in, nullptr);
    std::string out(200, 'd');
    sender.send_to("127.0.0.1", port, out.data(), 200, nullptr);
    ASSERT_TRUE(got.log.wait_for(1));
    EXPECT_EQ(got.log.events(), events_t{"hook 127.0.0.1 0 90"});
}

TEST_F(udp_socket_test, EachReceiveTakesOneDatagram) {
    udp_pair_t pair;
    auto& [receiver, sender, port] = pair;
    event_log_t sent;
    sender.hook_on_send() = hook_to(sent, "sent");
    char first[] = "first", second[] = "second";
    sender.send_to("127.0.0.1", port, first, 5, nullptr);
    sender.send_to("127.0.0.1", port, second, 6, nullptr);
    // Both sends have completed before the first receive starts, so the datagrams must queue in
    // the socket. Their lengths, 5 and 6, tell them apart in the log.
    ASSERT_TRUE(sent.wait_for(2));
    datagrams_t got;
    char in[2][16];
    receiver.recv_from(in[0], sizeof in[0], got.done.get());
    ASSERT_TRUE(got.log.wait_for(1));
    EXPECT_EQ(std::string(in[0], 5), "first");
    receiver.recv_from(in[1], sizeof in[1], got.done.get());  // the second is still waiting
    ASSERT_TRUE(got.log.wait_for(2));
    EXPECT_EQ(std::string(in[1], 6), "second");
    EXPECT_EQ(got.log.events(), (events_t{"127.0.0.1 0 5", "127.0.0.1 0 6"}));
}

TEST_F(udp_socket_test, HostNamesAreLookedUpAndFailuresGoToDoneOnly) {
    udp_pair_t pair;
    auto& [receiver, sender, port] = pair;
    event_log_t log;
    sender.hook_on_send() = hook_to(log, "hook");
    auto done = done_to(log, "done");
    char out[] = "named";
    sender.send_to("", port, out, 5, done.get());
    // The failed lookup is reported before send_to returns, and the installed hook is not called
    // for it.
    EXPECT_EQ(log.events(), events_t{event("done", net_err_lookup_failed, 0)});
    sender.send_to("", port, out, 5, nullptr);  // nobody is told
    datagrams_t got;
    char in[16];
    receiver.recv_from(in, sizeof in, got.done.get());
    sender.send_to("localhost", port, out, 5, nullptr);
    ASSERT_TRUE(got.log.wait_for(1));
    EXPECT_EQ(got.log.events(), events_t{"127.0.0.1 0 5"});
    ASSERT_TRUE(log.wait_for(2));
    // Three sends leave two lines: the failed one without a callback is missing, as the hook only
    // hears of the send that went out.
    EXPECT_EQ(log.events(), (events_t{event("done", net_err_lookup_failed, 0), "hook 0 5"}));
}

TEST_F(udp_socket_test, CloseCancelsReceiveLaterReceivesFindBadDescriptor) {
    udp_socket_r u(bio_new);
    datagrams_t got;
    char in[16];
    u.recv_from(in, sizeof in, got.done.get());  // never opened
    ASSERT_TRUE(got.log.wait_for(1));
    open_on_loopback(u, loopback::v4);
    u.recv_from(in, sizeof in, got.done.get());
    // The close runs on the socket's own strand and finds the receive still pending, which then
    // ends with ECANCELED. A receive started after the close gets EBADF, just like one on a socket
    // never opened.
    ASSERT_TRUE(run_on(u.get_strand(), [&] { u.close_udp(); }));
    ASSERT_TRUE(got.log.wait_for(2));
    u.recv_from(in, sizeof in, got.done.get());
    ASSERT_TRUE(got.log.wait_for(3));
    EXPECT_EQ(got.log.events(), (events_t{"0.0.0.0 " + std::to_string(EBADF) + " 0",
                                          "0.0.0.0 " + std::to_string(ECANCELED) + " 0",
                                          "0.0.0.0 " + std::to_string(EBADF) + " 0"}));
    u.reset();
}

TEST_F(udp_socket_test, PendingReceiveKeepsObjectAliveUntilClosed) {
    udp_socket_r u(bio_new);
    open_on_loopback(u, loopback::v4);
    datagrams_t got;
    char in[16];
    u.recv_from(in, sizeof in, got.done.get());
    // A result above 0 means references remain: the pending receive holds one, so the object
    // outlives the caller's.
    EXPECT_GT(u.reset(), 0);
    EXPECT_EQ(net_live_counts().udp_sockets, 1);
    u.close_udp();  // the handle still points at the living object
    ASSERT_TRUE(got.log.wait_for(1));
    // The log line is written from within the completion, and the receive's reference may go
    // slightly later, so the count is polled instead of read once.
    EXPECT_TRUE(eventually([] { return net_live_counts().udp_sockets == 0; }));
}

// The cancelled receive's completion gives back the last reference on a worker while the close
// is still running; repeated, because the two meet only now and then.
TEST_F(udp_socket_test, CloseOutlivesTheCompletionItCancels) {
    for (int round = 0; round < 200; ++round) {
        udp_socket_r u(bio_new);
        open_on_loopback(u, loopback::v4);
        datagrams_t got;
        char in[16];
        u.recv_from(in, sizeof in, got.done.get());
        // From here the pending receive is the only holder, so the close below cancels the very
        // operation that keeps its object alive.
        u.reset();
        u.close_udp();
        ASSERT_TRUE(got.log.wait_for(1));
        // Waiting for zero keeps the rounds apart: an object left from one round would otherwise
        // be counted in the next.
        ASSERT_TRUE(eventually([] { return net_live_counts().udp_sockets == 0; }));
    }
}

TEST_F(udp_socket_test, SameAddressAndPortCanBeBoundAgain) {
    udp_socket_r a(bio_new), b(bio_new);
    unsigned short port = open_on_loopback(a, loopback::v4);
    a.open_udp("127.0.0.1", port);  // the first socket is discarded before the second binds
    // Address reuse is on before the bind, so another object may share the port.
    b.open_udp("127.0.0.1", port);
    event_log_t log;
    auto done = done_to(log, "done");
    char out[] = "x";
    // Only the send completions are checked, not which of the two sockets sharing the port
    // receives the bytes. The expected lines are identical, so their order does not matter.
    a.send_to("127.0.0.1", port, out, 1, done.get());
    b.send_to("127.0.0.1", port, out, 1, done.get());
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.events(), (events_t{"done 0 1", "done 0 1"}));
    a.reset();
    b.reset();
}

TEST_F(udp_socket_test, BroadcastSocketUsesLow16BitsOfPortAndSetsOption) {
    udp_socket_r u(bio_new);
    unsigned short port = free_port(loopback::v4, SOCK_DGRAM);
    // Adding 65536 leaves the low 16 bits alone: port 40000 would be passed as 105536 and still
    // bind 40000.
    ASSERT_TRUE(u.set_broadcast("127.0.0.1", port + 65536u));
    // The descriptor is found by its bound port so that the option can be read back from the
    // kernel.
    int fd = find_socket_fd(port, false, SOCK_DGRAM);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_BROADCAST), 1);
    event_log_t log;
    auto done = done_to(log, "done");
    char out[] = "b";
    u.send_to("127.0.0.1", port, out, 1, done.get());  // to itself
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.events(), events_t{"done 0 1"});

    // A refused call still discards the socket opened before it, so the next send fails at once
    // with error 1.
    EXPECT_FALSE(u.set_broadcast("localhost", port)) << "numeric addresses only";
    u.send_to("127.0.0.1", port, out, 1, done.get());
    EXPECT_EQ(log.events(), (events_t{"done 0 1", "done 1 0"})) << "no socket left";
    u.reset();
}

TEST_F(udp_socket_test, MulticastNeedsNumericTextsAndASocket) {
    udp_socket_r u(bio_new);
    unsigned short port = free_port(loopback::v4, SOCK_DGRAM);
    // Each refusal has its own cause: a host name for the local address, a group that is no
    // address, and an IPv6 group with an IPv4 local address. The send further down shows that none
    // of them left a socket open.
    EXPECT_FALSE(u.join_multicast("localhost", port, "239.255.244.245"));
    EXPECT_FALSE(u.join_multicast("127.0.0.1", port, "not-a-group"));
    EXPECT_FALSE(u.join_multicast("127.0.0.1", port, "ff01::114")) << "families differ";
    EXPECT_FALSE(u.leave_multicast("239.255.244.245")) << "no socket";
    event_log_t log;
    auto done = done_to(log, "done");
    char out[] = "m";
    u.send_to("127.0.0.1", port, out, 1, done.get());
    EXPECT_EQ(log.events(), events_t{"done 1 0"});
    u.reset();
}

// An interface-local IPv6 group: joining it announces nothing on any network and its traffic
// never leaves the host. Two listeners share the port because reuse is set before the bind.
TEST_F(udp_socket_test, InterfaceLocalGroupJoinAndLeave) {
    udp_socket_r a(bio_new), b(bio_new);
    unsigned short port = free_port(loopback::v6, SOCK_DGRAM);
    // Skipping returns from the test at this point, so both references are given back first.
    if (!a.join_multicast("::1", port, "ff01::114")) {
        a.reset();
        b.reset();
        GTEST_SKIP() << "no IPv6 multicast route in this sandbox";
    }
    EXPECT_TRUE(b.join_multicast("::1", port, "ff01::114"));
    // A malformed group is refused without touching the membership, which the successful leave on
    // the next line confirms.
    EXPECT_FALSE(a.leave_multicast("bad group"));
    EXPECT_TRUE(a.leave_multicast("ff01::114"));
    EXPECT_FALSE(a.leave_multicast("ff01::114")) << "not a member any more";
    a.reset();
    b.reset();
}

// The IPv4 search group is joined only where its route stays on loopback, so that joining sends
// no membership report onto a real network.
bool ipv4_multicast_stays_on_loopback() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(9);
    ::inet_pton(AF_INET, "239.255.244.245", &group.sin_addr);
    // Stays false when the connect fails, for instance for lack of a route, and the test is then
    // skipped.
    bool on_loopback = false;
    // Connecting a UDP socket makes the kernel choose the route and with it the local address,
    // which getsockname then reveals.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&group), sizeof group) == 0) {  // sends nothing
        sockaddr_in local{};
        socklen_t len = sizeof local;
        on_loopback = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
                      ntohl(local.sin_addr.s_addr) >> 24 == 127;
    }
    ::close(fd);
    return on_loopback;
}

TEST_F(udp_socket_test, Ipv4GroupJoinedByTwoListeners) {
    if (!ipv4_multicast_stays_on_loopback()) {
        GTEST_SKIP() << "the IPv4 multicast route leaves loopback in this sandbox";
    }
    udp_socket_r a(bio_new), b(bio_new);
    unsigned short port = free_port(loopback::v4, SOCK_DGRAM);
    // Both joins must succeed on the same port and group, which takes address reuse on each
    // socket. Only the first listener leaves explicitly.
    EXPECT_TRUE(a.join_multicast("127.0.0.1", port, "239.255.244.245"));
    EXPECT_TRUE(b.join_multicast("127.0.0.1", port, "239.255.244.245"));
    EXPECT_TRUE(a.leave_multicast("239.255.244.245"));
    a.reset();
    b.reset();
}

}  // namespace
}  // namespace net_test
