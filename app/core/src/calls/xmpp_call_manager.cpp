#include "calls/xmpp_call_manager.h"

#include <QXmppCall.h>
#include <QXmppCallManager.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppJingleIq.h>
#include <QXmppPingIq.h>
#include <QXmppPresence.h>
#include <QXmppRosterManager.h>
#include <QXmppStun.h>
#include <QXmppUtils.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <set>

#include "calls/call_candidate_announcer.h"
#include "calls/call_content_gate.h"
#include "calls/call_media.h"
#include "calls/call_media_hints.h"
#include "calls/call_network_probe.h"
#include "calls/call_peer_watch.h"
#include "calls/call_relay_release.h"
#include "calls/call_request_gate.h"
#include "calls/call_send_path.h"
#include "calls/call_servers.h"
#include "calls/call_sound.h"
#include "calls/call_texts.h"
#include "calls/candidate_gate.h"
#include "calls/ice_time_limit.h"
#include "calls/jingle_reason_reader.h"
#include "calls/relay_keeper.h"
#include "calls/relay_only_paths.h"
#include "calls/sent_call_request.h"
#include "calls/silent_relays.h"
#include "core/app_log.h"
#include "core/im_service.h"

namespace kx::app {

struct XmppCallManager::Call {
    QPointer<QXmppCall> call;
    std::shared_ptr<ImCallSession> session;
    bool outgoing = false;
    bool answered = false;     // the session was accepted (by either end)
    bool talking = false;      // the sound found its way: reported accepted (6)
    bool relayed = false;      // the sound's ICE pair goes through a relay
    ImCallCompletion pending;  // the caller's, until the other party's device answers
    QString requestId;         // the caller's: the id of the call request QXmpp sent
    // The caller's: a check of the chat server sent right behind the call request, and whether
    // the server answered it (so the request reached the server).
    QString serverCheckId;
    bool serverHeard = false;
    std::unique_ptr<QTimer> ringTimer;
    std::unique_ptr<QTimer> requestTimer;
    QElapsedTimer sinceRequest;          // the caller's: from the call request on
    std::unique_ptr<QTimer> mediaTimer;  // from the answer until the sound flows
    // Once talking: whether anything still arrives from the other party.
    std::unique_ptr<QTimer> mediaWatch;
    QElapsedTimer sinceArrival;
    // Of the time since the last arrival, how long this thread was held from reading the call's
    // sockets (its event loop busy elsewhere): not time in which nothing arrived.
    qint64 heldMs = 0;
    QElapsedTimer sinceWatchTurn;
    bool serversGiven = false;  // a STUN or TURN server was given to the call
    bool relayGiven = false;    // a TURN server was given to the call
    im::CallServers servers;    // those given to it
    // Its TURN server answered none of an earlier call's relay requests a while ago: nothing of
    // this call waits for its relay.
    bool relaySilent = false;
    // From the call's start until the gather limit: whether its TURN server answered by then.
    std::unique_ptr<QTimer> relayJudge;
    // How the caller asked for it (its completion aside), to ask again.
    XmppCallManager::Dial dial;
    // Its relay allocations, kept alive while the call is on and given back to the TURN server
    // as it ends.
    std::vector<im::RelayLease> relays;
    std::vector<std::unique_ptr<im::RelayKeeper>> keepers;
    // The other party's device answered after the answer: the session-accept it sent (the
    // caller's side), or a check sent with the answer (the callee's, `confirmCheck`).
    bool peerConfirmed = false;
    quint64 confirmCheck = 0;
    // The ICE components whose relay allocation the TURN server refused, with its answer's code.
    std::map<const QObject*, int> refusedRelays;
    // The ways the call found: the sound's components through which a check was answered, or
    // one of the other party's came (by component number); whether one was direct (neither end
    // this side's relay).
    std::set<int> soundWays;
    bool directWay = false;
    // Whether the other party spoke of the sound's transport (named its candidates).
    bool remoteSoundHeard = false;
    // Runs while a component of the sound whose relay the TURN server refused has found no way:
    // what is left to it (the direct ways, the other party's relay) gets this long.
    std::unique_ptr<QTimer> directWayLimit;
    std::unique_ptr<im::NetworkProbe> probe;
    std::optional<ImCallEndReason> localReason;
    // No status event at the end: ended before it was ever handed out, or already reported
    // failed.
    bool silentEnd = false;
    std::unique_ptr<im::CallMedia> media;
    // Last, so first to go: the connections that note what arrives into this record.
    std::unique_ptr<QObject> arrivals = std::make_unique<QObject>();
};

namespace {

using im::callError;
namespace call_text = im::call_text;

ImCallEndReason reasonFromJingle(int type) {
    switch (QXmppJingleIq::Reason::Type(type)) {
        case QXmppJingleIq::Reason::Decline:
            return ImCallEndReason::rejected;
        case QXmppJingleIq::Reason::Busy:
            return ImCallEndReason::busy;
        case QXmppJingleIq::Reason::Timeout:
            return ImCallEndReason::noResponse;
        default:
            return ImCallEndReason::hangup;
    }
}

// A reason the other party ended with because the call's media found no way, or lost it.
bool isPathFailure(int type) {
    return type == QXmppJingleIq::Reason::ConnectivityError ||
           type == QXmppJingleIq::Reason::FailedTransport;
}

// A reason the other party ended with because the call failed rather than by a person's choice.
// None is QXmpp's own end (its ICE gave up): this app's ends always carry a reason.
bool isFailureReason(int type) {
    switch (QXmppJingleIq::Reason::Type(type)) {
        case QXmppJingleIq::Reason::None:
        case QXmppJingleIq::Reason::ConnectivityError:
        case QXmppJingleIq::Reason::FailedApplication:
        case QXmppJingleIq::Reason::FailedTransport:
        case QXmppJingleIq::Reason::GeneralError:
        case QXmppJingleIq::Reason::IncompatibleParameters:
        case QXmppJingleIq::Reason::MediaError:
        case QXmppJingleIq::Reason::SecurityError:
        case QXmppJingleIq::Reason::UnsupportedApplications:
        case QXmppJingleIq::Reason::UnsupportedTransports:
            return true;
        default:
            return false;
    }
}

// Addresses as the server writes them: the account and domain in any case, the resource as is.
bool sameAddress(const QString& a, const QString& b) {
    return QXmppUtils::jidToBareJid(a).compare(QXmppUtils::jidToBareJid(b), Qt::CaseInsensitive) ==
               0 &&
           QXmppUtils::jidToResource(a) == QXmppUtils::jidToResource(b);
}

// At most this many relay allocations are kept per call (two per stream, sound and video).
constexpr std::size_t kMaxRelaysPerCall = 8;

// Leases the relay allocation of each of the stream's ICE components on the call's TURN server.
void leaseRelays(const im::CallServers& servers, QXmppCallStream& stream,
                 std::vector<im::RelayLease>& out) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice || !servers.hasTurn()) return;
    const auto components = ice->findChildren<QXmppIceComponent*>();
    for (QXmppIceComponent* component : components) {
        if (out.size() >= kMaxRelaysPerCall) return;
        if (auto lease = im::RelayLease::take(*component, servers.turnHost, servers.turnPort,
                                              servers.turnUser, servers.turnPassword))
            out.push_back(std::move(*lease));
    }
}

// Keeps the relay allocation of each of the stream's ICE components alive on the call's TURN
// server for as long as the call is on.
void keepRelays(const im::CallServers& servers, QXmppCallStream& stream,
                std::chrono::milliseconds interval,
                std::vector<std::unique_ptr<im::RelayKeeper>>& out) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice || !servers.hasTurn()) return;
    const auto components = ice->findChildren<QXmppIceComponent*>();
    for (QXmppIceComponent* component : components) {
        if (out.size() >= kMaxRelaysPerCall) return;
        if (auto keeper = im::RelayKeeper::of(*component, servers.turnHost, servers.turnPort,
                                              servers.turnUser, servers.turnPassword, interval))
            out.push_back(std::move(keeper));
    }
}

// How long the check of the chat server sent behind a call request may go unanswered before the
// connection is taken for dead: the limit of the connection's own checks, and never less than a
// call request's (a slow link is not taken for a dead one sooner than a call over it fails).
std::chrono::milliseconds linkCheckLimit(const ImServiceOptions& o) {
    return std::max<std::chrono::milliseconds>(o.connectionTiming.keepAliveTimeout,
                                               o.callTiming.requestTimeout);
}

std::unique_ptr<QTimer> singleShotTimer(std::chrono::milliseconds interval) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(interval);
    return timer;
}

int jingleFromReason(ImCallEndReason reason, bool accepted) {
    switch (reason) {
        case ImCallEndReason::rejected:
            return QXmppJingleIq::Reason::Decline;
        case ImCallEndReason::busy:
            return QXmppJingleIq::Reason::Busy;
        case ImCallEndReason::hangup:
            return accepted ? QXmppJingleIq::Reason::Success : QXmppJingleIq::Reason::Cancel;
        case ImCallEndReason::noResponse:
            return QXmppJingleIq::Reason::Timeout;
        case ImCallEndReason::failed:
            break;
    }
    return QXmppJingleIq::Reason::GeneralError;
}

}  // namespace

