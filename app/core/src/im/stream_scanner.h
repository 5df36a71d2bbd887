#pragma once
// A small incremental reader of the bytes the chat server sends, run before QXmpp parses them:
// it follows only the nesting of elements (tags, quoted attribute values, end tags, the XML
// declaration), in time linear in the bytes, so that what a peer sends can be bounded before any
// tree is built from it. It tells whether everything read so far ends between two top-level
// elements of the stream (where QXmpp's parse of the buffered text succeeds in one go), and
// hands out every small complete top-level element (the stream's own elements, such as the
// stream-management acknowledgements, are read from these only).
//
// Comments, CDATA sections and document types are refused: an XMPP stream carries none.
#include <QByteArray>
#include <QString>
#include <functional>

namespace kx::app::im {

struct StreamLimits {
    // Deepest nesting inside one top-level element (the element itself is level 1).
    int maxDepth = 32;
    // Largest top-level element (or stream header) in bytes. The server takes at most 256 KiB
    // from a client; what it passes on carries a little more (archive wrappers, stamps, ids).
    qint64 maxElementBytes = 2 * 256 * 1024;
    // Top-level elements up to this size are handed to the element callback whole.
    int smallElementBytes = 1024;
    // The start of each top-level element kept to tell which one broke a limit.
    int headBytes = 1024;
};

class StreamScanner {
public:
    // Called with each complete top-level element of at most `smallElementBytes`.
    using ElementSink = std::function<void(const QByteArray& element)>;

    explicit StreamScanner(StreamLimits limits = {}, ElementSink sink = {});

    // Reads the next bytes. False when they break a limit or are no XMPP stream; `error()`
    // then names the reason, and nothing more is read.
    bool feed(const char* data, qsizetype size);
    bool feed(const QByteArray& data) { return feed(data.constData(), data.size()); }
    // Whether everything read so far ends between top-level elements (or before the first).
    bool atBoundary() const;
    // How many of the bytes read so far (since the last reset) end between top-level elements:
    // the end of the last complete element, header or whitespace.
    qint64 boundary() const { return boundary_; }
    const QString& error() const { return error_; }
    // The first bytes (up to `headBytes`) of the top-level element being read, or of the last
    // one: after a fault, the start of the element that broke the limit.
    const QByteArray& head() const { return head_; }
    // A new stream on the same connection (after STARTTLS) or a new connection.
    void reset();

private:
    enum class State { text, tagOpen, startTag, quoted, endTag, declaration };
    bool fail(const QString& reason);
    void openElement();
    void closeElement();

    StreamLimits limits_;
    ElementSink sink_;
    State state_ = State::text;
    int depth_ = 0;         // open elements, the stream's root included
    char quote_ = 0;        // the quote of the attribute value being read
    char previous_ = 0;     // the last byte of a tag outside quotes (for "/>" and "?>")
    QByteArray tagName_;    // the start of the current tag's name (up to 16 bytes)
    bool inName_ = false;   // still reading the tag's name
    qint64 unitBytes_ = 0;  // bytes of the current top-level element or header so far
    qint64 read_ = 0;       // bytes read since the last reset
    qint64 boundary_ = 0;   // see boundary()
    QByteArray head_;       // the start of the current top-level element
    QByteArray small_;      // the current top-level element while it is small
    bool keep_ = false;     // whether `small_` still holds the whole element
    QString error_;
};

}  // namespace kx::app::im
