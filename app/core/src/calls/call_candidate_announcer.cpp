/*
 * Holds back the ICE candidates gathered for an offered stream and sends them when the other party
 * is ready for them. `take` moves the stream's candidate signal from the call to this class;
 * `heard`, its time limit or `stopWaiting` then releases the content, and from there on each
 * change is sent at once. The entries in `contents_`, keyed by session id and content name, carry
 * that state, so `take` must come first: the other calls do nothing for an unknown key.
 */
#include "calls/call_candidate_announcer.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppJingleIq.h>
#include <QXmppStun.h>

#include <QTimer>

#include "core/app_log.h"

namespace kx::app::im {

// QXmpp's objects are watched through `QPointer`, as they can go before the entry does. `released`
// turns true once and never back, and a set `limit` means the wait is already being timed.
struct CandidateAnnouncer::Content {
    QPointer<QXmppCall> call;
    QPointer<QXmppCallStream> stream;
    QPointer<QXmppIceConnection> ice;
    bool released = false;
    bool gatheredMore = false;  // own candidates gathered while waiting
    std::unique_ptr<QTimer> limit;
};

CandidateAnnouncer::CandidateAnnouncer(std::chrono::milliseconds limit, Send send)
    : limit_(limit), send_(std::move(send)), context_(std::make_unique<QObject>()) {}

// Defined here because destroying the map needs the whole `Content` type, which the header only
// declares.
CandidateAnnouncer::~CandidateAnnouncer() = default;

void CandidateAnnouncer::take(QXmppCall& call, QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice) {
        qCWarning(kxAppLog) << "call: a stream without an ICE connection announces as QXmpp does";
        return;
    }
    // Contents of calls gone are dropped; a call has a handful.
    for (auto it = contents_.begin(); it != contents_.end();)
        it = it->second->call ? std::next(it) : contents_.erase(it);
    auto content = std::make_unique<Content>();
    content->call = &call;
    content->stream = &stream;
    content->ice = ice;
    // QXmpp announces every change of the stream's candidates itself; from now on this does.
    QObject::disconnect(ice, SIGNAL(localCandidatesChanged()), &call, nullptr);
    const auto key = std::make_pair(call.sid(), stream.name());
    // The key is captured rather than the entry, since the connection outlives an entry that
    // `forget` or `clear` removes. The lookup then finds nothing and the signal is ignored.
    QObject::connect(ice, &QXmppIceConnection::localCandidatesChanged, context_.get(), [this, key] {
        const auto it = contents_.find(key);
        if (it == contents_.end()) return;
        if (it->second->released)
            announce(*it->second);
        else
            it->second->gatheredMore = true;
    });
    contents_[key] = std::move(content);
}

void CandidateAnnouncer::heard(const QString& sid, const QString& name,
                               const QSet<int>& relayComponents) {
    const auto key = std::make_pair(sid, name);
    const auto it = contents_.find(key);
    if (it == contents_.end() || it->second->released) return;
    Content& content = *it->second;
    // Each component of the connection must be in this one set; sets from separate calls are not
    // added up. With components 1 and 2, a set of 1 alone starts the timer, and a later set of 1
    // and 2 releases the content.
    bool relaysKnown = content.ice != nullptr;
    if (content.ice)
        for (QXmppIceComponent* component : content.ice->findChildren<QXmppIceComponent*>())
            relaysKnown = relaysKnown && relayComponents.contains(component->component());
    if (relaysKnown) return release(content);
    // Hearing of the content again does not restart the timer, so the limit counts from the first
    // time.
    if (content.limit) return;
    // A party without a relay (or whose TURN server does not answer) is not waited for long.
    content.limit = std::make_unique<QTimer>();
    content.limit->setSingleShot(true);
    QObject::connect(content.limit.get(), &QTimer::timeout, context_.get(), [this, key] {
        const auto it = contents_.find(key);
        if (it != contents_.end()) release(*it->second);
    });
    content.limit->start(limit_);
}

// `released` is set even when nothing was held back, so later candidates go straight out. Clearing
// `gatheredMore` as it is read makes what waited go out once.
void CandidateAnnouncer::release(Content& content) {
    content.released = true;
    content.limit.reset();
    if (std::exchange(content.gatheredMore, false)) announce(content);
}

void CandidateAnnouncer::announce(Content& content) {
    // What was held back is dropped here, not kept for another try: the flag is already cleared.
    if (!content.call || !content.stream || !content.ice ||
        content.call->state() == QXmppCall::DisconnectingState ||
        content.call->state() == QXmppCall::FinishedState)
        return;
    // As QXmpp's own transport-info: every candidate of the content, with its ICE credentials
    // (the other party takes them from each transport-info).
    QXmppJingleIq iq;
    iq.setTo(content.call->jid());
    iq.setType(QXmppIq::Set);
    iq.setAction(QXmppJingleIq::TransportInfo);
    iq.setSid(content.call->sid());
    QXmppJingleIq::Content c;
    c.setCreator(content.stream->creator());
    c.setName(content.stream->name());
    c.setSenders(QStringLiteral("both"));
    c.setTransportUser(content.ice->localUser());
    c.setTransportPassword(content.ice->localPassword());
    c.setTransportCandidates(content.ice->localCandidates());
    iq.addContent(c);
    send_(iq);
}

void CandidateAnnouncer::stopWaiting(const QString& sid) {
    for (auto& [key, content] : contents_)
        if (key.first == sid && !content->released) release(*content);
}

// Candidates still held back are not sent, and a running timer goes with its entry.
void CandidateAnnouncer::forget(const QString& sid) {
    for (auto it = contents_.begin(); it != contents_.end();)
        it = it->first.first == sid ? contents_.erase(it) : std::next(it);
}

void CandidateAnnouncer::clear() {
    contents_.clear();
}

// False both for a released content and for one that was never taken.
bool CandidateAnnouncer::waiting(const QString& sid, const QString& name) const {
    const auto it = contents_.find(std::make_pair(sid, name));
    return it != contents_.end() && !it->second->released;
}

}  // namespace kx::app::im