XmppCallManager::XmppCallManager(const ImService& service)
    : service_(service),
      context_(std::make_unique<QObject>()),
      announcer_(
          std::make_unique<im::CandidateAnnouncer>(service.options().callTiming.gatherTimeout,
                                                   [this](const QXmppJingleIq& iq) {
                                                       if (client_) client_->sendPacket(iq);
                                                   })),
      servers_(std::make_unique<im::CallServers>()),
      relayOnly_(std::make_unique<im::RelayOnlyPaths>()),
      mediaHints_(std::make_unique<im::CallMediaHints>()),
      sound_(std::make_shared<im::CallSound>()),
      relayRelease_(
          std::make_unique<im::RelayRelease>(service.options().callTiming.relayReleaseTimeout)),
      silentRelays_(std::make_unique<im::SilentRelays>()) {}

XmppCallManager::~XmppCallManager() {
    for (auto& [sid, c] : calls_) {
        if (c->call) im::stopCallPipeline(*c->call);
        c->media.reset();
        if (c->call) QObject::disconnect(c->call, nullptr, context_.get(), nullptr);
        giveRelaysBack(*c);
    }
    calls_.clear();
    context_.reset();
    // The app ends: what the TURN server has not answered yet is waited for here, bounded.
    relayRelease_.reset();
}

void XmppCallManager::attach(QXmppClient& client) {
    // Sessions of the previous connection ended with it (QXmpp hangs them up); forget them. One
    // that was handed out ends as failed: its connection was lost.
    for (auto& [sid, c] : calls_) {
        if (c->call) im::stopCallPipeline(*c->call);
        c->media.reset();
        if (c->call) QObject::disconnect(c->call, nullptr, context_.get(), nullptr);
        giveRelaysBack(*c);
        if (!c->pending && !c->silentEnd)
            reportFailure(c->session, im::userText(call_text::connectionLost));
    }
    calls_.clear();
    remoteReasons_.clear();
    mediaHints_->clear();
    remoteWays_.clear();
    announcer_->clear();
    relayOnly_->clear();
    sound_->setTalking(false);

    client_ = &client;
    // A check sent over the connection before counts for that one only.
    if (linkCheck_) linkCheck_->stop();
    linkCheckId_.clear();
    signedOff_ = false;
    const ImCallTiming& timing = service_.options().callTiming;
    // A call request is judged before anything reads it: one that will be answered busy builds
    // nothing.
    const auto peerOf = [this](const QString& sid) {
        const auto it = calls_.find(sid);
        return it != calls_.end() && it->second->call ? it->second->call->jid() : QString();
    };
    const auto busy = [this](const QString& from, const QString& sid) {
        return !calls_.empty() && !givesWayTo(from, sid);
    };
    auto* requests = new im::CallRequestGate(busy, peerOf, timing.callRequestWindow);
    // The user's contacts are the account's roster (everyone is a stranger until it came).
    QPointer<QXmppRosterManager> roster = client.findExtension<QXmppRosterManager>();
    const auto isContact = [roster](const QString& bareJid) {
        return roster && !roster->getRosterEntry(bareJid).bareJid().isEmpty();
    };
    requests->setContacts(isContact);
    mediaHints_->setContacts(isContact);
    client.insertExtension(0, requests);
    auto* reader = new im::JingleReasonReader;
    client.insertExtension(1, reader);  // in front of QXmpp's call manager
    reader_ = reader;
    auto* jingle = new QXmppCallManager;
    client.addExtension(jingle);
    jingle_ = jingle;
    auto* gate =
        new im::CandidateGate(*jingle, service_.options().callTiming.gatherTimeout,
                              [this](const QString& sid) { return ownRelaysSettled(sid); });
    client.insertExtension(2, gate);  // behind the reader, in front of QXmpp's call manager
    gate_ = gate;
    // In front of the reader and the gate, which hand requests on to QXmpp's call manager
    // themselves (held ones, those without candidates).
    client.insertExtension(
        1, new im::CallContentGate([this](const QString& sid) { return xmppCallOf(sid); }));
    auto* peerWatch = new im::PeerWatch(timing.peerCheckInterval, timing.peerSilenceTimeout,
                                        timing.requestTimeout);
    client.addExtension(peerWatch);
    peerWatch_ = peerWatch;
    relayedOnly_ = service_.options().relayedCallsOnly;
    if (relayedOnly_) reader->passWithoutCandidatesTo(jingle);
    reader->checkSendersBy(peerOf, timing.unknownSessionWindow);
    *servers_ = im::CallServers{};
    auto* discovery = new im::CallServerDiscovery(
        service_.options().requestTimeout, timing.turnRenewAhead, timing.turnRenewPause,
        [this](const im::CallServers& servers) { useCallServers(servers); });
    client.addExtension(discovery);
    discovery_ = discovery;
    if (client.isConnected()) discovery->refresh();
    QObject* ctx = context_.get();
    QObject::connect(discovery, &im::CallServerDiscovery::settled, ctx,
                     [this] { endWait(Waiting::servers, true); });
    // A call asked for while the connection was being made again goes now.
    QObject::connect(&client, &QXmppClient::connected, ctx,
                     [this] { endWait(Waiting::connection, true); });
    QObject::connect(reader, &im::JingleReasonReader::sessionTerminated, ctx,
                     [this](const QString& sid, int reason) {
                         // Kept for a session of this side's only: an end naming any other (one
                         // that ended, or none at all) would stay for the connection's life.
                         Call* c = find(sid);
                         if (!c) return;
                         remoteReasons_[sid] = reason;
                         // QXmpp closes the session's sockets next, whoever sent the end.
                         if (c->call) im::stopCallPipeline(*c->call);
                     });
    QObject::connect(
        reader, &im::JingleReasonReader::answerFrom, ctx,
        [this](const QString& from, const QString& id, bool ok) { onAnswer(from, id, ok); });
    QObject::connect(reader, &im::JingleReasonReader::mediaHint, ctx,
                     [this](const QString& from, bool video) { mediaHints_->note(from, video); });
    QObject::connect(reader, &im::JingleReasonReader::remoteCandidates, ctx,
                     [this](const QString& sid, const QStringList& relayed, bool fromAServer) {
                         // The caller's candidates come with the request, before QXmpp makes
                         // the session: kept by id, bounded by dropping those of no session.
                         if (remoteWays_.size() > 64)
                             for (auto it = remoteWays_.begin(); it != remoteWays_.end();)
                                 it = find(it->first) ? std::next(it) : remoteWays_.erase(it);
                         RemoteWays& known = remoteWays_[sid];
                         known.fromAServer = known.fromAServer || fromAServer;
                         for (const QString& address : relayed)
                             if (known.relays.size() < 64 && !known.relays.contains(address))
                                 known.relays << address;
                     });
    QObject::connect(reader, &im::JingleReasonReader::contentTransport, ctx,
                     [this](const QString& sid, const QString& content, const QSet<int>& relays) {
                         announcer_->heard(sid, content, relays);
                         heardOfTransport(sid, content);
                     });
    QObject::connect(reader, &im::JingleReasonReader::relayCandidates, ctx,
                     [this](const QString& sid, const QString& content,
                            const QList<QXmppJingleCandidate>& relayed) {
                         relayOnly_->hold(sid, content, relayed);
                     });
    QObject::connect(reader, &im::JingleReasonReader::requestHandedOn, ctx,
                     [this](const QString& sid) {
                         // Held for a session on here only (the request that starts one has
                         // made it by now): what a request naming no such session brought is
                         // not kept past it, for its sender to fill the list with.
                         if (QXmppCall* call = xmppCallOf(sid))
                             relayOnly_->release(*call);
                         else
                             relayOnly_->forget(sid);
                     });
    QObject::connect(jingle, &QXmppCallManager::callReceived, ctx,
                     [this](QXmppCall* call) { onIncoming(call); });
    QObject::connect(peerWatch, &im::PeerWatch::gone, ctx, [this](const QString& sid) {
        onPeerGone(sid, "its device stopped answering while the chat server still did");
    });
    QObject::connect(peerWatch, &im::PeerWatch::answered, ctx,
                     [this](const QString& sid, quint64 check) { onPeerAnswered(sid, check); });
    QObject::connect(peerWatch, &im::PeerWatch::connectionLost, ctx,
                     [this] { onOwnConnectionLost(); });
    // The server tells of the other party's session ending (the presence each party sent the
    // other as the call started). QXmpp ends the call on it as well; this names the cause.
    QObject::connect(&client, &QXmppClient::presenceReceived, ctx, [this](const QXmppPresence& p) {
        if (p.type() != QXmppPresence::Unavailable) return;
        QString sid;
        for (const auto& [id, c] : calls_)
            if (c->call && sameAddress(c->call->jid(), p.from())) sid = id;
        if (!sid.isEmpty()) onPeerGone(sid, "the chat server says its session ended");
    });
}

