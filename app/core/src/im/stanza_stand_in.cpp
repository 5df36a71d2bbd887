#include "im/stanza_stand_in.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <initializer_list>
#include <vector>

#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

struct StartTag {
    int depth = 0;  // 1: the stanza
    QString name;
    QXmlStreamAttributes attributes;

    QString attribute(const char* key) const {
        return attributes.value(QLatin1String(key)).toString();
    }
    bool is(const char* tag, const char* namespacePrefix) const {
        return name == QLatin1String(tag) && attribute("xmlns").startsWith(namespacePrefix);
    }
};

// The start tags read whole from `head`, in order, up to `most` of them.
std::vector<StartTag> startTags(const QByteArray& head, std::size_t most) {
    QXmlStreamReader reader(head);
    reader.setNamespaceProcessing(false);  // the stream declares the prefixes, not the head
    std::vector<StartTag> tags;
    int depth = 0;
    while (tags.size() < most) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            tags.push_back({++depth, reader.qualifiedName().toString(), reader.attributes()});
        else if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument)
            break;
    }
    return tags;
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
    return tag.depth == 2 &&
           (tag.is("result", "urn:xmpp:mam:") || tag.is("received", "urn:xmpp:carbons:") ||
            tag.is("sent", "urn:xmpp:carbons:"));
}

// The message an archive result or a carbon copy carries, with its wrapping: the index of the
// carried message's tag in `tags` (0: none read).
std::size_t carried(const std::vector<StartTag>& tags) {
    if (tags.size() < 4 || !isWrapper(tags[1]) || tags[2].depth != 3 ||
        !tags[2].is("forwarded", "urn:xmpp:forward:"))
        return 0;
    // The archive's stamp may come first.
    std::size_t at = tags[3].is("delay", "urn:xmpp:delay") ? 4 : 3;
    return at < tags.size() && tags[at].depth == 4 && tags[at].name == QLatin1String("message") ? at
                                                                                                : 0;
}

void mark(QXmlStreamWriter& w) {
    w.writeStartElement(QString::fromLatin1(kUnshownMark));
    w.writeAttribute(QStringLiteral("xmlns"), QString::fromLatin1(kAppNamespace));
    w.writeEndElement();
}

}  // namespace

StandIn standInFor(const QByteArray& name, const QByteArray& head) {
    const std::vector<StartTag> tags = startTags(head, 5);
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
    if (name == "message" && type != QLatin1String("error")) {
        if (const std::size_t at = carried(tags)) {
            const StartTag& message = tags[at];
            const StartTag& wrapper = tags[1];
            in.sender = bare(message.attribute("from"));
            w.writeStartElement(wrapper.name);
            copy(w, wrapper, {"xmlns", "queryid", "id"});
            w.writeStartElement(QStringLiteral("forwarded"));
            copy(w, tags[2], {"xmlns"});
            if (at == 4) {
                w.writeStartElement(QStringLiteral("delay"));
                copy(w, tags[3], {"xmlns", "stamp"});
                w.writeEndElement();
            }
            w.writeStartElement(QStringLiteral("message"));
            w.writeAttribute(QStringLiteral("xmlns"), QStringLiteral("jabber:client"));
            copy(w, message, {"from", "to", "id", "type"});
            // An archived message is known by its archive id when it has none of its own.
            in.marked = message.attribute("type") != QLatin1String("error") &&
                        !message.attribute("from").isEmpty() &&
                        !(message.attribute("id").isEmpty() && wrapper.attribute("id").isEmpty());
            if (in.marked) mark(w);
            w.writeEndElement();
            w.writeEndElement();
            w.writeEndElement();
        } else if (tags.size() > 1 && tags[1].depth == 2 && !isWrapper(tags[1]) &&
                   !stanza.attribute("from").isEmpty() && !stanza.attribute("id").isEmpty()) {
            // Its own message: its first child is read, and it carries no other's.
            in.marked = true;
            mark(w);
        }
    }
    w.writeEndElement();
    return in;
}

}  // namespace kx::app::im
