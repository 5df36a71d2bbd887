#pragma once
// What the web views' relay reads of an http answer (relay_tunnel.h), all of it a server's bytes:
// where the head ends and what its status is, the head as the relay passes it on (less what
// belongs to the server's hop, a cookie made its host's alone, a challenge left out), the sign-in
// schemes a challenge names, where a redirect leads, and where the body ends. The relay passes
// the service's answers on a connection the engine keeps for its next request, so it follows each
// body to its end as it passes (by its length, or chunk by chunk), never reading past it and never
// holding more than a line of it.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace platform {

// A header line's name, lower case, and its value; null when the line has no colon.
QByteArray headerName(const QByteArray& line);
QByteArray headerValue(const QByteArray& line);
// True for a header that belongs to one hop: the relay's connection to the engine, not the
// server's ("proxy-..." too).
bool hopByHop(const QByteArray& name);

// Where the head at the start of `bytes` ends (just past its empty line, which servers end with
// CRLF or a bare LF), searching on from `from`; -1 while it has not ended.
int answerHeadEnd(const QByteArray& bytes, int from);
// True when the engine would part the head `head` into lines otherwise than the relay does: it
// holds a CR that ends no line (the engine ends a line there; the relay, at a line feed only) or
// a NUL. Its fields then differ between the two: cookies the relay never counted or made its
// host's, a length or transfer coding only one of them frames the body by.
bool headReadApart(const QByteArray& head);
// The status of an answer's status line "HTTP/1.x NNN reason"; -1 for anything else.
int answerStatus(const QByteArray& line);
// The answer's header lines (lines folded onto the next one joined), and its status line.
QList<QByteArray> answerFields(const QByteArray& head, QByteArray* statusLine);

// The most cookies one answer's head passes on to the engine; those after are left out. The
// engine takes the cookies of an answer one at a time, tens of milliseconds each, before the
// page goes on (400 made a plain page take 16 s, 2,500 ran past a page's time limit), while the
// relay passes 2,500 as fast as one. A page's answer genuinely sets a few; a host keeps 180
// across its answers (CookieStore, and the engine alike).
inline constexpr int kMostCookiesPerAnswer = 50;

// How the answer's head is passed on.
struct AnswerRules {
    bool ownHostCookies = false;  // its cookies are made its host's alone
    bool noChallenges = false;    // its sign-in challenges are left out
    bool keepAlive = false;       // the engine's connection carries another exchange after it
};
// The answer's head as the relay passes it on: its status line, its header lines less those of
// the server's hop and those its "Connection" names, and the relay's own "Connection: close"
// unless the engine's connection carries another exchange after it; at most
// kMostCookiesPerAnswer of its cookies, the first.
QByteArray passedAnswerHead(const QByteArray& head, AnswerRules rules);
// A "Set-Cookie" value without its "Domain" attribute: the cookie is its host's alone.
QByteArray withoutDomain(const QByteArray& value);
// The head of an answer that switches protocols (a WebSocket's "101") as the relay passes it on:
// every field as it came, for the protocol the answer switches to needs them, but its cookies
// made its host's alone, as every other answer's of the service (and at most
// kMostCookiesPerAnswer of them).
QByteArray upgradeAnswerHead(const QByteArray& head);

// The schemes an answer's challenges name ("Basic", "NTLM", ...), a few, as plain words.
QList<QByteArray> challengeSchemes(const QByteArray& head);
bool isRedirect(int status);
// Where a redirect's "Location" leads, when it is an address no page may be taken to (a scheme
// other than http and https): that scheme; null otherwise.
QByteArray refusedRedirect(const QByteArray& head);

// How an answer's body ends: it has none, after `length` bytes, after its last chunk, or with
// the connection (which it then ends).
enum class BodyEnd { none, length, chunked, close };
struct AnswerBody {
    BodyEnd end = BodyEnd::close;
    qint64 length = 0;
    bool lastOnConnection = false;  // the answer ends its connection ("close", HTTP/1.0)
};
// The body of the answer with the head `head` and status `status` to a request of `method`.
// Lengths that disagree, or are no number, tell no end: the body ends with the connection.
AnswerBody answerBody(const QByteArray& head, const QByteArray& method, int status);

// Follows a body sent in chunks ("Transfer-Encoding: chunked") as its bytes pass: each chunk's
// size line, its bytes and their line end, then a last chunk of size 0 and the trailer's lines up
// to an empty one.
class ChunkedBodyEnd {
public:
    // The longest line (a size with its extensions, a trailer field) taken.
    static constexpr int kMaxLine = 4096;
    // The largest chunk taken (a terabyte: no answer of a page comes near it).
    static constexpr qint64 kMaxChunk = qint64(1) << 40;

    // Takes the next `size` bytes of the body; returns how many of them are the body's (those
    // after its end are not), or -1 when they are no chunked body (a line past kMaxLine, a size
    // that is no hexadecimal number or is past kMaxChunk, a chunk not ended by its line end).
    qint64 take(const char* data, qint64 size);
    bool ended() const { return state_ == State::ended; }

private:
    enum class State { sizeLine, data, dataEnd, trailer, ended };
    State state_ = State::sizeLine;
    QByteArray line_;
    qint64 left_ = 0;
};

}  // namespace platform