void XmppCallManager::giveRelaysBack(Call& c) {
    c.keepers.clear();
    if (c.relays.empty()) return;
    // QXmpp's own ICE stops first (its pipeline has): none of its allocations' requests (an
    // allocation being asked for again) may follow the release.
    if (c.call)
        for (QXmppCallStream* stream : {c.call->audioStream(), c.call->videoStream()})
            if (auto* ice = stream ? stream->findChild<QXmppIceConnection*>() : nullptr)
                ice->close();
    for (im::RelayLease& lease : c.relays) relayRelease_->release(std::move(lease));
    c.relays.clear();
}

void XmppCallManager::refuseIncoming(QXmppCall& call, int jingleReason) {
    // QXmpp made the call's stream, and asked the TURN server for its relays, before it told of
    // the call.
    std::vector<im::RelayLease> relays;
    if (relayServerGiven())
        for (QXmppCallStream* stream : {call.audioStream(), call.videoStream()})
            if (stream) leaseRelays(*servers_, *stream, relays);
    terminate(call, jingleReason);
    relayOnly_->forget(call.sid());
    for (im::RelayLease& lease : relays) relayRelease_->release(std::move(lease));
    call.deleteLater();
}

const im::CallText& XmppCallManager::refusalText(const Call& c) {
    // A quota or an address still held is said as what it is (both pass with time) even where
    // another component's refusal was plainer.
    const im::CallText* text = &call_text::relayRefused;
    for (const auto& [component, code] : c.refusedRelays)
        if (&im::relayRefusal(code) != &call_text::relayRefused) text = &im::relayRefusal(code);
    return *text;
}

void XmppCallManager::signOff(bool byServer) {
    signedOff_ = true;
    // A call asked for and waiting is refused now (not signed in).
    endWait(waiting_, false);
    std::vector<QString> sids;
    for (const auto& [sid, c] : calls_) sids.push_back(sid);
    for (const QString& sid : sids) {
        Call* c = find(sid);
        if (!c || c->silentEnd) continue;
        if (byServer) {
            qCInfo(kxAppLog) << "call: the chat server ended the session";
            if (c->pending)
                failPending(*c, call_text::connectionLost);
            else
                fail(*c, call_text::connectionLost, QXmppJingleIq::Reason::Gone);
        } else if (c->pending) {
            failPending(*c, call_text::notSignedIn);
        } else {
            // Its end leaves now, ahead of the sign-out that closes the stream.
            endCall(sid, ImCallEndReason::hangup);
        }
    }
}

void XmppCallManager::sendPresenceTo(const QString& jid) {
    if (!client_) return;
    QXmppPresence presence(QXmppPresence::Available);
    presence.setTo(jid);
    client_->sendPacket(presence);
}

void XmppCallManager::probeNetwork(Call& c) {
    if (!c.serversGiven) return;
    // The call server: the relay where one is given, else the STUN server.
    const QHostAddress host = c.relayGiven ? servers_->turnHost : servers_->stunHost;
    const quint16 port = c.relayGiven ? servers_->turnPort : servers_->stunPort;
    const ImServiceOptions& o = service_.options();
    c.probe = std::make_unique<im::NetworkProbe>(host, port, o.host, o.port,
                                                 o.callTiming.networkProbeTimeout);
}

void XmppCallManager::onPeerGone(const QString& sid, const char* how) {
    Call* c = find(sid);
    if (!c || c->silentEnd) return;
    qCWarning(kxAppLog) << "call: the other party's device is gone:" << how;
    if (c->pending) return failPending(*c, call_text::peerGone);
    fail(*c, call_text::peerGone, QXmppJingleIq::Reason::Gone);
}

void XmppCallManager::onOwnConnectionLost() {
    // The calls still ringing or connecting end here at once, blaming nobody; a talking call
    // has its own watch of what arrives. The other party's device learns of it, if at all, as
    // its way to this one lost.
    std::vector<QString> sids;
    for (const auto& [sid, c] : calls_)
        if (!c->talking && !c->silentEnd) sids.push_back(sid);
    if (sids.empty()) return;
    qCWarning(kxAppLog) << "call: this phone's own connection is gone: the chat server answered "
                           "none of its checks";
    for (const QString& sid : sids) {
        Call* c = find(sid);
        if (!c || c->talking || c->silentEnd) continue;
        if (c->pending)
            failPending(*c, call_text::ownConnectionLost);
        else
            fail(*c, call_text::ownConnectionLost, QXmppJingleIq::Reason::Gone);
    }
}

void XmppCallManager::onPeerAnswered(const QString& sid, quint64 check) {
    Call* c = find(sid);
    if (!c || c->peerConfirmed || c->confirmCheck == 0 || check < c->confirmCheck) return;
    c->peerConfirmed = true;
    onSoundPathUp(sid);
}

QString XmppCallManager::fullJid(const QString& username) const {
    return username + QLatin1Char('@') + service_.domain() + QLatin1Char('/') +
           service_.options().resource;
}

void XmppCallManager::useCallServers(const im::CallServers& servers) {
    *servers_ = servers;
    applyCallServers();
}

void XmppCallManager::applyCallServers() {
    if (!jingle_) return;
    // QXmpp hands these to each call it makes from now on; a null host means none.
    const bool use = service_.options().useAnnouncedCallServers;
    const im::CallServers none;
    const im::CallServers& s = use ? *servers_ : none;
    jingle_->setStunServer(s.stunHost, s.stunPort);
    jingle_->setTurnServer(s.turnHost, s.turnPort);
    jingle_->setTurnUser(s.turnUser);
    jingle_->setTurnPassword(s.turnPassword);
}

bool XmppCallManager::callServersGiven() const {
    return service_.options().useAnnouncedCallServers &&
           (servers_->hasTurn() || (!servers_->stunHost.isNull() && servers_->stunPort != 0));
}

bool XmppCallManager::relayServerGiven() const {
    return service_.options().useAnnouncedCallServers && servers_->hasTurn();
}

void XmppCallManager::post(std::function<void()> task) {
    QTimer::singleShot(0, context_.get(), std::move(task));
}

int XmppCallManager::relayCandidatesHeld() const {
    return relayOnly_->held();
}

int XmppCallManager::relaysBeingReleased() const {
    return relayRelease_->pending();
}

bool XmppCallManager::peerHeardFrom(const QString& sid) const {
    return peerWatch_ && peerWatch_->heardFrom(sid);
}

QXmppCall* XmppCallManager::xmppCallOf(const QString& sid) const {
    const auto it = calls_.find(sid);
    return it == calls_.end() ? nullptr : it->second->call.data();
}

XmppCallManager::Call* XmppCallManager::find(const QString& sid) {
    auto it = calls_.find(sid);
    return it == calls_.end() ? nullptr : it->second.get();
}

void XmppCallManager::makeVoiceCall(const QString& chatter, std::chrono::seconds ringTime,
                                    ImCallCompletion completion) {
    dial(Dial{chatter, ImCallType::voice, ringTime, std::move(completion)}, true);
}

void XmppCallManager::makeVideoCall(const QString& chatter, std::chrono::seconds ringTime,
                                    ImCallCompletion completion) {
    dial(Dial{chatter, ImCallType::video, ringTime, std::move(completion)}, true);
}

void XmppCallManager::refuse(ImCallCompletion completion, const ImError& error) {
    if (completion)
        post([completion = std::move(completion), error] { completion(nullptr, error); });
}

bool XmppCallManager::reconnecting() const {
    return !signedOff_ && reconnecting_ && reconnecting_() && (!client_ || !client_->isConnected());
}

std::optional<ImError> XmppCallManager::cannotCall() const {
    if (signedOff_) return callError(ImErrorCode::notLoggedIn, call_text::notSignedIn);
    if (!client_ || !jingle_ || !client_->isConnected())
        return reconnecting() ? callError(ImErrorCode::serverNotReachable, call_text::reconnecting)
                              : callError(ImErrorCode::notLoggedIn, call_text::notSignedIn);
    if (!calls_.empty() || waiting_ != Waiting::none)
        return callError(ImErrorCode::serverError, call_text::anotherCall);
    return std::nullopt;
}

void XmppCallManager::dial(Dial d, bool mayWaitForConnection) {
    if (mayWaitForConnection && reconnecting() && calls_.empty() && waiting_ == Waiting::none) {
        // This side's chat connection is being made again (a moment's loss of the network): the
        // call goes once it is back, bounded.
        qCInfo(kxAppLog) << "call: waiting for the chat connection to be made again";
        return wait(Waiting::connection, service_.options().callTiming.reconnectWait,
                    [this, d](bool) mutable { dial(std::move(d), false); });
    }
    if (const auto why = cannotCall()) return refuse(std::move(d.completion), *why);
    static const QRegularExpression plainName(QStringLiteral("^[^@/\\s]+$"));
    if (!plainName.match(d.chatter).hasMatch())
        return refuse(std::move(d.completion),
                      callError(ImErrorCode::invalidArgument, call_text::noCallee));
    if (QXmppUtils::jidToBareJid(fullJid(d.chatter)) == client_->configuration().jidBare())
        return refuse(std::move(d.completion),
                      callError(ImErrorCode::invalidArgument, call_text::toSelf));

    // TURN credentials are short-lived: asked again by themselves as they near their end; a
    // renewal that is late (the phone asleep, the server silent) is asked for now.
    if (discovery_ && discovery_->renewalDue()) discovery_->refresh();
    if (discovery_ && service_.options().useAnnouncedCallServers && discovery_->busy()) {
        // The servers are being asked for (a call placed right after sign-in, or credentials
        // being renewed): the call goes once they are known, so that it can take a relay;
        // bounded by the request time-out.
        qCInfo(kxAppLog) << "call: waiting for the chat server's call servers";
        return wait(Waiting::servers, service_.options().requestTimeout,
                    [this, d](bool) mutable { placeCall(std::move(d)); });
    }
    placeCall(std::move(d));
}

