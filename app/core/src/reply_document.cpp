#include "core/reply_document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "core/date_formatter_manager.h"
#include "core/web_transport.h"
#include "platform/http_client.h"

namespace kx::app {

namespace {

QString fromXml(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// True when bytes, decoded as UTF-8 (by QString::fromUtf8 or the UTF-8 codec) and encoded again,
// come back unchanged: well-formed UTF-8 of scalar values that are not noncharacters, without a
// NUL (fromUtf8 of a byte array stops there) and without a leading byte order mark (the codec
// drops it). Anything else takes the decoding path. Fed piece by piece, so a body that arrived
// in pieces is checked without joining them; a sequence may span two pieces.
class KXUtf8RoundTrip {
public:
    // Returns how many of the piece's first bytes end whole sequences that read back unchanged
    // (what may be read before the piece's rest is known).
    qsizetype feed(const QByteArray& piece) {
        const auto* begin = reinterpret_cast<const unsigned char*>(piece.constData());
        const auto* p = begin;
        const auto* end = p + piece.size();
        qsizetype whole = 0;
        for (; p < end && !broken_; ++p) {
            if (pending_ == 0 && seen_ >= 3) {
                p = skipPlainAscii(p, end);
                whole = p - begin;
                if (p == end) break;
            }
            step(*p);
            if (!broken_ && pending_ == 0) whole = p + 1 - begin;
        }
        return whole;
    }
    bool roundTrips() const { return !broken_ && pending_ == 0; }
    bool broken() const { return broken_; }

private:
    void step(unsigned char c) {
        if (seen_ < 3) {
            static constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};
            leadingBom_ = (seen_ == 0 || leadingBom_) && c == bom[seen_];
            if (++seen_ == 3 && leadingBom_) broken_ = true;
        }
        if (pending_ > 0) {
            continueSequence(c);
            return;
        }
        if (c >= 0x01 && c < 0x80) return;
        if (c >= 0xC2 && c <= 0xDF) {
            pending_ = 1, cp_ = c & 0x1F, least_ = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            pending_ = 2, cp_ = c & 0x0F, least_ = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            pending_ = 3, cp_ = c & 0x07, least_ = 0x10000;
        } else {
            broken_ = true;  // NUL, a continuation byte, or a lead byte no valid sequence has
        }
    }

    // Past whole eight-byte runs of ASCII without a NUL (most of a reply: its markup), which
    // change nothing the check keeps; at the first run that holds anything else.
    static const unsigned char* skipPlainAscii(const unsigned char* p, const unsigned char* end) {
        constexpr quint64 highBits = 0x8080808080808080ULL;
        constexpr quint64 lowBits = 0x0101010101010101ULL;
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            if ((word & highBits) != 0) break;                      // a byte of 0x80 or above
            if (((word - lowBits) & ~word & highBits) != 0) break;  // a NUL
            p += 8;
        }
        return p;
    }

    void continueSequence(unsigned char c) {
        if ((c & 0xC0) != 0x80) {
            broken_ = true;
            return;
        }
        cp_ = (cp_ << 6) | (c & 0x3F);
        if (--pending_ > 0) return;
        if (cp_ < least_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) broken_ = true;
        if ((cp_ >= 0xFDD0 && cp_ <= 0xFDEF) || (cp_ & 0xFFFE) == 0xFFFE) broken_ = true;
    }

    int seen_ = 0;
    bool leadingBom_ = false;
    bool broken_ = false;
    int pending_ = 0;
    char32_t cp_ = 0;
    char32_t least_ = 0;
};

bool utf8RoundTrips(const QByteArrayList& pieces) {
    KXUtf8RoundTrip check;
    for (const QByteArray& piece : pieces) check.feed(piece);
    return check.roundTrips();
}

// Every reading decodes the bytes as UTF-8 whatever encoding the declaration names (the client
// has made them UTF-8): a reading in one piece and one that gets the bytes bit by bit read them
// alike, and a declaration naming an encoding nobody knows is no reason to refuse the reply.
constexpr int kReplyParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NONET |
                                   XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
constexpr int kReplyStreamOptions = kReplyParseOptions;

xmlDoc* readUtf8(const char* bytes, int size) {
    if (size <= 0) return nullptr;
    // No network, no entity expansion beyond the predefined ones, no messages on stderr.
    return xmlReadMemory(bytes, size, nullptr, "UTF-8", kReplyParseOptions);
}

}  // namespace

