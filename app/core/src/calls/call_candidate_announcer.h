#pragma once
// This side's transport candidates of a content it offered (the sound of a call it places, the
// video it adds) reach the other party only once the other party can pair them with its own
// relay. QXmpp 1.4 pairs a remote candidate with the local ways it has when the candidate
// arrives, never later, and drops one it has seen before: a candidate that arrives while the
// other party's TURN server has not granted its relay yet is never tried through that relay, and
// two parties behind NATs that let nothing in unasked reach each other only relay to relay. So
// what this side gathers after its offer (the offer itself carries the host addresses; QXmpp
// sends it at once) waits until the other party's relays for each of the content's components
// are known, or at most `limit` after the other party first spoke of the content (a party
// without a relay), and then goes in one transport-info with all of the content's candidates;
// what is gathered later goes at once. A content the other party offered is answered at once:
// it began gathering before this side did.
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTimer;
class QXmppCall;
class QXmppCallStream;
class QXmppJingleIq;

namespace kx::app::im {

class CandidateAnnouncer {
public:
    using Send = std::function<void(const QXmppJingleIq&)>;

    CandidateAnnouncer(std::chrono::milliseconds limit, Send send);
    ~CandidateAnnouncer();
    CandidateAnnouncer(const CandidateAnnouncer&) = delete;
    CandidateAnnouncer& operator=(const CandidateAnnouncer&) = delete;

    // Takes over announcing the candidates of `stream`, a content of `call` this side offered.
    void take(QXmppCall& call, QXmppCallStream& stream);
    // The other party spoke of a content of the session; `relayComponents`: the components it
    // named a relay candidate for.
    void heard(const QString& sid, const QString& content, const QSet<int>& relayComponents);
    // Waits no longer for the other party's relay for any content of the session: this side's
    // own relay was refused by the TURN server the chat server announces to both parties, so the
    // other party's is not coming either.
    void stopWaiting(const QString& sid);
    void forget(const QString& sid);
    void clear();

    // Whether a content's own candidates still wait (for a test).
    bool waiting(const QString& sid, const QString& content) const;

private:
    struct Content;
    void release(Content& content);
    void announce(Content& content);

    std::chrono::milliseconds limit_;
    Send send_;
    std::unique_ptr<QObject> context_;  // the connections to QXmpp's objects end with this
    std::map<std::pair<QString, QString>, std::unique_ptr<Content>> contents_;
};

}  // namespace kx::app::im
