#pragma once
// The call half of the instant-messaging service: voice and video calls to the other party's
// device, with a ring time-out, whose status changes reach the registered delegates on the main
// thread (ringing 5 for an incoming call, accepted 6 once the media flows, ended 0 with the
// reason). A call that fails (its media never connects, its transport is lost, the other
// party's device is gone) is reported once with an error instead of an end. Delegates are not owned
// and remove themselves before they go.
//
// This base answers every call operation with an error; the service built on XMPP overrides
// them (src/calls/xmpp_call_manager.h).
#include <QByteArray>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/im_message.h"
#include "core/im_types.h"

namespace kx::app {

class ImCallManagerDelegate {
public:
    virtual ~ImCallManagerDelegate() = default;
    // The status of a call session changed (status 5: an incoming call is ready).
    virtual void statusChanged(const std::shared_ptr<ImCallSession>&, ImCallEndReason,
                               const std::optional<ImError>&) {}
};

// The outcome of asking for a call: the new session, or why there is none.
using ImCallCompletion = std::function<void(const std::shared_ptr<ImCallSession>& session,
                                            const std::optional<ImError>& error)>;

// What the media of the current call measures; fields it cannot measure stay at their defaults.
// `timedelay`: the round trip of the video's control reports over two, in milliseconds; `lostcnt`:
// the other party's video packets lost on the way here; bit rates in kbit/s (the local one is
// the rate asked of the encoder, the remote one what arrived over the last seconds).
struct ImCallVideoStats {
    int width = 0;
    int height = 0;
    int timedelay = 0;
    int framerate = 0;
    int lostcnt = 0;
    int localBitrate = 0;
    int remoteBitrate = 0;
};

// The sound of calls as the service takes and gives it: 16-bit signed mono PCM at this rate.
inline constexpr int kCallSoundRate = 8000;

// One picture of the other party's video: planar YUV 4:2:0, `width` × `height`.
using ImCallFrameSink = std::function<void(const QByteArray& i420, int width, int height)>;

// Time limits of calls. The ring time a caller asks for counts in `ringUnit` steps (a second in
// the app; tests shorten it to run the full ring time quickly).
struct ImCallTiming {
    std::chrono::milliseconds ringUnit{1000};
    // The other party's device must answer the call request within this, else the call fails.
    std::chrono::milliseconds requestTimeout{15000};
    // Once answered, the call's sound must find its way (its ICE connection connected) within
    // this, else the call fails with an error; until then the call is not talking.
    std::chrono::milliseconds mediaTimeout{20000};
    // Once talking, a call from whose other party nothing has arrived this long (neither its
    // sound, sent even while it is silenced, nor its control reports) has lost its way and
    // fails on both ends.
    std::chrono::milliseconds mediaLossTimeout{6000};
    // Jingle requests naming no session on here (other than a call's start) are answered, a
    // few per sender within this; past them the sender's are dropped until it has passed.
    std::chrono::milliseconds unknownSessionWindow{1000};
    // Requests to start a call are read a few per sender account, and a few more in all, within
    // this; past them they are dropped unanswered until it has passed. One that comes while a
    // call is on is answered busy before anything is made for it. Zero takes every request.
    std::chrono::milliseconds callRequestWindow{1000};
    // An incoming call left unanswered this long ends here (the caller's ring time aside).
    std::chrono::milliseconds incomingRingTimeout{50000};
    // The other party's candidates wait at most this long for the call's own to be gathered
    // (a relay granted by the TURN server); the call's own candidates of a content it offered
    // wait at most this long, from the other party's answer, for the other party's relay.
    std::chrono::milliseconds gatherTimeout{5000};
    // A TURN server that granted or refused none of a call's relays within `gatherTimeout` (or that
    // was given up on unanswered) is remembered this long: the calls made meanwhile still ask it
    // for their relays, and use one it grants, but nothing of theirs waits for it.
    std::chrono::milliseconds silentRelayMemory{300000};
    // While a call rings or connects nothing comes from the other party's device by itself, and
    // the chat server reports a device gone only once it gives up the session it keeps for a
    // resumption (a minute or more after the app was killed or its network went): the device is
    // asked this often whether it is still there, and the chat server with it.
    std::chrono::milliseconds peerCheckInterval{1000};
    // A device that answered no check sent this long ago, while the chat server answered a
    // later one, is gone: the call ends on this side, saying so. This long beyond the time the
    // link's answers have been taking, and never sooner than `requestTimeout` (a link may slow
    // down while the call rings); the same for this phone's own connection and the chat server.
    std::chrono::milliseconds peerSilenceTimeout{5000};
    // What this phone's own network lets through to the call servers (TCP to the call server, UDP
    // to anything) is tried for at most this long from the call's start; it tells a network
    // that lets no UDP out from a call server that does not answer.
    std::chrono::milliseconds networkProbeTimeout{5000};
    // A call asked for while this side's chat connection is being made again waits at most this
    // long for it.
    std::chrono::milliseconds reconnectWait{10000};
    // A callee whose device is not there may be making its connection again: it is asked this
    // often, for at most this long, before the call is refused as the other party offline.
    std::chrono::milliseconds calleeReconnectWait{4000};
    std::chrono::milliseconds calleeCheckInterval{500};
    // Once a call is answered, a component of its sound whose relay the TURN server refused has
    // the direct ways and the other party's relay left: when none of them answered within this
    // from the other party's latest candidates, the call fails, saying the relay was refused.
    std::chrono::milliseconds directWayTimeout{5000};
    // A call's relay allocations are given back to the TURN server as the call ends; each
    // release is given up when the server has not answered it within this.
    std::chrono::milliseconds relayReleaseTimeout{3000};
    // A call's relay allocations and their channels are refreshed this often while it is on
    // (with a fresh nonce where the server's went stale): well within the shortest of their
    // lives on the server (a permission's five minutes).
    std::chrono::milliseconds relayRefreshInterval{240000};
    // The TURN credentials the chat server hands out are asked for again this long before they
    // run out (half-way through their life when that is shorter), whether or not a call is on.
    std::chrono::milliseconds turnRenewAhead{600000};
    // ...but never sooner than this after they came, nor after a renewal left unanswered: no
    // answer of the server (credentials ending as they come, or already ended by the phone's
    // clock) has the phone ask again and again without a pause.
    std::chrono::milliseconds turnRenewPause{3000};
};

class ImCallManager {
public:
    ImCallManager() = default;
    virtual ~ImCallManager() = default;
    ImCallManager(const ImCallManager&) = delete;
    ImCallManager& operator=(const ImCallManager&) = delete;