void XmppCallManager::wait(Waiting what, std::chrono::milliseconds bound,
                           std::function<void(bool)> then) {
    waiting_ = what;
    waitingCall_ = std::move(then);
    waitBound_ = singleShotTimer(bound);
    QObject::connect(waitBound_.get(), &QTimer::timeout, context_.get(),
                     [this, what] { endWait(what, false); });
    waitBound_->start();
}

void XmppCallManager::endWait(Waiting what, bool happened) {
    if (waiting_ != what) return;
    waiting_ = Waiting::none;
    waitBound_.reset();
    calleeCheck_.reset();
    calleeChecks_.clear();
    waitingFor_.clear();
    std::function<void(bool)> then = std::move(waitingCall_);
    waitingCall_ = nullptr;
    if (then) then(happened);
}

void XmppCallManager::waitForCallee(Dial d) {
    // The callee's device is not there: it may be making its connection again (a moment's loss
    // of its network). It is asked until it answers, and the call goes again then, bounded.
    const QString jid = fullJid(d.chatter);
    qCInfo(kxAppLog) << "call: the other party's device is not there; asking it again for a while";
    wait(Waiting::callee, service_.options().callTiming.calleeReconnectWait,
         [this, d](bool back) mutable {
             if (back || signedOff_) return dial(std::move(d), false);
             refuse(std::move(d.completion),
                    callError(ImErrorCode::serverNotReachable, call_text::offline));
         });
    waitingFor_ = jid;
    calleeCheck_ = std::make_unique<QTimer>();
    calleeCheck_->setInterval(service_.options().callTiming.calleeCheckInterval);
    auto ask = [this] {
        if (!client_ || waitingFor_.isEmpty()) return;
        QXmppPingIq ping;
        ping.setTo(waitingFor_);
        // Answers to the checks of the wait only: a few are on their way at once.
        if (calleeChecks_.size() >= 8) calleeChecks_.erase(calleeChecks_.begin());
        calleeChecks_.push_back(ping.id());
        client_->sendPacket(ping);
    };
    QObject::connect(calleeCheck_.get(), &QTimer::timeout, context_.get(), ask);
    calleeCheck_->start();
    ask();
}

void XmppCallManager::placeCall(Dial d) {
    // Checked again: the connection may have gone while the call waited for the servers.
    if (const auto why = cannotCall()) return refuse(std::move(d.completion), *why);
    const QString jid = fullJid(d.chatter);
    applyCallServers();
    im::JingleReasonReader::sendMediaHint(*client_, jid, d.type == ImCallType::video);
    // QXmpp makes the call's sound stream now, with packet sinks it frees only if the call is
    // answered (see im::UnusedSinks).
    im::UnusedSinks sinks;
    QXmppCall* call = nullptr;
    QString requestId;
    {
        const im::UnusedSinks::Noting noting(sinks);
        const im::SentCallRequest sent(*client_);
        call = jingle_->call(jid);
        if (call && sent.sid() == call->sid()) requestId = sent.id();
    }
    if (!call)
        return refuse(std::move(d.completion),
                      callError(ImErrorCode::serverError, call_text::cannotCall));
    const QString chatter = d.chatter;
    const ImCallType type = d.type;
    const std::chrono::seconds ringTime = d.ringTime;
    auto c = std::make_unique<Call>();
    c->call = call;
    c->outgoing = true;
    c->serversGiven = callServersGiven();
    c->relayGiven = relayServerGiven();
    c->servers = *servers_;
    c->relaySilent =
        c->relayGiven && silentRelays_->silent(c->servers.turnHost, c->servers.turnPort);
    c->dial = Dial{chatter, type, ringTime, nullptr, d.retried};
    c->pending = std::move(d.completion);
    c->requestId = requestId;
    c->session = std::make_shared<ImCallSession>();
    c->session->sessionId = call->sid();
    c->session->remoteUsername = chatter;
    c->session->type = type;
    c->session->status = ImCallSessionStatus::disconnected;
    const QString sid = call->sid();
    c->sinceRequest.start();
    sendPresenceTo(jid);
    probeNetwork(*c);

    c->ringTimer = std::make_unique<QTimer>();
    c->ringTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% early: the caller asked to ring for the whole time.
    c->ringTimer->setTimerType(Qt::PreciseTimer);
    const ImCallTiming& timing = service_.options().callTiming;
    c->ringTimer->setInterval(timing.ringUnit * ringTime.count());
    QObject::connect(c->ringTimer.get(), &QTimer::timeout, context_.get(), [this, sid] {
        Call* c = find(sid);
        if (!c || c->answered) return;
        qCInfo(kxAppLog) << "call: no answer in the ring time, hanging up";
        if (c->pending) return failPending(*c, call_text::noAnswer);
        endCall(sid, ImCallEndReason::noResponse);
    });
    c->ringTimer->start();
    c->requestTimer = singleShotTimer(timing.requestTimeout);
    QObject::connect(c->requestTimer.get(), &QTimer::timeout, context_.get(), [this, sid] {
        Call* c = find(sid);
        if (!c || !c->pending) return;
        // The other party's device is blamed only where the request is known to have reached the
        // chat server: the server answered the check sent behind it.
        failPending(*c, c->serverHeard ? call_text::deviceSilent : call_text::ownServerSilent);
    });
    c->requestTimer->start();
    // Behind the request on the same stream: the server's answer says the request reached it.
    QXmppPingIq serverCheck;
    serverCheck.setTo(client_->configuration().domain());
    if (client_->sendPacket(serverCheck)) c->serverCheckId = serverCheck.id();
    // Unanswered within the limit of the connection's own checks, the link is dead (an address
    // of this phone's that changed leaves its connection open and silent): it is made again now,
    // not at the next of its idle checks, and what it wrote meanwhile goes again. The call still
    // asked for fails now, in the words of a silent server: the connection's end would end it.
    if (!c->serverCheckId.isEmpty() && !(linkCheck_ && linkCheck_->isActive())) {
        linkCheckId_ = c->serverCheckId;
        linkCheck_ = singleShotTimer(linkCheckLimit(service_.options()));
        QObject::connect(linkCheck_.get(), &QTimer::timeout, context_.get(), [this, sid] {
            linkCheckId_.clear();
            qCWarning(kxAppLog) << "call: the chat server answered no check sent behind a call "
                                   "request: the connection is made again";
            if (Call* c = find(sid); c && c->pending && !c->serverHeard)
                failPending(*c, call_text::ownServerSilent);
            if (ownLinkSilent_) ownLinkSilent_();
        });
        linkCheck_->start();
    }
    Call& ref = *c;
    calls_[sid] = std::move(c);
    watch(ref);
    if (ref.media) ref.media->adoptSinks(std::move(sinks));
}

void XmppCallManager::onIncoming(QXmppCall* call) {
    if (!call) return;
    const QString from = call->jid();
    const QString domain = QXmppUtils::jidToDomain(from);
    const bool video = mediaHints_->take(from);
    if (domain != service_.domain() || QXmppUtils::jidToUser(from).isEmpty()) {
        qCWarning(kxAppLog) << "call: refusing a call from another domain";
        return refuseIncoming(*call, QXmppJingleIq::Reason::Decline);
    }
    if (!calls_.empty()) {
        qCInfo(kxAppLog) << "call: a second call while one is on, answered busy";
        return refuseIncoming(*call, QXmppJingleIq::Reason::Busy);
    }
    // QXmpp asked for the call's relay with the credentials it had: renewed by themselves ahead
    // of their end, they are late only when the renewal was (the phone asleep, the server
    // silent). The ring waits for nothing; the calls after it find new ones.
    if (discovery_ && discovery_->renewalDue()) {
        qCWarning(kxAppLog) << "call: an incoming call found the TURN credentials due for renewal";
        discovery_->refresh();
    }
    auto c = std::make_unique<Call>();
    c->call = call;
    c->serversGiven = callServersGiven();
    c->relayGiven = relayServerGiven();
    c->servers = *servers_;
    c->relaySilent =
        c->relayGiven && silentRelays_->silent(c->servers.turnHost, c->servers.turnPort);
    c->session = std::make_shared<ImCallSession>();
    c->session->sessionId = call->sid();
    c->session->remoteUsername = QXmppUtils::jidToUser(from);
    c->session->type = video ? ImCallType::video : ImCallType::voice;
    c->session->status = ImCallSessionStatus::incomingReady;
    // The callee's own limit: a call left ringing here ends even when the caller's never does.
    const QString sid = call->sid();
    c->ringTimer = singleShotTimer(service_.options().callTiming.incomingRingTimeout);
    c->ringTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(c->ringTimer.get(), &QTimer::timeout, context_.get(), [this, sid] {
        Call* c = find(sid);
        if (!c || c->answered) return;
        qCInfo(kxAppLog) << "call: an incoming call rang out unanswered";
        endCall(sid, ImCallEndReason::noResponse);
    });
    c->ringTimer->start();
    Call& ref = *c;
    calls_[sid] = std::move(c);
    watch(ref);
    sendPresenceTo(from);
    if (peerWatch_) peerWatch_->watch(sid, from);
    probeNetwork(ref);
    const std::shared_ptr<ImCallSession> session = ref.session;
    post([this, session] {
        notifyDelegates([&](ImCallManagerDelegate& d) {
            d.statusChanged(session, ImCallEndReason::failed, std::nullopt);
        });
    });
}

