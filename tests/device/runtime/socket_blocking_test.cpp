// The TCP socket's blocking side: attaching a native descriptor, blocking transfers, the peer
// address and the options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <string>

#include "net_test_support.h"
#include "runtime/memory.h"
#include "test_support/timing_scope.h"

namespace net_test {
namespace {

using kx::test::tcp_test_peer;
using mode = tcp_test_peer::mode;

// Each test builds its own peer and its own socket object, so no descriptor is shared between
// tests. The helpers keep raw system calls apart from calls through the runtime's function table,
// which lets a test hold the plain descriptor as well as the object.
class socket_blocking_test : public net_fixture {
protected:
    // The silent-peer test writes to kx::timing() and has no restoring code of its own; this
    // member spans the whole body of each test.
    kx_test::timing_scope timing_;

    // A native descriptor connected to the peer, made without the runtime.
    static int raw_connect(loopback family, unsigned short port) {
        // If socket() fails, fd is -1, connect() then fails as well, and the caller still gets -1.
        int fd = ::socket(family == loopback::v4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
        // Large enough for either address family, and zeroed so that the fields not set below,
        // such as the IPv6 scope, stay 0.
        sockaddr_storage ss{};
        socklen_t len;
        if (family == loopback::v4) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_port = htons(port);
            sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *sin;
        } else {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(port);
            sin6->sin6_addr = in6addr_loopback;
            len = sizeof *sin6;
        }
        // On success the descriptor belongs to the caller, until an object adopts it.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A socket object that adopted a fresh descriptor connected to the peer.
    static socket_r attached(loopback family, unsigned short port) {
        // The object is new here, so a result of 0 does mean adoption. From then on the object
        // closes the descriptor; on failure it is still ours to close, and the emptied handle
        // tells the test through valid().
        int fd = raw_connect(family, port);
        socket_r s(bio_new);
        if (fd < 0 || socket_r::table()->attach_socket(s.get(), fd) != 0) {
            if (fd >= 0) ::close(fd);
            s.reset();
        }
        return s;
    }

    // Calling through the table rather than the handle's methods reaches the blocking slots
    // directly, with s.get() as the object.
    static socket_intf_t& t() { return *socket_r::table(); }
};

TEST_F(socket_blocking_test, AttachedDescriptorCarriesBlockingAndAsyncTransfers) {
    for (auto family : {loopback::v4, loopback::v6}) {
        tcp_test_peer peer({.family = family});  // echo
        socket_r s = attached(family, peer.port());
        ASSERT_TRUE(s.valid());
        char out[] = "blocking";
        char in[8] = {};
        // The blocking calls return a byte count, not an error code. The echo peer sends back the
        // 8 bytes just written, so the read can be satisfied in full.
        EXPECT_EQ(t().write(s.get(), out, 8), 8u);
        EXPECT_EQ(t().read(s.get(), in, 8), 8u);
        EXPECT_EQ(std::string(in, 8), "blocking");
        // The descriptor works with the asynchronous side too.
        event_log_t log;
        // One callback serves both operations. Their events are equal text, so the check does not
        // depend on which finishes first.
        auto done = done_to(log, "done");
        s.send(out, 8, done.get());
        s.recv(in, 8, done.get());
        ASSERT_TRUE(log.wait_for(2));
        EXPECT_EQ(log.events(), (std::vector<std::string>{"done 0 8", "done 0 8"}));
        s.reset();
    }
}

TEST_F(socket_blocking_test, SecondAttachAndAttachAfterCloseLeaveDescriptorToCaller) {
    tcp_test_peer peer;
    socket_r s = attached(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    int second = raw_connect(loopback::v4, peer.port());
    ASSERT_GE(second, 0);
    // The result is 0 although nothing is adopted, because the object already has a stream socket.
    // Zero alone therefore doesn't tell a caller that the descriptor has changed hands.
    EXPECT_EQ(t().attach_socket(s.get(), second), 0);
    s.close_socket();
    // Closing doesn't empty the object: it keeps its stream socket in the closed state, so this
    // attach is ignored too.
    EXPECT_EQ(t().attach_socket(s.get(), second), 0);
    EXPECT_NE(::fcntl(second, F_GETFD), -1) << "the second descriptor stays open and the caller's";
    char byte = 'x';
    EXPECT_EQ(t().write(s.get(), &byte, 1), 0u) << "the object keeps its closed stream socket";
    ::close(second);
    s.reset();
}

TEST_F(socket_blocking_test, AttachRefusedByLibraryReportsAndLeavesObjectEmpty) {
    socket_r s(bio_new);
    // A failed attach returns the system's error number and leaves no half-made stream behind,
    // which is why the later attach on the same object can still adopt.
    EXPECT_EQ(t().attach_socket(s.get(), -1), EBADF);
    char byte = 'x';
    EXPECT_EQ(t().write(s.get(), &byte, 1), 0u);
    tcp_test_peer peer;
    int fd = raw_connect(loopback::v4, peer.port());
    // Since 0 is also what an ignored attach returns, the one-byte write that follows is the real
    // proof of adoption.
    EXPECT_EQ(t().attach_socket(s.get(), fd), 0) << "still without a stream socket: adopts";
    EXPECT_EQ(t().write(s.get(), &byte, 1), 1u);
    s.reset();
}

TEST_F(socket_blocking_test, EmptyTransfersReturnZeroAtOnce) {
    // This peer sends nothing, so a zero-length read that went looking for data would find none to
    // return with.
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = attached(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    char byte = 0;
    buffer* empty = buffer::create_empty();
    EXPECT_EQ(t().write(s.get(), &byte, 0), 0u);
    EXPECT_EQ(t().read(s.get(), &byte, 0), 0u);
    EXPECT_EQ(t().read_some(s.get(), &byte, 0), 0u);
    // The buffer variants report 0 for an empty buffer as well, with no bytes to move and no
    // error.
    EXPECT_EQ(t().write_buffer(s.get(), empty), 0);
    EXPECT_EQ(t().read_buffer(s.get(), empty), 0);
    buffer::release(empty);
    s.reset();
}

TEST_F(socket_blocking_test, ReadStopsWhenPeerEndsStream) {
    tcp_test_peer peer({.behaviour = mode::close, .greeting = std::string(40, 'p')});
    socket_r s = attached(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    char data[100];
    // Asks for 100 bytes while only 40 come before the end of the stream. The bytes already taken
    // are returned as a short count instead of being lost to an error.
    EXPECT_EQ(t().read(s.get(), data, sizeof data), 40u);
    EXPECT_EQ(t().read_some(s.get(), data, sizeof data), 0u);
    s.reset();
}

TEST_F(socket_blocking_test, ReadSomeTakesAtMost65536) {
    tcp_test_peer peer({.behaviour = mode::keep, .greeting = std::string(100000, 'q')});
    int fd = raw_connect(loopback::v4, peer.port());
    ASSERT_GE(fd, 0);
    // Waits until the kernel holds all 100000 bytes. Otherwise a short result could merely mean
    // that the rest had not arrived yet, and the cap would go untested. This is done on the raw
    // descriptor, before the object adopts it.
    ASSERT_TRUE(eventually([&] {
        int waiting = 0;
        return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= 100000;
    }));
    socket_r s(bio_new);
    ASSERT_EQ(t().attach_socket(s.get(), fd), 0);
    std::string data(200000, '\0');
    // 200000 bytes are asked for and 100000 are waiting, so 65536 can only be the limit of a
    // single call.
    EXPECT_EQ(t().read_some(s.get(), data.data(), 200000), 65536u);
    s.reset();
}

TEST_F(socket_blocking_test, WriteBufferSendsFromCurrentStartAndLeavesBufferAsItWas) {
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = attached(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    static char head[] = "xxxHEAD";
    static char body[] = "body";
    buffer* nested = buffer::create_empty();
    buffer::append_bytes(nested, body, 4);
    buffer* b = buffer::create_empty();
    // The arguments are the length 4, then the offset 3; the null pair means that no release
    // function is called for the static array.
    buffer::append_data(b, head, 4, 3, nullptr, nullptr);  // starts 3 bytes in: "HEAD"
    buffer::append_buffer(b, nested);
    // The result is the sum over the blocks: 4 bytes of head and 4 of body.
    EXPECT_EQ(t().write_buffer(s.get(), b), 8);
    ASSERT_TRUE(peer.wait_received(8));
    EXPECT_EQ(peer.received(), "HEADbody");
    // Sending doesn't consume the buffer: the total stays 8 and the first block still begins at 3,
    // so the same buffer could be sent again.
    EXPECT_EQ(b->total, 8);
    EXPECT_EQ(b->first->begin, 3);
    // Appending did not take over the test's reference, so nested is released separately from b.
    buffer::release(nested);
    buffer::release(b);
    s.reset();
}

TEST_F(socket_blocking_test, ReadBufferFillsPiecesInOrder) {
    tcp_test_peer peer({.behaviour = mode::keep, .greeting = "0123456789abcdefghijklmnopqrst"});
    socket_r s = attached(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    char first[10], second[20];
    buffer* b = buffer::create_empty();
    // append_bytes borrows the array instead of copying it, so the received bytes land in first
    // and second themselves. Both must outlive the buffer.
    buffer::append_bytes(b, first, 10);
    buffer::append_bytes(b, second, 20);
    // The 30 bytes are split at the block boundary: the first 10 go to first, the next 20 to
    // second.
    EXPECT_EQ(t().read_buffer(s.get(), b), 30);
    EXPECT_EQ(std::string(first, 10), "0123456789");
    EXPECT_EQ(std::string(second, 20), "abcdefghijklmnopqrst");
    EXPECT_EQ(b->total, 30);
    buffer::release(b);
    s.reset();
}

TEST_F(socket_blocking_test, SilentPeerEndsBlockingTransferAfterTheBound) {
    // Shortens the bound on each blocking wait, and is set before the transfers that depend on it.
    kx::timing().socket_blocking_wait_ms = 100;
    tcp_test_peer peer({.behaviour = mode::keep});
    socket_r s = attached(loopback::v4, peer.port());
    ASSERT_TRUE(s.valid());
    char data[10];
    // Running into the bound gives 0, the same value as the end of the stream; the count alone
    // can't tell the two apart.
    EXPECT_EQ(t().read(s.get(), data, sizeof data), 0u);
    EXPECT_EQ(t().read_some(s.get(), data, sizeof data), 0u);
    s.reset();

    tcp_test_peer stalled({.behaviour = mode::stall});
    socket_r w = attached(loopback::v4, stalled.port());
    ASSERT_TRUE(w.valid());
    // 32 << 20 is 33554432 bytes, more than the socket buffers of both ends take. The write moves
    // a part, stalls on the peer that doesn't read, and returns what it had sent by then.
    std::string big(32 << 20, 'z');
    std::size_t sent = t().write(w.get(), big.data(), static_cast<unsigned int>(big.size()));
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, big.size());
    w.reset();
}

TEST_F(socket_blocking_test, PeerAddressIntoBoundedText) {
    struct family_case {
        loopback family;
        const char* text;
    };
    for (auto c : {family_case{loopback::v4, "127.0.0.1"}, family_case{loopback::v6, "::1"}}) {
        tcp_test_peer peer({.family = c.family});
        socket_r s = attached(c.family, peer.port());
        ASSERT_TRUE(s.valid());
        char text[net_peer_addr_size];
        // Filling with '#' leaves no accidental zero byte, so the string comparison also proves
        // that the call writes the terminator.
        std::memset(text, '#', sizeof text);
        unsigned short port = 0;
        t().get_peer_addr(s.get(), text, &port);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(port, peer.port());
        std::memset(text, '#', sizeof text);
        // The port pointer is optional; the address is still written when it is null.
        t().get_peer_addr(s.get(), text, nullptr);
        EXPECT_STREQ(text, c.text);
        s.close_socket();
        // Once closed, there is no peer to ask. Both outputs are still overwritten, with the IPv4
        // zero address even for an IPv6 socket.
        t().get_peer_addr(s.get(), text, &port);
        EXPECT_STREQ(text, "0.0.0.0");
        EXPECT_EQ(port, 0);
        s.reset();
    }
    socket_r never(bio_new);
    char text[net_peer_addr_size];
    // Starts at a value other than 0, so that the check below shows the call really stores a 0.
    unsigned short port = 7;
    t().get_peer_addr(never.get(), text, &port);
    EXPECT_STREQ(text, "0.0.0.0");
    EXPECT_EQ(port, 0);
    never.reset();
}

TEST_F(socket_blocking_test, OptionsReachTheDescriptor) {
    tcp_test_peer peer;
    // The raw descriptor number is kept after adoption to read the options back from the kernel,
    // independently of the object. It is not used again once the object is closed.
    int fd = raw_connect(loopback::v4, peer.port());
    ASSERT_GE(fd, 0);
    socket_r s(bio_new);
    ASSERT_EQ(t().attach_socket(s.get(), fd), 0);
    t().set_no_delay(s.get(), true);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    t().set_no_delay(s.get(), false);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(t().set_send_buffer_size(s.get(), 65536), 0);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_SNDBUF), 2 * 65536);  // Linux doubles the request
    // Linux does not let SO_SNDLOWAT be changed: the system's error comes back as the result.
    EXPECT_EQ(t().set_send_low_watermark(s.get(), 1024), ENOPROTOOPT);

    s.close_socket();
    t().set_no_delay(s.get(), true);  // nothing, no report
    // The setters that return a result give the bad-descriptor error after the close, whereas
    // set_no_delay has no result to give.
    EXPECT_EQ(t().set_send_buffer_size(s.get(), 65536), EBADF);
    EXPECT_EQ(t().set_send_low_watermark(s.get(), 1024), EBADF);
    s.reset();
}

}  // namespace
}  // namespace net_test
