/*
 * Turns the app's messages into QXmpp stanzas and received stanzas back into messages. toStanza
 * and fromStanza must agree on extension names, attributes and numbers, since one looks up what
 * the other writes. On the way in, the sender's address decides between one-to-one, group and chat
 * room, the ids settle the message's key, and the first known extension settles its kind, with
 * plain text as the last resort. The other helpers build addresses, pick ids and measure a
 * stanza's written size.
 */
#include "im/stanza_codec.h"

#include <QXmppElement.h>
#include <QXmppUtils.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDomElement>
#include <QRandomGenerator>
#include <QUuid>
#include <QXmlStreamWriter>
#include <cmath>

#include "core/localized_strings.h"
#include "im/message_codec.h"
#include "platform/file_name_text.h"

namespace kx::app::im {
namespace {

const QString kApp = QString::fromLatin1(kAppNamespace);
const QString kGeo = QString::fromLatin1(kGeolocNamespace);

std::optional<QXmppElement> find(const QXmppMessage& stanza, const QString& name,
                                 const QString& ns) {
    for (const QXmppElement& e : stanza.extensions())
        if (e.tagName() == name && e.attribute(QStringLiteral("xmlns")) == ns) return e;
    return std::nullopt;
}

// A non-negative integer attribute no larger than `max`; 0 when absent, nothing when it is
// there but no such number (a peer announcing a negative or absurd size is not believed).
std::optional<qint64> number(const QXmppElement& e, const char* name, qint64 max) {
    // Absent and unusable stay apart for the caller: with a `max` of 100000, no attribute gives 0
    // and "800" gives 800, while "-1", "12px" and "100001" give nothing.
    const QString text = e.attribute(QLatin1String(name));
    if (text.isEmpty()) return 0;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < 0 || v > max) return std::nullopt;
    return v;
}

// Records why a stanza gave no message (or lost a part) for the caller's log.
std::nullopt_t refuse(QString* why, const QString& reason) {
    if (why) *why = reason;
    return std::nullopt;
}

}  // namespace

QXmppElement element(const QString& name, const QString& ns) {
    QXmppElement e;
    e.setTagName(name);
    if (!ns.isEmpty()) e.setAttribute(QStringLiteral("xmlns"), ns);
    return e;
}

QXmppElement textElement(const QString& name, const QString& text) {
    QXmppElement e = element(name);
    e.setValue(text);
    return e;
}

QDomElement childElement(const QDomElement& parent, const QString& tag, const QString& ns) {
    for (QDomElement c = parent.firstChildElement(tag); !c.isNull(); c = c.nextSiblingElement(tag))
        if (c.namespaceURI() == ns) return c;
    return {};
}

QString accountOf(const QString& jid, const QString& domain) {
    // Empty for an address of any other domain; fromStanza relies on that to tell the group
    // service, the room service and the plain domain apart by trying them.
    if (QXmppUtils::jidToDomain(jid).compare(domain, Qt::CaseInsensitive) != 0) return {};
    return QXmppUtils::jidToUser(jid);
}

QString groupServiceOf(const QString& domain) {
    return QStringLiteral("conference.") + domain;
}

QString roomServiceOf(const QString& domain) {
    return QStringLiteral("chatrooms.") + domain;
}

QString wireId(const QXmppMessage& stanza) {
    // toStanza writes one id in both places; the stanza's own id serves when a client sent no
    // origin id.
    return stanza.originId().isEmpty() ? stanza.id() : stanza.originId();
}

QString archiveIdOf(const QXmppMessage& stanza, const QString& archive) {
    const QString id = stanza.stanzaId();
    // An archive id means something only within the archive that assigned it, so one stamped by
    // anybody else is dropped. One over the length limit is dropped too, as cutting it would name
    // a different entry.
    if (id.isEmpty() || id.size() > kMaxArchiveIdLength || archive.isEmpty() ||
        stanza.stanzaIdBy().compare(archive, Qt::CaseInsensitive) != 0)
        return {};
    return id;
}