void XmppCallManager::watch(Call& c) {
    QXmppCall* call = c.call;
    const QString sid = call->sid();
    QObject* ctx = context_.get();
    if (c.relaySilent) {
        qCInfo(kxAppLog).noquote()
            << "call: the TURN server" << c.servers.turnHost.toString() << "port"
            << c.servers.turnPort << "answered nothing a while ago: nothing waits for its relay";
    } else if (c.relayGiven) {
        c.relayJudge = singleShotTimer(service_.options().callTiming.gatherTimeout);
        QObject::connect(c.relayJudge.get(), &QTimer::timeout, ctx,
                         [this, sid] { judgeRelayServer(sid); });
        c.relayJudge->start();
    }
    c.media = std::make_unique<im::CallMedia>(
        *call, ctx,
        [this](const QByteArray& frame, int w, int h) {
            if (remoteSink()) remoteSink()(frame, w, h);
        },
        bitrate(), sound_);
    QObject::connect(call, &QXmppCall::streamCreated, ctx, [this, sid](QXmppCallStream* stream) {
        if (Call* c = find(sid); c && c->call && stream) watchStream(*c, *stream);
    });
    for (QXmppCallStream* stream : {call->audioStream(), call->videoStream()})
        if (stream) watchStream(c, *stream);
    QObject::connect(call, &QXmppCall::ringing, ctx, [this, sid] { onRinging(sid); });
    QObject::connect(call, &QXmppCall::connected, ctx, [this, sid] { onConnected(sid); });
    QObject::connect(call, &QXmppCall::finished, ctx, [this, sid] { onFinished(sid); });
    // QXmpp's own hang-up (the other party gone, the connection lost, the transport failed) closes
    // the sockets when its end request is answered or given up: the media stops first.
    QObject::connect(call, &QXmppCall::stateChanged, ctx, [this, sid](QXmppCall::State state) {
        if (state != QXmppCall::DisconnectingState) return;
        if (Call* c = find(sid); c && c->call) im::stopCallPipeline(*c->call);
    });
}

void XmppCallManager::watchStream(Call& c, QXmppCallStream& stream) {
    QXmppCall& call = *c.call;
    const QString sid = call.sid();
    if (c.media) c.media->attach(stream);
    if (c.relayGiven) {
        leaseRelays(c.servers, stream, c.relays);
        keepRelays(c.servers, stream, service_.options().callTiming.relayRefreshInterval,
                   c.keepers);
    }
    im::sendOnIceThread(call.pipeline(), stream);
    // The call's own limits, not QXmpp's fixed one, end a call whose way is not found yet.
    if (auto* ice = stream.findChild<QXmppIceConnection*>()) im::leaveIceTimeToTheCall(*ice);
    noteArrivals(c, stream);
    if (relayedOnly_) relayOnly_->guard(call, stream);
    // A content this side offered: its candidates go once the other party can pair them with
    // its relay. Where no TURN server is announced the other party has no relay to wait for
    // either (the same chat server announces the same servers to both): QXmpp announces them
    // as they come.
    const bool offeredHere = stream.creator() == (call.direction() == QXmppCall::OutgoingDirection
                                                      ? QLatin1String("initiator")
                                                      : QLatin1String("responder"));
    if (offeredHere && c.relayGiven && !c.relaySilent) announcer_->take(call, stream);
    watchSoundPath(sid, stream);
    watchOwnRelays(sid, stream);
    watchRelayRefusal(sid, stream);
    watchWays(sid, stream);
}

bool XmppCallManager::ownRelaysSettled(const QString& sid) const {
    const auto it = calls_.find(sid);
    if (it == calls_.end() || !it->second->call || !it->second->relayGiven) return true;
    // A direct way works: nothing waits for a relay (a call kept to relays has no direct way).
    if (it->second->directWay && !relayedOnly_) return true;
    // Nor for a relay of a server that answered nothing a while ago (one it grants is still used).
    if (it->second->relaySilent) return true;
    QXmppCall& call = *it->second->call;
    for (QXmppCallStream* stream : {call.audioStream(), call.videoStream()}) {
        auto* ice = stream ? stream->findChild<QXmppIceConnection*>() : nullptr;
        // Every server answered or failed: nothing more comes.
        if (!ice || ice->gatheringState() == QXmppIceConnection::CompleteGatheringState) continue;
        const auto components = ice->findChildren<QXmppIceComponent*>();
        for (const QXmppIceComponent* component : components) {
            // Refused: nothing more comes from the TURN server.
            if (it->second->refusedRelays.count(component)) continue;
            const auto own = component->localCandidates();
            if (std::none_of(own.begin(), own.end(), [](const QXmppJingleCandidate& k) {
                    return k.type() == QXmppJingleCandidate::RelayedType;
                }))
                return false;
        }
    }
    return true;
}

void XmppCallManager::watchOwnRelays(const QString& sid, QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice) return;
    auto settled = [this, sid] {
        // A relay granted: its server answers.
        if (const Call* c = find(sid); c && c->relayGiven && relayGranted(*c))
            silentRelays_->noteAnswered(c->servers.turnHost, c->servers.turnPort);
        if (gate_ && ownRelaysSettled(sid)) gate_->release(sid);
    };
    QObject::connect(ice, &QXmppIceConnection::gatheringStateChanged, context_.get(), settled);
    QObject::connect(ice, &QXmppIceConnection::localCandidatesChanged, context_.get(), settled);
}

void XmppCallManager::watchRelayRefusal(const QString& sid, QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice) return;
    const auto components = ice->findChildren<QXmppIceComponent*>();
    const bool sound = stream.media() == QLatin1String("audio");
    for (QXmppIceComponent* component : components) {
        const QObject* key = component;
        QObject::connect(component, &QXmppLoggable::logMessage, context_.get(),
                         [this, sid, key, sound](QXmppLogger::MessageType, const QString& text) {
                             static const QLatin1String kFailed("Allocation failed: ");
                             if (!text.startsWith(kFailed)) return;
                             // "<code> <phrase>"; code 0 is no answer at all (the request timed
                             // out).
                             const QString answer = im::loggable(text.mid(kFailed.size()), 200);
                             const int code = answer.section(QLatin1Char(' '), 0, 0).toInt();
                             noteRelayAnswer(sid, code);
                             if (code < 400) return;
                             Call* c = find(sid);
                             if (!c || !c->relayGiven || c->refusedRelays.count(key)) return;
                             if (c->refusedRelays.empty())
                                 qCWarning(kxAppLog).noquote()
                                     << "call: the TURN server" << c->servers.turnHost.toString()
                                     << "port" << c->servers.turnPort
                                     << "refused this phone's relay allocation:" << answer
                                     << im::relayRefusalNote(code);
                             c->refusedRelays.emplace(key, code);
                             // Nothing more comes from that server, for this side or (the same
                             // server and credentials) the other party: no wait for a relay is
                             // worth keeping.
                             announcer_->stopWaiting(sid);
                             if (gate_ && ownRelaysSettled(sid)) gate_->release(sid);
                             judgeWays(sid);
                             // A call kept to relays has no way for its sound without one: it fails
                             // now (once QXmpp is done with the refusal it is reporting).
                             if (!relayedOnly_ || !sound) return;
                             post([this, sid] {
                                 Call* c = find(sid);
                                 if (!c || c->silentEnd) return;
                                 const im::CallText& why = refusalText(*c);
                                 if (c->pending) return failPending(*c, why);
                                 fail(*c, why, QXmppJingleIq::Reason::ConnectivityError);
                             });
                         });
    }
}

bool XmppCallManager::relayGranted(const Call& c) {
    if (!c.call) return false;
    for (QXmppCallStream* stream : {c.call->audioStream(), c.call->videoStream()}) {
        auto* ice = stream ? stream->findChild<QXmppIceConnection*>() : nullptr;
        if (!ice) continue;
        const auto own = ice->localCandidates();
        if (std::any_of(own.begin(), own.end(), [](const QXmppJingleCandidate& k) {
                return k.type() == QXmppJingleCandidate::RelayedType;
            }))
            return true;
    }
    return false;
}