bool KXXmlNode::isElement() const {
    return node_ && node_->type == XML_ELEMENT_NODE;
}

QString KXXmlNode::ownText() const {
    QString text;
    for (const xmlNode* child = node_ ? node_->children : nullptr; child; child = child->next) {
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE &&
            child->type != XML_ENTITY_REF_NODE)
            continue;
        xmlChar* content = xmlNodeGetContent(child);
        text += fromXml(content);
        xmlFree(content);
    }
    return text;
}

QString KXXmlNode::name() const {
    if (!node_ || !node_->name) return {};
    const QString local = fromXml(node_->name);
    if (node_->type == XML_ELEMENT_NODE && node_->ns && node_->ns->prefix)
        return fromXml(node_->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

namespace {

// The text of a node made of one text node (or none), as xmlNodeGetContent would give it.
const xmlChar* plainXmlContent(const xmlNode* node) {
    static const xmlChar empty[] = "";
    if (node->type != XML_ELEMENT_NODE) return nullptr;
    const xmlNode* child = node->children;
    if (!child) return empty;
    if (child->next || child->type != XML_TEXT_NODE) return nullptr;
    return child->content ? child->content : empty;
}

}  // namespace

QString KXXmlNode::text() const {
    if (!node_) return {};
    if (const xmlChar* plain = plainXmlContent(node_)) return fromXml(plain);
    xmlChar* content = xmlNodeGetContent(node_);
    QString text = content ? fromXml(content) : QLatin1String("");
    xmlFree(content);
    return text;
}

QByteArray KXXmlNode::utf8Text() const {
    if (!node_) return {};
    if (const xmlChar* plain = plainXmlContent(node_)) {
        const char* bytes = reinterpret_cast<const char*>(plain);
        return QByteArray::fromRawData(bytes, int(std::strlen(bytes)));
    }
    xmlChar* content = xmlNodeGetContent(node_);
    QByteArray text(content ? reinterpret_cast<const char*>(content) : "");
    xmlFree(content);
    return text;
}

QByteArray KXXmlNode::utf8Name() const {
    if (!node_ || !node_->name) return {};
    const char* local = reinterpret_cast<const char*>(node_->name);
    if (node_->type == XML_ELEMENT_NODE && node_->ns && node_->ns->prefix)
        return QByteArray(reinterpret_cast<const char*>(node_->ns->prefix)) + ':' + local;
    return QByteArray::fromRawData(local, int(std::strlen(local)));
}

KXXmlNode KXXmlNode::firstChildElement() const {
    if (!node_) return {};
    xmlNode* c = node_->children;
    while (c && c->type != XML_ELEMENT_NODE) c = c->next;
    return KXXmlNode(c);
}

KXXmlNode KXXmlNode::nextSiblingElement() const {
    if (!node_) return {};
    xmlNode* c = node_->next;
    while (c && c->type != XML_ELEMENT_NODE) c = c->next;
    return KXXmlNode(c);
}

KXXmlNode KXXmlNode::firstChild() const {
    return KXXmlNode(node_ ? node_->children : nullptr);
}

QVector<KXXmlNode> KXXmlNode::childElements() const {
    QVector<KXXmlNode> list;
    if (!node_) return list;
    for (xmlNode* c = node_->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) list.append(KXXmlNode(c));
    return list;
}

KXXmlNode KXXmlNode::child(const QString& name) const {
    if (!node_) return {};
    for (xmlNode* c = node_->children; c; c = c->next) {
        KXXmlNode candidate(c);
        if (candidate.isElement() && candidate.name() == name) return candidate;
    }
    return {};
}

QString KXXmlNode::field(const QString& name) const {
    const KXXmlNode element = child(name);
    return element ? element.text() : QString();
}

qint64 KXXmlNode::integerField(const QString& name) const {
    return kxIntegerFromText(field(name));
}

bool KXXmlNode::booleanField(const QString& name) const {
    return kxBooleanFromText(field(name));
}

QDateTime KXXmlNode::dateField(const QString& name) const {
    return kxDateFromText(field(name));
}

QStringList KXXmlNode::listField(const QString& name) const {
    QStringList texts;
    for (const KXXmlNode& item : child(name).childElements()) texts.append(item.text());
    return texts;
}

void KXReplyDocument::Free::operator()(_xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

KXReplyDocument KXReplyDocument::parse(const QString& text) {
    KXReplyDocument document;
    const QByteArray utf8 = text.toUtf8();
    document.doc_.reset(readUtf8(utf8.constData(), utf8.size()));
    return document;
}

namespace {

// The pieces of a body handed to the parser one after the other, never joined.
struct KXPiecesInput {
    const QByteArrayList* pieces = nullptr;
    int piece = 0;
    qsizetype at = 0;
};

int readPiecesInput(void* context, char* buffer, int length) {
    auto* input = static_cast<KXPiecesInput*>(context);
    int copied = 0;
    while (copied < length && input->piece < input->pieces->size()) {
        const QByteArray& piece = input->pieces->at(input->piece);
        const qsizetype n = std::min<qsizetype>(piece.size() - input->at, length - copied);
        std::memcpy(buffer + copied, piece.constData() + input->at, std::size_t(n));
        copied += int(n);
        input->at += n;
        if (input->at == piece.size()) ++input->piece, input->at = 0;
    }
    return copied;
}

}  // namespace

KXReplyDocument KXReplyDocument::parse(const KXReplyBody& body) {
    if (body.isText) return parse(body.text);
    if (!platform::decodesAsUtf8(body.contentType) || !utf8RoundTrips(body.pieces))
        return parse(platform::decodeReplyText(body.pieces, body.contentType));
    KXReplyDocument document;
    if (body.pieces.size() <= 1) {
        const QByteArray bytes = body.pieces.value(0);
        document.doc_.reset(readUtf8(bytes.constData(), bytes.size()));
        return document;
    }
    qint64 total = 0;
    for (const QByteArray& piece : body.pieces) total += piece.size();
    if (total <= 0 || total > std::numeric_limits<int>::max()) return document;
    // Read where the pieces are: a large reply is not copied once more to be read.
    KXPiecesInput input{&body.pieces};
    document.doc_.reset(
        xmlReadIO(readPiecesInput, nullptr, &input, nullptr, "UTF-8", kReplyParseOptions));
    return document;
}

KXXmlNode KXReplyDocument::root() const {
    return KXXmlNode(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr);
}

namespace {

// What a one-pass reading carries between libxml2's callbacks (the parser context's `_private`).
struct KXItemStream {
    const QByteArrayList* pieces = nullptr;
    int piece = 0;     // the piece being handed to the parser
    qsizetype at = 0;  // and the position in it
    QStringList resultNames;
    const std::function<void(KXXmlNode)>* item = nullptr;
    endElementNsSAX2Func endElement = nullptr;  // the tree builder's own
    KXXmlNode result;                           // once the reply walk has found it
    bool resultFound = false;                   // and it stays told once the tree is gone
    bool resultHoldsWords = false;              // told at the end, before the tree goes
};

// The parser's input: the body's pieces one after the other, never joined.
int readItemStreamPieces(void* context, char* buffer, int length) {
    auto* stream = static_cast<KXItemStream*>(context);
    int copied = 0;
    while (copied < length && stream->piece < stream->pieces->size()) {
        const QByteArray& piece = stream->pieces->at(stream->piece);
        const qsizetype n = std::min<qsizetype>(piece.size() - stream->at, length - copied);
        std::memcpy(buffer + copied, piece.constData() + stream->at, std::size_t(n));
        copied += int(n);
        stream->at += n;
        if (stream->at == piece.size()) ++stream->piece, stream->at = 0;
    }
    return copied;
}

// The tree builder's end of an element, then: an element whose parent is the result is an item,
// complete now; it is handed on and its content freed, the empty element staying in its place
// so that the tree the parser consults (where white space counts as blank) is the whole
// document's up to that point.
void itemStreamElementEnded(void* context, const xmlChar* localName, const xmlChar* prefix,
                            const xmlChar* uri) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* stream = static_cast<KXItemStream*>(parser->_private);
    xmlNode* ended = parser->node;
    stream->endElement(context, localName, prefix, uri);
    if (!ended || ended->type != XML_ELEMENT_NODE || !parser->wellFormed || !parser->myDoc) return;
    // First children never change once made, so the walk through the tree read so far finds
    // the result the whole document would give, once its beginning has been read.
    if (!stream->result) {
        stream->result =
            replyResult(KXXmlNode(xmlDocGetRootElement(parser->myDoc)), stream->resultNames);
        stream->resultFound = bool(stream->result);
    }
    if (!stream->result || KXXmlNode(ended->parent) != stream->result) return;
    if (*stream->item) (*stream->item)(KXXmlNode(ended));
    xmlFreeNodeList(ended->children);
    ended->children = ended->last = nullptr;
}

}  // namespace

bool readReplyItems(const KXReplyBody& body, const QString& operation,
                    const std::function<void(KXXmlNode item)>& item) {
    // The same bytes parse(body) reads.
    QByteArrayList decoded;
    const QByteArrayList* pieces = &body.pieces;
    if (body.isText) {
        decoded.append(body.text.toUtf8());
        pieces = &decoded;
    } else if (!platform::decodesAsUtf8(body.contentType) || !utf8RoundTrips(body.pieces)) {
        decoded.append(platform::decodeReplyText(body.pieces, body.contentType).toUtf8());
        pieces = &decoded;
    }
    qint64 total = 0;
    for (const QByteArray& piece : *pieces) total += piece.size();
    if (total <= 0 || total > std::numeric_limits<int>::max()) return false;

    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                        xmlFreeParserCtxt);
    if (!parser || !parser->sax) return false;
    KXItemStream stream;
    stream.pieces = pieces;
    stream.resultNames = QStringList{operation + QLatin1String("Result")};
    stream.item = &item;
    stream.endElement = parser->sax->endElementNs;
    if (!stream.endElement) return false;
    parser->sax->endElementNs = itemStreamElementEnded;
    parser->_private = &stream;
    xmlDoc* doc = xmlCtxtReadIO(parser.get(), readItemStreamPieces, nullptr, &stream, nullptr,
                                "UTF-8", kReplyStreamOptions);
    const bool wellFormed = doc != nullptr;
    xmlFreeDoc(doc);
    return wellFormed;
}

struct KXReplyItemReader::State {
    KXItemStream stream;
    std::function<void(KXXmlNode)> item;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser{nullptr, xmlFreeParserCtxt};
    bool started = false;
    bool failed = false;    // the parser could not be made, or the body is too large
    bool decoding = false;  // the rest is kept, to be decoded at the end
    QByteArray contentType;
    KXUtf8RoundTrip check;
    QByteArray carry;     // the beginning of a sequence that the next piece ends
    QByteArrayList rest;  // what is decoded at the end
    qint64 fed = 0;       // bytes given to the parser
    QByteArray held;      // what follows the last ">" given to the parser
    bool fromText = false;

    // Hands `bytes` to the parser (made with the first bytes, as readReplyItems makes it).
    void parse(const char* bytes, qsizetype size, bool last) {
        if (failed) return;
        if (size > std::numeric_limits<int>::max() - fed) {
            failed = true;  // larger than readReplyItems reads
            return;
        }
        fed += size;
        if (!parser) {
            if (size == 0) return;
            parser.reset(xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr));
            if (!parser || !parser->sax || !parser->sax->endElementNs) {
                failed = true;
                return;
            }
            // As xmlCtxtReadIO sets a context up for the options and the encoding "UTF-8".
            xmlCtxtUseOptions(parser.get(), kReplyStreamOptions);
            parser->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
            if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8"))
                xmlSwitchToEncoding(parser.get(), utf8);
            stream.endElement = parser->sax->endElementNs;
            parser->sax->endElementNs = itemStreamElementEnded;
            parser->_private = &stream;
        }
        // The parser gets the bytes up to the last ">" and keeps the rest for later: it takes
        // white space for a blank between elements by what follows it, and a piece that ends
        // inside markup would let it decide before it saw the rest (a text of white space
        // alone would be dropped).
        const char* end = bytes + size;
        const char* cut = end;
        if (!last) {
            while (cut > bytes && cut[-1] != '>') --cut;
        }
        if (cut == bytes && !last) {
            held.append(bytes, int(size));
            return;
        }
        if (!held.isEmpty()) {
            held.append(bytes, int(cut - bytes));
            give(held.constData(), held.size(), last && cut == end);
            held.clear();
        } else {
            give(bytes, cut - bytes, last && cut == end);
        }
        if (cut != end) held.append(cut, int(end - cut));
    }

    // Large runs go in parts of a bounded size.
    void give(const char* bytes, qsizetype size, bool last) {
        do {
            const int n = int(std::min<qsizetype>(size, 1 << 20));
            xmlParseChunk(parser.get(), bytes, n, last && n == size ? 1 : 0);
            bytes += n;
            size -= n;
        } while (size > 0);
    }
};

