#include "im/stanza_stand_in.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <initializer_list>
#include <vector>

#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

// Start tags a head can hold (the scanner keeps fewer), read at most.
constexpr std::size_t kMaxTags = 64;

struct StartTag {
    int depth = 0;           // 1: the stanza
    std::size_t parent = 0;  // index of the enclosing tag (for the stanza: itself)
    QString name;
    QXmlStreamAttributes attributes;

    QString attribute(const char* key) const {
        return attributes.value(QLatin1String(key)).toString();
    }
    bool is(const char* tag, const char* namespacePrefix) const {
        return name == QLatin1String(tag) && attribute("xmlns").startsWith(namespacePrefix);
    }
};

// The start tags read whole from `head`, in order, each with its enclosing one.
std::vector<StartTag> startTags(const QByteArray& head) {
    QXmlStreamReader reader(head);
    reader.setNamespaceProcessing(false);  // the stream declares the prefixes, not the head
    std::vector<StartTag> tags;
    std::vector<std::size_t> open;
    while (tags.size() < kMaxTags) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const std::size_t parent = open.empty() ? tags.size() : open.back();
            open.push_back(tags.size());
            tags.push_back(
                {int(open.size()), parent, reader.qualifiedName().toString(), reader.attributes()});
        } else if (token == QXmlStreamReader::EndElement) {
            if (!open.empty()) open.pop_back();
        } else if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument) {
            break;
        }
    }
    return tags;
}

// The first child of tags[parent] named `tag` in a namespace starting with `ns` (0: none; the
// stanza itself is never a child).
std::size_t childOf(const std::vector<StartTag>& tags, std::size_t parent, const char* tag,
                    const char* ns) {
    for (std::size_t i = parent + 1; i < tags.size(); ++i)
        if (tags[i].parent == parent && tags[i].is(tag, ns)) return i;
    return 0;
}

void copy(QXmlStreamWriter& w, const StartTag& tag, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString value = tag.attribute(key);
        if (!value.isEmpty()) w.writeAttribute(QLatin1String(key), value);
    }
}

QString bare(const QString& jid) {
    return jid.left(jid.indexOf(QLatin1Char('/'))).left(256);
}

// An archive result's or a carbon copy's first element: what carries another's message.
bool isWrapper(const StartTag& tag) {
    return tag.is("result", "urn:xmpp:mam:") || tag.is("received", "urn:xmpp:carbons:") ||
           tag.is("sent", "urn:xmpp:carbons:");
}

// What tells how the message of tags[message] is known and who sent it, as it came: its
// stamp, its origin id, the id an archive gave it, the room's id of its sender.
struct Keys {
    const char* tag;
    const char* ns;
    const char* attributes[3];  // kept of it (empty: none)
};
const Keys kKeys[] = {
    {"delay", "urn:xmpp:delay", {"xmlns", "stamp", "from"}},
    {"origin-id", "urn:xmpp:sid:", {"xmlns", "id"}},
    {"stanza-id", "urn:xmpp:sid:", {"xmlns", "id", "by"}},
    {"occupant-id", "urn:xmpp:occupant-id:", {"xmlns", "id"}},
};

// Writes the keys of tags[message] and answers its origin id (empty: none).
QString writeKeys(QXmlStreamWriter& w, const std::vector<StartTag>& tags, std::size_t message) {
    QString originId;
    for (const Keys& keys : kKeys) {
        const std::size_t at = childOf(tags, message, keys.tag, keys.ns);
        if (!at) continue;
        w.writeStartElement(QString::fromLatin1(keys.tag));
        for (const char* key : keys.attributes)
            if (key) copy(w, tags[at], {key});
        w.writeEndElement();
        if (QLatin1String(keys.tag) == QLatin1String("origin-id"))
            originId = tags[at].attribute("id");
    }
    return originId;
}

