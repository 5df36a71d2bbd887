#pragma once
// A web-service reply read into a document tree (libxml2: UTF-8, CDATA read as text, blank text
// between elements dropped, no network access), and the walk and field readers every reply
// reader of the app uses. `KXXmlNode` is a borrowed view of one node of a document: valid while
// the document lives; a null node answers every question with nothing.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

struct _xmlNode;
struct _xmlDoc;

namespace kx::app {

class KXXmlNode {
public:
    KXXmlNode() = default;
    explicit KXXmlNode(_xmlNode* node) : node_(node) {}

    bool isNull() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }
    bool isElement() const;
    // The element's name as written, with its prefix ("soap:Body").
    QString name() const;
    // All the text inside the node.
    QString text() const;
    // The text of the node's own text children (character data and entities' references too),
    // none of its elements': what a list's result holds besides its items.
    QString ownText() const;
    // The first child node, whatever its kind.
    KXXmlNode firstChild() const;
    // The child elements, in document order.
    QVector<KXXmlNode> childElements() const;
    // The same walk one element at a time: the first child element, the next sibling element.
    KXXmlNode firstChildElement() const;
    KXXmlNode nextSiblingElement() const;
    // name() and text() as UTF-8 bytes; borrowed from the document (no copy) where they can be,
    // so valid while the node lives. A null node gives a null array, an empty element an empty
    // one.
    QByteArray utf8Name() const;
    QByteArray utf8Text() const;
    // The first child element named `name` (as written).
    KXXmlNode child(const QString& name) const;

    // Fields of a list item: the text of the first child element named `name`; a missing
    // element gives an unset (null) text, and 0 for numbers, and an unset date.
    QString field(const QString& name) const;
    qint64 integerField(const QString& name) const;
    bool booleanField(const QString& name) const;
    QDateTime dateField(const QString& name) const;
    // A nested list: the texts of the child elements of the first element `name`, in order.
    QStringList listField(const QString& name) const;

    // The same node.
    friend bool operator==(KXXmlNode a, KXXmlNode b) { return a.node_ == b.node_; }
    friend bool operator!=(KXXmlNode a, KXXmlNode b) { return a.node_ != b.node_; }

private:
    _xmlNode* node_ = nullptr;
};

struct KXReplyBody;

class KXReplyDocument {
public:
    // Reads the reply text (encoded again as UTF-8); a null document when it is not XML.
    static KXReplyDocument parse(const QString& text);
    // Reads a reply body as parse(text) reads its text (the bytes decoded as
    // platform::decodeReplyText does); UTF-8 bytes that decoding and encoding again would give
    // back unchanged are read as they are, without the two copies.
    static KXReplyDocument parse(const KXReplyBody& body);

    bool isNull() const { return !doc_; }
    KXXmlNode root() const;

private:
    struct Free {
        void operator()(_xmlDoc* doc) const;
    };
    std::unique_ptr<_xmlDoc, Free> doc_;
};

// Reads a reply body in one pass, as parse(body) reads it, without holding its whole tree: each
// item of the result "<operation>Result" (each child element of the element the reply walk
// below finds, in order) is handed to `item` as soon as it has been read whole, and freed after;
// the node is valid only during the call. Returns false where parse(body) gives a null document
// (not XML, or broken anywhere, also after the last item): the items handed until then are to be
// dropped. A reply without the result hands nothing and returns true.
bool readReplyItems(const KXReplyBody& body, const QString& operation,
                    const std::function<void(KXXmlNode item)>& item);

// The reading of readReplyItems for a body that arrives in pieces: each piece is read when it is
// given (and may be let go of then), each item handed on as soon as it has been read whole. The
// items, their order and finish()'s answer are those of readReplyItems on the whole body. Bytes
// that do not read as plain UTF-8 (another character set, a byte order mark, bytes that are not
// UTF-8) are read as parse(body) reads them: from there on the reader keeps the pieces and reads
// them, decoded, at the end. One thread at a time.
class KXReplyItemReader {
public:
    KXReplyItemReader(const QString& operation, std::function<void(KXXmlNode item)> item);
    ~KXReplyItemReader();
    KXReplyItemReader(const KXReplyItemReader&) = delete;
    KXReplyItemReader& operator=(const KXReplyItemReader&) = delete;

    // The next piece of the body's bytes, with the reply's Content-Type (the first piece's
    // counts).
    void addPiece(const QByteArray& piece, const QByteArray& contentType);
    // The body of a transport that has its text only (all of it, once).
    void addText(const QString& text);
    // The body has come whole: true where readReplyItems would return true for it.
    bool finish();
    // The reply walk met the result (also an empty one): false for a reply without it, and for
    // a result holding words of its own besides its items (text that is not blank, character
    // data), which is no list.
    bool foundResult() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

// The reply walk: when `element`'s name is one of `resultNames` ("<Operation>Result"), that
// element; otherwise the walk of its first child node (whatever its kind), and a null node when
// it has none. Later children are never visited, so a header, a comment or text in first place
// ends the walk with nothing.
KXXmlNode replyResult(KXXmlNode element, const QStringList& resultNames);
// The walk from the document's root for the one result "<operation>Result".
KXXmlNode replyResult(const KXReplyDocument& document, const QString& operation);

// Field conversions shared by every reply reader.
// After leading white space, an optional sign and the decimal digits that follow; no digits
// give 0; anything after them is ignored; saturates at the 64-bit limits.
qint64 kxIntegerFromText(const QString& text);
// The same reading of a text in ASCII bytes (a byte above 0x7F is no digit, sign or space).
qint64 kxIntegerFromAscii(const QByteArray& text);
// YES when, after leading white space, an optional sign and leading zeros, the first character
// is "Y", "y", "T", "t" or a digit 1 to 9.
bool kxBooleanFromText(const QString& text);
// The server's "yyyy-MM-dd'T'HH:mm:ss.SSS" (zh_CN); any other form gives an unset date.
QDateTime kxDateFromText(const QString& text);

// The sign-in screen's status reader: "Code" alone when it reads as 1; otherwise "Code" and
// "Description" (an empty text when the reply has none, so callers always find a second entry);
// an empty list for a null result.
QStringList statusReplyList(KXXmlNode result);

}  // namespace kx::app