KXReplyItemReader::KXReplyItemReader(const QString& operation,
                                     std::function<void(KXXmlNode item)> item)
    : d_(std::make_unique<State>()) {
    d_->item = std::move(item);
    d_->stream.item = &d_->item;
    d_->stream.resultNames = QStringList{operation + QLatin1String("Result")};
}

KXReplyItemReader::~KXReplyItemReader() = default;

void KXReplyItemReader::addPiece(const QByteArray& piece, const QByteArray& contentType) {
    State& d = *d_;
    if (!d.started) {
        d.started = true;
        d.contentType = contentType;
        d.decoding = !platform::decodesAsUtf8(contentType);
    }
    if (d.decoding || d.fromText) {
        d.rest.append(piece);
        return;
    }
    // Whole sequences that read back unchanged go to the parser now; from the first that does
    // not, the rest is decoded at the end, as the whole body would be.
    const qsizetype whole = d.check.feed(piece);
    if (d.check.broken()) {
        d.decoding = true;
        if (whole > 0) {
            d.parse(d.carry.constData(), d.carry.size(), false);
            d.parse(piece.constData(), whole, false);
            d.rest.append(piece.mid(whole));
        } else {
            d.rest.append(d.carry + piece);
        }
        d.carry.clear();
        return;
    }
    if (whole == 0) {
        d.carry += piece;
        return;
    }
    d.parse(d.carry.constData(), d.carry.size(), false);
    d.parse(piece.constData(), whole, false);
    d.carry = piece.mid(whole);
}