QString messageKeyOf(const QXmppMessage& stanza, const QString& archiveId) {
    // The key falls back from the sender's id to the archive's and then to a random one, which
    // differs each time the stanza is read. An id over the limit is hashed, not cut: the same id
    // still gives the same key, and ids that differ only near their end stay apart.
    QString id = wireId(stanza);
    if (id.isEmpty()) id = archiveId;
    if (id.isEmpty()) return QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (id.size() <= kMaxMessageIdLength) return id;
    return QStringLiteral("sha256:") +
           QString::fromLatin1(
               QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString addressOf(const ImMessage& m, const QString& domain) {
    // Groups and chat rooms are both rooms of the server, on services of their own.
    const bool room = m.messageType == ImMessageType::chatRoom;
    const bool group = m.messageType == ImMessageType::groupChat;
    return m.to + QLatin1Char('@') +
           (room    ? roomServiceOf(domain)
            : group ? groupServiceOf(domain)
                    : domain);
}

qint64 wireSize(const QXmppStanza& stanza) {
    // Counts the UTF-8 bytes written, not characters. An apostrophe is one byte here and six as an
    // entity, hence five more: "it's" counts 4 + 5 = 9.
    QByteArray data;
    QXmlStreamWriter writer(&data);
    stanza.toXml(&writer);
    // QXmpp writes quotes as entities already and delimits attributes with them, so every
    // apostrophe is content, which the server writes as "&apos;".
    return data.size() + 5 * data.count('\'');
}

bool fitsOnTheWire(const ImMessage& m, const QString& domain) {
    // Every text toStanza writes (the address, the id twice, the extension's JSON, a body's text,
    // address and attachment fields, an address and a link twice); the names, namespaces and
    // numbers around them take far less than the frame.
    constexpr qint64 kFrameBytes = 4096;
    // Six is the length of "&quot;" and "&apos;", more than the three bytes at most that a UTF-16
    // unit takes in UTF-8.
    constexpr qint64 kMostBytesPerCharacter = 6;
    qint64 characters = addressOf(m, domain).size() + 2 * qint64(m.messageId.size());
    for (const ImMessageBody& b : m.bodies)
        characters += b.text.size() + 2 * qint64(b.address.size()) +
                      2 * qint64(b.remotePath.size()) + b.displayName.size() +
                      b.thumbnailRemotePath.size();
    if (!m.ext.isEmpty()) characters += extToJson(m.ext).size();
    // The estimate can accept but not refuse. 1000 characters give 4096 + 6000 = 10096 bytes; if
    // that is within the limit, no stanza need be built. Otherwise the real one is measured, so
    // long plain text is not turned away for entities it does not contain.
    if (kFrameBytes + kMostBytesPerCharacter * characters <= kMaxStanzaBytes) return true;
    return wireSize(toStanza(m, domain)) <= kMaxStanzaBytes;
}

QXmppMessage toStanza(const ImMessage& m, const QString& domain) {
    QXmppMessage s;
    const bool group =
        m.messageType == ImMessageType::groupChat || m.messageType == ImMessageType::chatRoom;
    s.setType(group ? QXmppMessage::GroupChat : QXmppMessage::Chat);
    s.setTo(addressOf(m, domain));
    s.setId(m.messageId);
    s.setOriginId(m.messageId);
    // No <delay>: a live message goes out as one (its time is the arrival's on the other end).
    QXmppElementList extensions;
    if (!m.ext.isEmpty()) {
        QXmppElement ext = element(QStringLiteral("ext"), kApp);
        ext.setValue(QString::fromUtf8(extToJson(m.ext)));
        extensions << ext;
    }
    // Only the first body travels. A command gets neither a body text nor a request for marks, and
    // its hint asks servers not to store it.
    const ImMessageBody* b = m.firstBody();
    if (b && b->type == ImMessageBodyType::command) {
        QXmppElement cmd = element(QStringLiteral("cmd"), kApp);
        cmd.setAttribute(QStringLiteral("action"), b->text);
        extensions << cmd;
        s.addHint(QXmppMessage::NoStore);
    } else if (b && b->type == ImMessageBodyType::location) {
        QXmppElement geo = element(QStringLiteral("geoloc"), kGeo);
        // Fixed notation with seven decimals, about a centimetre on the ground, and a decimal
        // point whatever the locale: 52.5 goes out as "52.5000000".
        geo.appendChild(textElement(QStringLiteral("lat"), QString::number(b->latitude, 'f', 7)));
        geo.appendChild(textElement(QStringLiteral("lon"), QString::number(b->longitude, 'f', 7)));
        geo.appendChild(textElement(QStringLiteral("text"), b->address));
        extensions << geo;
        s.setBody(b->address);
        s.setMarkable(true);
    } else if (b && b->hasAttachment()) {
        s.setOutOfBandUrl(b->remotePath);
        s.setBody(b->remotePath);
        QXmppElement a = element(QStringLiteral("attachment"), kApp);
        // The enumerator's number is the wire format: fromStanza accepts 2, 3, 5 and 6 only, so
        // renumbering ImMessageBodyType would break what other clients read.
        a.setAttribute(QStringLiteral("type"), QString::number(int(b->type)));
        a.setAttribute(QStringLiteral("name"), b->displayName);
        a.setAttribute(QStringLiteral("length"), QString::number(b->fileLength));
        if (b->duration) a.setAttribute(QStringLiteral("duration"), QString::number(b->duration));
        // An unset QSize is -1 by -1, and fromStanza refuses the whole message over a negative
        // number; left out, both read as 0.
        if (b->size.isValid()) {
            a.setAttribute(QStringLiteral("width"), QString::number(b->size.width()));
            a.setAttribute(QStringLiteral("height"), QString::number(b->size.height()));
        }
        if (!b->thumbnailRemotePath.isEmpty()) {
            a.setAttribute(QStringLiteral("thumb"), b->thumbnailRemotePath);
            a.setAttribute(QStringLiteral("thumb-width"),
                           QString::number(b->thumbnailSize.width()));
            a.setAttribute(QStringLiteral("thumb-height"),
                           QString::number(b->thumbnailSize.height()));
        }
        extensions << a;
        s.setMarkable(true);
    } else {
        s.setBody(b ? b->text : QString());
        s.setMarkable(true);
    }
    // Overrides what the branches above set: messages to groups and chat rooms ask for no marks.
    if (group) s.setMarkable(false);
    s.setExtensions(extensions);
    return s;
}

QString unguessableId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

std::optional<ImMessage> fromStanza(const QXmppMessage& s, const QString& domain, const QString& me,
                                    QString* why, const QString& markKey) {
    if (s.type() == QXmppMessage::Error) return std::nullopt;
    const bool group = s.type() == QXmppMessage::GroupChat;
    // A group's or a chat room's message comes from its address with the sender's nick (the
    // sender's account name) as resource; the group's or room's id is the conversation.
    QString groupId = group ? accountOf(s.from(), groupServiceOf(domain)) : QString();
    // The room service is tried only after the group service. A group message from neither leaves
    // `groupId` empty and is dropped below, as is a one-to-one message from or to another domain.
    const bool room =
        group && groupId.isEmpty() && !accountOf(s.from(), roomServiceOf(domain)).isEmpty();
    if (room) groupId = accountOf(s.from(), roomServiceOf(domain));
    const QString from = group ? QXmppUtils::jidToResource(s.from()) : accountOf(s.from(), domain);
    const QString to = group ? groupId : accountOf(s.to(), domain);
    if (from.isEmpty() || to.isEmpty() || from.size() > 1023) return std::nullopt;
    // A subject change carries no message.
    if (group && s.body().isEmpty() && !s.subject().isEmpty()) return std::nullopt;
    const QString archiveId =
        archiveIdOf(s, group ? QXmppUtils::jidToBareJid(s.from()) : me + QLatin1Char('@') + domain);

    ImMessage m;
    m.messageId = messageKeyOf(s, archiveId);
    m.serverId = archiveId;
    m.from = from;
    m.to = to;
    // In a group or room the nick is compared, so the account's own message sent back by the room
    // counts as outgoing. One-to-one messages are filed under the other side: with `me` as ann,
    // ann to bob and bob to ann both land under bob.
    m.isOutgoing = from == me;
    m.conversationChatter = group ? groupId : (m.isOutgoing ? to : from);
    m.messageType = room    ? ImMessageType::chatRoom
                    : group ? ImMessageType::groupChat
                            : ImMessageType::chat;
    if (group) m.groupSenderName = from;
    const QDateTime stamp = s.stamp();
    m.timestamp = stamp.isValid() ? stamp.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();

    // Length is checked before parsing and costs the whole message; text that does not parse costs
    // only the extension, and `why` is then set although a message may still be returned.
    if (auto ext = find(s, QStringLiteral("ext"), kApp)) {
        const QByteArray json = ext->value().toUtf8();
        if (json.size() > kMaxTextBytes)
            return refuse(why, QStringLiteral("the extension is too long"));
        if (auto ext = extFromJson(json))
            m.ext = *ext;
        else if (why)
            *why =
                QStringLiteral("the extension is no JSON object; the message is kept without it");
    }
    ImMessageBody b;
    const auto unshown = find(s, QString::fromLatin1(kUnshownMark), kApp);
    // The mark counts only with the caller's key, and an empty key switches it off; with any other
    // key the stanza is read on as usual. Tested first, it puts the localized notice in place of
    // whatever body the stanza holds.
    if (unshown && !markKey.isEmpty() && unshown->attribute(QStringLiteral("key")) == markKey) {
        b.type = ImMessageBodyType::text;
        b.text = localizedString(QStringLiteral("message.unshown"));
    } else if (auto cmd = find(s, QStringLiteral("cmd"), kApp)) {
        b.type = ImMessageBodyType::command;
        b.text = cmd->attribute(QStringLiteral("action")).left(kMostCommandCharacters);
    } else if (auto geo = find(s, QStringLiteral("geoloc"), kGeo)) {
        bool latOk = false, lonOk = false;
        b.type = ImMessageBodyType::location;
        b.latitude = geo->firstChildElement(QStringLiteral("lat")).value().toDouble(&latOk);
        b.longitude = geo->firstChildElement(QStringLiteral("lon")).value().toDouble(&lonOk);
        b.address =
            geo->firstChildElement(QStringLiteral("text")).value().left(kMostPlaceCharacters);
        // A missing or unreadable coordinate fails the conversion. The finiteness test is needed
        // because "nan" converts and compares false with both limits, so the ranges alone would
        // let it through.
        if (!latOk || !lonOk || !std::isfinite(b.latitude) || !std::isfinite(b.longitude) ||
            b.latitude < -90 || b.latitude > 90 || b.longitude < -180 || b.longitude > 180)
            return refuse(why, QStringLiteral("the location has no valid coordinates"));
    } else if (auto a = find(s, QStringLiteral("attachment"), kApp)) {
        // Absent, malformed and above 7 all become 0, which the next test refuses, so the cast to
        // the enum sees just the four listed numbers.
        const qint64 type = number(*a, "type", 7).value_or(0);
        if (type != 2 && type != 3 && type != 5 && type != 6)
            return refuse(why, QStringLiteral("the attachment is of no known kind"));
        b.type = ImMessageBodyType(type);
        b.remotePath = s.outOfBandUrl();
        const QUrl url(b.remotePath);
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return refuse(why, QStringLiteral("the attachment has no web address"));
        // An absent attribute passes as 0, a bad one refuses the message at the check below. The
        // upper limits also keep the casts to int in range: a duration of 86400 passes, 86401 does
        // not.
        const auto length = number(*a, "length", kMaxAttachmentBytes);
        const auto duration = number(*a, "duration", 24 * 3600);
        const auto width = number(*a, "width", 100000), height = number(*a, "height", 100000);
        const auto thumbWidth = number(*a, "thumb-width", 100000),
                   thumbHeight = number(*a, "thumb-height", 100000);
        if (!length || !duration || !width || !height || !thumbWidth || !thumbHeight)
            return refuse(why, QStringLiteral("the attachment announces an impossible size"));
        // A file system's longest name; a longer one keeps its extension, its base cut.
        b.displayName = platform::boundedFileName(a->attribute(QStringLiteral("name")),
                                                  platform::kMostShownFileNameCharacters);
        b.fileLength = *length;
        b.duration = int(*duration);
        b.size = QSize(int(*width), int(*height));
        b.thumbnailRemotePath = a->attribute(QStringLiteral("thumb"));
        // A bad thumbnail link costs only the thumbnail: the link is emptied and the attachment
        // kept.
        if (!b.thumbnailRemotePath.isEmpty()) {
            const QUrl thumb(b.thumbnailRemotePath);
            if (!thumb.isValid() || (thumb.scheme() != QLatin1String("http") &&
                                     thumb.scheme() != QLatin1String("https")))
                b.thumbnailRemotePath.clear();
            b.thumbnailSize = QSize(int(*thumbWidth), int(*thumbHeight));
        }
        b.downloadStatus = ImAttachmentDownloadStatus::pending;
        b.thumbnailDownloadStatus = ImAttachmentDownloadStatus::pending;
    } else {
        // With no known extension and no text there is nothing to show, so the stanza is passed
        // over without recording a reason here.
        if (s.body().isEmpty()) return std::nullopt;
        if (s.body().size() > kMaxTextBytes)
            return refuse(why, QStringLiteral("the text is too long"));
        b.type = ImMessageBodyType::text;
        b.text = s.body();
    }
    m.bodies.push_back(std::move(b));
    return m;
}

}  // namespace kx::app::im