void XmppCallManager::noteRelayAnswer(const QString& sid, int code) {
    const Call* c = find(sid);
    if (!c || !c->relayGiven) return;
    // Code 0: given up unanswered (QXmpp's retries of a minute and more); any other: answered.
    if (code != 0)
        silentRelays_->noteAnswered(c->servers.turnHost, c->servers.turnPort);
    else if (!relayGranted(*c))
        rememberSilentRelay(*c);
}

void XmppCallManager::judgeRelayServer(const QString& sid) {
    const Call* c = find(sid);
    if (!c || !c->relayGiven || !c->refusedRelays.empty() || relayGranted(*c)) return;
    rememberSilentRelay(*c);
}

void XmppCallManager::rememberSilentRelay(const Call& c) {
    const ImCallTiming& timing = service_.options().callTiming;
    if (!silentRelays_->silent(c.servers.turnHost, c.servers.turnPort))
        qCWarning(kxAppLog).noquote()
            << "call: the TURN server" << c.servers.turnHost.toString() << "port"
            << c.servers.turnPort << "answered none of this call's relay requests in time; for"
            << timing.silentRelayMemory.count() / 1000 << "s no call waits for its relay";
    silentRelays_->noteSilent(c.servers.turnHost, c.servers.turnPort, timing.silentRelayMemory);
}

void XmppCallManager::watchWays(const QString& sid, QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice) return;
    const bool sound = stream.media() == QLatin1String("audio");
    const auto components = ice->findChildren<QXmppIceComponent*>();
    for (QXmppIceComponent* component : components) {
        QPointer<QXmppIceComponent> watched = component;
        QObject::connect(
            component, &QXmppLoggable::logMessage, context_.get(),
            [this, sid, sound, watched](QXmppLogger::MessageType, const QString& text) {
                // QXmpp 1.4 tells of the ways it finds only in its log: a check of this side's
                // answered ("ICE pair changed to state succeeded <remote> (local ...)" for a pair
                // of this side's own address, "(relayed)" for its relay), and each STUN request
                // that came, once it was found to carry the other party's credentials ("STUN
                // packet from <address> port <port>" and the message, "type Binding Request").
                static const QLatin1String kSucceeded("ICE pair changed to state succeeded ");
                static const QLatin1String kReceived("STUN packet from ");
                static const QLatin1String kRequest(" type Binding Request");
                bool direct = false;
                if (text.startsWith(kSucceeded)) {
                    direct = text.contains(QLatin1String(" (local "));
                } else if (text.startsWith(kReceived) && text.contains(kRequest)) {
                    // Through this side's relay only where it has one: the log names no socket.
                    const auto own =
                        watched ? watched->localCandidates() : QList<QXmppJingleCandidate>();
                    direct = std::none_of(own.begin(), own.end(), [](const auto& k) {
                        return k.type() == QXmppJingleCandidate::RelayedType;
                    });
                } else {
                    return;
                }
                if (watched) foundWay(sid, sound ? watched->component() : 0, direct);
            });
    }
}

void XmppCallManager::foundWay(const QString& sid, int soundComponent, bool direct) {
    Call* c = find(sid);
    if (!c) return;
    if (soundComponent > 0) c->soundWays.insert(soundComponent);
    if (direct && !std::exchange(c->directWay, true) && !relayedOnly_) {
        // A direct way works: the other party's candidates and this side's own wait for no
        // relay any more.
        if (gate_ && gate_->heldCount(sid) > 0)
            qCInfo(kxAppLog) << "call: a direct way to the other party works; no relay waited for";
        announcer_->stopWaiting(sid);
        if (gate_) gate_->release(sid);
    }
    judgeWays(sid);
}

void XmppCallManager::heardOfTransport(const QString& sid, const QString& content) {
    Call* c = find(sid);
    QXmppCallStream* sound = c && c->call ? c->call->audioStream() : nullptr;
    if (!sound || sound->name() != content) return;
    c->remoteSoundHeard = true;
    // The time of the ways left runs from the other party's latest candidates.
    c->directWayLimit.reset();
    judgeWays(sid);
}

void XmppCallManager::judgeWays(const QString& sid) {
    Call* c = find(sid);
    if (!c) return;
    // A component of the sound whose relay the TURN server refused, and for which no way was
    // found yet: what is left to it are the direct ways and the other party's relay. Between two
    // homes that map each destination to a port of its own neither answers (the other party's
    // relay takes from this side only what comes from an address it bound, and this side sends
    // from a new one): that is every way refused. Judged once the call is answered (both ends
    // check their ways then) and the other party has named its candidates; a call kept to relays
    // fails at its refusal already.
    bool left = false;
    QXmppCallStream* sound = c->call ? c->call->audioStream() : nullptr;
    auto* ice = sound ? sound->findChild<QXmppIceConnection*>() : nullptr;
    if (ice && c->answered && c->remoteSoundHeard && !c->talking && !c->silentEnd &&
        !relayedOnly_) {
        const auto components = ice->findChildren<QXmppIceComponent*>();
        for (const QXmppIceComponent* component : components)
            if (c->refusedRelays.count(component) && !c->soundWays.count(component->component()))
                left = true;
    }
    if (!left) {
        c->directWayLimit.reset();
        return;
    }
    if (c->directWayLimit) return;
    c->directWayLimit = singleShotTimer(service_.options().callTiming.directWayTimeout);
    QObject::connect(c->directWayLimit.get(), &QTimer::timeout, context_.get(), [this, sid] {
        Call* c = find(sid);
        if (!c || c->talking || c->silentEnd) return;
        c->directWayLimit.reset();
        qCWarning(kxAppLog) << "call: the TURN server refused a relay of the call's sound, and no "
                               "other way answered for it";
        const im::CallText& why = refusalText(*c);
        if (c->pending) return failPending(*c, why);
        fail(*c, why, QXmppJingleIq::Reason::ConnectivityError);
    });
    c->directWayLimit->start();
}

void XmppCallManager::onAnswer(const QString& from, const QString& id, bool ok) {
    if (id.isEmpty()) return;
    // The chat server's own answer to the check sent behind a call request (an error too: it is
    // there), never another's with its id.
    if (client_ && (from.isEmpty() ||
                    from.compare(client_->configuration().domain(), Qt::CaseInsensitive) == 0)) {
        if (id == linkCheckId_) {
            if (linkCheck_) linkCheck_->stop();
            linkCheckId_.clear();
        }
        for (auto& [sid, c] : calls_)
            if (c->outgoing && c->serverCheckId == id) {
                c->serverHeard = true;
                return;
            }
    }
    if (waiting_ == Waiting::callee && ok && sameAddress(from, waitingFor_) &&
        std::find(calleeChecks_.begin(), calleeChecks_.end(), id) != calleeChecks_.end())
        return endWait(Waiting::callee, true);
    for (auto& [sid, c] : calls_) {
        if (!c->outgoing || !c->pending || !c->call || c->requestId != id ||
            !sameAddress(c->call->jid(), from))
            continue;
        if (ok) return onRinging(sid);
        // Not there: perhaps for a moment only (its connection being made again). Asked again
        // for a while, once per call asked for.
        if (!c->dial.retried) {
            Dial again = c->dial;
            again.completion = std::move(c->pending);
            again.retried = true;
            dropQuietly(sid);
            return waitForCallee(std::move(again));
        }
        failPending(*c, call_text::offline);
        return;
    }
}

bool XmppCallManager::givesWayTo(const QString& from, const QString& sid) {
    // Two phones that call each other at once each read the other's request while their own is
    // unanswered: answered busy on both sides, neither call would go on. Both keep the call of
    // the lower session id: the phone whose own call has the higher one ends it (its request is
    // answered busy over there, as any request to a phone with a call on) and takes the other's.
    if (calls_.size() != 1) return false;
    auto& [ownSid, c] = *calls_.begin();
    if (!c->outgoing || c->answered || !c->call || !sameAddress(c->call->jid(), from) ||
        !(sid < ownSid))
        return false;
    qCInfo(kxAppLog) << "call: the other party calls at the same time; its call goes on";
    // Its caller hears that the other party is busy (calling here): told as the call ends.
    c->localReason = ImCallEndReason::busy;
    terminate(*c->call, QXmppJingleIq::Reason::AlternativeSession);  // ends it here at once
    return calls_.empty();
}

void XmppCallManager::dropQuietly(const QString& sid) {
    auto it = calls_.find(sid);
    if (it == calls_.end()) return;
    std::unique_ptr<Call> c = std::move(it->second);
    calls_.erase(it);
    if (QXmppCall* call = c->call) {
        im::stopCallPipeline(*call);
        c->media.reset();
        QObject::disconnect(call, nullptr, context_.get(), nullptr);
        // Nothing to tell a device that is not there: the local side ends alone.
        QMetaObject::invokeMethod(call, "terminated", Qt::DirectConnection);
        call->deleteLater();
    }
    giveRelaysBack(*c);
    remoteReasons_.erase(sid);
    remoteWays_.erase(sid);
    announcer_->forget(sid);
    if (peerWatch_) peerWatch_->forget(sid);
    if (gate_) gate_->release(sid);
    relayOnly_->forget(sid);
    // Kept until the event loop turns again: its timers may be what runs now.
    std::shared_ptr<Call> keep(std::move(c));
    post([keep] {});
}

