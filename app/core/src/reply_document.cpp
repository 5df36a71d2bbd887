#include "core/reply_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <limits>

#include "core/date_formatter_manager.h"
#include "core/web_transport.h"
#include "platform/http_client.h"

namespace kx::app {

namespace {

QString fromXml(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// True when `bytes`, decoded as UTF-8 (by QString::fromUtf8 or the UTF-8 codec) and encoded
// again, come back unchanged: well-formed UTF-8 of scalar values that are not noncharacters,
// without a NUL (fromUtf8 of a byte array stops there) and without a leading byte order mark
// (the codec drops it). Anything else takes the decoding path.
bool utf8RoundTrips(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    if (bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return false;
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x01 && c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;  // NUL, a continuation byte, or a lead byte no valid sequence has
        }
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
        p += extra + 1;
    }
    return true;
}

xmlDoc* readUtf8(const char* bytes, int size) {
    if (size <= 0) return nullptr;
    // No network, no entity expansion beyond the predefined ones, no messages on stderr.
    return xmlReadMemory(bytes, size, nullptr, "UTF-8",
                         XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NONET |
                             XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

}  // namespace

bool KXXmlNode::isElement() const {
    return node_ && node_->type == XML_ELEMENT_NODE;
}

QString KXXmlNode::name() const {
    if (!node_ || !node_->name) return {};
    const QString local = fromXml(node_->name);
    if (node_->type == XML_ELEMENT_NODE && node_->ns && node_->ns->prefix)
        return fromXml(node_->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

QString KXXmlNode::text() const {
    if (!node_) return {};
    xmlChar* content = xmlNodeGetContent(node_);
    QString text = content ? fromXml(content) : QLatin1String("");
    xmlFree(content);
    return text;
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

KXReplyDocument KXReplyDocument::parse(const KXReplyBody& body) {
    if (body.isText) return parse(body.text);
    const QByteArray bytes = body.pieces.size() == 1 ? body.pieces.front() : body.pieces.join();
    if (!platform::decodesAsUtf8(body.contentType) || !utf8RoundTrips(bytes))
        return parse(platform::decodeReplyText(bytes, body.contentType));
    KXReplyDocument document;
    document.doc_.reset(readUtf8(bytes.constData(), bytes.size()));
    return document;
}

KXXmlNode KXReplyDocument::root() const {
    return KXXmlNode(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr);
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

qint64 kxIntegerFromText(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        negative = text.at(i++) == QLatin1Char('-');
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const quint64 digit = quint64(text.at(i).unicode() - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (negative) return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    return qint64(value);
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
