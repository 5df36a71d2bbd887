#include "calls/jingle_reason_reader.h"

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
        if (type == QLatin1String("result") || type == QLatin1String("error"))
            emit answerFrom(element.attribute(QStringLiteral("from")),
                            element.attribute(QStringLiteral("id")),
                            type == QLatin1String("result"));
        else if (QXmppJingleIq::isJingleIq(element)) {
            const QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
            const QString sid = jingle.attribute(QStringLiteral("sid"));
            // A request about a session on here from anyone but its other party (QXmpp would
            // end the session for a stranger naming its id): refused, seen by no one, and
            // answered no more often than a request naming no session.
            if (type == QLatin1String("set") && peerOf_) {
                const QString peer = peerOf_(sid);
                const QString from = element.attribute(QStringLiteral("from"));
                if (!peer.isEmpty() && !sameFullAddress(from, peer)) {
                    if (mayAnswerStranger(from)) refuseUnknownSession(element);
                    return true;
                }
                // A request naming no session here (a start aside) changes nothing here: it
                // is answered before anything reads it further (QXmpp would parse it and log
                // it, for each of a flood), and a flood of them past a sender's answers is
                // dropped.
                if (peer.isEmpty() && jingle.attribute(QStringLiteral("action")) !=
                                          QLatin1String("session-initiate")) {
                    if (mayAnswerStranger(from)) refuseUnknownSession(element);
                    return true;
                }
            }
            if (type == QLatin1String("set"))
                boundCandidates(element, sid,
                                jingle.attribute(QStringLiteral("action")) ==
                                    QLatin1String("session-initiate"));
            QXmppJingleIq iq;
            iq.parse(element);
            if (iq.action() == QXmppJingleIq::SessionTerminate)
                emit sessionTerminated(iq.sid(), int(iq.reason().type()));
            bool offered = false;
            bool fromAServer = false;
            QStringList relayed;
            const auto contents = iq.contents();
            for (const QXmppJingleIq::Content& content : contents) {
                QSet<int> relayComponents;
                const auto candidates = content.transportCandidates();
                for (const QXmppJingleCandidate& candidate : candidates) {
                    offered = true;
                    if (candidate.type() == QXmppJingleCandidate::ServerReflexiveType)
                        fromAServer = true;
                    if (candidate.type() != QXmppJingleCandidate::RelayedType) continue;
                    fromAServer = true;
                    // Bounded: a session offers a handful of candidates.
                    if (relayed.size() < 64)
                        relayed << candidateAddress(candidate.host(), candidate.port());
                    if (relayComponents.size() < 8) relayComponents << candidate.component();
                }
                if (type == QLatin1String("set") && !content.name().isEmpty())
                    emit contentTransport(iq.sid(), content.name(), relayComponents);
            }
            if (offered) emit remoteCandidates(iq.sid(), relayed, fromAServer);
            if (candidateFreeTarget_ && type == QLatin1String("set"))
                return handOnWithoutCandidates(element, iq);
        }
        return false;
    }
    if (tag == QLatin1String("message")) {
        const QDomElement hint = element.firstChildElement(QStringLiteral("call"));
        if (hint.isNull() || hint.namespaceURI() != QLatin1String(kCallHintNamespace)) return false;
        emit mediaHint(element.attribute(QStringLiteral("from")),
                       hint.attribute(QStringLiteral("media")) == QLatin1String("video"));
        return true;  // not a chat message
    }
    return false;
}

void JingleReasonReader::checkSendersBy(std::function<QString(const QString&)> peerOf,
                                        std::chrono::milliseconds unknownSessionWindow) {
    peerOf_ = std::move(peerOf);
    unknownSessionWindow_ = unknownSessionWindow;
}

