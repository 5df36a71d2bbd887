/*
 * Speaks the blocking protocol with the server and keeps a local copy of the blocked addresses.
 * Fetch, block and unblock go through one request path that stores the caller's callback under the
 * stanza id; either the server's reply or a timer takes the callback out, so it runs once. The
 * local copy changes on a fetched list or on a push from the server, not on the bare success of a
 * block or unblock.
 */
#include "im/block_list.h"

#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppIq.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <QTimer>

#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

const QString kBlocking = QStringLiteral("urn:xmpp:blocking");
// A block list longer than this is cut (the app blocks a handful of people).
constexpr int kMaxBlockedItems = 10000;

// Resources are stripped and repeats dropped, so a@x/phone and a@x/desk give the single entry a@x.
// Items without an address are skipped, and a null element gives an empty list.
QStringList itemsOf(const QDomElement& list) {
    QStringList out;
    for (QDomElement item = list.firstChildElement(QStringLiteral("item"));
         !item.isNull() && out.size() < kMaxBlockedItems;
         item = item.nextSiblingElement(QStringLiteral("item"))) {
        const QString jid = QXmppUtils::jidToBareJid(item.attribute(QStringLiteral("jid")));
        if (!jid.isEmpty() && !out.contains(jid)) out << jid;
    }
    return out;
}

}  // namespace

QStringList BlockList::discoveryFeatures() const {
    return {kBlocking};
}

void BlockList::fetch(Done done) {
    request(QStringLiteral("get"), QStringLiteral("blocklist"), {}, std::move(done));
}

void BlockList::block(const QStringList& jids, Done done) {
    request(QStringLiteral("set"), QStringLiteral("block"), jids, std::move(done));
}

void BlockList::unblock(const QStringList& jids, Done done) {
    request(QStringLiteral("set"), QStringLiteral("unblock"), jids, std::move(done));
}

void BlockList::request(const QString& type, const QString& child, const QStringList& jids,
                        Done done) {
    QXmppIq iq(type == QLatin1String("get") ? QXmppIq::Get : QXmppIq::Set);
    QXmppElement payload;
    payload.setTagName(child);
    payload.setAttribute(QStringLiteral("xmlns"), kBlocking);
    for (const QString& jid : jids) {
        QXmppElement item;
        item.setTagName(QStringLiteral("item"));
        item.setAttribute(QStringLiteral("jid"), jid);
        payload.appendChild(item);
    }
    iq.setExtensions({payload});
    // An answer is taken by its id: one no other account can count to (QXmpp numbers its own).
    iq.setId(unguessableId());
    const QString id = iq.id();
    // A request that cannot be sent is answered right here, before this returns, and leaves
    // nothing in pending_ and no timer running.
    if (!client() || !client()->sendPacket(iq)) {
        if (done) done(false, QStringLiteral("Not connected."));
        return;
    }
    pending_.insert(id, std::move(done));
    // The timer is never cancelled: when it fires after the answer came, the id is no longer in
    // pending_ and nothing happens. Having this object as its context, it does not fire once the
    // object is destroyed.
    QTimer::singleShot(timeout_, this, [this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        // Taken out of the table before it is called, because the callback may start another
        // request, and that insertion could invalidate the iterator.
        Done d = std::move(it.value());
        pending_.erase(it);
        if (d) d(false, QStringLiteral("The server did not answer in time."));
    });
}

bool BlockList::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("iq")) return false;
    const QString type = element.attribute(QStringLiteral("type"));
    const QString id = element.attribute(QStringLiteral("id"));
    if (type == QLatin1String("result") || type == QLatin1String("error")) {
        auto it = pending_.find(id);
        // An unknown id is another extension's answer, or one that came after the time limit;
        // false leaves it to the other handlers.
        if (it == pending_.end()) return false;
        Done done = std::move(it.value());
        pending_.erase(it);
        const QDomElement list = element.firstChildElement(QStringLiteral("blocklist"));
        // The reply to a block or unblock has no blocklist child, so the null element's empty
        // namespace fails this test and the copy stays as it is.
        if (type == QLatin1String("result") && list.namespaceURI() == kBlocking) {
            blocked_ = itemsOf(list);
            emit changed(blocked_);
        }
        if (done)
            done(type == QLatin1String("result"),
                 type == QLatin1String("result")
                     ? QString()
                     : QStringLiteral("The server refused the change."));
        return true;
    }
    if (type != QLatin1String("set")) return false;
    // A push: only from the account itself (the server on its behalf).
    const QString from = element.attribute(QStringLiteral("from"));
    // A push without a sender counts as the account's own server.
    if (!from.isEmpty() &&
        QXmppUtils::jidToBareJid(from) != QXmppUtils::jidToBareJid(client()->configuration().jid()))
        return false;
    const QDomElement block = element.firstChildElement(QStringLiteral("block"));
    const QDomElement unblock = element.firstChildElement(QStringLiteral("unblock"));
    if (!block.isNull() && block.namespaceURI() == kBlocking) {
        for (const QString& jid : itemsOf(block))
            if (!blocked_.contains(jid)) blocked_ << jid;
    } else if (!unblock.isNull() && unblock.namespaceURI() == kBlocking) {
        const QStringList items = itemsOf(unblock);
        // An unblock that names nobody means that everyone is unblocked, so it empties the copy.
        if (items.isEmpty())
            blocked_.clear();
        else
            for (const QString& jid : items) blocked_.removeAll(jid);
    } else {
        return false;
    }
    // The push is a set request, which the protocol requires to be answered, under the same id.
    QXmppIq result(QXmppIq::Result);
    result.setId(id);
    result.setTo(from);
    client()->sendPacket(result);
    emit changed(blocked_);
    return true;
}

}  // namespace kx::app::im
