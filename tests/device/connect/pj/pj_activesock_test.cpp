// Active sockets on the I/O queue: connect, stream reads with a remainder, sends that have to
// wait, accepts, datagrams, and closing from any thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pj_support.h"

using namespace pj_test;

namespace {

// Runs active sockets over real loopback TCP and UDP sockets: the event_loop's thread polls the
// I/O queue while the test thread plays the peer. Callbacks find their record through the socket's
// user data and write what they saw there, and tests wait for it with eventually() before
// checking. make() wraps a new stream socket and connected() brings up both ends, after which a
// test starts reading or sending. The record is declared after the loop and so dies before the
// loop thread stops, which is why tests close the active socket before they return.
constexpr pj_size_t k_record = 384;

// What the callbacks saw; the active socket's user data.
struct seen_t {
    // Guards bytes and accepted, which the loop thread appends to; the other results are atomics,
    // so eventually() can poll them without it.
    std::mutex lock;
    std::atomic<int> connects{0}, records{0}, reads{0}, accepts{0}, sent_calls{0};
    // Starting at -1 keeps "not called yet" apart from PJ_SUCCESS.
    std::atomic<pj_status_t> connect_status{-1}, end_status{-1};
    std::atomic<pj_ssize_t> sent{0};
    std::vector<pj_sock_t> accepted;
    std::string bytes;  // every whole record's first byte, in order
    // A plain bool, so it has to be set before reading starts on the loop thread.
    bool close_in_callback = false;
    // True while on_read runs. It lets a test that has just closed the socket from another thread
    // see whether a callback was still in progress.
    std::atomic<bool> in_callback{false};
};

seen_t* seen_of(pj_activesock_t* a) {
    return static_cast<seen_t*>(pj_activesock_get_user_data(a));
}

pj_bool_t on_connect(pj_activesock_t* a, pj_status_t status) {
    seen_t* s = seen_of(a);
    // The status is stored before the count goes up, so a test that sees connects reach 1 reads
    // the final status.
    s->connect_status = status;
    ++s->connects;
    return PJ_TRUE;
}

// Consumes whole 384-byte records and keeps a partial one at the front, as the control link does.
pj_bool_t on_read(pj_activesock_t* a, void* data, pj_size_t size, pj_status_t status,
                  pj_size_t* remainder) {
    seen_t* s = seen_of(a);
    s->in_callback = true;
    ++s->reads;
    if (status != PJ_SUCCESS) {
        s->end_status = status;
        s->in_callback = false;
        return PJ_FALSE;
    }
    auto* p = static_cast<char*>(data);
    pj_size_t at = 0;
    // size - at cannot wrap, because at advances only when a whole record is left. A size of 100
    // takes nothing and leaves a remainder of 100; a size of 384 takes one record and leaves 0.
    for (; size - at >= k_record; at += k_record) {
        std::lock_guard guard(s->lock);
        // Appended before the count goes up, so a test that sees five records finds five bytes
        // here.
        s->bytes.push_back(p[at]);
        ++s->records;
    }
    // The next read appends after the remainder, so it has to sit at the front. Source and target
    // may overlap, which memmove allows and memcpy does not.
    if (at < size) std::memmove(p, p + at, size - at);
    *remainder = size - at;
    if (s->close_in_callback) {
        // The flag is lowered before the close, and neither s nor a is touched after it, since the
        // test may move on once the queue is empty.
        s->in_callback = false;
        pj_activesock_close(a);
        return PJ_FALSE;
    }
    s->in_callback = false;
    return PJ_TRUE;
}

pj_bool_t on_sent(pj_activesock_t* a, pj_ioqueue_op_key_t*, pj_ssize_t sent) {
    seen_t* s = seen_of(a);
    s->sent = sent;
    ++s->sent_calls;
    return PJ_TRUE;
}

pj_bool_t on_accept(pj_activesock_t* a, pj_sock_t sock, const pj_sockaddr_t*, int) {
    seen_t* s = seen_of(a);
    std::lock_guard guard(s->lock);
    // The new descriptor now belongs to the test, which closes it at the end. It is stored before
    // the count goes up, so three accepts mean three entries.
    s->accepted.push_back(sock);
    ++s->accepts;
    return PJ_TRUE;
}

pj_activesock_cb callbacks() {
    // Value-initialised, so the slots not set below, such as on_data_recvfrom, stay null.
    pj_activesock_cb cb{};
    cb.on_connect_complete = &on_connect;
    cb.on_data_read = &on_read;
    cb.on_data_sent = &on_sent;
    cb.on_accept_complete = &on_accept;
    return cb;
}

pj_activesock_t* make(event_loop& loop, seen_t& seen, int type = SOCK_STREAM) {
    pj_sock_t s;
    EXPECT_EQ(pj_sock_socket(pj_AF_INET(), type, 0, &s), PJ_SUCCESS);
    const pj_activesock_cb cb = callbacks();
    pj_activesock_t* a = nullptr;
    EXPECT_EQ(pj_activesock_create(loop.pool, s, type, nullptr, loop.ioqueue, &cb, &seen, &a),
              PJ_SUCCESS);
    return a;
}

// Connects an active socket to a fresh listener; gives the server's end.
pj_sock_t connected(event_loop& loop, seen_t& seen, pj_activesock_t** out) {
    pj_uint16_t port;
    pj_sock_t lst = listener(&port);
    pj_activesock_t* a = make(loop, seen);
    const pj_sockaddr to = loopback(port);
    // The connect is expected to be pending even on loopback, so its outcome comes through
    // on_connect. The length is that of the IPv4 member, not of the whole pj_sockaddr.
    EXPECT_EQ(pj_activesock_start_connect(a, loop.pool, &to, sizeof(to.ipv4)), PJ_EPENDING);
    EXPECT_TRUE(eventually([&] { return seen.connects.load() == 1; }));
    EXPECT_EQ(seen.connect_status.load(), PJ_SUCCESS);
    pj_sock_t server;
    // The kernel completes the handshake through the listen backlog, so the connect above could
    // finish before this call, which then finds the connection waiting.
    EXPECT_EQ(pj_sock_accept(lst, &server, nullptr, nullptr), PJ_SUCCESS);
    // Closing the listener leaves the accepted connection open. The caller has to close both the
    // returned descriptor and the active socket.
    pj_sock_close(lst);
    *out = a;
    return server;
}

void send_all(pj_sock_t s, const std::string& data) {
    pj_ssize_t n = static_cast<pj_ssize_t>(data.size());
    // n goes in as the length and comes back as the count sent. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(pj_sock_send(s, data.data(), &n, 0), PJ_SUCCESS);
    ASSERT_EQ(n, static_cast<pj_ssize_t>(data.size()));
}

std::string records(const std::string& firsts) {
    std::string out;
    // "QR" becomes 384 Q's and then 384 R's. As on_read keeps the first byte of each record, its
    // bytes spell the original string again.
    for (char c : firsts) out += std::string(k_record, c);
    return out;
}

}  // namespace