void XmppCallManager::onRinging(const QString& sid) {
    Call* c = find(sid);
    if (!c || !c->pending) return;
    c->requestTimer.reset();
    ImCallCompletion done = std::move(c->pending);
    c->pending = nullptr;
    // From now on the other party's device is asked whether it still holds on; the time its
    // answer to the request took tells how slow the links are until the checks tell.
    if (peerWatch_ && c->call)
        peerWatch_->watch(sid, c->call->jid(),
                          c->sinceRequest.isValid()
                              ? std::optional(std::chrono::milliseconds(c->sinceRequest.elapsed()))
                              : std::nullopt);
    const std::shared_ptr<ImCallSession> session = c->session;
    post([done = std::move(done), session] { done(session, std::nullopt); });
}

void XmppCallManager::failPending(Call& c, const im::CallText& why) {
    ImCallCompletion done = std::move(c.pending);
    c.pending = nullptr;
    c.silentEnd = true;
    const ImError error = callError(ImErrorCode::serverNotReachable, why);
    if (done) post([done = std::move(done), error] { done(nullptr, error); });
    if (c.call) terminate(*c.call, QXmppJingleIq::Reason::Cancel);
}

void XmppCallManager::onConnected(const QString& sid) {
    // QXmpp says "connected" once the session is accepted, before any media path exists: the
    // call talks only once its sound's ICE connection is up (onSoundPathUp).
    Call* c = find(sid);
    if (!c || c->answered) return;
    c->answered = true;
    // The caller's side: the answer itself came from the other party's device now.
    if (c->outgoing) c->peerConfirmed = true;
    c->ringTimer.reset();
    c->requestTimer.reset();
    if (c->pending) onRinging(sid);  // an answer before the ring arrived
    if (c->outgoing && c->session->type == ImCallType::video && c->call && c->media) {
        const im::UnusedSinks::Noting noting = c->media->noteSinks();
        c->call->addVideo();
    }
    c->mediaTimer = singleShotTimer(service_.options().callTiming.mediaTimeout);
    QObject::connect(c->mediaTimer.get(), &QTimer::timeout, context_.get(), [this, sid] {
        Call* c = find(sid);
        if (!c || c->talking) return;
        qCWarning(kxAppLog) << "call: the sound found no way to the other party in time";
        fail(*c, noPathText(*c), QXmppJingleIq::Reason::ConnectivityError);
    });
    c->mediaTimer->start();
    onSoundPathUp(sid);
    judgeWays(sid);
}

void XmppCallManager::watchSoundPath(const QString& sid, QXmppCallStream& stream) {
    if (stream.media() != QLatin1String("audio")) return;
    // The stream's ICE connection is QXmpp's own; it is found among the stream's children.
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice) {
        qCWarning(kxAppLog) << "call: the sound stream has no ICE connection to watch";
        return;
    }
    QObject* ctx = context_.get();
    QObject::connect(ice, &QXmppIceConnection::connected, ctx, [this, sid] { onSoundPathUp(sid); });
    // Which pair ICE chose QXmpp 1.4 says only in its log: "ICE pair selected <remote address>
    // (relayed)|(local ...) ...". The pair is relayed when either end of it is a relay.
    const auto components = ice->findChildren<QXmppIceComponent*>();
    for (QXmppIceComponent* component : components) {
        QObject::connect(
            component, &QXmppLoggable::logMessage, ctx,
            [this, sid](QXmppLogger::MessageType, const QString& text) {
                static const QLatin1String kSelected("ICE pair selected ");
                const int at = text.indexOf(kSelected);
                Call* c = find(sid);
                if (at < 0 || !c) return;
                const int start = at + kSelected.size();
                const int end = text.indexOf(QLatin1String(" ("), start);
                const QString remote = text.mid(start, end < 0 ? -1 : end - start);
                const auto known = remoteWays_.find(sid);
                c->relayed = text.contains(QLatin1String(" (relayed)")) ||
                             (known != remoteWays_.end() && known->second.relays.contains(remote));
            });
    }
}

void XmppCallManager::onSoundPathUp(const QString& sid) {
    Call* c = find(sid);
    // An ICE connection up since the phone rang proves nothing of a caller gone since: the
    // callee talks once the caller's device answered a check sent with the answer.
    if (!c || !c->answered || !c->peerConfirmed || c->talking || c->silentEnd || !c->call) return;
    QXmppCallStream* sound = c->call->audioStream();
    auto* ice = sound ? sound->findChild<QXmppIceConnection*>() : nullptr;
    if (!ice || !ice->isConnected()) return;
    c->talking = true;
    c->mediaTimer.reset();
    if (peerWatch_) peerWatch_->forget(sid);  // what arrives tells from now on
    c->session->status = ImCallSessionStatus::accepted;
    c->session->connectType = c->relayed ? ImCallConnectType::relayed : ImCallConnectType::direct;
    qCInfo(kxAppLog) << "call: talking," << (c->relayed ? "relayed" : "direct");
    sound_->setTalking(true);
    watchMediaArrival(*c);
    const std::shared_ptr<ImCallSession> session = c->session;
    post([this, session] {
        notifyDelegates([&](ImCallManagerDelegate& d) {
            d.statusChanged(session, ImCallEndReason::failed, std::nullopt);
        });
    });
}

void XmppCallManager::watchMediaArrival(Call& c) {
    // The other party's sound keeps coming while it talks and while it is silenced (the silence
    // is sent as sound), and its control reports come every few seconds: a call from whose other
    // party nothing arrived for the limit has lost its way (a relay gone, a network changed, a
    // NAT that forgot its mapping).
    //
    // The call's sockets are read on this thread: while it is held (a flood of stanzas, a loaded
    // machine) what arrives waits in them unread. What the system received counts, whether or not
    // it was read yet, and the time this thread was held is not counted as silence: a stall here
    // alone never ends a call.
    const std::chrono::milliseconds limit = service_.options().callTiming.mediaLossTimeout;
    const auto interval = std::max(limit / 4, std::chrono::milliseconds(50));
    const QString sid = c.session->sessionId;
    c.sinceArrival.start();
    c.heldMs = 0;
    c.sinceWatchTurn.start();
    c.mediaWatch = std::make_unique<QTimer>();
    c.mediaWatch->setInterval(interval);
    QObject::connect(c.mediaWatch.get(), &QTimer::timeout, context_.get(),
                     [this, sid, limit, interval] {
                         Call* c = find(sid);
                         if (!c || c->silentEnd) return;
                         const qint64 late = c->sinceWatchTurn.restart() - qint64(interval.count());
                         if (late > 0) c->heldMs += std::min(late, c->sinceArrival.elapsed());
                         if (datagramsWaiting(*c)) {
                             noteArrival(*c);
                             return;
                         }
                         const qint64 silent = c->sinceArrival.elapsed() - c->heldMs;
                         if (silent < limit.count()) return;
                         qCWarning(kxAppLog)
                             << "call: nothing arrived from the other party for" << silent << "ms";
                         fail(*c, call_text::mediaLost, QXmppJingleIq::Reason::ConnectivityError);
                     });
    c.mediaWatch->start();
}

void XmppCallManager::noteArrival(Call& c) {
    c.sinceArrival.restart();
    c.heldMs = 0;
}

bool XmppCallManager::datagramsWaiting(const Call& c) {
    // The sockets of the call's streams (their ICE components' own and their relays'); a
    // look at what the system holds for them, nothing read.
    if (!c.call) return false;
    const auto sockets = c.call->findChildren<QUdpSocket*>();
    return std::any_of(sockets.begin(), sockets.end(),
                       [](QUdpSocket* s) { return s->hasPendingDatagrams(); });
}

void XmppCallManager::noteArrivals(Call& c, QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice) return;
    // Every packet of the stream (its sound or pictures and their control reports) that is not
    // one of ICE's own checks.
    Call* record = &c;
    const auto components = ice->findChildren<QXmppIceComponent*>();
    for (QXmppIceComponent* component : components)
        QObject::connect(component, &QXmppIceComponent::datagramReceived, c.arrivals.get(),
                         [record] { noteArrival(*record); });
}

QString XmppCallManager::noMediaPathText() {
    return im::userText(call_text::noMediaPath);
}

QString XmppCallManager::noUdpText() {
    return im::userText(call_text::noUdp);
}

QString XmppCallManager::serverSilentText() {
    return im::userText(call_text::serverSilent);
}

QString XmppCallManager::mediaLostText() {
    return im::userText(call_text::mediaLost);
}

QString XmppCallManager::notHeardThereText() {
    return im::userText(call_text::notHeardThere);
}

QString XmppCallManager::peerGoneText() {
    return im::userText(call_text::peerGone);
}

QString XmppCallManager::relayRefusedText() {
    return im::userText(call_text::relayRefused);
}

