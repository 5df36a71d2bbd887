#include "im/carbon_reader.h"

#include <QXmppClient.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QDomElement>

#include "core/app_log.h"

namespace kx::app::im {
namespace {

const QString kCarbons = QStringLiteral("urn:xmpp:carbons:2");
const QString kForward = QStringLiteral("urn:xmpp:forward:0");
const QString kDelay = QStringLiteral("urn:xmpp:delay");

// The stamp of a delay element that is a child of `parent`, or an invalid time.
QDateTime delayOf(const QDomElement& parent) {
    for (QDomElement d = parent.firstChildElement(QStringLiteral("delay")); !d.isNull();
         d = d.nextSiblingElement(QStringLiteral("delay")))
        if (d.namespaceURI() == kDelay)
            return QXmppUtils::datetimeFromString(d.attribute(QStringLiteral("stamp")));
    return {};
}

}  // namespace

bool CarbonReader::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("message")) return false;
    bool sent = true;
    QDomElement carbon = element.firstChildElement(QStringLiteral("sent"));
    if (carbon.isNull() || carbon.namespaceURI() != kCarbons) {
        carbon = element.firstChildElement(QStringLiteral("received"));
        sent = false;
    }
    if (carbon.isNull() || carbon.namespaceURI() != kCarbons) return false;
    // Copies come from the account's own bare address: anyone else's is a forgery.
    const QString own = client() ? client()->configuration().jidBare() : QString();
    if (own.isEmpty() ||
        element.attribute(QStringLiteral("from")).compare(own, Qt::CaseInsensitive) != 0) {
        qCWarning(kxAppLog).noquote() << "chat copy of a message dropped: not from the account -"
                                      << element.attribute(QStringLiteral("from")).left(256);
        return true;
    }
    const QDomElement forwarded = carbon.firstChildElement(QStringLiteral("forwarded"));
    const QDomElement inner = forwarded.namespaceURI() == kForward
                                  ? forwarded.firstChildElement(QStringLiteral("message"))
                                  : QDomElement();
    if (inner.isNull()) return true;
    QXmppMessage message;
    message.parse(inner);
    // The copied message's own stamp, else the forwarding's, else the one the server put on the
    // copy when it sent it late.
    if (!message.stamp().isValid()) {
        QDateTime stamp = delayOf(forwarded);
        if (!stamp.isValid()) stamp = delayOf(element);
        if (stamp.isValid()) message.setStamp(stamp);
    }
    emit copied(message, sent);
    return true;
}

}  // namespace kx::app::im
