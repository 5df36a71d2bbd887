#include "calls/call_content_gate.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppJingleIq.h>

#include <QDomElement>

namespace kx::app::im {

CallContentGate::CallContentGate(std::function<QXmppCall*(const QString&)> callOf)
    : callOf_(std::move(callOf)) {}

bool CallContentGate::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("iq") ||
        element.attribute(QStringLiteral("type")) != QLatin1String("set") ||
        !QXmppJingleIq::isJingleIq(element))
        return false;
    const QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
    if (jingle.attribute(QStringLiteral("action")) != QLatin1String("content-add")) return false;
    const QString sid = jingle.attribute(QStringLiteral("sid"));
    QXmppCall* call = callOf_ ? callOf_(sid) : nullptr;
    // A session not on here is the reader's to answer.
    if (!call) return false;
    // The content QXmpp reads: the first, its media and name.
    const QDomElement content = jingle.firstChildElement(QStringLiteral("content"));
    const QString name = content.attribute(QStringLiteral("name"));
    const QString media =
        content.firstChildElement(QStringLiteral("description")).attribute(QStringLiteral("media"));
    const bool sound = media == QLatin1String("audio");
    if (sound || media == QLatin1String("video")) {
        QXmppCallStream* same = sound ? call->audioStream() : call->videoStream();
        // The call's first stream of the media, or the stream it has named again: QXmpp's to read.
        if (!same || same->name() == name) return false;
    }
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
    reject.setSid(sid);
    QXmppJingleIq::Content rejected;
    rejected.setCreator(content.attribute(QStringLiteral("creator")));
    rejected.setName(name);
    reject.addContent(rejected);
    reject.reason().setType(QXmppJingleIq::Reason::FailedApplication);
    client()->sendPacket(reject);
    return true;
}

}  // namespace kx::app::im
