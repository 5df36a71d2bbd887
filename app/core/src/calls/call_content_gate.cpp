#include "calls/call_content_gate.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppJingleIq.h>
#include <QXmppUtils.h>

#include <QDomElement>

namespace kx::app::im {

namespace {

// The sessions whose contents are remembered at once: a call and one coming or going.
constexpr std::size_t kSessionsKept = 8;

// Addresses as the server writes them: the account and domain in any case, the resource as is.
bool sameFullAddress(const QString& a, const QString& b) {
    return QXmppUtils::jidToBareJid(a).compare(QXmppUtils::jidToBareJid(b), Qt::CaseInsensitive) ==
               0 &&
           QXmppUtils::jidToResource(a) == QXmppUtils::jidToResource(b);
}

}  // namespace

CallContentGate::CallContentGate(std::function<QXmppCall*(const QString&)> callOf)
    : callOf_(std::move(callOf)) {}

bool CallContentGate::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("iq") ||
        element.attribute(QStringLiteral("type")) != QLatin1String("set") ||
        !QXmppJingleIq::isJingleIq(element))
        return false;
    const QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
    const QString action = jingle.attribute(QStringLiteral("action"));
    const bool add = action == QLatin1String("content-add");
    const bool answer = action == QLatin1String("session-accept");
    if (!add && !answer && action != QLatin1String("content-accept")) return false;
    const QString sid = jingle.attribute(QStringLiteral("sid"));
    QXmppCall* call = callOf_ ? callOf_(sid) : nullptr;
    // A session not on here, or anyone's but its other party's request: the reader's to answer.
    if (!call || !sameFullAddress(element.attribute(QStringLiteral("from")), call->jid()))
        return false;
    // The content QXmpp reads: the first, its media and name.
    const QDomElement content = jingle.firstChildElement(QStringLiteral("content"));
    const QString name = content.attribute(QStringLiteral("name"));
    QXmppCallStream* sound = call->audioStream();
    QXmppCallStream* pictures = call->videoStream();
    if (answer) {
        // QXmpp reads no answer to a call it was asked for.
        if (call->direction() == QXmppCall::IncomingDirection) return false;
        Described& d = described(sid);
        if (d.answer) return acknowledge(element);
        d.answer = true;
        return false;
    }
    if (!add) {
        // An acceptance of a content the call has not (QXmpp reads nothing of it), or of the
        // pictures this side added, the first time.
        if (sound && sound->name() == name) return acknowledge(element);
        if (!pictures || pictures->name() != name) return false;
        Described& d = described(sid);
        if (d.pictures) return acknowledge(element);
        d.pictures = true;
        return false;
    }
    const QString media =
        content.firstChildElement(QStringLiteral("description")).attribute(QStringLiteral("media"));
    const bool isSound = media == QLatin1String("audio");
    if (isSound || media == QLatin1String("video")) {
        QXmppCallStream* same = isSound ? sound : pictures;
        // The stream the call has named again: QXmpp acknowledges it and builds nothing.
        if (same && same->name() == name) return false;
        // The call's first stream of the media: QXmpp builds it, described as it comes.
        if (!same) {
            if (!isSound) described(sid).pictures = true;
            return false;
        }
    }
    return reject(element, content);
}

CallContentGate::Described& CallContentGate::described(const QString& sid) {
    if (described_.size() >= kSessionsKept && !described_.count(sid))
        for (auto it = described_.begin(); it != described_.end();)
            it = callOf_ && callOf_(it->first) ? std::next(it) : described_.erase(it);
    return described_[sid];
}

bool CallContentGate::acknowledge(const QDomElement& element) {
    ++repeatedAnswers_;
    if (!client()) return true;
    QXmppIq ack(QXmppIq::Result);
    ack.setId(element.attribute(QStringLiteral("id")));
    ack.setTo(element.attribute(QStringLiteral("from")));
    client()->sendPacket(ack);
    return true;
}

bool CallContentGate::reject(const QDomElement& element, const QDomElement& content) {
    ++rejected_;
    if (!client()) return true;
    const QString from = element.attribute(QStringLiteral("from"));
    QXmppIq ack(QXmppIq::Result);
    ack.setId(element.attribute(QStringLiteral("id")));
    ack.setTo(from);
    client()->sendPacket(ack);
    QXmppJingleIq reject;
    reject.setTo(from);
    reject.setType(QXmppIq::Set);
    reject.setAction(QXmppJingleIq::ContentReject);
    reject.setSid(
        element.firstChildElement(QStringLiteral("jingle")).attribute(QStringLiteral("sid")));
    QXmppJingleIq::Content rejected;
    rejected.setCreator(content.attribute(QStringLiteral("creator")));
    rejected.setName(content.attribute(QStringLiteral("name")));
    reject.addContent(rejected);
    reject.reason().setType(QXmppJingleIq::Reason::FailedApplication);
    client()->sendPacket(reject);
    return true;
}

}  // namespace kx::app::im
