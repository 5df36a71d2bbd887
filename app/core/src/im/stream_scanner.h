#pragma once
// A small incremental reader of the bytes the chat server sends, run before QXmpp parses them:
// it follows only the structure of the XML (tags, quoted attribute values, end tags, the XML
// declaration), in time linear in the bytes, and passes the bytes on. It tells where what was
// passed on ends between two top-level elements of the stream (where QXmpp's parse of the text
// succeeds in one go), and hands out every small complete top-level element (the stream's own
// elements, such as the stream-management acknowledgements, are read from these only).
//
// Each top-level element is held to limits on what QXmpp's parse (Qt's DOM, then QXmpp's copies
// of the elements it does not know) spends more than linear time or memory on: nesting,
// attributes per element, namespace declarations in scope, the weight of its elements and
// attributes, and its size. A stanza (message, presence or iq) that breaks one is skipped
// alone: its bytes are dropped as they come, up to its end, and a stand-in made from its first
// bytes is passed on in its place (see StandIn). Only what cannot be followed is a fault of the
// whole stream, which is then read no further: a stream-level element that breaks a limit, a
// skipped stanza whose end does not come within `maxSkippedBytes`, and what is no XMPP stream
// (comments, CDATA sections and document types included: an XMPP stream carries none).
#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "im/stanza_limits.h"

namespace kx::app::im {

struct StreamLimits {
    // Deepest nesting inside one top-level element (the element itself is level 1).
    int maxDepth = 32;
    // Attributes (namespace declarations included) of one element: the parser checks each
    // against the ones before it.
    int maxAttributes = 32;
    // Namespace declarations in scope at once inside a top-level element: the DOM's work for
    // every element grows with them.
    int maxNamespaces = 16;
    // The elements and attributes of a top-level element, each weighing its level: QXmpp copies
    // an element it does not know once for every level above it. At this bound a top-level
    // element costs the parse about what the largest ordinary message costs (bench/chat).
    qint64 maxWeight = 16 * 1024;
    // Largest top-level element (or stream header) in bytes.
    qint64 maxElementBytes = kMaxReceivedElementBytes;
    // A skipped stanza whose end does not come within this many bytes ends the stream.
    qint64 maxSkippedBytes = 16 * 1024 * 1024;
    // Top-level elements up to this size are handed to the element callback whole.
    int smallElementBytes = 1024;
    // The start of each top-level element kept to tell which one broke a limit.
    int headBytes = 1024;
};

class StreamScanner {
public:
    // Called with each complete top-level element of at most `smallElementBytes`.
    using ElementSink = std::function<void(const QByteArray& element)>;
    // Called when a skipped stanza has ended, with the name of its element ("message",
    // "presence" or "iq"), its first bytes (up to `headBytes`, cut anywhere) and why it was
    // skipped; gives the text passed on in its place (one whole element, or nothing).
    using StandIn = std::function<QByteArray(const QByteArray& name, const QByteArray& head,
                                             const QString& reason)>;

    explicit StreamScanner(StreamLimits limits = {}, ElementSink sink = {}, StandIn standIn = {});

    // Reads the next bytes and appends what is passed on to `out` (when given): the bytes as
    // they came, with each skipped stanza replaced by its stand-in. `out` must still hold what
    // was passed on after the boundary (a stanza found over a limit is taken back out of it).
    // False when the bytes cannot be followed; `error()` then names the reason, and nothing
    // more is read.
    bool feed(const char* data, qsizetype size, QByteArray* out = nullptr);
    bool feed(const QByteArray& data, QByteArray* out = nullptr) {
        return feed(data.constData(), data.size(), out);
    }
    // Whether everything read so far ends between top-level elements (or before the first).
    bool atBoundary() const;
    // How many of the bytes passed on so far (since the last reset) end between top-level
    // elements: the end of the last complete element (or stand-in), header or whitespace.
    qint64 boundary() const { return boundary_; }
    // Stanzas (message, presence and iq) read since the last reset, the skipped ones included,
    // and the skipped ones.
    qint64 stanzas() const { return stanzas_; }
    qint64 skipped() const { return skipped_; }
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
    StandIn standIn_;
    State state_ = State::text;
    int depth_ = 0;                // open elements, the stream's root included
    char quote_ = 0;               // the quote of the attribute value being read
    char previous_ = 0;            // the last byte of a tag outside quotes (for "/>" and "?>")
    QByteArray tagName_;           // the start of the current tag's name (up to 16 bytes)
    bool inName_ = false;          // still reading the tag's name
    QByteArray attrName_;          // the start of the current attribute's name (up to 6 bytes)
    bool attrNamed_ = false;       // the current attribute's name has ended
    int attributes_ = 0;           // of the current start tag
    int declarations_ = 0;         // namespace declarations of the current start tag
    int inScope_ = 0;              // namespace declarations of the open elements of the unit
    std::vector<int> declaredAt_;  // namespace declarations of the open element at each depth
    qint64 weight_ = 0;            // of the current top-level element
    qint64 unitBytes_ = 0;         // bytes of the current top-level element or header so far
    qint64 unitStart_ = 0;   // where the current top-level element starts in what was passed on
    qint64 passed_ = 0;      // bytes passed on since the last reset
    qint64 boundary_ = 0;    // see boundary()
    bool skipping_ = false;  // the current top-level element is a stanza being skipped
    QString skipReason_;
    qint64 stanzas_ = 0;
    qint64 skipped_ = 0;
    QByteArray head_;    // the start of the current top-level element
    QByteArray small_;   // the current top-level element while it is small
    bool keep_ = false;  // whether `small_` still holds the whole element
    QString error_;
};

// The name of the element whose first bytes are `head` when it is a stanza ("message",
// "presence" or "iq"); empty otherwise (also when the name is cut).
QByteArray stanzaNameIn(const QByteArray& head);

}  // namespace kx::app::im
