/*
 * Listens in on incoming stanzas ahead of QXmpp's call manager and reports call details as
 * signals. Each stanza is sorted by tag: IQ answers, Jingle requests and call hints are read, and
 * the return value decides its path, true ending it here and false letting later extensions have
 * it. A Jingle request first passes the sender check, then is reported, and last may be handed to
 * the call manager as a copy without candidates. The check and the hand-on are each off until
 * their setter has been called.
 */
#include "im/jingle_reason_reader.h"

#include <QXmppClient.h>
#include <QXmppJingleIq.h>
#include <QXmppMessage.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <QHostAddress>

namespace kx::app::im {

QString candidateAddress(const QHostAddress& host, quint16 port) {
    return host.toString() + QStringLiteral(" port ") + QString::number(port);
}

namespace {

// Addresses as the server writes them: the account and domain in any case, the resource as is.
bool sameFullAddress(const QString& a, const QString& b) {
    return QXmppUtils::jidToBareJid(a).compare(QXmppUtils::jidToBareJid(b), Qt::CaseInsensitive) ==
               0 &&
           QXmppUtils::jidToResource(a) == QXmppUtils::jidToResource(b);
}

// The hint rides in a message of its own; QXmppMessage keeps unknown children as extensions.
class CallHintMessage : public QXmppMessage {
public:
    CallHintMessage(const QString& to, bool video) : QXmppMessage(QString(), to) {
        // QXmppMessage starts out as a chat message, so the type has to be set to keep the hint
        // from being sent as one.
        setType(QXmppMessage::Normal);
        QXmppElement hint;
        hint.setTagName(QStringLiteral("call"));
        hint.setAttribute(QStringLiteral("xmlns"), QLatin1String(kCallHintNamespace));
        hint.setAttribute(QStringLiteral("media"),
                          video ? QStringLiteral("video") : QStringLiteral("audio"));
        setExtensions({hint});
    }
};

}  // namespace

bool JingleReasonReader::handleStanza(const QDomElement& element) {
    const QString tag = element.tagName();
    if (tag == QLatin1String("iq")) {
        const QString type = element.attribute(QStringLiteral("type"));
        // Any IQ answer counts, whatever it replies to. It is only reported and still passes on,
        // so whoever sent the request gets its answer.
        if (type == QLatin1String("result") || type == QLatin1String("error"))
            emit answerFrom(element.attribute(QStringLiteral("from")),
                            type == QLatin1String("result"));
        else if (QXmppJingleIq::isJingleIq(element)) {
            QXmppJingleIq iq;
            iq.parse(element);
            // A request about a session on here from anyone but its other party (QXmpp would
            // end the session for a stranger naming its id): refused, seen by no one.
            if (type == QLatin1String("set") && peerOf_) {
                // Asked before any signal goes out, so a stranger's terminate never reaches the
                // listeners. An empty peer means the session is not known here, as with the first
                // request of a new call, and that goes on.
                const QString peer = peerOf_(iq.sid());
                const QString from = element.attribute(QStringLiteral("from"));
                if (!peer.isEmpty() && !sameFullAddress(from, peer)) {
                    refuseUnknownSession(element);
                    return true;
                }
            }
            if (iq.action() == QXmppJingleIq::SessionTerminate)
                emit sessionTerminated(iq.sid(), int(iq.reason().type()));
            bool offered = false;
            bool fromAServer = false;
            QStringList relayed;
            const auto contents = iq.contents();
            for (const QXmppJingleIq::Content& content : contents) {
                // Fresh for each content, so a relay named for one content is not credited to the
                // next.
                QSet<int> relayComponents;
                const auto candidates = content.transportCandidates();
                for (const QXmppJingleCandidate& candidate : candidates) {
                    offered = true;
                    if (candidate.type() == QXmppJingleCandidate::ServerReflexiveType)
                        fromAServer = true;
                    // Host candidates stop here, having set only `offered`. One host and one
                    // relayed candidate thus give `fromAServer` true and a single entry in
                    // `relayed`.
                    if (candidate.type() != QXmppJingleCandidate::RelayedType) continue;
                    fromAServer = true;
                    // Bounded: a session offers a handful of candidates.
                    if (relayed.size() < 64)
                        relayed << candidateAddress(candidate.host(), candidate.port());
                    // A set, so a component repeated by several relays takes one place; the limit
                    // is on distinct components.
                    if (relayComponents.size() < 8) relayComponents << candidate.component();
                }
                // Sent even when the set is empty: that tells listeners the content came without a
                // relay.
                if (type == QLatin1String("set") && !content.name().isEmpty())
                    emit contentTransport(iq.sid(), content.name(), relayComponents);
            }
            // Once per request, over all its contents. `relayed` is empty when candidates came but
            // none was a relay's; with no candidates at all there is no signal.
            if (offered) emit remoteCandidates(iq.sid(), relayed, fromAServer);
            if (candidateFreeTarget_ && type == QLatin1String("set"))
                return handOnWithoutCandidates(element, iq);
        }
        return false;
    }
    if (tag == QLatin1String("message")) {
        const QDomElement hint = element.firstChildElement(QStringLiteral("call"));
        if (hint.isNull() || hint.namespaceURI() != QLatin1String(kCallHintNamespace)) return false;
        // Any value but "video", or no attribute at all, is reported as a voice call.
        emit mediaHint(element.attribute(QStringLiteral("from")),
                       hint.attribute(QStringLiteral("media")) == QLatin1String("video"));
        return true;  // not a chat message
    }
    return false;
}

void JingleReasonReader::checkSendersBy(std::function<QString(const QString&)> peerOf) {
    // An empty function turns the sender check off again, as handleStanza tests it before each
    // use.
    peerOf_ = std::move(peerOf);
}

void JingleReasonReader::refuseUnknownSession(const QDomElement& element) {
    // Without a client there is no way to answer, but the caller still ends the request here.
    if (!client()) return;
    // As XEP-0166 answers a request about a session it does not know of.
    QXmppIq error(QXmppIq::Error);
    // The asker matches an answer to its request by this id, so it is copied unchanged.
    error.setId(element.attribute(QStringLiteral("id")));
    error.setTo(element.attribute(QStringLiteral("from")));
    QXmppStanza::Error why(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound);
    error.setError(why);
    client()->sendPacket(error);
}

void JingleReasonReader::passWithoutCandidatesTo(QXmppClientExtension* callManager) {
    // Held without ownership: the pointer turns null by itself when the call manager is deleted,
    // and requests then pass on whole, as they do after passing null here.
    candidateFreeTarget_ = callManager;
}

bool JingleReasonReader::handOnWithoutCandidates(const QDomElement& element,
                                                 const QXmppJingleIq& iq) {
    const auto contents = iq.contents();
    for (const QXmppJingleIq::Content& content : contents) {
        // Gathered per content, as the signal names the content its relays belong to. Candidates
        // of other types are left out here and go no further.
        QList<QXmppJingleCandidate> relays;
        const auto candidates = content.transportCandidates();
        for (const QXmppJingleCandidate& candidate : candidates)
            if (candidate.type() == QXmppJingleCandidate::RelayedType && relays.size() < 64)
                relays << candidate;
        if (!relays.isEmpty()) emit relayCandidates(iq.sid(), content.name(), relays);
    }
    // A copy without any <candidate/>: the transport's user and password still reach QXmpp.
    QDomElement trimmed = element.cloneNode(true).toElement();
    const QDomElement jingle = trimmed.firstChildElement(QStringLiteral("jingle"));
    for (QDomElement content = jingle.firstChildElement(QStringLiteral("content"));
         !content.isNull(); content = content.nextSiblingElement(QStringLiteral("content"))) {
        for (QDomElement transport = content.firstChildElement(QStringLiteral("transport"));
             !transport.isNull();
             transport = transport.nextSiblingElement(QStringLiteral("transport"))) {
            // Takes the first candidate anew each time, because a removed node no longer has a
            // next sibling to step to. Three candidates take four passes, the last finding none.
            while (true) {
                QDomElement candidate = transport.firstChildElement(QStringLiteral("candidate"));
                if (candidate.isNull()) break;
                transport.removeChild(candidate);
            }
        }
    }
    // Tested again because the slots run by relayCandidates may have deleted the call manager
    // since handleStanza looked.
    if (candidateFreeTarget_) candidateFreeTarget_->handleStanza(trimmed);
    // Listeners hear of the relays first and of this only once the call manager has returned from
    // the request.
    emit requestHandedOn(iq.sid());
    // Handled, whatever QXmpp made of it: the whole request must not reach it after this.
    return true;
}

bool JingleReasonReader::sendMediaHint(QXmppClient& client, const QString& fullJid, bool video) {
    // The result speaks for the sending only, not for the other device having read the hint.
    return client.sendPacket(CallHintMessage(fullJid, video));
}

}  // namespace kx::app::im