const im::CallText& XmppCallManager::noPathText(const Call& c) const {
    // A phone whose network lets no UDP out reaches neither the STUN nor the TURN server: with
    // one given, its sound stream has no candidate but its own addresses. So does a phone whose
    // servers do not answer: the other party's candidates tell the two apart where it reached a
    // server (so the servers answer), else what this phone saw of its own network.
    if (!c.serversGiven || !c.call || !c.call->audioStream()) return call_text::noMediaPath;
    // The TURN server refused this side's relay: that is what is known to be wrong.
    if (!c.refusedRelays.empty()) return refusalText(c);
    auto* ice = c.call->audioStream()->findChild<QXmppIceConnection*>();
    if (!ice) return call_text::noMediaPath;
    const auto candidates = ice->localCandidates();
    const bool reachedAServer =
        std::any_of(candidates.begin(), candidates.end(), [](const QXmppJingleCandidate& k) {
            return k.type() == QXmppJingleCandidate::ServerReflexiveType ||
                   k.type() == QXmppJingleCandidate::RelayedType;
        });
    if (reachedAServer) return call_text::noMediaPath;
    const auto remote = remoteWays_.find(c.session->sessionId);
    if (remote != remoteWays_.end() && remote->second.fromAServer) return call_text::noUdp;
    // Neither party reached a server: what this phone saw of its own network tells whose fault
    // it is. UDP that gets an answer from the chat server's host passes here: the call server
    // does not answer; UDP that gets nothing back while TCP reaches the call server is this
    // network's.
    const bool udpAnswered = c.probe && c.probe->udpAnswered();
    const bool tcpReached = c.probe && c.probe->callServerReachedOverTcp();
    qCInfo(kxAppLog) << "call: no call server answered over UDP; the chat server's host answered"
                     << (udpAnswered ? "a datagram" : "no datagram") << "and the call server"
                     << (tcpReached ? "took" : "did not take") << "a TCP connection";
    if (!udpAnswered && tcpReached) return call_text::noUdpHere;
    return call_text::serverSilent;
}

const im::CallText& XmppCallManager::lostPathText(const Call& c) const {
    // The other party heard nothing for its limit. Where both ways were lost this side has
    // heard nothing for about as long; where only the way to the other party was, something
    // arrived here a moment ago (its sound comes every few tens of milliseconds): half the
    // limit tells the two apart on a slow machine too.
    const std::chrono::milliseconds limit = service_.options().callTiming.mediaLossTimeout;
    const bool stillHeard =
        c.sinceArrival.isValid() && c.sinceArrival.elapsed() < limit.count() / 2;
    return stillHeard ? call_text::notHeardThere : call_text::mediaLost;
}

void XmppCallManager::reportFailure(const std::shared_ptr<ImCallSession>& session,
                                    const QString& why) {
    session->status = ImCallSessionStatus::disconnected;
    const ImError error{ImErrorCode::serverNotReachable, why};
    post([this, session, error] {
        notifyDelegates([&](ImCallManagerDelegate& d) {
            d.statusChanged(session, ImCallEndReason::failed, error);
        });
    });
}

void XmppCallManager::fail(Call& c, const im::CallText& why, int jingleReason) {
    // The error is the call's one report: its end that follows stays silent.
    qCWarning(kxAppLog) << "call failed:" << why.log;
    c.silentEnd = true;
    c.mediaTimer.reset();
    c.mediaWatch.reset();
    reportFailure(c.session, im::userText(why));
    if (c.call) terminate(*c.call, jingleReason);
}

void XmppCallManager::onFinished(const QString& sid) {
    auto it = calls_.find(sid);
    if (it == calls_.end()) return;
    // Kept until the event loop turns again: the end may come from one of its own timers.
    std::shared_ptr<Call> c(std::move(it->second));
    calls_.erase(it);
    post([c] {});
    ImCallEndReason reason = ImCallEndReason::hangup;
    if (c->localReason)
        reason = *c->localReason;
    else if (auto r = remoteReasons_.find(sid); r != remoteReasons_.end())
        reason = reasonFromJingle(r->second);
    // Ended with no word from either end (QXmpp's own end: its ICE gave up, its connection was
    // lost), or by the other party because its side failed: a failure, not an ordinary end.
    // The other party's end for a media path that never came or was lost names the cause as
    // this side sees it.
    const im::CallText* failure = nullptr;
    if (!c->localReason) {
        const auto r = remoteReasons_.find(sid);
        if (r == remoteReasons_.end())
            failure = &call_text::connectionLost;
        else if (isPathFailure(r->second))
            failure = c->talking ? &lostPathText(*c) : &noPathText(*c);
        else if (r->second == QXmppJingleIq::Reason::Gone)
            // The other party took this side for gone: the way between the two was lost.
            failure = &call_text::connectionLost;
        else if (isFailureReason(r->second))
            failure = &call_text::remoteFailed;
    }
    if (failure && !c->silentEnd && !c->pending)
        qCWarning(kxAppLog) << "call failed:" << failure->log;
    remoteReasons_.erase(sid);
    remoteWays_.erase(sid);
    announcer_->forget(sid);
    if (peerWatch_) peerWatch_->forget(sid);
    if (gate_) gate_->release(sid);  // QXmpp answers what came for the ended session
    relayOnly_->forget(sid);
    if (c->talking) sound_->setTalking(false);
    // Whatever ended it, nothing of the call runs once it is over (QXmpp deletes it later).
    if (c->call) im::stopCallPipeline(*c->call);
    c->media.reset();
    giveRelaysBack(*c);
    if (c->call) {
        QObject::disconnect(c->call, nullptr, context_.get(), nullptr);
        c->call->deleteLater();
    }
    if (c->pending) {
        // Ended by the other party before its device answered the request: the caller hears
        // why at once.
        ImCallCompletion done = std::move(c->pending);
        const ImError error =
            callError(ImErrorCode::serverError,
                      reason == ImCallEndReason::busy ? call_text::busy : call_text::refused);
        post([done = std::move(done), error] { done(nullptr, error); });
        return;
    }
    if (c->silentEnd) return;
    if (failure) return reportFailure(c->session, im::userText(*failure));
    c->session->status = ImCallSessionStatus::disconnected;
    const std::shared_ptr<ImCallSession> session = c->session;
    post([this, session, reason] {
        notifyDelegates(
            [&](ImCallManagerDelegate& d) { d.statusChanged(session, reason, std::nullopt); });
    });
}

void XmppCallManager::terminate(QXmppCall& call, int jingleReason) {
    // The local side's end closes the call's sockets: its media threads write to them until the
    // pipeline stops.
    im::stopCallPipeline(call);
    if (client_ && call.state() != QXmppCall::FinishedState) {
        QXmppJingleIq iq;
        iq.setTo(call.jid());
        iq.setType(QXmppIq::Set);
        iq.setAction(QXmppJingleIq::SessionTerminate);
        iq.setSid(call.sid());
        iq.reason().setType(QXmppJingleIq::Reason::Type(jingleReason));
        client_->sendPacket(iq);
    }
    // QXmpp's own end request carries no reason; its end of the local side is what remains.
    QMetaObject::invokeMethod(&call, "terminated", Qt::DirectConnection);
}

std::optional<ImError> XmppCallManager::answerCall(const QString& sessionId) {
    Call* c = find(sessionId);
    if (!c || c->outgoing || c->answered || !c->call)
        return callError(ImErrorCode::notFound, call_text::notWaiting);
    // The call talks once the caller's device answers this (a caller gone never does, and the
    // call then ends as its other party gone).
    c->confirmCheck = peerWatch_ ? peerWatch_->checkNow(sessionId) : 0;
    c->peerConfirmed = c->confirmCheck == 0;
    c->call->accept();
    return std::nullopt;
}

std::optional<ImError> XmppCallManager::endCall(const QString& sessionId, ImCallEndReason reason) {
    Call* c = find(sessionId);
    if (sessionId.isEmpty() || !c) return callError(ImErrorCode::notFound, call_text::noSuchCall);
    c->localReason = reason;
    if (!c->call) {
        onFinished(sessionId);
        return std::nullopt;
    }
    terminate(*c->call, jingleFromReason(reason, c->answered));
    return std::nullopt;
}

std::optional<ImError> XmppCallManager::markSilence(const QString& sessionId, bool silent) {
    Call* c = find(sessionId);
    if (!c) return callError(ImErrorCode::notFound, call_text::noSuchCall);
    if (c->media) c->media->setMuted(silent);
    return std::nullopt;
}

ImCallVideoStats XmppCallManager::videoStats() const {
    for (const auto& [sid, c] : calls_)
        if (c->media) return c->media->stats();
    ImCallVideoStats s;
    s.localBitrate = bitrate();
    return s;
}

void XmppCallManager::processCaptureAudio(const char* pcm, qint64 length) {
    sound_->capture(pcm, length);
}

void XmppCallManager::readPlaybackAudio(char* data, qint64 length) {
    sound_->play(data, length);
}

void XmppCallManager::processPreviewData(const QByteArray& i420, int width, int height) {
    for (auto& [sid, c] : calls_)
        if (c->talking && c->media && c->session->type == ImCallType::video)
            c->media->pushFrame(i420, width, height);
}

}  // namespace kx::app