bool JingleReasonReader::mayAnswerStranger(const QString& from) {
    const qint64 window = unknownSessionWindow_.count();
    // By account: its devices share the answers (a flood from many of them is one flood).
    const QString sender = QXmppUtils::jidToBareJid(from).toLower();
    auto it = strangersAnswered_.find(sender);
    if (it == strangersAnswered_.end()) {
        if (strangersAnswered_.size() >= kSendersCounted)
            for (auto old = strangersAnswered_.begin(); old != strangersAnswered_.end();)
                old = old->second.since.elapsed() >= window ? strangersAnswered_.erase(old)
                                                            : std::next(old);
        // Still as many senders within their windows: one at a time makes room (a sender
        // who comes back starts again, but each answer stays one small stanza).
        if (strangersAnswered_.size() >= kSendersCounted)
            strangersAnswered_.erase(strangersAnswered_.begin());
        it = strangersAnswered_.emplace(sender, Answered{}).first;
        it->second.since.start();
    } else if (it->second.since.elapsed() >= window) {
        it->second.since.restart();
        it->second.count = 0;
    }
    return it->second.count++ < kUnknownSessionAnswers;
}

void JingleReasonReader::boundCandidates(const QDomElement& element, const QString& sid,
                                         bool starts) {
    // Kept for a session that starts here or is on here; forgotten once it is not (looked at as
    // the sessions kept grow: one call at a time is on, and a refused start goes at once).
    const bool known = starts || (peerOf_ && !peerOf_(sid).isEmpty());
    constexpr std::size_t kSessionsKept = 8;
    if (known && !taken_.count(sid) && taken_.size() >= kSessionsKept) {
        for (auto it = taken_.begin(); it != taken_.end();)
            it = peerOf_ && !peerOf_(it->first).isEmpty() ? std::next(it) : taken_.erase(it);
        if (taken_.size() >= kSessionsKept) taken_.erase(taken_.begin());
    }
    std::map<QString, int> once;
    std::map<QString, int>& taken = known ? taken_[sid] : once;
    constexpr std::size_t kContentsKept = 8;
    // The element is shared: what is taken out here is taken out for the extensions after this.
    QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
    for (QDomElement content = jingle.firstChildElement(QStringLiteral("content"));
         !content.isNull(); content = content.nextSiblingElement(QStringLiteral("content"))) {
        const QString name = content.attribute(QStringLiteral("name"));
        const bool counted = taken.count(name) || taken.size() < kContentsKept;
        int past = kMaxRemoteCandidates;  // a content past those kept takes none
        int& count = counted ? taken[name] : past;
        for (QDomElement transport = content.firstChildElement(QStringLiteral("transport"));
             !transport.isNull();
             transport = transport.nextSiblingElement(QStringLiteral("transport"))) {
            for (QDomElement candidate = transport.firstChildElement(QStringLiteral("candidate"));
                 !candidate.isNull();) {
                const QDomElement next = candidate.nextSiblingElement(QStringLiteral("candidate"));
                if (count < kMaxRemoteCandidates)
                    ++count;
                else
                    transport.removeChild(candidate);
                candidate = next;
            }
        }
    }
}

void JingleReasonReader::refuseUnknownSession(const QDomElement& element) {
    if (!client()) return;
    // As XEP-0166 answers a request about a session it does not know of.
    QXmppIq error(QXmppIq::Error);
    error.setId(element.attribute(QStringLiteral("id")));
    error.setTo(element.attribute(QStringLiteral("from")));
    QXmppStanza::Error why(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound);
    error.setError(why);
    client()->sendPacket(error);
}

void JingleReasonReader::passWithoutCandidatesTo(QXmppClientExtension* callManager) {
    candidateFreeTarget_ = callManager;
}

bool JingleReasonReader::handOnWithoutCandidates(const QDomElement& element,
                                                 const QXmppJingleIq& iq) {
    const auto contents = iq.contents();
    for (const QXmppJingleIq::Content& content : contents) {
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
            while (true) {
                QDomElement candidate = transport.firstChildElement(QStringLiteral("candidate"));
                if (candidate.isNull()) break;
                transport.removeChild(candidate);
            }
        }
    }
    if (candidateFreeTarget_) candidateFreeTarget_->handleStanza(trimmed);
    emit requestHandedOn(iq.sid());
    // Handled, whatever QXmpp made of it: the whole request must not reach it after this.
    return true;
}

bool JingleReasonReader::sendMediaHint(QXmppClient& client, const QString& fullJid, bool video) {
    return client.sendPacket(CallHintMessage(fullJid, video));
}

}  // namespace kx::app::im
