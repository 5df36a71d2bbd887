#include "im/ack_tracker.h"

#include <QXmppLogger.h>

#include <QXmlStreamReader>
#include <optional>
#include <string_view>
#include <utility>

namespace kx::app::im {
namespace {

constexpr std::string_view kSmNamespace = "urn:xmpp:sm:3";
const QString kSm = QString::fromLatin1(kSmNamespace.data(), int(kSmNamespace.size()));

// An `h` attribute's value as a 32-bit count, or nothing.
std::optional<quint32> handledFrom(const QString& value) {
    bool ok = false;
    const qulonglong h = value.toULongLong(&ok);
    if (!ok || h > 0xffffffffULL) return std::nullopt;
    return quint32(h);
}

std::optional<quint32> handledOf(const QXmlStreamAttributes& attributes) {
    return handledFrom(attributes.value(QLatin1String("h")).toString());
}

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameCharacter(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The qualified name of an element's start tag.
std::string_view nameOf(std::string_view xml) {
    std::size_t end = 1;
    while (end < xml.size() && !isSpace(xml[end]) && xml[end] != '/' && xml[end] != '>') ++end;
    return xml.size() > 1 && xml[0] == '<' ? xml.substr(1, end - 1) : std::string_view();
}

// The attributes of an empty element (one that ends its start tag with "/>") when everything in
// its tag is plain: an unprefixed name, attributes of unprefixed ASCII names with values of
// printable ASCII free of references and markup. Anything else (a prefix, a namespace declared
// by one, an entity, a child) is for an XML reader, and gives nothing.
using PlainAttributes = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<PlainAttributes> plainAttributesOf(std::string_view xml) {
    const std::string_view name = nameOf(xml);
    if (name.empty() || name.find(':') != std::string_view::npos) return std::nullopt;
    PlainAttributes attributes;
    std::size_t i = 1 + name.size();
    for (;;) {
        const std::size_t before = i;
        while (i < xml.size() && isSpace(xml[i])) ++i;
        if (xml.substr(i) == "/>") return attributes;
        if (i == before || i >= xml.size() || !isNameStart(xml[i])) return std::nullopt;
        const std::size_t nameStart = i;
        while (i < xml.size() && isNameCharacter(xml[i])) ++i;
        const std::string_view attribute = xml.substr(nameStart, i - nameStart);
        while (i < xml.size() && isSpace(xml[i])) ++i;
        if (i >= xml.size() || xml[i] != '=') return std::nullopt;
        ++i;
        while (i < xml.size() && isSpace(xml[i])) ++i;
        if (i >= xml.size() || (xml[i] != '\'' && xml[i] != '"')) return std::nullopt;
        const char quote = xml[i++];
        const std::size_t valueStart = i;
        while (i < xml.size() && xml[i] != quote) {
            const char c = xml[i];
            if (c < 0x20 || c > 0x7e || c == '<' || c == '&') return std::nullopt;
            ++i;
        }
        if (i >= xml.size()) return std::nullopt;
        for (const auto& [seen, value] : attributes)
            if (seen == attribute) return std::nullopt;
        attributes.emplace_back(attribute, xml.substr(valueStart, i - valueStart));
        ++i;
    }
}

std::string_view valueOf(const PlainAttributes& attributes, std::string_view name) {
    for (const auto& [attribute, value] : attributes)
        if (attribute == name) return value;
    return {};
}

bool isWordCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// The id a written message stanza carries in its origin id: in the first "<origin-id" tag that
// has one, the value of its last attribute named "id" (1 to 128 characters, without quotes).
QString originIdIn(const QString& text) {
    const QLatin1String tag("<origin-id"), id("id=");
    for (int at = text.indexOf(tag); at >= 0; at = text.indexOf(tag, at + 1)) {
        const int start = at + tag.size();
        if (start < text.size() && isWordCharacter(text[start])) continue;
        const int close = text.indexOf(QLatin1Char('>'), start);
        const int last = (close < 0 ? text.size() : close) - 1;
        for (int name = last < start ? -1 : text.lastIndexOf(id, last); name >= start;
             name = name > start ? text.lastIndexOf(id, name - 1) : -1) {
            if (isWordCharacter(text[name - 1])) continue;
            const int open = name + id.size();
            if (open >= text.size() ||
                (text[open] != QLatin1Char('\'') && text[open] != QLatin1Char('"')))
                continue;
            int end = open + 1;
            while (end < text.size() && text[end] != QLatin1Char('\'') &&
                   text[end] != QLatin1Char('"'))
                ++end;
            const int length = end - open - 1;
            if (end < text.size() && length >= 1 && length <= 128)
                return text.mid(open + 1, length);
        }
    }
    return {};
}

}  // namespace

AckTracker::AckTracker(std::chrono::milliseconds ackTimeout, QObject* parent) : QObject(parent) {
    ackTimer_.setSingleShot(true);
    ackTimer_.setInterval(int(ackTimeout.count()));
    connect(&ackTimer_, &QTimer::timeout, this, [this] {
        if (!waiting_.empty()) emit stalled();
    });
}

void AckTracker::attach(QXmppLogger& logger) {
    logger.setLoggingType(QXmppLogger::SignalLogging);
    logger.setMessageTypes(QXmppLogger::SentMessage);
    connect(&logger, &QXmppLogger::message, this,
            [this](QXmppLogger::MessageType type, const QString& text) {
                if (type == QXmppLogger::SentMessage) sent(text);
            });
}

void AckTracker::receivedElement(const QByteArray& xml) {
    const std::string_view bytes(xml.constData(), std::size_t(xml.size()));
    // Only the stream's own elements are read: every other one (each message, each presence) is
    // known by its name.
    const std::string_view qualified = nameOf(bytes);
    const std::size_t colon = qualified.rfind(':');
    const std::string_view local =
        colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    if (local != "a" && local != "enabled" && local != "resumed") return;
    // An acknowledgement comes for every message written: its plain form is read without a
    // reader.
    if (local == "a") {
        if (const auto attributes = plainAttributesOf(bytes)) {
            if (valueOf(*attributes, "xmlns") != kSmNamespace) return;
            const std::string_view h = valueOf(*attributes, "h");
            if (const auto handled = handledFrom(QString::fromLatin1(h.data(), int(h.size()))))
                acknowledge(*handled);
            return;
        }
    }
    // A reader of its own: one used before keeps the namespaces an earlier element declared.
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.namespaceUri() != kSm) return;
    const QStringRef name = reader.name();
    const QXmlStreamAttributes attributes = reader.attributes();
    if (name == QLatin1String("enabled")) {
        // A fresh stream: nothing of an earlier one can be acknowledged any more.
        enabled_ = true;
        sent_ = 0;
        replaying_ = 0;
        waiting_.clear();
        ackTimer_.stop();
    } else if (name == QLatin1String("resumed")) {
        const auto h = handledOf(attributes);
        if (!h) return;
        enabled_ = true;
        // Never more than was written (a server's count past it names nothing of this stream).
        if (*h > sent_) sent_ = *h;
        acknowledge(*h);
        // The client writes every stanza the server has not counted again (messages, presences
        // and requests alike), under the numbers it had: none of them is a new one.
        replaying_ = sent_ - *h;
    } else if (name == QLatin1String("a")) {
        if (const auto h = handledOf(attributes)) acknowledge(*h);
    }
}

void AckTracker::sent(const QString& text) {
    if (!enabled_) return;
    const QString head = text.left(12).trimmed();
    const bool message = head.startsWith(QLatin1String("<message"));
    if (!message && !head.startsWith(QLatin1String("<iq")) &&
        !head.startsWith(QLatin1String("<presence")))
        return;
    if (replaying_ > 0) {
        --replaying_;
        return;
    }
    ++sent_;
    if (!message) return;
    QString id = originIdIn(text);
    if (id.isEmpty()) return;
    waiting_[sent_] = std::move(id);
    if (!ackTimer_.isActive()) ackTimer_.start();
}

void AckTracker::streamStarting() {
    // What was written and not acknowledged stays: a resumption acknowledges it, an enabled new
    // stream drops it.
    enabled_ = false;
    replaying_ = 0;
    ackTimer_.stop();
}

QStringList AckTracker::outstandingIds() const {
    QStringList ids;
    for (const auto& [number, id] : waiting_) ids << id;
    return ids;
}

void AckTracker::acknowledge(quint32 handled) {
    while (!waiting_.empty() && waiting_.begin()->first <= handled) {
        const QString id = waiting_.begin()->second;
        waiting_.erase(waiting_.begin());
        emit confirmed(id);
    }
    // An answer came: the connection lives; what is still owed gets a full time limit again.
    if (waiting_.empty())
        ackTimer_.stop();
    else
        ackTimer_.start();
}

}  // namespace kx::app::im
