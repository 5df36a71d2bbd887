// Replies of every shape, from a server on raw sockets that the client did not write, through the
// client's way in: what it takes and hands back, what it refuses and with which words (a reply
// past its bound is too large; a reply the server broke is the server's, not the network's), and
// whether the connection a reply came on carries the next request.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hostile_reply_peer.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "test_support/allocation_peak.h"

using namespace kx::test;
using platform::HttpClient;
using platform::HttpResult;
using platform::TrustPolicy;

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

QByteArray reply(const QByteArray& head, const QByteArray& body = {}) {
    return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

// Whether the connection a reply came on carried the next request.
enum class Kept { yes, no, unasked };

struct Outcome {
    HttpResult result;
    int connections = 0;  // the server's, after a second request (when asked)
};

// GETs `answer` from a server that says it to every request (and then closes the connection,
// when `closes`), the reply within `bounds`; then, when `askAgain`, a second request, to learn
// whether the first one's connection carried it.
Outcome fetchOnce(const QByteArray& answer, platform::ReplyBounds bounds, bool closes,
                  bool askAgain) {
    after_answer_t after;
    if (closes) after.closeAfter = std::chrono::milliseconds(0);
    answering_peer_t peer([answer](int, const heard_request_t&) { return answer; }, after);
    HttpClient client;
    Outcome out;
    for (int i = 0; i < (askAgain ? 2 : 1); ++i) {
        QNetworkRequest request(QUrl(peer.base() + "/page"));
        platform::setReplyBounds(request, bounds);
        bool done = false;
        HttpResult result;
        client.run(request, "GET", {}, TrustPolicy::pinned, [&](HttpResult r) {
            result = std::move(r);
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
        if (i == 0) out.result = result;
    }
    out.connections = peer.connections();
    return out;
}

}  // namespace

// A table of replies: each is taken with its body (decoded), or refused with the words its fault
// calls for, and its connection is kept only when nothing about the reply is in doubt.
TEST(HttpReplies, ATableOfRepliesThroughTheClient) {
    const QByteArray text = QByteArray("<a>0123456789</a>").repeated(400);  // 6,800 bytes
    const QByteArray deflated = compressed(text, 15);
    const QByteArray rawDeflated = compressed(text, -15);
    const QByteArray gz = gzipped(text);
    const QByteArray bomb = gzipped(QByteArray(4 << 20, '\0'));  // a few KB, 4 MiB inflated
    // Half the text in a member of its own: two of them within the bound.
    const QByteArray half = text.left(text.size() / 2);
    const QByteArray gzHalf = gzipped(half);
    // Two members of 5,000 bytes each: within the bound apart, past it together.
    const QByteArray twoPastTheBound =
        gzipped(QByteArray(5000, 'm')) + gzipped(QByteArray(5000, 'n'));
    // A thousand members of a byte each; twenty thousand that inflate to nothing; a member whose
    // trailer was cut, with another after it.
    QByteArray tinyMembers;
    QByteArray tinyText;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray piece = QByteArray::number(i % 10);
        tinyMembers += gzipped(piece);
        tinyText += piece;
    }
    const QByteArray emptyMembers = gzipped(QByteArray()).repeated(20000);
    const QByteArray cutTrailerThenMember = gzHalf.left(gzHalf.size() - 4) + gzHalf;
    const platform::ReplyBounds small{1024, 8 * 1024};
    const QString tooLarge = QString::fromUtf8(platform::kReplyTooLargeText);
    const QString broken = QString::fromUtf8(platform::kBrokenReplyText);
    const QString timedOut = QString::fromUtf8(platform::kRequestTimedOutText);
    struct Case {
        const char* what;
        QByteArray answer;
        bool closes;    // the server closes the connection after the answer
        QString error;  // null: taken
        QByteArray body = {};
        Kept kept = Kept::unasked;
    };
    const Case cases[] = {
        {"a length", reply("Content-Length: 5\r\n", "hello"), false, {}, "hello", Kept::yes},
        {"a length, then bytes nobody asked for",
         reply("Content-Length: 2\r\n", "hiHTTP/1.1"),
         false,
         {},
         "hi",
         Kept::no},
        {"chunks with extensions and trailers",
         reply("Transfer-Encoding: chunked\r\n",
               "5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nX-Trailer: 1\r\n\r\n"),
         false,
         {},
         "hello!",
         Kept::yes},
        {"to the end of the connection",
         reply("Connection: close\r\n", "all of it"),
         true,
         {},
         "all of it"},
        {"an interim reply first",
         "HTTP/1.1 100 Continue\r\n\r\n" + reply("Content-Length: 2\r\n", "ok"),
         false,
         {},
         "ok",
         Kept::yes},
        {"no body: 204", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, {}, ""},
        {"line ends without CR", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, {}, "ok"},
        {"a folded header",
         reply("X-A: one\r\n two\r\nContent-Length: 1\r\n", "1"),
         false,
         {},
         "1"},
        {"HTTP/1.0 closes",
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n1",
         false,
         {},
         "1",
         Kept::no},
        {"gzip",
         reply(
             "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n",
             gz),
         false,
         {},
         text,
         Kept::yes},
        {"deflate as zlib",
         reply("Content-Encoding: deflate\r\nContent-Length: " +
                   QByteArray::number(deflated.size()) + "\r\n",
               deflated),
         false,
         {},
         text},
        {"deflate raw",
         reply("Content-Encoding: deflate\r\nContent-Length: " +
                   QByteArray::number(rawDeflated.size()) + "\r\n",
               rawDeflated),
         false,
         {},
         text},
        // A series of gzip members is one body: each inflated in turn, within the one bound.
        {"gzip of two members",
         reply("Content-Encoding: gzip\r\nContent-Length: " +
                   QByteArray::number(gzHalf.size() * 2) + "\r\n",
               gzHalf + gzHalf),
         false,
         {},
         half + half,
         Kept::yes},
        {"gzip of two members, the second cut short",
         reply("Content-Encoding: gzip\r\nContent-Length: " +
                   QByteArray::number(gzHalf.size() * 2 - 8) + "\r\n",
               gzHalf + gzHalf.left(gzHalf.size() - 8)),
         false, broken},
        {"gzip of a thousand tiny members",
         reply("Content-Encoding: gzip\r\nContent-Length: " +
                   QByteArray::number(tinyMembers.size()) + "\r\n",
               tinyMembers),
         false,
         {},
         tinyText,
         Kept::yes},
        // Members that inflate to nothing are bytes of the body all the same: what came is
        // counted against the bound whether or not it declared its length.
        {"gzip of twenty thousand empty members",
         reply("Content-Encoding: gzip\r\nContent-Length: " +
                   QByteArray::number(emptyMembers.size()) + "\r\n",
               emptyMembers),
         false, tooLarge},
        {"gzip in chunks of twenty thousand empty members",
         reply("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
               QByteArray::number(qlonglong(emptyMembers.size()), 16) + "\r\n" + emptyMembers +
                   "\r\n0\r\n\r\n"),
         false, tooLarge},
        {"gzip of a member whose trailer is cut, another after it",
         reply("Content-Encoding: gzip\r\nContent-Length: " +
                   QByteArray::number(cutTrailerThenMember.size()) + "\r\n",
               cutTrailerThenMember),
         false, broken},
        {"gzip of members that together inflate past the bound",
         reply("Content-Encoding: gzip\r\nContent-Length: " +
                   QByteArray::number(twoPastTheBound.size()) + "\r\n",
               twoPastTheBound),
         false, tooLarge},
        {"gzip in chunks",
         reply("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
               QByteArray::number(qlonglong(gz.size()), 16) + "\r\n" + gz + "\r\n0\r\n\r\n"),
         false,
         {},
         text},
        {"a body of the bound exactly",
         reply("Content-Length: 8192\r\n", QByteArray(8192, 'b')),
         false,
         {},
         QByteArray(8192, 'b')},
        // Past the bounds: ended at once, as too large.
        {"a declared length past the bound", reply("Content-Length: 8193\r\n", "x"), false,
         tooLarge},
        {"chunks past the bound",
         reply("Transfer-Encoding: chunked\r\n", "2001\r\n" + QByteArray(8193, 'c') + "\r\n"),
         false, tooLarge},
        {"a body to the close past the bound", reply("", QByteArray(9000, 'd')), true, tooLarge},
        {"gzip that inflates past the bound",
         reply("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) +
                   "\r\n",
               bomb),
         false, tooLarge},
        {"a coded body much longer than any it inflates to",
         reply("Content-Encoding: gzip\r\nContent-Length: 1000000\r\n"), false, tooLarge},
        {"a head past the bound", reply("X-Long: " + QByteArray(1100, 'h') + "\r\n"), false,
         tooLarge},
        {"interim replies past the bound together",
         QByteArray("HTTP/1.1 100 Continue\r\nX: " + QByteArray(300, 'i') + "\r\n\r\n").repeated(4),
         false, tooLarge},
        // Broken by the server: its own words, not the network's.
        {"a huge declared length", reply("Content-Length: 99999999999999999999\r\n"), false,
         broken},
        {"conflicting lengths", reply("Content-Length: 1\r\nContent-Length: 2\r\n", "1"), false,
         broken},
        {"a chunk size past any bound",
         reply("Transfer-Encoding: chunked\r\n", "fffffffffffffffff\r\n"), false, broken},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, broken},
        {"a status of two digits", "HTTP/1.1 20 OK\r\n\r\n", true, broken},
        {"a coding nobody knows", reply("Content-Encoding: zz\r\nContent-Length: 1\r\n", "x"),
         false, broken},
        {"a chunk with no size", reply("Transfer-Encoding: chunked\r\n", "zz\r\n"), false, broken},
        {"a chunk longer than its size",
         reply("Transfer-Encoding: chunked\r\n", "1\r\nab\r\n0\r\n\r\n"), false, broken},
        {"damaged gzip",
         reply("Content-Encoding: gzip\r\nContent-Length: 20\r\n", QByteArray(20, '\x1f')), false,
         broken},
        {"gzip followed by bytes that are not the body's",
         reply("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size() + 7) +
                   "\r\n",
               gz + "GARBAGE"),
         false, broken},
        // A coded body whose framing is whole but whose stream is not: the server cut the
        // stream (or sent something else), and what inflated of it is no body.
        {"gzip cut short, its length whole",
         reply("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size() - 8) +
                   "\r\n",
               gz.left(gz.size() - 8)),
         false, broken},
        {"gzip cut in its first block",
         reply("Content-Encoding: gzip\r\nContent-Length: 12\r\n", gz.left(12)), false, broken},
        {"gzip in chunks, cut short",
         reply("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
               "20\r\n" + gz.left(32) + "\r\n0\r\n\r\n"),
         false, broken},
        {"deflate cut short",
         reply("Content-Encoding: deflate\r\nContent-Length: " +
                   QByteArray::number(deflated.size() - 4) + "\r\n",
               deflated.left(deflated.size() - 4)),
         false, broken},
        {"raw deflate cut short",
         reply("Content-Encoding: deflate\r\nContent-Length: 40\r\n", rawDeflated.left(40)), false,
         broken},
        {"a coding the client never asked for",
         reply("Content-Encoding: br\r\nContent-Length: 2\r\n", "ok"), false, broken},
        {"two codings, one on the other",
         reply("Content-Encoding: gzip, gzip\r\nContent-Length: " + QByteArray::number(gz.size()) +
                   "\r\n",
               gz),
         false, broken},
        {"a transfer coding other than chunks",
         reply("Transfer-Encoding: gzip, chunked\r\n",
               QByteArray::number(qlonglong(gz.size()), 16) + "\r\n" + gz + "\r\n0\r\n\r\n"),
         false, broken},
        {"a chunk size written as 0x5",
         reply("Transfer-Encoding: chunked\r\n", "0x5\r\nhello\r\n0\r\n\r\n"), false, broken},
        {"a header that continues nothing", reply(" X: y\r\nContent-Length: 2\r\n", "ok"), false,
         broken},
        {"a length cut short", reply("Content-Length: 10\r\n", "12345"), true, broken},
        {"chunks cut short", reply("Transfer-Encoding: chunked\r\n", "5\r\nhel"), true, broken},
        {"a head cut short", "HTTP/1.1 200 OK\r\nContent-", true, broken},
        {"a protocol switch", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false, broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = fetchOnce(c.answer, small, c.closes, c.kept != Kept::unasked);
        EXPECT_EQ(out.result.error.toStdString(), c.error.toStdString());
        if (c.error.isNull()) {
            EXPECT_EQ(out.result.body, c.body);
        }
        // Never more than the bound is handed back, whatever the reply.
        EXPECT_LE(out.result.body.size(), small.bodyBytes);
        if (c.kept != Kept::unasked) {
            EXPECT_EQ(out.connections, c.kept == Kept::yes ? 1 : 2)
                << "the connection was " << (c.kept == Kept::yes ? "not " : "") << "asked again";
        }
    }
}

// A reply cut short once it began, or whose gzip body is followed by bytes that are not its own,
// fails every kind of call with the words for a broken reply: the user's network carried it. A
// server that drops the connection before saying anything is still the network's failure.
TEST(HttpReplies, AReplyTheServerBrokeIsToldAsTheServersNotTheNetworks) {
    const QByteArray gz = gzipped("<r>whole</r>");
    struct Shape {
        const char* what;
        QByteArray answer;  // the connection closed after it
        const char* error;
    };
    const Shape shapes[] = {
        {"a length cut short",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5000\r\n\r\n" +
             QByteArray(100, ' '),
         platform::kBrokenReplyText},
        {"gzip followed by other bytes",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\n"
         "Content-Length: " +
             QByteArray::number(gz.size() + 4) + "\r\n\r\n" + gz + "junk",
         platform::kBrokenReplyText},
        {"gzip cut short, its length whole",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\n"
         "Content-Length: " +
             QByteArray::number(gz.size() - 8) + "\r\n\r\n" + gz.left(gz.size() - 8),
         platform::kBrokenReplyText},
        {"nothing at all", QByteArray(), platform::kTransportFailedText},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        after_answer_t after;
        after.closeAfter = std::chrono::milliseconds(0);
        answering_peer_t peer([&](int, const heard_request_t&) { return shape.answer; }, after);
        HttpClient client;
        const QByteArray soap = soapEnvelope("GetUserInfo", {});
        const SendOutcome text =
            sendAndWait(client, soapRequest(peer.base(), soap), soap, TrustPolicy::pinned);
        ASSERT_TRUE(text.done);
        EXPECT_EQ(text.error.toStdString(), shape.error);
        bool done = false;
        QString error;
        client.sendForPieces(
            soapRequest(peer.base(), soap), soap, TrustPolicy::pinned,
            [](const QByteArray&, const QByteArray&,
               const std::shared_ptr<platform::PieceFlow>& flow) { flow->read(); },
            [&](const QByteArrayList&, const QByteArray&) { done = true; },
            [&](const QString& e) {
                error = e;
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
        EXPECT_EQ(error.toStdString(), shape.error);
        HttpResult fetched;
        done = false;
        HttpClient::FetchOptions options;
        options.policy = TrustPolicy::pinned;
        client.fetch(QUrl(peer.base() + "/picture"), options, [&](HttpResult r) {
            fetched = std::move(r);
            done = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
        EXPECT_EQ(fetched.error.toStdString(), shape.error);
    }
}

// A coded body handed on in pieces stays within piecesAheadBytes of a slow reader however much
// each few bytes of it inflate to: the inflating stops where the reader is far enough behind and
// goes on from there when it catches up, holding nothing more of what inflated (a gzip stream of
// zeros makes a thousand times its size: one read from the connection is the whole body).
TEST(HttpReplies, ACodedBodyHandedOnInPiecesKeepsWithinItsReaderWhateverItInflatesTo) {
    kx_test::allocation_peak_t allocated;
    if (!allocated.available()) GTEST_SKIP() << "no allocator hooks in this build";
    const qint64 inflated = 12 << 20;  // within the bound of its kind
    const QByteArray gz = gzipped(QByteArray(int(inflated), '\0'));
    const QByteArray answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: "
        "gzip\r\nContent-Length: " +
        QByteArray::number(gz.size()) + "\r\n\r\n" + gz;
    answering_peer_t peer([&](int, const heard_request_t&) { return answer; }, {});
    const auto saved = platform::httpTiming();
    platform::httpTiming().piecesAheadBytes = 512 << 10;  // two slices
    HttpClient client;
    const QByteArray soap = soapEnvelope("GetDeviceList", {});
    qint64 handed = 0;
    bool zeros = true;
    std::vector<std::shared_ptr<platform::PieceFlow>> unread;
    std::size_t mostUnread = 0;
    bool done = false;
    QString error;
    // The reader reads what it was given a little later, a piece at a time.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (unread.empty()) return;
        unread.front()->read();
        unread.erase(unread.begin());
    });
    reader.start(1);
    allocated.mark();
    client.sendForPieces(
        soapRequest(peer.base(), soap), soap, TrustPolicy::pinned,
        [&](const QByteArray& piece, const QByteArray&,
            const std::shared_ptr<platform::PieceFlow>& flow) {
            handed += piece.size();
            zeros = zeros && piece.count('\0') == piece.size();
            unread.push_back(flow);
            mostUnread = std::max(mostUnread, unread.size());
        },
        [&](const QByteArrayList& rest, const QByteArray&) {
            for (const QByteArray& piece : rest) handed += piece.size();
            done = true;
        },
        [&](const QString& e) {
            error = e;
            done = true;
        });
    const bool arrived = QTest::qWaitFor([&] { return done; }, requestEndBound());
    const qint64 peak = allocated.peak_since_mark();
    platform::httpTiming() = saved;
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(error.isNull()) << error.toStdString();
    EXPECT_EQ(handed, inflated);
    EXPECT_TRUE(zeros);
    EXPECT_LE(mostUnread, 3u);  // the bound, and the piece that went over it
    // The pieces the reader holds, the slice being filled, the inflater, the connection's
    // buffers: a few megabytes, never what one read inflates to.
    EXPECT_LT(peak, qint64(6) << 20);
}

// A head the client cannot read as the server meant it fails at once, as a broken reply, with the
// connection left open by the server: a name with a blank before its colon or that is no name, a
// length or a transfer coding folded onto a further line, lengths that disagree within one field,
// a coding besides the last chunked one, a bare CR or a NUL anywhere in the head; a head past its
// bound in many short fields or one long line is too large. Left to the library, some of these are
// framed by its own reading (a length it does not see, a body it then reads to a close that never
// comes), so the request ended only at its time limit. What a head may hold and still be read alike
// everywhere is taken at once: the same length twice, a length beside chunks (read by its chunks,
// its connection not kept: tested with the reuse of connections), another field folded.
TEST(HttpReplies, AMalformedHeadFailsAtOnce) {
    const QString broken = QString::fromUtf8(platform::kBrokenReplyText);
    const QString tooLarge = QString::fromUtf8(platform::kReplyTooLargeText);
    const QByteArray chunks = "2\r\nok\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        QByteArray answer;  // the server keeps its connection open after it
        QString error;      // null: taken, with the body "ok"
    };
    const std::vector<Case> cases = {
        {"a blank before the colon of the length", reply("Content-Length : 2\r\n", "ok"), broken},
        {"a tab before the colon of the length", reply("Content-Length\t: 2\r\n", "ok"), broken},
        {"a blank before the colon of the transfer coding",
         reply("Transfer-Encoding : chunked\r\n", chunks), broken},
        {"a blank before the colon of another field",
         reply("X-Trace : 1\r\nContent-Length: 2\r\n", "ok"), broken},
        {"a name that is no name", reply("X Trace: 1\r\nContent-Length: 2\r\n", "ok"), broken},
        {"a transfer coding folded", reply("Transfer-Encoding:\r\n chunked\r\n", chunks), broken},
        {"a transfer coding folded with a tab",
         reply("Transfer-Encoding: \r\n\tchunked\r\n", chunks), broken},
        {"a length folded", reply("Content-Length:\r\n 2\r\n", "ok"), broken},
        {"a length folded after its value", reply("Content-Length: 2\r\n 2\r\n", "ok"), broken},
        {"two lengths that disagree in one field", reply("Content-Length: 2, 3\r\n", "ok"), broken},
        {"two lengths that disagree", reply("Content-Length: 2\r\nContent-Length: 3\r\n", "ok"),
         broken},
        {"chunked twice",
         reply("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunks), broken},
        {"chunked, then another coding", reply("Transfer-Encoding: chunked, identity\r\n", chunks),
         broken},
        // The library reads a body with any transfer coding but chunks to the connection's end,
        // past the length the client reads it by.
        {"a transfer coding of identity beside a length",
         reply("Transfer-Encoding: identity\r\nContent-Length: 2\r\n", "ok"), broken},
        {"an empty transfer coding beside a length",
         reply("Transfer-Encoding:\r\nContent-Length: 2\r\n", "ok"), broken},
        {"a transfer coding of identity after chunks",
         reply("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", chunks), broken},
        {"a bare CR inside a field",
         reply("X-A: 1\rContent-Length: 9\r\nContent-Length: 2\r\n", "ok"), broken},
        {"a bare CR ending a line", reply("Content-Length: 2\r\r\n", "ok"), broken},
        {"a bare CR in the status line", "HTTP/1.1 200 OK\rX\r\nContent-Length: 2\r\n\r\nok",
         broken},
        {"a NUL in a value",
         reply(QByteArray("X-A: a") + '\0' + "b\r\nContent-Length: 2\r\n", "ok"), broken},
        {"a NUL in a name", reply(QByteArray("X") + '\0' + "A: 1\r\nContent-Length: 2\r\n", "ok"),
         broken},
        {"short fields past the head's bound",
         reply(QByteArray("X: 1\r\n").repeated(12000) + "Content-Length: 2\r\n", "ok"), tooLarge},
        {"a line past the head's bound",
         reply("X: " + QByteArray(70 << 10, 'x') + "\r\nContent-Length: 2\r\n", "ok"), tooLarge},
        // The head's 64 KiB are its bound, not less: a head just within them is read.
        {"a head just within its bound",
         reply("X: " + QByteArray((64 << 10) - 1000, 'x') + "\r\nContent-Length: 2\r\n", "ok"),
         {}},
        // Read alike everywhere: taken.
        {"the same length twice", reply("Content-Length: 2\r\nContent-Length: 2\r\n", "ok"), {}},
        {"the same length twice in one field", reply("Content-Length: 2, 2\r\n", "ok"), {}},
        {"another field folded", reply("X-A: one\r\n two\r\nContent-Length: 2\r\n", "ok"), {}},
        {"a length beside chunks",
         reply("Content-Length: 7\r\nTransfer-Encoding: chunked\r\n", chunks),
         {}},
    };
    // Every case at once, each its own request to the same server, which answers by the path:
    // a case that waits for its time limit holds up no other.
    answering_peer_t peer(
        [&cases](int, const heard_request_t& request) {
            const QByteArray target = request.head.left(request.head.indexOf('\r')).split(' ')[1];
            return cases[std::size_t(target.mid(6).toInt())].answer;
        },
        {});
    HttpClient client;
    std::vector<std::optional<HttpResult>> results(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QNetworkRequest request(QUrl(peer.base() + "/case/" + QString::number(i)));
        client.run(request, "GET", {}, TrustPolicy::pinned,
                   [&results, i](HttpResult r) { results[i] = std::move(r); });
    }
    // Six connections to a server at a time: the cases take their turns.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(results.begin(), results.end(),
                               [](const auto& r) { return r.has_value(); });
        },
        requestEndBound(int(cases.size() + 5) / 6)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(results[i].has_value()) << "the request did not end";
        EXPECT_EQ(results[i]->error.toStdString(), cases[i].error.toStdString());
        if (cases[i].error.isNull()) {
            EXPECT_EQ(results[i]->body, "ok");
        }
    }
}
