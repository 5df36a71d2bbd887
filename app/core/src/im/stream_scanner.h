#pragma once
// A small incremental reader of the bytes the chat server sends, run before QXmpp parses them:
// it follows only the structure of the XML (tags, quoted attribute values, end tags, the XML
// declaration), in time linear in the bytes, and passes the bytes on. It tells where what was
// passed on ends between two top-level elements of the stream (where QXmpp's parse of the text
// succeeds in one go), and hands out every small complete top-level element (the stream's own
// elements, such as the stream-management acknowledgements, are read from these only).
//
// Each top-level element is held to limits on what QXmpp's parse (Qt's DOM, then QXmpp's copies
// of the elements it does not know) spends more than linear time or memory on: nesting (each
// element it does not know is written out again whole, once for every level above it),
// attributes per element (each checked against the ones before it) and namespace declarations
// in scope (each element's names looked up among them). Within those its cost grows in
// proportion to its size, yet a hundred times faster for tiny nested elements than for text: so
// what another account can send is also held to a weight of its elements and attributes that
// keeps it within what the largest ordinary message costs, and to the size the server passes on.
// The server's own answers to the account's requests (im/stanza_origin.h) grow with the company
// (its contacts, public groups, a group's members): they are held to the same nesting,
// attributes and namespace declarations, and to a size of their own in place of the weight. A
// stanza (message, presence or iq) that breaks a limit is skipped alone: its bytes are dropped
// as they come, up to its end, and a stand-in made from what its start tags tell is passed on in
// its place (see StandIn, head()). Only what cannot be followed is a fault of the
// whole stream, which is then read no further: a stream-level element that breaks a limit, a
// skipped stanza whose end does not come within `maxSkippedBytes`, and what is no XMPP stream
// (comments, CDATA sections and document types included: an XMPP stream carries none).
#include <QByteArray>
#include <QString>
#include <functional>
#include <iterator>
#include <vector>

#include "im/stanza_limits.h"
#include "im/stanza_origin.h"

namespace kx::app::im {

// The elements below the top-level one that a head keeps, each only inside the ones before it
// in the head, down to the fifth level (a carried message's ids): an archive result's or carbon
// copy's wrapping ("result", "received", "sent", "forwarded"), the message it carries, and a
// message's "delay", "origin-id", "stanza-id" and "occupant-id".
inline constexpr const char* kHeadElements[] = {"result",    "received",  "sent",
                                                "forwarded", "message",   "delay",
                                                "origin-id", "stanza-id", "occupant-id"};
inline constexpr int kHeadLevels = 5;
// The attributes a head keeps of each of its elements.
inline constexpr const char* kHeadAttributes[] = {"from",  "to",      "id",    "type",
                                                  "xmlns", "queryid", "stamp", "by"};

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
    // element costs the parse about what the largest ordinary message costs (bench/chat). Not
    // applied to the server's answers.
    qint64 maxWeight = 16 * 1024;
    // Largest top-level element (or stream header) in bytes.
    qint64 maxElementBytes = kMaxReceivedElementBytes;
    // Largest answer of the server to a request of the account: some 80,000 contacts or public
    // groups (a company's 10,000 take about 1 MB).
    qint64 maxAnswerBytes = 8 * 1024 * 1024;
    // A skipped stanza whose end does not come within this many bytes ends the stream.
    qint64 maxSkippedBytes = 16 * 1024 * 1024;
    // Top-level elements up to this size are handed to the element callback whole.
    int smallElementBytes = 1024;
};

