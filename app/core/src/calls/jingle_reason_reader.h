#pragma once
// What QXmpp 1.4's call manager reads and then drops: the reason of a peer's session-terminate,
// whether the other party's device answered a request at all (a result or an error from its
// address), and the media of a call about to come (a small hint message the caller sends before
// the session request, since the request itself offers sound only), and which of the other party's
// transport candidates are a relay's (and for which contents and components). It must sit in
// front of the call manager among the client's extensions; it only reads, and lets every request
// pass on, except for calls kept to relays: then it takes the other party's candidates out of
// each request, reports those of a relay, and hands the rest of the request to the call manager.
//
// The other party's candidates are bounded before QXmpp sees them: QXmpp 1.4 pairs each with every
// local address and sorts all pairs again for each one added (a request of a few hundred held the
// app for minutes). A device names a handful per component (an address per network, its address
// seen from outside, its relay): a content of a session takes `kMaxRemoteCandidates` in all, over
// every request of the session; the rest are taken out of the request as it passes on.
#include <QXmppClientExtension.h>
#include <QXmppJingleIq.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <functional>
#include <map>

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
    // Of the other party's candidates, what one content of a session takes in all: two components
    // (sound or pictures, and their control), each with a few addresses of each kind.
    static constexpr int kMaxRemoteCandidates = 32;

    bool handleStanza(const QDomElement& element) override;

    // Tells `fullJid` that the call request that follows is a video call (or a voice call).
    static bool sendMediaHint(QXmppClient& client, const QString& fullJid, bool video);

    // Calls kept to relays: Jingle requests reach `callManager` without their candidates (see
    // `relayCandidates`); none: every request passes on whole.
    void passWithoutCandidatesTo(QXmppClientExtension* callManager);
    // `peerOf(sid)`: the full address of the other party of a session on here (empty for one
    // not known). A Jingle request naming such a session from any other address is answered as
    // for a session not known (item-not-found) and goes no further.
    //
    // A request (other than one to start a session) naming a session not on here has no party
    // here: it is answered the same, at once, and goes no further (QXmpp would read it whole and
    // log it, each of a flood). A sender gets `kUnknownSessionAnswers` such answers within
    // `unknownSessionWindow`; past them, what it sends of the kind is dropped unanswered until
    // the window has passed.
    void checkSendersBy(std::function<QString(const QString& sid)> peerOf,
                        std::chrono::milliseconds unknownSessionWindow);
    // A device that ended a call sends a few requests for it at most (candidates still on their
    // way, an end crossing this side's): well within these.
    static constexpr int kUnknownSessionAnswers = 32;
    static constexpr std::size_t kSendersCounted = 64;

signals:
    // `reason`: a QXmppJingleIq::Reason::Type.
    void sessionTerminated(const QString& sid, int reason);
    // An IQ answer from `from` to the request `id`: a result (`ok`) or an error.
    void answerFrom(const QString& from, const QString& id, bool ok);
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
    // Whether `from` may still be answered for a request naming no session here (counted).
    bool mayAnswerStranger(const QString& from);
    // Takes the candidates past the bound out of the request (in place: what follows the reader
    // reads the same element). Counts are kept for a session that starts or is on here.
    void boundCandidates(const QDomElement& element, const QString& sid, bool starts);

    QPointer<QXmppClientExtension> candidateFreeTarget_;
    std::function<QString(const QString& sid)> peerOf_;
    std::chrono::milliseconds unknownSessionWindow_{1000};
    struct Answered {
        QElapsedTimer since;  // the start of the sender's window
        int count = 0;
    };
    // Answers to requests naming no session here, by sender (bounded: `kSendersCounted`).
    std::map<QString, Answered> strangersAnswered_;
    // The other party's candidates taken so far, by session and content.
    std::map<QString, std::map<QString, int>> taken_;
};

}  // namespace kx::app::im