    void addDelegate(ImCallManagerDelegate* delegate);
    void removeDelegate(ImCallManagerDelegate* delegate);
    bool hasDelegate(const ImCallManagerDelegate* delegate) const;

    // Rings `chatter` for at most `ringTime`, then hangs up (reason 3). The completion runs
    // once, later, on the main thread: with the session once the other party's device rings,
    // or with an error (not signed in, already in a call, the other party offline).
    virtual void makeVoiceCall(const QString& chatter, std::chrono::seconds ringTime,
                               ImCallCompletion completion);
    virtual void makeVideoCall(const QString& chatter, std::chrono::seconds ringTime,
                               ImCallCompletion completion);
    // Accepts an incoming call; an error when there is no such call waiting.
    virtual std::optional<ImError> answerCall(const QString& sessionId);
    // Ends the session; an error when there is no such session.
    virtual std::optional<ImError> endCall(const QString& sessionId, ImCallEndReason reason);
    // Stops (true) or resumes sending the own sound.
    virtual std::optional<ImError> markSilence(const QString& sessionId, bool silent);
    // The video bit rate in kbit/s for the calls to come.
    virtual void setBitrate(int bitrate) { bitrate_ = bitrate; }
    int bitrate() const { return bitrate_; }
    virtual ImCallVideoStats videoStats() const { return {}; }
    // One own camera frame (planar YUV 4:2:0 of `width` × `height`) for the current video call.
    virtual void processPreviewData(const QByteArray& i420, int width, int height);
    // The own microphone's sound for the talking call, from any thread (the microphone's); what
    // comes while no call talks, or while the call is silenced, is dropped.
    virtual void processCaptureAudio(const char* pcm, qint64 length);
    // The other party's sound of the talking call, from any thread (the loudspeaker's): fills
    // exactly `length` bytes, silence where there is nothing to play.
    virtual void readPlaybackAudio(char* data, qint64 length);
    // Where the other party's pictures go (on the main thread); empty: nowhere.
    virtual void setRemoteFrameSink(ImCallFrameSink sink) { remoteSink_ = std::move(sink); }

    // Calls `event` on every delegate registered now that is still registered when its turn
    // comes.
    void notifyDelegates(const std::function<void(ImCallManagerDelegate&)>& event);

protected:
    const ImCallFrameSink& remoteSink() const { return remoteSink_; }
    // What the manager's answers are posted through: one that comes after the manager is gone
    // does not run.
    QObject& answerContext() const { return *answerContext_; }

private:
    std::vector<ImCallManagerDelegate*> delegates_;
    ImCallFrameSink remoteSink_;
    int bitrate_ = 0;
    std::unique_ptr<QObject> answerContext_ = std::make_unique<QObject>();
};

}  // namespace kx::app
