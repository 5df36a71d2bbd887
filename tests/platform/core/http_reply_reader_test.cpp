// The reader of HTTP replies on its own: a table of replies, each fed whole and a byte at a time
// (the two must agree): what it takes, what it hands on, where it stops, and why.
#include "platform/http_reply_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QByteArray>
#include <string>
#include <vector>

using platform::HttpReplyReader;
using platform::ReplyBounds;
using State = HttpReplyReader::State;

namespace {

QByteArray compressed(const QByteArray& data, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray gzipped(const QByteArray& data) {
    return compressed(data, 15 + 16);
}

struct Outcome {
    State state = State::head;
    int status = 0;
    QByteArray body;
    qint64 taken = 0;  // bytes of the input the reader took
    bool keepAlive = false;
    qint64 mostHeld = 0;
};

// Feeds `input` in slices of `slice` bytes (all of it when 0), as a connection would, then
// closes the connection when `close` and the reply has not ended.
Outcome feed(const QByteArray& input, ReplyBounds bounds, qint64 slice, bool close,
             bool bodiless = false) {
    HttpReplyReader reader(bounds, bodiless);
    Outcome out;
    const auto sink = [&](const char* data, qint64 size) { out.body.append(data, int(size)); };
    qint64 at = 0;
    while (at < input.size() && !reader.ended()) {
        const qint64 n = slice > 0 ? std::min<qint64>(slice, input.size() - at) : input.size() - at;
        // What a read leaves is handed in again, as a connection's owner does.
        qint64 offered = 0;
        while (offered < n && !reader.ended()) {
            const qint64 took = reader.read(input.constData() + at + offered, n - offered, sink);
            if (took == 0) break;
            offered += took;
            out.mostHeld = std::max(out.mostHeld, reader.heldBytes());
        }
        at += offered;
        if (offered < n) break;
    }
    if (close) reader.connectionClosed();
    out.state = reader.state();
    out.status = reader.status();
    out.taken = at;
    out.keepAlive = reader.keepAlive();
    return out;
}

QByteArray reply(const QByteArray& head, const QByteArray& body = {}) {
    return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

}  // namespace

TEST(HttpReplyReader, ATableOfRepliesReadWholeAndByteByByte) {
    const QByteArray text = QByteArray("<a>0123456789</a>").repeated(400);  // 6,800 bytes
    const QByteArray deflated = compressed(text, 15);
    const QByteArray rawDeflated = compressed(text, -15);
    const QByteArray gz = gzipped(text);
    const QByteArray zeros(4 << 20, '\0');
    const QByteArray bomb = gzipped(zeros);  // a few kilobytes, 4 MiB inflated
    ReplyBounds small;
    small.headBytes = 1024;
    small.bodyBytes = 8 * 1024;
    struct Case {
        const char* what;
        QByteArray input;
        ReplyBounds bounds;
        bool close;  // the connection ends after the input
        State state;
        QByteArray body = {};  // what is handed on (for the states that end well)
        bool keepAlive = false;
    };
    const Case cases[] = {
        {"a length", reply("Content-Length: 5\r\n", "hello"), small, false, State::complete,
         "hello", true},
        {"a length, then the next reply's bytes", reply("Content-Length: 2\r\n", "hiHTTP/1.1"),
         small, false, State::complete, "hi", true},
        {"chunks with extensions and trailers",
         reply("Transfer-Encoding: chunked\r\n",
               "5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nX-Trailer: 1\r\n\r\n"),
         small, false, State::complete, "hello!", true},
        {"to the end of the connection", reply("Connection: close\r\n", "all of it"), small, true,
         State::complete, "all of it", false},
        {"an interim reply first",
         "HTTP/1.1 100 Continue\r\n\r\n" + reply("Content-Length: 2\r\n", "ok"), small, false,
         State::complete, "ok", true},
        {"no body: 204", "HTTP/1.1 204 No Content\r\nContent-Length: 99\r\n\r\n", small, false,
         State::complete, "", true},
        {"line ends without CR", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", small, false,
         State::complete, "ok", true},
        {"a folded header", reply("X-A: one\r\n two\r\nContent-Length: 1\r\n", "1"), small, false,
         State::complete, "1", true},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n1", small, false,
         State::complete, "1", false},
        {"gzip",
         reply(
             "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n",
             gz),
         small, false, State::complete, text, true},
        {"two gzip members",
         reply("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size() * 2) +
                   "\r\n",
               gz + gz),
         ReplyBounds{1024, 16 * 1024}, false, State::complete, text + text, true},
        {"deflate as zlib",
         reply("Content-Encoding: deflate\r\nContent-Length: " +
                   QByteArray::number(deflated.size()) + "\r\n",
               deflated),
         small, false, State::complete, text, true},
        {"deflate raw",
         reply("Content-Encoding: deflate\r\nContent-Length: " +
                   QByteArray::number(rawDeflated.size()) + "\r\n",
               rawDeflated),
         small, false, State::complete, text, true},
        {"gzip in chunks",
         reply("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
               QByteArray::number(qlonglong(gz.size()), 16) + "\r\n" + gz + "\r\n0\r\n\r\n"),
         small, false, State::complete, text, true},
        {"a body of the bound exactly", reply("Content-Length: 8192\r\n", QByteArray(8192, 'b')),
         small, false, State::complete, QByteArray(8192, 'b'), true},
        // Past the bounds: ended at once, as too large.
        {"a declared length past the bound", reply("Content-Length: 8193\r\n", "x"), small, false,
         State::tooLarge},
        {"a huge declared length", reply("Content-Length: 99999999999999999999\r\n"), small, false,
         State::malformed},
        {"chunks past the bound",
         reply("Transfer-Encoding: chunked\r\n", "2001\r\n" + QByteArray(8193, 'c') + "\r\n"),
         small, false, State::tooLarge},
        {"a chunk size past any bound",
         reply("Transfer-Encoding: chunked\r\n", "fffffffffffffffff\r\n"), small, false,
         State::tooLarge},
        {"a body to the close past the bound", reply("", QByteArray(9000, 'd')), small, true,
         State::tooLarge},
        {"gzip that inflates past the bound",
         reply("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) +
                   "\r\n",
               bomb),
         small, false, State::tooLarge},
        {"a coded body much longer than any it inflates to",
         reply("Content-Encoding: gzip\r\nContent-Length: 1000000\r\n"), small, false,
         State::tooLarge},
        {"a head past the bound", reply("X-Long: " + QByteArray(1100, 'h') + "\r\n"), small, false,
         State::tooLarge},
        {"a head with no line end", "HTTP/1.1 200 OK\r\nX: " + QByteArray(2000, 'h'), small, false,
         State::tooLarge},
        {"interim replies past the bound together",
         QByteArray("HTTP/1.1 100 Continue\r\nX: " + QByteArray(300, 'i') + "\r\n\r\n").repeated(4),
         small, false, State::tooLarge},
        {"trailers past the bound",
         reply("Transfer-Encoding: chunked\r\n", "0\r\nX: " + QByteArray(1100, 't') + "\r\n\r\n"),
         small, false, State::tooLarge},
        // Not a reply this reader takes, or cut short.
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", small, false, State::malformed},
        {"a status of two digits", "HTTP/1.1 20 OK\r\n\r\n", small, false, State::malformed},
        {"conflicting lengths", reply("Content-Length: 1\r\nContent-Length: 2\r\n", "1"), small,
         false, State::malformed},
        {"a coding it cannot read", reply("Content-Encoding: br\r\nContent-Length: 1\r\n", "x"),
         small, false, State::malformed},
        {"a transfer coding it cannot read",
         reply("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), small, false,
         State::malformed},
        {"a chunk with no size", reply("Transfer-Encoding: chunked\r\n", "zz\r\n"), small, false,
         State::malformed},
        {"a chunk longer than its size",
         reply("Transfer-Encoding: chunked\r\n", "1\r\nab\r\n0\r\n\r\n"), small, false,
         State::malformed},
        {"damaged gzip",
         reply("Content-Encoding: gzip\r\nContent-Length: 20\r\n", QByteArray(20, '\x1f')), small,
         false, State::malformed},
        {"gzip cut short", reply("Content-Encoding: gzip\r\nConnection: close\r\n", gz.left(20)),
         small, true, State::malformed},
        {"a length cut short", reply("Content-Length: 10\r\n", "12345"), small, true,
         State::malformed},
        {"a head cut short", "HTTP/1.1 200 OK\r\nContent-", small, true, State::malformed},
        {"a protocol switch", "HTTP/1.1 101 Switching Protocols\r\n\r\n", small, false,
         State::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const qint64 slice : {qint64(0), qint64(1), qint64(7)}) {
            SCOPED_TRACE(testing::Message() << "slices of " << slice);
            const Outcome out = feed(c.input, c.bounds, slice, c.close);
            EXPECT_EQ(out.state, c.state);
            // Never more than the bound is handed on, whatever the reply.
            EXPECT_LE(out.body.size(), c.bounds.bodyBytes);
            // What it holds is its small state: never the body, never more than a head.
            EXPECT_LE(out.mostHeld, c.bounds.headBytes * 2 + (128 << 10));
            if (c.state == State::complete) {
                EXPECT_EQ(out.body, c.body);
                EXPECT_EQ(out.keepAlive, c.keepAlive);
            }
        }
    }
}

// The reader stops at the end of a reply: what follows it is left for the next one; and it
// stops at the end of the head, so that the head can be looked at before the body comes.
TEST(HttpReplyReader, StopsAtTheEndOfTheHeadAndOfTheReply) {
    const QByteArray first =
        reply("Content-Length: 3\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n", "abc");
    const QByteArray input = first + "HTTP/1.1 200 OK\r\n";
    HttpReplyReader reader(ReplyBounds{});
    QByteArray body;
    const auto sink = [&](const char* data, qint64 size) { body.append(data, int(size)); };
    const qint64 head = reader.read(input.constData(), input.size(), sink);
    ASSERT_TRUE(reader.headRead());
    EXPECT_EQ(head, first.size() - 3);
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(reader.headerValues("set-cookie"), (QList<QByteArray>{"a=1", "b=2"}));
    EXPECT_EQ(reader.declaredLength(), 3);
    const qint64 rest = reader.read(input.constData() + head, input.size() - head, sink);
    EXPECT_EQ(rest, 3);
    EXPECT_EQ(reader.state(), State::complete);
    EXPECT_EQ(body, QByteArray("abc"));
}

// A few compressed bytes never make more than a step's worth of output at once: the reader
// stops inflating once the step's budget is spent, and takes the rest later.
TEST(HttpReplyReader, InflatesAStepsWorthAtATime) {
    const QByteArray bomb = gzipped(QByteArray(16 << 20, 'z'));
    const QByteArray input = reply(
        "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n",
        bomb);
    HttpReplyReader reader(ReplyBounds{64 << 10, 32 << 20});
    qint64 step = 0;
    qint64 mostInAStep = 0;
    const auto sink = [&](const char*, qint64 size) { step += size; };
    qint64 at = 0;
    int steps = 0;
    while (!reader.ended() && at < input.size()) {
        step = 0;
        at += reader.read(input.constData() + at, input.size() - at, sink, 256 << 10);
        mostInAStep = std::max(mostInAStep, step);
        ++steps;
    }
    EXPECT_EQ(reader.state(), State::complete);
    EXPECT_EQ(reader.bodyBytesDecoded(), 16 << 20);
    // A step's budget, and what the last slice of compressed bytes made past it (256 bytes
    // of deflate make at most 258 KiB), in output buffers of 64 KiB.
    EXPECT_LE(mostInAStep, (256 << 10) + (258 << 10) + (64 << 10));
    EXPECT_GE(steps, (16 << 20) / ((256 << 10) + (258 << 10) + (64 << 10)));
}