class StreamScanner {
public:
    // Called with each complete top-level element of at most `smallElementBytes`.
    using ElementSink = std::function<void(const QByteArray& element)>;
    // Called when a skipped stanza has ended, with the name of its element ("message",
    // "presence" or "iq"), its head (see head()) and why it was skipped; gives the text passed
    // on in its place (one whole element, or nothing).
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
    // What the start tags of the top-level element being read (or of the last one; after a
    // fault, of the element that broke the limit) tell of it, however long they are: its own
    // start tag and, in the order and nesting they came, those of the elements that say whose
    // message it is and how that message is known: an archive result's or a carbon copy's
    // wrapping down to the message it carries, and the origin, stanza and occupant ids and
    // the stamp of the message (see kHeadElements). Each keeps only the attributes that tell
    // those (kHeadAttributes, each at most twice: a repeated one makes the head unreadable, as
    // the element was), the text and every other element left out; at most `maxElementBytes`
    // bytes. Linear in the bytes read, and small and cheap to read whatever the element holds.
    const QByteArray& head() const { return head_; }
    // A new stream on the same connection (after STARTTLS) or a new connection.
    void reset();
    // The account's bare address (user@domain), which tells the server's answers from what
    // others send (im/stanza_origin.h); kept by reset().
    void setAccount(const QString& bareJid) { origin_ = StanzaOrigin(bareJid); }

private:
    enum class State { text, tagOpen, startTag, quoted, endTag, declaration };
    bool fail(const QString& reason);
    void openElement();
    void closeElement();
    // Tells what the top-level element whose start tag has just ended is held to.
    void classify();
    // The head (see head()): a tag begins at `level` (1: top-level), its name has ended, an
    // attribute's value begins, the tag ends.
    void headTagBegins(char first, bool endTag);
    void headNameEnded();
    void headValueBegins(char quote);
    // Appends to the head while it has room; once it is full, nothing more (it ends cut).
    void record(char c) {
        if (headFull_ || head_.size() >= limits_.maxElementBytes)
            headFull_ = true;
        else
            head_.append(c);
    }
    void record(const QByteArray& text) {
        if (headFull_ || head_.size() + text.size() > limits_.maxElementBytes)
            headFull_ = true;
        else
            head_.append(text);
    }

    StreamLimits limits_;
    ElementSink sink_;
    StandIn standIn_;
    State state_ = State::text;
    int depth_ = 0;                // open elements, the stream's root included
    char quote_ = 0;               // the quote of the attribute value being read
    char previous_ = 0;            // the last byte of a tag outside quotes (for "/>" and "?>")
    QByteArray tagName_;           // the start of the current tag's name (up to 16 bytes)
    bool inName_ = false;          // still reading the tag's name
    bool nameCut_ = false;         // the current tag's name is longer than `tagName_` holds
    QByteArray attrName_;          // the start of the current attribute's name (up to 8 bytes)
    bool attrNamed_ = false;       // the current attribute's name has ended
    bool attrNameCut_ = false;     // the current attribute's name is longer than 8 bytes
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
    bool answer_ = false;    // the current top-level element is an answer of the server
    StanzaOrigin origin_;
    QString skipReason_;
    qint64 stanzas_ = 0;
    qint64 skipped_ = 0;
    QByteArray head_;              // see head()
    int tagLevel_ = 0;             // of the tag being read (1: a top-level element's)
    bool recordingTag_ = false;    // the tag being read goes into the head
    bool recordingValue_ = false;  // the attribute value being read goes into the head
    qsizetype tagInHead_ = 0;      // where the tag being read begins in the head
    int headTags_ = 0;             // start tags in the head
    bool headFull_ = false;        // the head has taken all it may
    std::vector<char> keptAt_;     // per level: the open element's start tag is in the head
    unsigned char attributesSeen_[std::size(kHeadAttributes)] = {};  // of the tag being read
    bool stanza_ = false;  // the current top-level element is a stanza
    QByteArray small_;     // the current top-level element while it is small
    bool keep_ = false;    // whether `small_` still holds the whole element
    QString error_;
};

// The name of the element whose first bytes are `head` when it is a stanza ("message",
// "presence" or "iq"); empty otherwise (also when the name is cut).
QByteArray stanzaNameIn(const QByteArray& head);

}  // namespace kx::app::im