void mark(QXmlStreamWriter& w, const QString& key) {
    w.writeStartElement(QString::fromLatin1(kUnshownMark));
    w.writeAttribute(QStringLiteral("xmlns"), QString::fromLatin1(kAppNamespace));
    w.writeAttribute(QStringLiteral("key"), key);
    w.writeEndElement();
}

}  // namespace

StandIn standInFor(const QByteArray& name, const QByteArray& head, const QString& markKey) {
    const std::vector<StartTag> tags = startTags(head);
    const StartTag stanza =
        !tags.empty() && tags[0].name == QLatin1String(name) ? tags[0] : StartTag{};
    const QString type = stanza.attribute("type");
    StandIn in;
    in.sender = bare(stanza.attribute("from"));
    QXmlStreamWriter w(&in.xml);
    w.writeStartElement(QString::fromLatin1(name));
    copy(w, stanza, {"from", "to", "id"});
    if (name == "iq" && (type == QLatin1String("result") || type == QLatin1String("error"))) {
        w.writeAttribute(QStringLiteral("type"), QStringLiteral("error"));
        w.writeStartElement(QStringLiteral("error"));
        w.writeAttribute(QStringLiteral("type"), QStringLiteral("wait"));
        w.writeStartElement(QStringLiteral("resource-constraint"));
        w.writeAttribute(QStringLiteral("xmlns"),
                         QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas"));
        w.writeEndElement();
        w.writeEndElement();
    } else {
        copy(w, stanza, {"type"});
    }
    if (name == "message" && stanza.depth == 1 && type != QLatin1String("error")) {
        std::size_t wrapper = 0;
        for (std::size_t i = 1; i < tags.size() && !wrapper; ++i)
            if (tags[i].parent == 0 && isWrapper(tags[i])) wrapper = i;
        if (wrapper) {
            // It carries another's message: kept with its wrapping down to that message, when
            // that was read.
            const std::size_t forwarded = childOf(tags, wrapper, "forwarded", "urn:xmpp:forward:");
            const std::size_t stamp =
                forwarded ? childOf(tags, forwarded, "delay", "urn:xmpp:delay") : 0;
            std::size_t message = 0;
            for (std::size_t i = forwarded + 1; forwarded && i < tags.size() && !message; ++i)
                if (tags[i].parent == forwarded && tags[i].name == QLatin1String("message"))
                    message = i;
            if (message) {
                const StartTag& carried = tags[message];
                in.sender = bare(carried.attribute("from"));
                w.writeStartElement(tags[wrapper].name);
                copy(w, tags[wrapper], {"xmlns", "queryid", "id"});
                w.writeStartElement(QStringLiteral("forwarded"));
                copy(w, tags[forwarded], {"xmlns"});
                if (stamp) {
                    w.writeStartElement(QStringLiteral("delay"));
                    copy(w, tags[stamp], {"xmlns", "stamp"});
                    w.writeEndElement();
                }
                w.writeStartElement(QStringLiteral("message"));
                w.writeAttribute(QStringLiteral("xmlns"), QStringLiteral("jabber:client"));
                copy(w, carried, {"from", "to", "id", "type"});
                const QString originId = writeKeys(w, tags, message);
                // An archived message is known by its archive id when it has none of its own.
                in.marked = carried.attribute("type") != QLatin1String("error") &&
                            !carried.attribute("from").isEmpty() &&
                            !(carried.attribute("id").isEmpty() && originId.isEmpty() &&
                              tags[wrapper].attribute("id").isEmpty());
                if (in.marked) mark(w, markKey);
                w.writeEndElement();
                w.writeEndElement();
                w.writeEndElement();
            }
        } else {
            // Its own message, known by its sender and id as it would have been.
            const QString originId = writeKeys(w, tags, 0);
            in.marked = !stanza.attribute("from").isEmpty() &&
                        !(stanza.attribute("id").isEmpty() && originId.isEmpty());
            if (in.marked) mark(w, markKey);
        }
    }
    w.writeEndElement();
    return in;
}

}  // namespace kx::app::im
