#include "calls/call_request_gate.h"

#include <QXmppClient.h>
#include <QXmppJingleIq.h>
#include <QXmppUtils.h>

#include <QDomElement>

namespace kx::app::im {

namespace {

// Addresses as the server writes them: the account and domain in any case, the resource as is.
bool sameFullAddress(const QString& a, const QString& b) {
    return QXmppUtils::jidToBareJid(a).compare(QXmppUtils::jidToBareJid(b), Qt::CaseInsensitive) ==
               0 &&
           QXmppUtils::jidToResource(a) == QXmppUtils::jidToResource(b);
}

}  // namespace

CallRequestGate::CallRequestGate(std::function<bool(const QString&, const QString&)> busy,
                                 std::function<QString(const QString&)> peerOf,
                                 std::chrono::milliseconds window)
    : busy_(std::move(busy)), peerOf_(std::move(peerOf)), windowMs_(window.count()) {}

bool CallRequestGate::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("iq") ||
        element.attribute(QStringLiteral("type")) != QLatin1String("set"))
        return false;
    const QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
    if (jingle.isNull() || jingle.namespaceURI() != QLatin1String("urn:xmpp:jingle:1") ||
        jingle.attribute(QStringLiteral("action")) != QLatin1String("session-initiate"))
        return false;
    const QString sid = jingle.attribute(QStringLiteral("sid"));
    const QString from = element.attribute(QStringLiteral("from"));
    if (!mayTake(from)) {
        ++dropped_;
        return true;
    }
    // A request naming a session on here starts no call, whoever sends it: QXmpp would build a
    // second call of the same id, and its busy end would end the first at its other party. The
    // other party's is its request again (sent anew as its connection was resumed): taken, as
    // the first was, so that it is not read as "not there". Anyone else's names a session it
    // has no part in.
    if (sid.isEmpty() || sid.size() > kMaxSessionId) {
        ++refusedIds_;
        answer(element, false, QXmppStanza::Error::BadRequest);
        return true;
    }
    if (const QString peer = peerOf_ ? peerOf_(sid) : QString(); !peer.isEmpty()) {
        ++repeated_;
        answer(element, sameFullAddress(from, peer));
        return true;
    }
    // The media of the first content, as QXmpp reads it to make the call's first stream.
    const QString media = jingle.firstChildElement(QStringLiteral("content"))
                              .firstChildElement(QStringLiteral("description"))
                              .attribute(QStringLiteral("media"));
    if (media != QLatin1String("audio")) {
        ++withoutSound_;
        answerEnded(element, sid, QXmppJingleIq::Reason::UnsupportedApplications);
        return true;
    }
    if (!busy_ || !busy_(from, sid)) return false;
    ++answeredBusy_;
    answerEnded(element, sid, QXmppJingleIq::Reason::Busy);
    return true;
}

void CallRequestGate::setContacts(std::function<bool(const QString&)> isContact) {
    isContact_ = std::move(isContact);
}

bool CallRequestGate::mayTake(const QString& from) {
    // By account: its devices share the count (a flood from many of them is one flood).
    const QString sender = QXmppUtils::jidToBareJid(from).toLower();
    // The user's contacts share one count in all and everyone else another: strangers together
    // never spend a contact's way in.
    Count& all = isContact_ && isContact_(sender) ? contacts_ : strangers_;
    if (!all.since.isValid() || all.since.elapsed() >= windowMs_) {
        all.since.start();
        all.count = 0;
    }
    if (all.count >= kInAll) return false;
    auto it = bySender_.find(sender);
    if (it == bySender_.end()) {
        if (bySender_.size() >= kSendersCounted)
            for (auto old = bySender_.begin(); old != bySender_.end();)
                old = old->second.since.elapsed() >= windowMs_ ? bySender_.erase(old)
                                                               : std::next(old);
        // Each sender counted took a request, and no more than `kInAll` of contacts and of
        // strangers are taken within a window: those left are of windows that passed but for a
        // moment. Taken as full.
        if (bySender_.size() >= kSendersCounted) return false;
        it = bySender_.emplace(sender, Count{}).first;
        it->second.since.start();
    } else if (it->second.since.elapsed() >= windowMs_) {
        it->second.since.restart();
        it->second.count = 0;
    }
    if (it->second.count >= kPerSender) return false;
    ++it->second.count;
    ++all.count;
    return true;
}

void CallRequestGate::answer(const QDomElement& element, bool taken,
                             QXmppStanza::Error::Condition why) {
    if (!client()) return;
    QXmppIq iq(taken ? QXmppIq::Result : QXmppIq::Error);
    iq.setId(element.attribute(QStringLiteral("id")));
    iq.setTo(element.attribute(QStringLiteral("from")));
    if (!taken) iq.setError(QXmppStanza::Error(QXmppStanza::Error::Cancel, why));
    client()->sendPacket(iq);
}

void CallRequestGate::answerEnded(const QDomElement& element, const QString& sid, int reason) {
    if (!client()) return;
    const QString from = element.attribute(QStringLiteral("from"));
    // The request taken, as any request is, then its session ended (this phone is busy, or
    // takes no such call).
    QXmppIq ack(QXmppIq::Result);
    ack.setId(element.attribute(QStringLiteral("id")));
    ack.setTo(from);
    client()->sendPacket(ack);
    QXmppJingleIq end;
    end.setTo(from);
    end.setType(QXmppIq::Set);
    end.setAction(QXmppJingleIq::SessionTerminate);
    end.setSid(sid);
    end.reason().setType(QXmppJingleIq::Reason::Type(reason));
    client()->sendPacket(end);
}

}  // namespace kx::app::im