TEST(PjActivesock, RecordsSplitAndMergedAcrossReadsArriveWholeAndInOrder) {
    event_loop loop;
    seen_t seen;
    pj_activesock_t* a = nullptr;
    pj_sock_t server = connected(loop, seen, &a);
    ASSERT_EQ(pj_activesock_start_read(a, loop.pool, k_record, 0), PJ_SUCCESS);
    const std::string all = records("ABCDE");
    // Half a record, then one and a half, then the rest: the remainder carries the halves.
    send_all(server, all.substr(0, 100));
    // Without this wait TCP could merge the first two sends, and the callback might never see a
    // partial record.
    ASSERT_TRUE(eventually([&] { return seen.reads.load() >= 1; }));
    // 100 + 668 = 768, two whole records: the first 284 bytes complete A and the other 384 are B.
    send_all(server, all.substr(100, 668));
    ASSERT_TRUE(eventually([&] { return seen.records.load() >= 1; }));
    // The last 1920 - 768 = 1152 bytes are the records C, D and E.
    send_all(server, all.substr(768));
    ASSERT_TRUE(eventually([&] { return seen.records.load() == 5; }));
    {
        std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.bytes, "ABCDE");
    }
    // The end of the stream comes as PJ_EEOF and ends the reading.
    pj_sock_close(server);
    ASSERT_TRUE(eventually([&] { return seen.end_status.load() == PJ_EEOF; }));
    EXPECT_EQ(pj_activesock_close(a), PJ_SUCCESS);
    EXPECT_EQ(pj_ioqueue_count(loop.ioqueue), 0u);
}

