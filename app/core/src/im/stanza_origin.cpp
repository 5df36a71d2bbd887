#include "im/stanza_origin.h"

#include <QXmlStreamReader>

#include "im/stanza_codec.h"
#include "im/stream_scanner.h"

namespace kx::app::im {

StanzaOrigin::StanzaOrigin(const QString& account) {
    const QString own = account.toLower();
    const qsizetype at = own.indexOf(QLatin1Char('@'));
    if (at <= 0 || at + 1 == own.size() || own.contains(QLatin1Char('/'))) return;
    account_ = own;
    const QString domain = own.mid(at + 1);
    domains_ = QStringList{domain, groupServiceOf(domain), roomServiceOf(domain)};
}

bool StanzaOrigin::isServerAnswer(const QByteArray& head) const {
    if (stanzaNameIn(head) != "iq") return false;
    QXmlStreamReader reader(head);
    reader.setNamespaceProcessing(false);  // the stream declares the prefixes, not the head
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    if (reader.tokenType() != QXmlStreamReader::StartElement || reader.hasError()) return false;
    const QXmlStreamAttributes attributes = reader.attributes();
    if (attributes.value(QLatin1String("type")) != QLatin1String("result")) return false;
    if (!attributes.hasAttribute(QLatin1String("from"))) return true;
    if (account_.isEmpty()) return false;
    // Addresses are compared without case (the server folds them so).
    const QString from = attributes.value(QLatin1String("from")).toString().toLower();
    if (from == account_) return true;
    if (from.contains(QLatin1Char('/'))) return false;  // an account's or a member's resource
    const qsizetype at = from.indexOf(QLatin1Char('@'));
    const QString domain = from.mid(at + 1);
    // The server or one of its services itself; a group or room of a service.
    return at < 0 ? domains_.contains(domain) : at > 0 && domains_.mid(1).contains(domain);
}

}  // namespace kx::app::im
