#pragma once
// Holds the other party's transport candidates of a call until the call's own candidates are all
// gathered, then hands them on to QXmpp's call manager in the order they came. QXmpp pairs a
// remote candidate only with the local ways it has when the candidate arrives: one that comes
// before the TURN server granted the relay would never be tried through it, and two parties
// behind NATs that let nothing in unasked reach each other only relay to relay. What is held:
// the answer to a call, content accepted and transport information (each an IQ, answered when
// it is handed on); never a call's start or end. A session's stanzas wait at most `limit`, at
// most 32 at a time (more pass at once).
#include <QXmppClientExtension.h>

#include <QDomDocument>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace kx::app::im {

class CandidateGate : public QXmppClientExtension {
    Q_OBJECT
public:
    // `gathered(sid)`: whether the session's own candidates are all gathered (true for a session
    // it does not know: nothing to wait for).
    using Gathered = std::function<bool(const QString& sid)>;

    CandidateGate(QXmppClientExtension& target, std::chrono::milliseconds limit, Gathered gathered);

    bool handleStanza(const QDomElement& element) override;
    // Hands the session's held stanzas on now (its candidates are gathered, or it ended).
    void release(const QString& sid);
    int heldCount(const QString& sid) const;

private:
    QPointer<QXmppClientExtension> target_;
    std::chrono::milliseconds limit_;
    Gathered gathered_;
    std::map<QString, std::vector<QDomDocument>> held_;  // by session id, oldest first
    bool releasing_ = false;
};

}  // namespace kx::app::im
