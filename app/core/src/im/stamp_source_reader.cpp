#include "im/stamp_source_reader.h"

#include <QXmppUtils.h>

#include <QDomElement>

namespace kx::app::im {
namespace {

const QString kDelay = QStringLiteral("urn:xmpp:delay");

}  // namespace

bool StampSourceReader::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("message")) return false;
    lastId_ = element.attribute(QStringLiteral("id"));
    lastStamp_ = {};
    lastBySender_ = false;
    // A room's message is stamped by the room when it is late, whoever wrote it.
    if (element.attribute(QStringLiteral("type")) == QLatin1String("groupchat")) return false;
    for (QDomElement d = element.firstChildElement(QStringLiteral("delay")); !d.isNull();
         d = d.nextSiblingElement(QStringLiteral("delay"))) {
        if (d.namespaceURI() != kDelay) continue;
        lastStamp_ = QXmppUtils::datetimeFromString(d.attribute(QStringLiteral("stamp")));
        // The server names itself or the account whose queue held the message; a sender's
        // client names no one, or the sender.
        const QString by = d.attribute(QStringLiteral("from"));
        lastBySender_ =
            by.isEmpty() || QXmppUtils::jidToBareJid(by).compare(
                                QXmppUtils::jidToBareJid(element.attribute(QStringLiteral("from"))),
                                Qt::CaseInsensitive) == 0;
        break;
    }
    return false;
}

bool StampSourceReader::stampedBySender(const QXmppMessage& message) const {
    return lastBySender_ && message.type() != QXmppMessage::GroupChat && message.id() == lastId_ &&
           message.stamp().isValid() && message.stamp() == lastStamp_;
}

}  // namespace kx::app::im