TEST(PjActivesock, ARemainderFillingTheBufferEndsTheReadingWithTooBig) {
    event_loop loop;
    seen_t seen;
    pj_activesock_t* a = nullptr;
    pj_sock_t server = connected(loop, seen, &a);
    // A buffer smaller than a record: the callback can never consume it.
    ASSERT_EQ(pj_activesock_start_read(a, loop.pool, 200, 0), PJ_SUCCESS);
    // on_read needs 384 bytes and so leaves all 200 it can be shown as the remainder. With no room
    // for the next read, the callback is called again with PJ_ETOOBIG.
    send_all(server, std::string(300, 'x'));
    ASSERT_TRUE(eventually([&] { return seen.end_status.load() == PJ_ETOOBIG; }));
    pj_activesock_close(a);
    pj_sock_close(server);
}

TEST(PjActivesock, RefusedConnectCompletesWithTheSystemError) {
    event_loop loop;
    seen_t seen;
    pj_uint16_t port;
    pj_sock_close(listener(&port));  // nobody listens there now
    pj_activesock_t* a = make(loop, seen);
    const pj_sockaddr to = loopback(port);
    // The refusal is not reported here: the start still gives PJ_EPENDING, and the error arrives
    // in on_connect like a success would.
    ASSERT_EQ(pj_activesock_start_connect(a, loop.pool, &to, sizeof(to.ipv4)), PJ_EPENDING);
    ASSERT_TRUE(eventually([&] { return seen.connects.load() == 1; }));
    EXPECT_EQ(seen.connect_status.load(), PJ_STATUS_FROM_OS(ECONNREFUSED));
    pj_activesock_close(a);
}

TEST(PjActivesock, ASendThatCannotGoOutAtOnceCompletesLaterWholeAndInOrder) {
    event_loop loop;
    seen_t seen;
    pj_activesock_t* a = nullptr;
    pj_sock_t server = connected(loop, seen, &a);
    // The server does not read until the loop below, so the data has to be larger than the socket
    // buffers for the send to be left pending.
    std::string big(8 * 1024 * 1024, '\0');
    // i * 7 repeats every 256 bytes, and i / 4096 shifts each 4 KiB block by one: byte 0 is 0,
    // byte 4096 is 1. Neighbouring blocks therefore differ, and a lost or swapped one shows.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    pj_ioqueue_op_key_t key;
    pj_ioqueue_op_key_init(&key, sizeof(key));
    pj_ssize_t size = static_cast<pj_ssize_t>(big.size());
    ASSERT_EQ(pj_activesock_send(a, &key, big.data(), &size, 0), PJ_EPENDING);
    const std::string expected = big;
    std::fill(big.begin(), big.end(), '\0');  // the caller's buffer may change: the rest was copied
    std::string got;
    std::vector<char> buf(65536);
    ASSERT_TRUE(eventually(
        [&] {
            pj_ssize_t n = static_cast<pj_ssize_t>(buf.size());
            // MSG_DONTWAIT hands an empty socket back to eventually(), which retries after a short
            // sleep, so its limit holds. n > 0 leaves out the end of the stream.
            if (pj_sock_recv(server, buf.data(), &n, MSG_DONTWAIT) == PJ_SUCCESS && n > 0)
                got.append(buf.data(), static_cast<std::size_t>(n));
            return got.size() == expected.size();
        },
        20000));
    // Compared as a bool, so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(got == expected);
    ASSERT_TRUE(eventually([&] { return seen.sent_calls.load() == 1; }));
    // One completion covers the whole send, including the part that went out at once.
    EXPECT_EQ(seen.sent.load(), static_cast<pj_ssize_t>(expected.size()));
    pj_activesock_close(a);
    pj_sock_close(server);
}

