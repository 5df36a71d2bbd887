#pragma once
// The head of an HTTP reply as the HTTP library (libcurl) hands it to the client, a line at a time:
// any interim 1xx heads, the final status line and headers, and, after the body, a chunked body's
// trailers. The library reads the framing, the content coding and the connection; what the app
// reads of the head is read here, and every line of it comes from the server: the head (interim
// heads and the final one together) within `ReplyBounds::headBytes`, the trailers within the same
// again, a status line that is not one refused. Nothing past the bound is kept. A head that curl
// and this reader could part differently is refused as soon as its line comes (curl would frame
// the body by its own reading and wait for an end that never comes): a field name that is no
// token ("Content-Length : 2"), a length or transfer coding folded onto a further line, chunks
// that are not the last transfer coding or come twice, a transfer coding that names no chunks
// ("identity", or none: the library reads the body to the close, past its length), a CR that
// ends no line, a NUL. The
// fields' count is bounded by the head's bytes (a field takes at least four).
//
// Replies from outside and their bounds.
//
// Every reply the app half reads over HTTP goes through a `platform::HttpClient` (the shell's one,
// or the chat service's own for attachments), within the bounds of the request's kind: the head
// within 64 KiB (read here) and `HttpTiming::replyHeadTimeout` (15 s) from its first line, the
// body within the kind's bound, counted by the client as libcurl hands it over decoded (gzip and
// deflate inflated by libcurl, a slice of its buffer at a time, so a few compressed bytes never
// make more than a slice's worth before the count sees them). A reply past its bound ends at
// once, the connection closed, with `kReplyTooLargeText` ("请求失败：服务器的答复过大"; a head that
// does not end in time with the time-out's words), and nothing of it is kept. The bounds, each
// drawn from the largest genuine reply of its kind (measured against the simulated web service
// with a generated company of 100,000 devices in 100,000 stores,
// `kx_web_sim --company 100000 --stores 100000`) with a margin:
//
// (The table of each kind of request with its bound and the largest genuine
// reply measured is in docs/ways-in.md.)
//
// The operations' bounds are `kxReplyBoundsOf` (`app/core/web_service_client.h`); a request that
// names none gets `ReplyBounds`' own (16 MiB). The largest lists are read as they arrive
// (`sendForPieces`, at most `HttpTiming::piecesAheadBytes` ahead of their reader), so their memory
// stays far below their bound; a reply read whole is kept in pieces and decoded from them, never
// joined. The client counts the reply bytes it holds (`HttpClient::activity()`), and the tests
// walk every kind with a server written to go past its bound
// (`tests/platform/hostile_reply_peer.h`).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

namespace platform {

// The most a reply may bring. The defaults are those of a request that names none: a head far
// past any server's (a genuine head is a few hundred bytes, a few kilobytes with cookies), and a
// body of a small listing. Each kind of request names its own body bound (see HttpClient).
struct ReplyBounds {
    qint64 headBytes = 64 << 10;
    qint64 bodyBytes = 16 << 20;
    // The most a coded (gzip, deflate) body of a body within `bodyBytes` is as sent: never much
    // larger than what it inflates to (a few bytes per stored block of 64 KiB, and the stream's
    // own header and trailer).
    qint64 codedBodyBytes() const { return bodyBytes + bodyBytes / 8 + (64 << 10); }
};

class HttpReplyHead {
public:
    enum class Verdict {
        more,      // more of the head (or of the trailers) is to come
        ended,     // the final head has come whole (for a trailer line: the trailers go on)
        tooLarge,  // past a bound: the head, the trailers, or the body's declared length
        malformed  // not a head this client takes
    };

    // `followsRedirects`: a redirect's body is never read (the request goes on to where it
    // points), so the length it declares bounds nothing.
    explicit HttpReplyHead(ReplyBounds bounds, bool followsRedirects = false);

    // One line as the library hands it over, its line end included. Once the head or the
    // trailers have gone past a bound, or a line was refused, every further line gets the same
    // verdict.
    Verdict take(const char* line, qint64 size);

    // The final head has come (any interim heads were passed over).
    bool ended() const { return ended_; }
    int status() const { return status_; }
    const QByteArray& reasonPhrase() const { return reason_; }
    // The final head's headers as they came, names as written.
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return headers_; }
    // The values of the header `name` (any case), joined by ", "; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // Every value of `name` (Set-Cookie: one per header line).
    QList<QByteArray> headerValues(const QByteArray& name) const;
    // The body's length as the headers name it before any coding is undone; -1 when they name
    // none, or none that is a length.
    qint64 declaredLength() const { return declaredLength_; }
    // A content coding other than identity: the body as sent is not the body read.
    bool coded() const { return coded_; }
    // The body is framed both by chunks and by a length: the two disagree about where the reply
    // ends, so its connection is to carry nothing more.
    bool framingInDoubt() const { return framingInDoubt_; }
    // Bytes of the heads (interim ones too) taken, and of the trailers.
    qint64 headBytes() const { return headBytes_; }
    qint64 trailerBytes() const { return trailerBytes_; }
    // What it holds now (the headers kept).
    qint64 heldBytes() const;
    // Why it refused a line, for the log.
    const QString& why() const { return why_; }

private:
    Verdict takeHeadLine(QByteArray line);
    Verdict finishHead();
    Verdict refuse(Verdict verdict, QString why);

    ReplyBounds bounds_;
    bool followsRedirects_ = false;
    Verdict refused_ = Verdict::more;  // more: nothing refused
    bool ended_ = false;
    bool statusRead_ = false;
    int status_ = 0;
    QByteArray reason_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    qint64 declaredLength_ = -1;
    bool coded_ = false;
    bool framingInDoubt_ = false;
    qint64 headBytes_ = 0;
    qint64 trailerBytes_ = 0;
    QString why_;
};

}  // namespace platform
