/*
 * Sorts incoming stanzas by two tests: the sender has to be the account's own archive, and a
 * result has to name the query set through expect(). handleStanza returns false to let a stanza go
 * on to later extensions and true to end its handling there. An accepted result leaves its id and
 * inner message here only until the next one overwrites them. resultIdIn puts raw bytes to the
 * same tests without touching that state.
 */
#include "im/archive_guard.h"

#include <QXmppUtils.h>

#include <QDomElement>
#include <QXmlStreamReader>

#include "core/app_log.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

bool isArchiveNamespace(const QString& ns) {
    return ns.startsWith(QLatin1String("urn:xmpp:mam:"));
}

// The first child element named `name` in an archive namespace.
QDomElement archiveChild(const QDomElement& element, const QString& name) {
    // A child of the same name in a foreign namespace is skipped, not taken as the answer.
    for (QDomElement c = element.firstChildElement(name); !c.isNull();
         c = c.nextSiblingElement(name))
        if (isArchiveNamespace(c.namespaceURI())) return c;
    return {};
}

}  // namespace

QString ArchiveGuard::newQueryId() {
    return unguessableId();
}

bool ArchiveGuard::fromOwnArchive(const QString& from, const QString& ownBareJid) {
    if (from.isEmpty()) return true;
    // The whole address is compared, so "a@b/x" does not match "a@b"; while no own address is set,
    // only stanzas without a sender pass.
    return !ownBareJid.isEmpty() && from.compare(ownBareJid, Qt::CaseInsensitive) == 0;
}

bool ArchiveGuard::fromOwnArchive(const QDomElement& element) const {
    return fromOwnArchive(element.attribute(QStringLiteral("from")), ownJid_);
}

QString ArchiveGuard::resultIdIn(const QByteArray& head, const QString& ownBareJid,
                                 const QString& queryId) {
    // A missing queryid attribute reads as empty and would equal an empty query id.
    if (queryId.isEmpty()) return {};
    // Parsing stops at the result's start tag, so a head cut after it still yields the id, while
    // one cut inside it yields none.
    QXmlStreamReader reader(head);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("message") ||
        !fromOwnArchive(reader.attributes().value(QLatin1String("from")).toString(), ownBareJid))
        return {};
    // The result is a child of the message: the first start element read after it.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("result") ||
        !isArchiveNamespace(reader.namespaceUri().toString()))
        return {};
    const QXmlStreamAttributes a = reader.attributes();
    if (a.value(QLatin1String("queryid")) != queryId) return {};
    return a.value(QLatin1String("id")).toString();
}

bool ArchiveGuard::handleStanza(const QDomElement& element) {
    const QString tag = element.tagName();
    if (tag == QLatin1String("message")) {
        const QDomElement result = archiveChild(element, QStringLiteral("result"));
        if (result.isNull()) return false;
        const bool ours = fromOwnArchive(element);
        if (ours && !queryId_.isEmpty() &&
            result.attribute(QStringLiteral("queryid")) == queryId_) {
            resultId_ = result.attribute(QStringLiteral("id"));
            // Cleared, not shortened: a cut id would no longer be the archive's id.
            if (resultId_.size() > kMaxArchiveIdLength) resultId_.clear();
            resultMessage_ = result.firstChildElement(QStringLiteral("forwarded"))
                                 .firstChildElement(QStringLiteral("message"));
            return false;
        }
        qCWarning(kxAppLog).noquote()
            << "chat archive result dropped:"
            << (ours ? "not of the query asked" : "not from the account's own archive") << "-"
            << QXmppUtils::jidToBareJid(element.attribute(QStringLiteral("from"))).left(256);
        return true;
    }
    if (tag == QLatin1String("iq")) {
        // Matched by the stanza's id, so the query must be sent with its query id as the iq id
        // too.
        if (element.attribute(QStringLiteral("type")) == QLatin1String("error") &&
            !queryId_.isEmpty() && element.attribute(QStringLiteral("id")) == queryId_ &&
            fromOwnArchive(element)) {
            QString condition;
            const QDomElement error = element.firstChildElement(QStringLiteral("error"));
            for (QDomElement c = error.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
                if (c.tagName() != QLatin1String("text")) {
                    condition = c.tagName().left(64);
                    break;
                }
            // A copy, because a directly connected slot may call expect() and change queryId_
            // during the signal.
            const QString queryId = queryId_;
            emit refused(queryId, condition);
            return true;
        }
        if (archiveChild(element, QStringLiteral("fin")).isNull() || fromOwnArchive(element))
            return false;
        qCWarning(kxAppLog).noquote()
            << "chat archive answer dropped: not from the account's own archive -"
            << QXmppUtils::jidToBareJid(element.attribute(QStringLiteral("from"))).left(256);
        return true;
    }
    return false;
}

}  // namespace kx::app::im