TEST(PjActivesock, AcceptsEveryConnectionUntilClosed) {
    event_loop loop;
    seen_t seen;
    pj_uint16_t port;
    pj_sock_t lst = listener(&port);
    const pj_activesock_cb cb = callbacks();
    pj_activesock_t* a = nullptr;
    ASSERT_EQ(
        pj_activesock_create(loop.pool, lst, SOCK_STREAM, nullptr, loop.ioqueue, &cb, &seen, &a),
        PJ_SUCCESS);
    // One start serves all three clients below; on_accept returns PJ_TRUE to go on accepting.
    ASSERT_EQ(pj_activesock_start_accept(a, loop.pool), PJ_SUCCESS);
    std::vector<pj_sock_t> clients(3);
    const pj_sockaddr to = loopback(port);
    for (pj_sock_t& c : clients) {
        pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &c);
        ASSERT_EQ(pj_sock_connect(c, &to, sizeof(to.ipv4)), PJ_SUCCESS);
    }
    ASSERT_TRUE(eventually([&] { return seen.accepts.load() == 3; }));
    // Closed before the list is walked: with no on_accept left to append to it, accepted is read
    // without the lock.
    pj_activesock_close(a);
    for (pj_sock_t c : clients) pj_sock_close(c);
    for (pj_sock_t s : seen.accepted) pj_sock_close(s);
    // The listening descriptor went with the active socket.
    EXPECT_EQ(fcntl(static_cast<int>(lst), F_GETFD), -1);
}

namespace {

struct datagram_t {
    std::atomic<int> count{0};
    std::mutex lock;
    std::string text;
    pj_uint16_t from_port = 0;
};

pj_bool_t on_datagram(pj_activesock_t* a, void* data, pj_size_t size, const pj_sockaddr_t* src, int,
                      pj_status_t status) {
    auto* d = static_cast<datagram_t*>(pj_activesock_get_user_data(a));
    if (status != PJ_SUCCESS) return PJ_TRUE;
    std::lock_guard guard(d->lock);
    d->text.assign(static_cast<char*>(data), size);
    d->from_port = pj_sockaddr_get_port(src);
    // Raised last, after the text and port are in place, since the test waits on this count.
    ++d->count;
    return PJ_TRUE;
}

}  // namespace

TEST(PjActivesock, DatagramsGoOutAndComeInWithTheirSource) {
    event_loop loop;
    datagram_t d;
    pj_sock_t mine, other;
    pj_sock_socket(pj_AF_INET(), pj_SOCK_DGRAM(), 0, &mine);
    pj_sock_socket(pj_AF_INET(), pj_SOCK_DGRAM(), 0, &other);
    // Port 0 lets the system choose, so the real ports have to be read back with
    // pj_sock_getsockname.
    pj_sockaddr any = loopback(0);
    pj_sock_bind(mine, &any, sizeof(any.ipv4));
    pj_sock_bind(other, &any, sizeof(any.ipv4));
    pj_sockaddr mine_addr, other_addr;
    int len = sizeof(mine_addr.ipv4);
    pj_sock_getsockname(mine, &mine_addr, &len);
    // The length is both input and output, so it is set again before the second call.
    len = sizeof(other_addr.ipv4);
    pj_sock_getsockname(other, &other_addr, &len);
    pj_activesock_cb cb{};
    cb.on_data_recvfrom = &on_datagram;
    pj_activesock_t* a = nullptr;
    ASSERT_EQ(pj_activesock_create(loop.pool, mine, SOCK_DGRAM, nullptr, loop.ioqueue, &cb, &d, &a),
              PJ_SUCCESS);
    ASSERT_EQ(pj_activesock_start_recvfrom(a, loop.pool, 384, 0), PJ_SUCCESS);
    pj_ssize_t n = 5;
    ASSERT_EQ(pj_sock_sendto(other, "hello", &n, 0, &mine_addr, sizeof(mine_addr.ipv4)),
              PJ_SUCCESS);
    ASSERT_TRUE(eventually([&] { return d.count.load() == 1; }));
    {
        std::lock_guard guard(d.lock);
        EXPECT_EQ(d.text, "hello");
        EXPECT_EQ(d.from_port, pj_sockaddr_get_port(&other_addr));
    }
    n = 3;
    // Three bytes are expected to go out at once, so there is no completion to wait for and no
    // operation key is passed.
    EXPECT_EQ(pj_activesock_sendto(a, nullptr, "abc", &n, 0, &other_addr, sizeof(other_addr.ipv4)),
              PJ_SUCCESS);
    char back[8];
    n = sizeof(back);
    ASSERT_EQ(pj_sock_recv(other, back, &n, 0), PJ_SUCCESS);
    EXPECT_EQ(std::string(back, static_cast<std::size_t>(n)), "abc");
    pj_activesock_close(a);
    pj_sock_close(other);
}

