/*
 * Runs voice and video calls over QXmpp's Jingle sessions, one at a time: a new call, made or
 * received, is refused while `calls_` holds one. An entry is made by `makeCall` or `onIncoming`,
 * wired to QXmpp's signals by `watch`, moved on by `onRinging` and `onConnected`, and taken out by
 * `onFinished`. Callbacks carry the session id and look the entry up again, since it may be gone
 * by the time they run. `attach` has to run before a call can be made. Completions and delegates
 * are called from the event loop through `post`, not from inside a QXmpp signal.
 */
#include "im/xmpp_call_manager.h"

#include <QXmppCall.h>
#include <QXmppCallManager.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppJingleIq.h>
#include <QXmppUtils.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/call_media.h"
#include "im/call_sound.h"
#include "im/jingle_reason_reader.h"

namespace kx::app {

// The state of one call, owned by `calls_` under its session id. The timers and `pending` serve
// outgoing calls; an incoming one leaves them empty.
struct XmppCallManager::Call {
    // Null once QXmpp has deleted the call, so it is tested before use even while the entry
    // exists.
    QPointer<QXmppCall> call;
    // Shared with the caller and the delegates, who may keep it after this entry is erased.
    std::shared_ptr<ImCallSession> session;
    bool outgoing = false;
    // Set when the call connects, not when `answerCall` is asked; it also decides whether a
    // hang-up is sent as Success or Cancel.
    bool accepted = false;
    ImCallCompletion pending;  // the caller's, until the other party's device answers
    std::unique_ptr<QTimer> ringTimer;
    std::unique_ptr<QTimer> requestTimer;
    // Set by `endCall` before the call is terminated; it wins over a reason received from the
    // other party.
    std::optional<ImCallEndReason> localReason;
    bool silentEnd = false;  // ended before it was ever handed out: no status event
    std::unique_ptr<im::CallMedia> media;
};

namespace {

ImError callError(ImErrorCode code, const char* text) {
    return ImError{code, QString::fromLatin1(text)};
}

// Reads the other party's reason. Whatever is neither Decline nor Busy, such as Success, Cancel or
// Timeout, ends as a plain hangup.
ImCallEndReason reasonFromJingle(int type) {
    switch (QXmppJingleIq::Reason::Type(type)) {
        case QXmppJingleIq::Reason::Decline:
            return ImCallEndReason::rejected;
        case QXmppJingleIq::Reason::Busy:
            return ImCallEndReason::busy;
        default:
            return ImCallEndReason::hangup;
    }
}

// The reason sent to the other party. It is not the exact reverse of `reasonFromJingle`:
// `noResponse` goes out as Timeout, which the same code at the other end reads as `hangup`. A
// `hangup` is Success for a call that was connected and Cancel for one that was still ringing.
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

// `context_` is the receiver of the connections made here and the context of posted tasks, so
// destroying it cuts off callbacks that hold `this`.
XmppCallManager::XmppCallManager(const ImService& service)
    : service_(service),
      context_(std::make_unique<QObject>()),
      sound_(std::make_shared<im::CallSound>()) {}

// The order matters: the pipeline stops before the media object it feeds goes, and the signals are
// cut before the entries are erased, so no late signal looks into a map being torn down.
XmppCallManager::~XmppCallManager() {
    for (auto& [sid, c] : calls_) {
        if (c->call) im::stopCallPipeline(*c->call);
        c->media.reset();
        if (c->call) QObject::disconnect(c->call, nullptr, context_.get(), nullptr);
    }
    calls_.clear();
    context_.reset();
}

void XmppCallManager::attach(QXmppClient& client) {
    // Sessions of the previous connection ended with it (QXmpp hangs them up); forget them.
    for (auto& [sid, c] : calls_) {
        if (c->call) im::stopCallPipeline(*c->call);
        c->media.reset();
        if (c->call) QObject::disconnect(c->call, nullptr, context_.get(), nullptr);
    }
    calls_.clear();
    remoteReasons_.clear();
    mediaHints_.clear();
    remoteRelays_.clear();
    sound_->setTalking(false);

    // The extensions made below belong to the client once added; this class keeps pointers to them
    // and does not delete them.
    client_ = &client;
    auto* reader = new im::JingleReasonReader;
    client.insertExtension(0, reader);  // in front of QXmpp's call manager
    reader_ = reader;
    auto* jingle = new QXmppCallManager;
    client.addExtension(jingle);
    jingle_ = jingle;
    QObject* ctx = context_.get();
    QObject::connect(reader, &im::JingleReasonReader::sessionTerminated, ctx,
                     [this](const QString& sid, int reason) {
                         // Kept because QXmpp's `finished` signal carries no reason: `onFinished`
                         // reads it from here and then erases it.
                         remoteReasons_[sid] = reason;
                         // QXmpp closes the session's sockets next, whoever sent the end.
                         if (Call* c = find(sid); c && c->call) im::stopCallPipeline(*c->call);
                     });
    QObject::connect(reader, &im::JingleReasonReader::answerFrom, ctx,
                     [this](const QString& from, bool ok) { onAnswer(from, ok); });
    QObject::connect(reader, &im::JingleReasonReader::mediaHint, ctx,
                     [this](const QString& from, bool video) {
                         // The test comes before the insertion, so a hint that finds 65 senders
                         // kept empties the map first. A hint lost this way makes that sender's
                         // video call come in as voice.
                         if (mediaHints_.size() > 64) mediaHints_.clear();  // bounded
                         mediaHints_[from] = video;
                     });
    QObject::connect(reader, &im::JingleReasonReader::remoteCandidates, ctx,
                     [this](const QString& sid, bool relayed) {
                         // The caller's candidates come with the request, before QXmpp makes
                         // the session: kept by id, bounded by dropping those of no session.
                         if (remoteRelays_.size() > 64)
                             for (auto it = remoteRelays_.begin(); it != remoteRelays_.end();)
                                 it = find(it->first) ? std::next(it) : remoteRelays_.erase(it);
                         // Once true it stays true: a later batch of candidates without a relay
                         // does not undo an earlier one that had it.
                         remoteRelays_[sid] = remoteRelays_[sid] || relayed;
                     });
    QObject::connect(jingle, &QXmppCallManager::callReceived, ctx,
                     [this](QXmppCall* call) { onIncoming(call); });
}

// Gives user@domain/resource with this client's own resource, so a call reaches the other party
// only on a device signed in under the same resource name.
QString XmppCallManager::fullJid(const QString& username) const {
    return username + QLatin1Char('@') + service_.domain() + QLatin1Char('/') +
           service_.options().resource;
}

// Runs the task on a later turn of the event loop. Tasks still queued when `context_` is destroyed
// are dropped.
void XmppCallManager::post(std::function<void()> task) {
    QTimer::singleShot(0, context_.get(), std::move(task));
}

QXmppCall* XmppCallManager::xmppCallOf(const QString& sid) const {
    const auto it = calls_.find(sid);
    return it == calls_.end() ? nullptr : it->second->call.data();
}

// The pointer holds only while the entry is in `calls_`; do not use it after `terminate`, which
// can lead to `onFinished` erasing the entry.
XmppCallManager::Call* XmppCallManager::find(const QString& sid) {
    auto it = calls_.find(sid);
    return it == calls_.end() ? nullptr : it->second.get();
}

void XmppCallManager::makeVoiceCall(const QString& chatter, std::chrono::seconds ringTime,
                                    ImCallCompletion completion) {
    makeCall(chatter, ImCallType::voice, ringTime, std::move(completion));
}

void XmppCallManager::makeVideoCall(const QString& chatter, std::chrono::seconds ringTime,
                                    ImCallCompletion completion) {
    makeCall(chatter, ImCallType::video, ringTime, std::move(completion));
}

void XmppCallManager::makeCall(const QString& chatter, ImCallType type,
                               std::chrono::seconds ringTime, ImCallCompletion completion) {
    // Moves the completion out, so it may be called once at most, and before `completion` is
    // handed to the entry.
    auto refuse = [this, &completion](ImError error) {
        if (completion)
            post([completion = std::move(completion), error] { completion(nullptr, error); });
    };
    if (!client_ || !jingle_ || !client_->isConnected())
        return refuse(callError(ImErrorCode::notLoggedIn, "Not signed in to the chat service."));
    // An '@' or '/' in the name would shift the domain or resource of the address built from it:
    // "bob" passes, "bob/phone" and an empty name do not.
    static const QRegularExpression plainName(QStringLiteral("^[^@/\\s]+$"));
    if (!plainName.match(chatter).hasMatch())
        return refuse(callError(ImErrorCode::invalidArgument, "No one to call."));
    const QString jid = fullJid(chatter);
    // Compared without the resource, so the account's other devices count as oneself too.
    if (QXmppUtils::jidToBareJid(jid) == client_->configuration().jidBare())
        return refuse(callError(ImErrorCode::invalidArgument, "A call to oneself."));
    if (!calls_.empty()) return refuse(callError(ImErrorCode::serverError, "Another call is on."));

    // Sent ahead of the session request, so that the other side's `onIncoming` already knows
    // whether the call is video when the request arrives.
    im::JingleReasonReader::sendMediaHint(*client_, jid, type == ImCallType::video);
    QXmppCall* call = jingle_->call(jid);
    if (!call) return refuse(callError(ImErrorCode::serverError, "The call cannot be made."));
    auto c = std::make_unique<Call>();
    c->call = call;
    c->outgoing = true;
    // Held until one of `onRinging`, `failPending` or `onFinished` takes it; each empties it, so
    // the caller is answered once.
    c->pending = std::move(completion);
    c->session = std::make_shared<ImCallSession>();
    c->session->sessionId = call->sid();
    c->session->remoteUsername = chatter;
    c->session->type = type;
    c->session->status = ImCallSessionStatus::disconnected;
    const QString sid = call->sid();

    c->ringTimer = std::make_unique<QTimer>();
    c->ringTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% early: the caller asked to ring for the whole time.
    c->ringTimer->setTimerType(Qt::PreciseTimer);
    const ImCallTiming& timing = service_.options().callTiming;
    // `ringTime` counts seconds and `ringUnit` is the length of one of them: 30 seconds with a
    // unit of 10 ms would ring for 300 ms.
    c->ringTimer->setInterval(timing.ringUnit * ringTime.count());
    QObject::connect(c->ringTimer.get(), &QTimer::timeout, context_.get(), [this, sid] {
        Call* c = find(sid);
        if (!c || c->accepted) return;
        qCInfo(kxAppLog) << "call: no answer in the ring time, hanging up";
        // With the completion still waiting, the caller has no session yet and gets an error;
        // otherwise he has one, and the delegates hear of a hangup.
        if (c->pending) return failPending(*c, QStringLiteral("The other party did not answer."));
        endCall(sid, ImCallEndReason::hangup);
    });
    c->ringTimer->start();
    c->requestTimer = std::make_unique<QTimer>();
    c->requestTimer->setSingleShot(true);
    c->requestTimer->setInterval(timing.requestTimeout);
    QObject::connect(c->requestTimer.get(), &QTimer::timeout, context_.get(), [this, sid] {
        if (Call* c = find(sid); c && c->pending)
            failPending(*c, QStringLiteral("The other party's device does not answer."));
    });
    c->requestTimer->start();
    // Taken before the move, which leaves `c` empty; the object itself stays where it is on the
    // heap.
    Call& ref = *c;
    calls_[sid] = std::move(c);
    // Comes after the insertion, because the handlers it connects find the call through `calls_`.
    watch(ref);
}

void XmppCallManager::onIncoming(QXmppCall* call) {
    if (!call) return;
    const QString from = call->jid();
    const QString domain = QXmppUtils::jidToDomain(from);
    // Without a hint from this exact address the call counts as voice.
    const bool video = mediaHints_.count(from) ? mediaHints_[from] : false;
    // Used up whether or not the call is taken, so a later call from the same address does not
    // inherit it.
    mediaHints_.erase(from);
    // The session keeps only the user part of the address, so a caller from another domain would
    // appear as the local account of the same name.
    if (domain != service_.domain() || QXmppUtils::jidToUser(from).isEmpty()) {
        qCWarning(kxAppLog) << "call: refusing a call from another domain";
        terminate(*call, QXmppJingleIq::Reason::Decline);
        call->deleteLater();
        return;
    }
    if (!calls_.empty()) {
        qCInfo(kxAppLog) << "call: a second call while one is on, answered busy";
        terminate(*call, QXmppJingleIq::Reason::Busy);
        // A refused call never enters `calls_` and is not watched, so `onFinished` will not delete
        // it; this has to.
        call->deleteLater();
        return;
    }
    auto c = std::make_unique<Call>();
    c->call = call;
    c->session = std::make_shared<ImCallSession>();
    c->session->sessionId = call->sid();
    c->session->remoteUsername = QXmppUtils::jidToUser(from);
    c->session->type = video ? ImCallType::video : ImCallType::voice;
    c->session->status = ImCallSessionStatus::incomingReady;
    Call& ref = *c;
    calls_[call->sid()] = std::move(c);
    watch(ref);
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
    // The sink is looked up for each frame, so it may change during a call, while the bitrate is
    // read once, here.
    c.media = std::make_unique<im::CallMedia>(
        *call, ctx,
        [this](const QByteArray& frame, int w, int h) {
            if (remoteSink()) remoteSink()(frame, w, h);
        },
        bitrate(), sound_);
    QObject::connect(call, &QXmppCall::streamCreated, ctx, [this, sid](QXmppCallStream* stream) {
        if (Call* c = find(sid); c && c->media && stream) c->media->attach(*stream);
    });
    // Streams made before the connection above will not be announced by `streamCreated`; those
    // present are attached here, and later ones, such as video added after the answer, by the
    // signal.
    for (QXmppCallStream* stream : {call->audioStream(), call->videoStream()})
        if (stream) c.media->attach(*stream);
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

// The reader reports an answer by address, without a session id, so it is matched to the outgoing
// call to that address that still waits. A positive answer counts as ringing.
void XmppCallManager::onAnswer(const QString& from, bool ok) {
    for (auto& [sid, c] : calls_) {
        if (!c->outgoing || !c->pending || !c->call || c->call->jid() != from) continue;
        if (ok)
            onRinging(sid);
        else
            failPending(*c, QStringLiteral("The other party is not online."));
        // Leaves the loop at once: `failPending` may have erased the entry the iteration stands
        // on.
        return;
    }
}

// Hands the session to the caller. The ringing signal, the device's answer and the connection all
// lead here; the first to come takes the completion and the others find none.
void XmppCallManager::onRinging(const QString& sid) {
    Call* c = find(sid);
    if (!c || !c->pending) return;
    c->requestTimer.reset();
    ImCallCompletion done = std::move(c->pending);
    // A moved-from `std::function` is not guaranteed to be empty, and the tests of `pending` rely
    // on it being so.
    c->pending = nullptr;
    const std::shared_ptr<ImCallSession> session = c->session;
    post([done = std::move(done), session] { done(session, std::nullopt); });
}

void XmppCallManager::failPending(Call& c, const QString& why) {
    ImCallCompletion done = std::move(c.pending);
    c.pending = nullptr;
    // Tells `onFinished` to skip the status event: the caller gets an error and never had a
    // session the event could refer to.
    c.silentEnd = true;
    const ImError error{ImErrorCode::serverNotReachable, why};
    if (done) post([done = std::move(done), error] { done(nullptr, error); });
    // Last, since the end can run `onFinished` before this returns; with `pending` already empty
    // the caller is not answered a second time.
    if (c.call) terminate(*c.call, QXmppJingleIq::Reason::Cancel);
}

void XmppCallManager::onConnected(const QString& sid) {
    Call* c = find(sid);
    if (!c || c->accepted) return;
    c->accepted = true;
    c->ringTimer.reset();
    c->requestTimer.reset();
    // Posted before the status event below, so the caller has the session before the delegates
    // hear that it was accepted.
    if (c->pending) onRinging(sid);  // an answer before the ring arrived
    c->session->status = ImCallSessionStatus::accepted;
    // With a relay among the other party's candidates the path may run through it, so the type is
    // left `unknown`; otherwise it is `direct`.
    const auto relay = remoteRelays_.find(sid);
    c->session->connectType = relay != remoteRelays_.end() && relay->second
                                  ? ImCallConnectType::unknown
                                  : ImCallConnectType::direct;
    sound_->setTalking(true);
    // A call starts with audio; the caller's side alone adds video once connected, so the two
    // sides do not both offer it.
    if (c->outgoing && c->session->type == ImCallType::video && c->call) c->call->addVideo();
    const std::shared_ptr<ImCallSession> session = c->session;
    post([this, session] {
        notifyDelegates([&](ImCallManagerDelegate& d) {
            d.statusChanged(session, ImCallEndReason::failed, std::nullopt);
        });
    });
}

// The one place where a single call leaves `calls_`. A second end for the same id finds no entry
// and does nothing.
void XmppCallManager::onFinished(const QString& sid) {
    auto it = calls_.find(sid);
    if (it == calls_.end()) return;
    // Kept until the event loop turns again: the end may come from one of its own timers.
    std::shared_ptr<Call> c(std::move(it->second));
    calls_.erase(it);
    post([c] {});
    // The local reason comes first, then the one the other party sent; with neither, as when the
    // connection is lost, it is `hangup`.
    ImCallEndReason reason = ImCallEndReason::hangup;
    if (c->localReason)
        reason = *c->localReason;
    else if (auto r = remoteReasons_.find(sid); r != remoteReasons_.end())
        reason = reasonFromJingle(r->second);
    remoteReasons_.erase(sid);
    remoteRelays_.erase(sid);
    if (c->accepted) sound_->setTalking(false);
    // Whatever ended it, nothing of the call runs once it is over (QXmpp deletes it later).
    if (c->call) im::stopCallPipeline(*c->call);
    // Released while the `QXmppCall` it was built on still exists; the call's own deletion is only
    // queued below.
    c->media.reset();
    if (c->call) {
        QObject::disconnect(c->call, nullptr, context_.get(), nullptr);
        c->call->deleteLater();
    }
    if (c->pending) {
        // Ended by the other party before its device answered the request: the caller hears
        // why at once.
        ImCallCompletion done = std::move(c->pending);
        const ImError error{ImErrorCode::serverError,
                            reason == ImCallEndReason::busy
                                ? QStringLiteral("The other party is busy.")
                                : QStringLiteral("The call was refused.")};
        post([done = std::move(done), error] { done(nullptr, error); });
        return;
    }
    if (c->silentEnd) return;
    c->session->status = ImCallSessionStatus::disconnected;
    const std::shared_ptr<ImCallSession> session = c->session;
    post([this, session, reason] {
        notifyDelegates(
            [&](ImCallManagerDelegate& d) { d.statusChanged(session, reason, std::nullopt); });
    });
}

// Sends the end with its reason, then finishes the call locally through QXmpp's own slot, invoked
// by name. `onFinished` can run inside this call.
void XmppCallManager::terminate(QXmppCall& call, int jingleReason) {
    // The local side's end closes the call's sockets: its media threads write to them until the
    // pipeline stops.
    im::stopCallPipeline(call);
    // A call already finished gets no second end request.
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

// An empty result means the answer was passed to QXmpp, not that the call is connected; that comes
// with `onConnected`.
std::optional<ImError> XmppCallManager::answerCall(const QString& sessionId) {
    Call* c = find(sessionId);
    if (!c || c->outgoing || c->accepted || !c->call)
        return callError(ImErrorCode::notFound, "No such call waiting.");
    c->call->accept();
    return std::nullopt;
}

std::optional<ImError> XmppCallManager::endCall(const QString& sessionId, ImCallEndReason reason) {
    Call* c = find(sessionId);
    if (sessionId.isEmpty() || !c) return callError(ImErrorCode::notFound, "No such call.");
    // Set before the call is ended, because `onFinished` may read it before `terminate` returns.
    c->localReason = reason;
    // With the QXmpp call already deleted no `finished` signal can come, so the entry is closed
    // directly.
    if (!c->call) {
        onFinished(sessionId);
        return std::nullopt;
    }
    terminate(*c->call, jingleFromReason(reason, c->accepted));
    return std::nullopt;
}

std::optional<ImError> XmppCallManager::markSilence(const QString& sessionId, bool silent) {
    Call* c = find(sessionId);
    if (!c) return callError(ImErrorCode::notFound, "No such call.");
    if (c->media) c->media->setMuted(silent);
    return std::nullopt;
}

// With no call on, only the configured local bitrate is filled in.
ImCallVideoStats XmppCallManager::videoStats() const {
    for (const auto& [sid, c] : calls_)
        if (c->media) return c->media->stats();
    ImCallVideoStats s;
    s.localBitrate = bitrate();
    return s;
}

// Goes to the sound object shared with the call's media, without looking at `calls_`.
void XmppCallManager::processCaptureAudio(const char* pcm, qint64 length) {
    sound_->capture(pcm, length);
}

void XmppCallManager::readPlaybackAudio(char* data, qint64 length) {
    sound_->play(data, length);
}

// Frames are dropped until a video call is accepted, so the camera may preview before the answer
// without sending anything.
void XmppCallManager::processPreviewData(const QByteArray& i420, int width, int height) {
    for (auto& [sid, c] : calls_)
        if (c->accepted && c->media && c->session->type == ImCallType::video)
            c->media->pushFrame(i420, width, height);
}

}  // namespace kx::app
