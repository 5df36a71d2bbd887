#pragma once
// What QXmpp 1.4's call manager reads and then drops: the reason of a peer's session-terminate,
// whether the other party's device answered a request at all (a result or an error from its
// address), and the media of a call about to come (a small hint message the caller sends before
// the session request, since the request itself offers sound only), and which of the other party's
// transport candidates are a relay's (and for which contents and components). It must sit in
// front of the call manager among the client's extensions; it only reads, and lets every request
// pass on, except for calls kept to relays: then it takes the other party's candidates out of
// each request, reports those of a relay, and hands the rest of the request to the call manager.
#include <QXmppClientExtension.h>
#include <QXmppJingleIq.h>

#include <QPointer>
#include <QSet>
#include <functional>

class QHostAddress;
class QXmppClient;

namespace kx::app::im {

// The namespace of the media hint: <call xmlns="urn:kxinspect:call" media="video"/>.
inline constexpr const char* kCallHintNamespace = "urn:kxinspect:call";

// A transport candidate's address as QXmpp's ICE names it in its log: "<host> port <port>".
QString candidateAddress(const QHostAddress& host, quint16 port);

class JingleReasonReader : public QXmppClientExtension {
    Q_OBJECT
public:
    bool handleStanza(const QDomElement& element) override;

    // Tells `fullJid` that the call request that follows is a video call (or a voice call).
    static bool sendMediaHint(QXmppClient& client, const QString& fullJid, bool video);

    // Calls kept to relays: Jingle requests reach `callManager` without their candidates (see
    // `relayCandidates`); none: every request passes on whole.
    void passWithoutCandidatesTo(QXmppClientExtension* callManager);
    // `peerOf(sid)`: the full address of the other party of a session on here (empty for one
    // not known). A Jingle request naming such a session from any other address is answered as
    // for a session not known (item-not-found) and goes no further.
    void checkSendersBy(std::function<QString(const QString& sid)> peerOf);

signals:
    // `reason`: a QXmppJingleIq::Reason::Type.
    void sessionTerminated(const QString& sid, int reason);
    // An IQ answer from `from`: a result (`ok`) or an error.
    void answerFrom(const QString& from, bool ok);
    void mediaHint(const QString& from, bool video);
    // The other party offered transport candidates for the session; `relayed`: the addresses of
    // those that are a relay's, each as "<host> port <port>"; `fromAServer`: whether any of them
    // is one a STUN or TURN server gave it (its address as a server saw it, or a relay).
    void remoteCandidates(const QString& sid, const QStringList& relayed, bool fromAServer);
    // The other party spoke of a content's transport (in any request that carries one);
    // `relayComponents`: the components it named a relay candidate for.
    void contentTransport(const QString& sid, const QString& content,
                          const QSet<int>& relayComponents);
    // Calls kept to relays: the relay candidates of a content taken out of a request (before
    // the rest of the request is handed on), then the request handed on.
    void relayCandidates(const QString& sid, const QString& content,
                         const QList<QXmppJingleCandidate>& relayed);
    void requestHandedOn(const QString& sid);

private:
    bool handOnWithoutCandidates(const QDomElement& element, const QXmppJingleIq& iq);
    void refuseUnknownSession(const QDomElement& element);

    QPointer<QXmppClientExtension> candidateFreeTarget_;
    std::function<QString(const QString& sid)> peerOf_;
};

}  // namespace kx::app::im