void KXReplyItemReader::addText(const QString& text) {
    d_->started = d_->fromText = true;
    const QByteArray utf8 = text.toUtf8();
    d_->parse(utf8.constData(), utf8.size(), false);
}

bool KXReplyItemReader::finish() {
    State& d = *d_;
    if (!d.decoding && !d.carry.isEmpty()) {
        // The body ends inside a sequence: not UTF-8, so that end is decoded too.
        d.decoding = true;
        d.rest.append(d.carry);
        d.carry.clear();
    }
    if (d.decoding) {
        QByteArrayList rest = std::move(d.rest);
        d.rest.clear();
        // After bytes already read, the rest is decoded as it would be in the middle of the
        // whole body (a byte order mark counts only at the very start).
        if (d.fed > 0) rest.prepend(QByteArray("a"));
        QString decoded = platform::decodeReplyText(rest, d.contentType);
        rest.clear();
        if (d.fed > 0) decoded.remove(0, 1);
        const QByteArray text = decoded.toUtf8();
        decoded = QString();
        d.parse(text.constData(), text.size(), false);
    }
    if (d.failed || d.fed <= 0 || !d.parser) return false;
    d.parse(nullptr, 0, true);
    const bool wellFormed = d.parser->wellFormed != 0 && !d.failed;
    // A list's result holds items only; one holding words of its own (a server's error said
    // there, items as character data) is no list, never an empty one.
    if (wellFormed && d.stream.result)
        d.stream.resultHoldsWords = !d.stream.result.ownText().trimmed().isEmpty();
    if (d.parser->myDoc) {
        xmlFreeDoc(d.parser->myDoc);
        d.parser->myDoc = nullptr;
    }
    return wellFormed;
}