TEST(PjActivesock, CloseFromAnotherThreadStopsCallbacksAtOnce) {
    // Many rounds, each closing while data pours in, so a close that lands mid-callback is hit.
    for (int round = 0; round < 20; ++round) {
        event_loop loop;
        seen_t seen;
        pj_activesock_t* a = nullptr;
        pj_sock_t server = connected(loop, seen, &a);
        ASSERT_EQ(pj_activesock_start_read(a, loop.pool, k_record, 0), PJ_SUCCESS);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const std::string r = records("Z");
            while (!stop) {
                pj_ssize_t n = static_cast<pj_ssize_t>(r.size());
                // A blocking send could hang once the closed socket stops reading, and
                // writer.join() would then never return.
                if (pj_sock_send(server, r.data(), &n, MSG_DONTWAIT) != PJ_SUCCESS)
                    std::this_thread::yield();
            }
        });
        // The threshold grows with the round, from 1 record to 20, so the closes land at different
        // points in the stream.
        ASSERT_TRUE(eventually([&] { return seen.records.load() > round; }));
        ASSERT_EQ(pj_activesock_close(a), PJ_SUCCESS);
        // The close came from this thread, so a flag still raised would mean it returned while
        // on_read was running on the loop thread.
        EXPECT_FALSE(seen.in_callback.load());
        const int after = seen.reads.load();
        // The queue keeps running; nothing more reaches the closed socket's callbacks.
        const pj_time_val wait{0, 0};
        for (int i = 0; i < 50; ++i) pj_ioqueue_poll(loop.ioqueue, &wait);
        EXPECT_EQ(seen.reads.load(), after);
        // The writer uses the server descriptor, so it is stopped and joined before that is
        // closed.
        stop = true;
        writer.join();
        pj_sock_close(server);
    }
}

TEST(PjActivesock, ACallbackMayCloseItsOwnSocket) {
    event_loop loop;
    seen_t seen;
    seen.close_in_callback = true;
    pj_activesock_t* a = nullptr;
    pj_sock_t server = connected(loop, seen, &a);
    ASSERT_EQ(pj_activesock_start_read(a, loop.pool, k_record, 0), PJ_SUCCESS);
    send_all(server, records("QR"));
    // reads goes up at the start of on_read, before the close, so the next line also waits for the
    // socket to leave the queue.
    ASSERT_TRUE(eventually([&] { return seen.reads.load() == 1; }));
    ASSERT_TRUE(eventually([&] { return pj_ioqueue_count(loop.ioqueue) == 0; }));
    const std::string more = records("S");
    pj_ssize_t n = static_cast<pj_ssize_t>(more.size());
    pj_sock_send(server, more.data(), &n, 0);  // may be refused: the other end is closed
    const pj_time_val wait{0, 0};
    for (int i = 0; i < 20; ++i) pj_ioqueue_poll(loop.ioqueue, &wait);
    EXPECT_EQ(seen.reads.load(), 1);
    pj_sock_close(server);
}

TEST(PjActivesock, AFullQueueRefusesAnotherSocketAndTheCallerKeepsIt) {
    event_loop loop(1);
    seen_t seen;
    pj_activesock_t* a = make(loop, seen);
    ASSERT_NE(a, nullptr);
    pj_sock_t s;
    pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &s);
    const pj_activesock_cb cb = callbacks();
    pj_activesock_t* b = nullptr;
    EXPECT_EQ(
        pj_activesock_create(loop.pool, s, SOCK_STREAM, nullptr, loop.ioqueue, &cb, &seen, &b),
        PJ_ETOOMANY);
    // Success here shows that the failed create did not close the descriptor.
    EXPECT_EQ(pj_sock_close(s), PJ_SUCCESS);  // still the caller's
    pj_activesock_close(a);
}
