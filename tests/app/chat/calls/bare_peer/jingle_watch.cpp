/*
 * Collects the relay candidates found in incoming Jingle stanzas as text under their session id,
 * where isRemoteRelay looks them up by exact match. Errors and session ends go to the callbacks,
 * if set; a session's end also drops its candidates.
 */
#include "jingle_watch.h"

#include <QDomElement>
#include <QHostAddress>

namespace kx::test {
namespace {

const QString kJingleNs = QStringLiteral("urn:xmpp:jingle:1");
constexpr int kMaxSessions = 16;
constexpr int kMaxRelaysPerSession = 64;

}  // namespace

bool JingleWatch::handleStanza(const QDomElement& stanza) {
    if (stanza.tagName() != QLatin1String("iq")) return false;
    const QString type = stanza.attribute(QStringLiteral("type"));
    if (type == QLatin1String("error")) {
        if (onError) onError(stanza.attribute(QStringLiteral("from")));
        return false;
    }
    const QDomElement jingle = stanza.firstChildElement(QStringLiteral("jingle"));
    if (type != QLatin1String("set") || jingle.isNull() || jingle.namespaceURI() != kJingleNs)
        return false;
    const QString sid = jingle.attribute(QStringLiteral("sid"));
    if (jingle.attribute(QStringLiteral("action")) == QLatin1String("session-terminate")) {
        // Erased before the callback runs, so a lookup made from inside it finds nothing for this
        // session.
        relays_.erase(sid);
        if (onTerminate) onTerminate(sid);
        return false;
    }
    for (QDomElement content = jingle.firstChildElement(QStringLiteral("content"));
         !content.isNull(); content = content.nextSiblingElement(QStringLiteral("content"))) {
        // Without a transport this is a null element, which has no children, so the inner loop is
        // skipped.
        const QDomElement transport = content.firstChildElement(QStringLiteral("transport"));
        for (QDomElement c = transport.firstChildElement(QStringLiteral("candidate")); !c.isNull();
             c = c.nextSiblingElement(QStringLiteral("candidate"))) {
            if (c.attribute(QStringLiteral("type")) != QLatin1String("relay")) continue;
            const QHostAddress address(c.attribute(QStringLiteral("ip")));
            bool ok = false;
            const uint port = c.attribute(QStringLiteral("port")).toUInt(&ok);
            // toUInt accepts 70000, hence the explicit upper bound.
            if (address.isNull() || !ok || port == 0 || port > 65535) continue;
            // A seventeenth session empties the whole table first; further candidates of a known
            // session never do.
            if (!relays_.count(sid) && relays_.size() >= kMaxSessions) relays_.clear();
            QStringList& known = relays_[sid];
            // Going through QHostAddress gives one spelling: 0:0:0:0:0:0:0:1 with port 5000
            // becomes "::1 port 5000".
            const QString remote =
                address.toString() + QStringLiteral(" port ") + QString::number(port);
            if (known.size() < kMaxRelaysPerSession && !known.contains(remote)) known << remote;
        }
    }
    return false;
}

bool JingleWatch::isRemoteRelay(const QString& sid, const QString& remote) const {
    // find, unlike operator[], adds no entry for an unknown session.
    const auto known = relays_.find(sid);
    return known != relays_.end() && known->second.contains(remote);
}

}  // namespace kx::test
