/*
 * Holds the other party's relay candidates, keyed by session and content, until this side has its
 * own relay for the same component, then feeds them to QXmpp's ICE. hold() fills the shared map,
 * guard() cuts a stream's host transports off and has release() run at each change of local
 * candidates, and release() drains what has become usable. hold() hands nothing on by itself, so
 * candidates that arrive once the relay is up need a release() from the caller.
 */
#include "calls/relay_only_paths.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>

#include "core/app_log.h"

namespace kx::app::im {

namespace {

// A session offers a handful of candidates per content; beyond these, the rest are dropped.
constexpr int kMaxHeldPerContent = 16;
constexpr std::size_t kMaxHeldContents = 32;

QXmppIceConnection* iceOf(QXmppCallStream* stream) {
    return stream ? stream->findChild<QXmppIceConnection*>() : nullptr;
}

bool hasOwnRelay(QXmppIceComponent& component) {
    const auto candidates = component.localCandidates();
    return std::any_of(candidates.begin(), candidates.end(), [](const QXmppJingleCandidate& c) {
        return c.type() == QXmppJingleCandidate::RelayedType;
    });
}

}  // namespace

RelayOnlyPaths::RelayOnlyPaths() : context_(std::make_unique<QObject>()) {}

RelayOnlyPaths::~RelayOnlyPaths() = default;

void RelayOnlyPaths::hold(const QString& sid, const QString& content,
                          const QList<QXmppJingleCandidate>& relayed) {
    if (relayed.isEmpty()) return;
    const auto key = std::make_pair(sid, content);
    // A content already in the map evicts nothing; a 33rd new one costs the first entry in key
    // order.
    if (held_.size() >= kMaxHeldContents && !held_.count(key)) held_.erase(held_.begin());
    QList<QXmppJingleCandidate>& list = held_[key];
    for (const QXmppJingleCandidate& c : relayed)
        if (list.size() < kMaxHeldPerContent) list << c;
}

void RelayOnlyPaths::guard(QXmppCall& call, QXmppCallStream& stream) {
    QXmppIceConnection* ice = iceOf(&stream);
    if (!ice) {
        qCWarning(kxAppLog) << "call: a stream without an ICE connection cannot be kept relayed";
        return;
    }
    // The connections below last as long as context_, which can outlive the call, so the call is
    // reached through a QPointer and skipped once deleted.
    const QPointer<QXmppCall> guarded(&call);
    const auto components = ice->findChildren<QXmppIceComponent*>();
    for (QXmppIceComponent* component : components) {
        // The host sockets' transports deliver to their component; the relay allocation is the
        // one transport left to hear the other party.
        const auto children = component->children();
        for (QObject* child : children)
            if (child->inherits("QXmppIceTransport") && !child->inherits("QXmppTurnAllocation"))
                QObject::disconnect(child, nullptr, component, nullptr);
        QObject::connect(component, &QXmppIceComponent::localCandidatesChanged, context_.get(),
                         [this, guarded] {
                             if (guarded) release(*guarded);
                         });
    }
    // A relay that came up before these connections were made was not signalled to them, so what
    // is ready by now is handed over here.
    release(call);
}

void RelayOnlyPaths::release(QXmppCall& call) {
    for (QXmppCallStream* stream : {call.audioStream(), call.videoStream()}) {
        QXmppIceConnection* ice = iceOf(stream);
        if (!ice) continue;
        const auto it = held_.find(std::make_pair(call.sid(), stream->name()));
        if (it == held_.end()) continue;
        bool added = false;
        QList<QXmppJingleCandidate>& waiting = it->second;
        for (auto c = waiting.begin(); c != waiting.end();) {
            QXmppIceComponent* component = ice->component(c->component());
            // Judged per component: with a relay for component 1 only, candidates of component 2
            // stay in the list for a later release.
            if (component && !hasOwnRelay(*component)) {
                ++c;
                continue;
            }
            if (component) {
                ice->addRemoteCandidate(*c);
                added = true;
            }
            // Also reached by a candidate whose component this connection lacks: it is dropped
            // without being added.
            c = waiting.erase(c);
        }
        if (waiting.isEmpty()) held_.erase(it);
        // Once per stream after its whole batch is in, and not at all when nothing was added.
        if (added) ice->connectToHost();
    }
}

void RelayOnlyPaths::forget(const QString& sid) {
    for (auto it = held_.begin(); it != held_.end();)
        it = it->first.first == sid ? held_.erase(it) : std::next(it);
}

void RelayOnlyPaths::clear() {
    held_.clear();
}

int RelayOnlyPaths::held() const {
    int n = 0;
    for (const auto& [key, list] : held_) n += list.size();
    return n;
}

}  // namespace kx::app::im
