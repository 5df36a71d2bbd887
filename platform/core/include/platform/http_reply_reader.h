#pragma once
// The reader of an HTTP/1.1 reply as it comes off a connection: the status line and the headers,
// the body's framing (a length, chunks, or the end of the connection) and its content coding
// (gzip or deflate, inflated here in bounded steps). Everything in it comes from the server, so
// every size is checked before anything is kept: the head (status line, headers and a chunked
// body's trailers) within `ReplyBounds::headBytes`, the body as it is handed on - after it has
// been inflated - within `ReplyBounds::bodyBytes`. A reply past either ends at once, as too large,
// and the reader keeps nothing of it beyond its small fixed state. No socket is read here: the
// connection's owner hands in what it read and takes the body's bytes as they are decoded.
//
// Replies from outside and their bounds.
//
// Every reply the app half reads over HTTP goes through a `platform::HttpClient` (the shell's one,
// or the chat service's own for attachments), and through its reader of replies
// (`platform/http_reply_reader.h`), within the bounds of the request's kind: the head (status line
// and headers) within 64 KiB and `HttpTiming::replyHeadTimeout` (15 s) from its first byte, the
// body within the kind's bound, counted as it is decoded (gzip and deflate are inflated by the
// client in steps of a few hundred kilobytes, so a few compressed bytes never make more than a
// step's worth). A reply past its bound ends at once, the connection closed, with
// `kReplyTooLargeText` ("请求失败：服务器的答复过大"; a head that does not end in time with the
// time-out's words), and nothing of it is kept. The bounds, each drawn from the largest genuine
// reply of its kind (measured against the simulated web service with a generated company of
// 100,000 devices in 100,000 stores, `kx_web_sim --company 100000 --stores 100000`) with a margin:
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
#include <functional>
#include <memory>

namespace platform {

// The most a reply may bring. The defaults are those of a request that names none: a head far
// past any server's (a genuine head is a few hundred bytes, a few kilobytes with cookies), and a
// body of a small listing. Each kind of request names its own body bound (see HttpClient).
struct ReplyBounds {
    qint64 headBytes = 64 << 10;
    qint64 bodyBytes = 16 << 20;
};

class HttpReplyReader {
public:
    enum class State {
        head,      // reading the status line and the headers
        body,      // reading the body
        complete,  // the reply has come whole
        tooLarge,  // past a bound: ended, nothing more is read
        malformed  // not an HTTP/1.1 reply this reader takes, or cut short
    };
    // The body's bytes as they are decoded, in order; `size` > 0. The bytes are valid during the
    // call only.
    using Sink = std::function<void(const char* data, qint64 size)>;

    // `bodiless`: the reply to a HEAD request, which has no body whatever its headers say.
    explicit HttpReplyReader(ReplyBounds bounds, bool bodiless = false);
    ~HttpReplyReader();
    HttpReplyReader(const HttpReplyReader&) = delete;
    HttpReplyReader& operator=(const HttpReplyReader&) = delete;

    // Takes up to `size` bytes of the connection and hands the body's decoded bytes to `sink`,
    // stopping once it has handed on `outputBudget` bytes or more (so that a few compressed
    // bytes never make more than a step's worth at once), at the end of the final head (so that
    // the caller can look at the head before any of the body comes) and once the reply is
    // complete (what follows is not this reply's). Returns how many bytes it took; the caller
    // hands in the rest again later. Takes nothing once the reader has ended.
    qint64 read(const char* data, qint64 size, const Sink& sink, qint64 outputBudget = 256 << 10);
    // The connection ended: a body that runs to the connection's end is complete; any other
    // reply not yet complete was cut short.
    void connectionClosed();

    State state() const { return state_; }
    bool ended() const { return state_ != State::head && state_ != State::body; }
    // The final status and headers have come (any interim 1xx replies were passed over).
    bool headRead() const { return headRead_; }
    // Bytes of the head (of every head, interim ones too) taken so far.
    qint64 headBytesRead() const { return headBytes_; }
    int status() const { return status_; }
    const QByteArray& reasonPhrase() const { return reason_; }
    // The headers as they came, names as written.
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return headers_; }
    // The values of the header `name` (any case), joined by ", "; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // Every value of `name` (Set-Cookie: one per header line).
    QList<QByteArray> headerValues(const QByteArray& name) const;
    // The body's length as the headers name it before any coding is undone; -1 when unknown.
    qint64 declaredLength() const { return declaredLength_; }
    // True when the body is inflated here (gzip or deflate).
    bool coded() const { return coding_ != Coding::identity; }
    // Decoded body bytes handed on so far, and body bytes taken off the connection (as sent).
    qint64 bodyBytesDecoded() const { return decoded_; }
    qint64 bodyBytesRead() const { return wire_; }
    // True once complete when the connection may carry another request.
    bool keepAlive() const;
    // What the reader holds now (the head being read, the inflater's state).
    qint64 heldBytes() const;
    // Why it ended as too large or malformed, for the log.
    const QString& why() const { return why_; }

private:
    enum class Framing { none, length, chunked, toClose };
    enum class ChunkState { size, data, dataEnd, trailers };
    enum class Coding { identity, gzip, deflate };
    struct Inflater;

    qint64 readHead(const char* data, qint64 size);
    bool takeHead();
    bool takeHeadLine(const QByteArray& line);
    qint64 readBody(const char* data, qint64 size, const Sink& sink, qint64 budget);
    qint64 readChunked(const char* data, qint64 size, const Sink& sink, qint64 budget);
    // Hands on `size` body bytes as sent; returns how many were taken (fewer when the output
    // budget ran out inside an inflated step).
    qint64 bodyBytes(const char* data, qint64 size, const Sink& sink, qint64 budget);
    void finishBody();
    void fail(State state, QString why);

    ReplyBounds bounds_;
    bool bodiless_;
    State state_ = State::head;
    bool headRead_ = false;
    QByteArray line_;  // the head line (or chunk line) being read
    qint64 headBytes_ = 0;
    qint64 trailerBytes_ = 0;
    bool statusRead_ = false;
    int status_ = 0;
    int minorVersion_ = 1;
    QByteArray reason_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    Framing framing_ = Framing::none;
    ChunkState chunk_ = ChunkState::size;
    qint64 remaining_ = 0;  // of the body (length framing) or of the chunk
    qint64 declaredLength_ = -1;
    Coding coding_ = Coding::identity;
    std::unique_ptr<Inflater> inflater_;
    qint64 decoded_ = 0;
    qint64 wire_ = 0;
    qint64 spent_ = 0;  // output handed on during the current read()
    QString why_;
};

}  // namespace platform