bool KXReplyItemReader::foundResult() const {
    return d_->stream.resultFound && !d_->stream.resultHoldsWords;
}

KXXmlNode replyResult(KXXmlNode element, const QStringList& resultNames) {
    // Iterative: a deep reply cannot exhaust the stack.
    while (element) {
        if (element.isElement() && resultNames.contains(element.name())) return element;
        element = element.firstChild();
    }
    return {};
}

KXXmlNode replyResult(const KXReplyDocument& document, const QString& operation) {
    return replyResult(document.root(), {operation + QLatin1String("Result")});
}

namespace {

// The integer reading of kxIntegerFromText over any run of characters: `unit(i)` is the code of
// character i, `space(i)` whether it is white space.
template <class Unit, class Space>
qint64 replyIntegerFromUnits(int n, Unit unit, Space space) {
    int i = 0;
    while (i < n && space(i)) ++i;
    bool negative = false;
    if (i < n && (unit(i) == u'+' || unit(i) == u'-')) negative = unit(i++) == u'-';
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < n && unit(i) >= u'0' && unit(i) <= u'9'; ++i) {
        const quint64 digit = quint64(unit(i) - u'0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (negative) return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    return qint64(value);
}

}  // namespace

qint64 kxIntegerFromText(const QString& text) {
    return replyIntegerFromUnits(
        text.size(), [&text](int i) { return char16_t(text.at(i).unicode()); },
        [&text](int i) { return text.at(i).isSpace(); });
}

qint64 kxIntegerFromAscii(const QByteArray& text) {
    // QChar::isSpace of an ASCII character: the space and the controls tab to carriage return.
    return replyIntegerFromUnits(
        text.size(), [&text](int i) { return char16_t(static_cast<unsigned char>(text.at(i))); },
        [&text](int i) { return text.at(i) == ' ' || (text.at(i) >= '\t' && text.at(i) <= '\r'); });
}

bool kxBooleanFromText(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i).isSpace()) ++i;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) ++i;
    while (i < n && text.at(i) == QLatin1Char('0')) ++i;
    if (i >= n) return false;
    const QChar c = text.at(i);
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') ||
           c == QLatin1Char('t') || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

QDateTime kxDateFromText(const QString& text) {
    if (text.isEmpty()) return {};
    return KXDateFormatterManager::standardFormatter().date(text).value_or(QDateTime());
}

QStringList statusReplyList(KXXmlNode result) {
    if (!result) return {};
    const QString code = result.field(QStringLiteral("Code"));
    if (kxIntegerFromText(code) == 1) return {code};
    const QString description = result.field(QStringLiteral("Description"));
    return {code, description.isNull() ? QLatin1String("") : description};
}

}  // namespace kx::app
