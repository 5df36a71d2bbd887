/*
 * Queues Jingle stanzas per session while local candidates are still being gathered, and replays
 * them into the target extension. Returning true from handleStanza keeps a stanza from the
 * client's other handlers, so the gate must see it before the target does. A queue ends through
 * release(), called from outside or by the timer its first stanza starts.
 */
#include "calls/candidate_gate.h"

#include <QXmppJingleIq.h>

#include <QTimer>

namespace kx::app::im {

namespace {

constexpr std::size_t kMaxHeld = 32;

bool carriesRemoteCandidates(const QString& action) {
    return action == QLatin1String("session-accept") || action == QLatin1String("content-accept") ||
           action == QLatin1String("transport-info");
}

}  // namespace

CandidateGate::CandidateGate(QXmppClientExtension& target, std::chrono::milliseconds limit,
                             Gathered gathered)
    : target_(&target), limit_(limit), gathered_(std::move(gathered)) {}

bool CandidateGate::handleStanza(const QDomElement& element) {
    // During a replay everything passes, so a stanza that comes back through here is not held
    // again.
    if (releasing_ || element.tagName() != QLatin1String("iq") ||
        element.attribute(QStringLiteral("type")) != QLatin1String("set") ||
        !QXmppJingleIq::isJingleIq(element))
        return false;
    const QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
    const QString sid = jingle.attribute(QStringLiteral("sid"));
    if (sid.isEmpty() || !carriesRemoteCandidates(jingle.attribute(QStringLiteral("action"))))
        return false;
    auto it = held_.find(sid);
    // Behind what is already held (order kept), else held only while the own gathering runs.
    if (it == held_.end() && gathered_(sid)) return false;
    if (it != held_.end() && it->second.size() >= kMaxHeld) return false;
    if (it == held_.end()) {
        it = held_.emplace(sid, std::vector<QDomDocument>{}).first;
        QTimer::singleShot(limit_, this, [this, sid] { release(sid); });
    }
    // QDomElement shares its nodes, so a deep copy keeps the held stanza independent of the
    // caller's document.
    QDomDocument copy;
    copy.appendChild(copy.importNode(element, true));
    it->second.push_back(std::move(copy));
    return true;
}

void CandidateGate::release(const QString& sid) {
    const auto it = held_.find(sid);
    if (it == held_.end()) return;
    // The queue is taken out of the map before delivery, so a nested release() or the later timer
    // finds nothing to deliver twice.
    const std::vector<QDomDocument> held = std::move(it->second);
    held_.erase(it);
    // The target may have been destroyed meanwhile; its held stanzas are then dropped.
    if (!target_) return;
    releasing_ = true;
    for (const QDomDocument& stanza : held) target_->handleStanza(stanza.documentElement());
    releasing_ = false;
}

int CandidateGate::heldCount(const QString& sid) const {
    const auto it = held_.find(sid);
    return it == held_.end() ? 0 : int(it->second.size());
}

}  // namespace kx::app::im
