#pragma once
// Calls on XMPP: Jingle RTP sessions through QXmpp's call manager (GStreamer media), to the other
// party's one device (its full address with the service's fixed resource).
//
// - A call request is preceded by a media hint (voice or video: the request itself offers sound
//   only; video is added once the call is accepted). The caller's completion runs when the
//   other party's device answers the request (the session), or with an error when it refuses it
//   or does not answer in time. A device that is not there may be making its connection again:
//   it is asked for a few seconds and called again once it answers, else the other party is
//   offline. A call asked for while this side's own connection is being made again waits for it
//   (bounded), then says so if it is still not back. A check of the chat server goes right behind
//   the request: a request unanswered in time while the server answered nothing either fails
//   saying this phone's own link is down, not blaming the other party's device. A call given up
//   sends its end request over such a link all the same: the stream keeps it behind the request
//   and writes both again as it is resumed, so the other party never has the one without the
//   other.
// - The caller's ring time runs from the request; when it runs out the call is hung up
//   (reason 3). Status events: an incoming call ready 5, accepted 6, ended 0.
// - End reasons travel as Jingle reasons: decline (4 rejected), busy (5), anything else
//   hang-up (3). QXmpp 1.4 sends and reads none, so the end request is written here and the
//   reason of the other party's is read by a small extension in front of QXmpp's.
// - A second incoming call while a call is on is refused busy before anything is built for it,
//   and call requests are read a few per sender and in all within `callRequestWindow`
//   (im::CallRequestGate); calls from another domain are refused. Events of other sessions never
//   touch a session. Two phones calling each other at once (each reads the other's request while
//   its own is unanswered) keep the call of the lower session id, judged alike on both sides:
//   the phone whose own call has the higher id ends it as busy and takes the other's request.
// - An answer of the other party's device counts only for the request it answers (the call
//   request's id, noted as QXmpp writes it: im::SentCallRequest; a check's id), never for
//   another of the same device's, such as an earlier call's end.
// - Ending: QXmpp's media threads write each packet straight to the call's sockets, and QXmpp
//   closes those sockets as the call ends. So the call's pipeline is stopped first, on every way
//   a call ends: the own end request, the other party's (read in front of QXmpp), QXmpp's own
//   hang-up (the other party gone, the connection lost), and a refused incoming call.
// - Sound: the microphone's pieces go to the talking call and the other party's sound waits for
//   the loudspeaker (`processCaptureAudio`, `readPlaybackAudio`, any thread).
// - Talking: QXmpp reports a call connected once it is accepted, before any media path exists.
//   The call is reported accepted (6) only once its sound's ICE connection is up; the connect
//   type is relayed (2) when the ICE pair chosen has a relay at either end (QXmpp 1.4 says
//   which pair it chose only in its log), else direct (1). A call whose sound finds no way
//   within the media time limit fails.
// - Failures: a call that fails (no media path, QXmpp's own end when its connection is lost, the
//   other party ending for a failure, the other party gone) is reported once, with an error and
//   no end event after it. An incoming call rings here for at most its own limit, and no less:
//   QXmpp's ICE gives up on its own after a fixed time, which the call's limits replace
//   (im::leaveIceTimeToTheCall). Once talking, a call from whose other party nothing arrives for
//   the media loss limit fails (a relay gone, a network changed). The other party's end for a media
//   path that never came or was lost is named as such, not as a failure over there, and as this
//   side saw it: a side that still heard the other party says the other party stopped hearing it. A
//   call whose sound found no way names what this side knows: a phone that reached neither the STUN
//   nor the TURN server while the other party did says its network lets no UDP out; when neither
//   reached one, this phone's own checks as the call started (im::NetworkProbe) tell whether its
//   network lets no UDP out or the servers do not answer. A relay allocation the TURN server
//   refused (wrong credentials) is logged with the server's answer, ends every wait for relays at
//   once, and names the call server's refusal where the call then finds no way (a call kept to
//   relays fails so at once); a refusal for the server's quota (486) or for an allocation it still
//   holds for the address (437) is said as what it is. What the user reads comes from the app's
//   string table (im::call_text); the log keeps the English.
// - The other party gone: each party sends the other's device its presence as the call starts,
//   so that the chat server tells it when that device's session ends (QXmpp then ends the call);
//   and while the call rings or connects the device is asked every few seconds whether it still
//   holds on (im::PeerWatch): a device killed, or cut off with its network, is reported gone by
//   the server only when the server gives up its session (minutes). A slow link is not a cut one:
//   each link is judged against the time its own answers take. A call whose other party is
//   gone fails on this side, saying so. The callee's answer talks only once the caller's device
//   has answered a check sent after it: an ICE check that passed while the phone rang proves
//   nothing of a caller gone since. A phone whose own connection went (the chat server answers
//   none of the checks) blames nobody: its calls that ring or connect end saying so, within the
//   time the other party needs to find it gone.
// - The session's end: a sign-out ends every call first, its end request written before the
//   stream closes (the other party hears a hang-up, not a device gone); a session the server ended
//   (the account signed in elsewhere, or removed) ends its calls at once, and they take no answer.
// - Relays: each relay allocation QXmpp makes for a call is given back to the TURN server as the
//   call ends, however it ends (im::RelayLease, im::RelayRelease): QXmpp 1.4 never releases one.
//   While the call is on, the app refreshes each allocation and its channels itself
//   (im::RelayKeeper): QXmpp 1.4 keeps the nonce the allocation started with, and a server whose
//   nonces go stale would drop the relay.
// - What stays: nothing of a call's pipeline outlives QXmpp's call object (im::CallMedia gives
//   back the references QXmpp keeps, and frees the packet sinks QXmpp made for a call that ended
//   before its codec was agreed); the call's records go with it.
// - Threads: the packets QXmpp's GStreamer pipeline hands out on its streaming threads are sent
//   on the call library's thread (im::sendOnIceThread, from the moment each stream is made),
//   where the ICE components and their TURN allocations live.
// - Paths: the STUN and TURN servers the chat server announces (external service discovery) are
//   given to QXmpp for the calls to come; the TURN credentials are asked for again by themselves
//   ahead of their end (QXmpp asks for an incoming call's relay before the app hears of the call,
//   so it must find them good), and before a call once that renewal is late; a call asked for
//   while they are being asked for waits for them (bounded).
//   Where a TURN server is given to a call, the other party's candidates wait until the call's
//   own relays are granted or its servers answered or failed (im::CandidateGate), so that its
//   relay candidates meet the call's own relay; the other way round, what the call gathers for a
//   content it offered waits for the other party's relay (im::CandidateAnnouncer). A call given
//   no TURN server waits for no relay, nor one whose direct way works (a check of it answered,
//   or one of the other party's received on this side's own address), nor one whose TURN server
//   granted or refused none of an earlier call's relays within the gather limit (or was given up
//   on unanswered) for `silentRelayMemory` after (im::SilentRelays): such a call still asks that
//   server for its relays and uses one it grants, and the server is forgotten once it answers.
//   Once answered, a component
//   of the sound whose relay the TURN server refused gets `directWayTimeout` for the ways left to
//   it, then the call fails with the refusal's text. With `relayedCallsOnly` (read at
//   sign-in) the calls' media goes only through a TURN relay (see im::RelayOnlyPaths).
#include <QPointer>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "core/im_call_manager.h"

class QXmppClient;
class QXmppCall;
class QXmppCallManager;
class QXmppCallStream;
class QTimer;

namespace kx::app {

class ImService;
class XmppChatManager;

namespace im {
class CallMedia;
class CallMediaHints;
class CallServerDiscovery;
class CandidateAnnouncer;
class CandidateGate;
class NetworkProbe;
class PeerWatch;
struct CallServers;
struct CallText;
class CallSound;
class JingleReasonReader;
class RelayOnlyPaths;
class RelayRelease;
class SilentRelays;
}  // namespace im

class XmppCallManager final : public ImCallManager {
public:
    // Time limits come from the service's options (`callTiming`) when a call starts.
    explicit XmppCallManager(const ImService& service);
    ~XmppCallManager() override;

    // Adds the call extensions to a new client connection of the chat manager.
    void attach(QXmppClient& client);
    // The session ends: every call ends now, a call asked for is refused. Signed out by the
    // user: each call's end is sent before the stream closes (the other party hears a hang-up);
    // ended by the server: nothing can be sent, and the calls end as their connection lost.
    void signOff(bool byServer);
    // Whether the chat connection, lost, is being made again: a call asked for meanwhile waits
    // for it, bounded.
    void setReconnecting(std::function<bool()> reconnecting) {
        reconnecting_ = std::move(reconnecting);
    }
    // Told when the chat server does not answer the check sent behind a call request within the
    // connection's own check limit (a call request's at least): the connection is dead and is to
    // be made again now.
    void setOwnLinkSilent(std::function<void()> silent) { ownLinkSilent_ = std::move(silent); }

    void makeVoiceCall(const QString& chatter, std::chrono::seconds ringTime,
                       ImCallCompletion completion) override;
    void makeVideoCall(const QString& chatter, std::chrono::seconds ringTime,
                       ImCallCompletion completion) override;
    std::optional<ImError> answerCall(const QString& sessionId) override;
    std::optional<ImError> endCall(const QString& sessionId, ImCallEndReason reason) override;
    std::optional<ImError> markSilence(const QString& sessionId, bool silent) override;
    ImCallVideoStats videoStats() const override;
    void processPreviewData(const QByteArray& i420, int width, int height) override;
    void processCaptureAudio(const char* pcm, qint64 length) override;
    void readPlaybackAudio(char* data, qint64 length) override;

    // The STUN and TURN servers the chat server announced (used unless the options say not).
    const im::CallServers& callServers() const { return *servers_; }
    // The failure of a call whose sound found no way within the media time limit; of one whose
    // phone reached neither the STUN nor the TURN server while the other party did (a network
    // that lets no UDP out); of one where neither party reached them (the servers silent); of a
    // talking call from whose other party nothing arrived for the media loss limit; of one whose
    // other party ended it so while this side still heard it.
    static QString noMediaPathText();
    static QString noUdpText();
    static QString serverSilentText();
    static QString mediaLostText();
    static QString notHeardThereText();
    // The failure of a call whose other party's device is gone; of one that found no way while
    // the TURN server refused its relay.
    static QString peerGoneText();
    static QString relayRefusedText();

    // For tests: the sessions known now, and QXmpp's call of one (null when unknown); whether
    // the other party's device of a call that rings or connects answered a check of it (or, the
    // caller's, the call request).
    int callCount() const { return int(calls_.size()); }
    QXmppCall* xmppCallOf(const QString& sid) const;
    bool peerHeardFrom(const QString& sid) const;
    // For tests: the relay allocations of ended calls whose release the TURN server has not
    // answered yet; the other party's ends remembered (for calls not finished yet).
    int relaysBeingReleased() const;
    int remoteEndsKept() const { return int(remoteReasons_.size()); }
    // For tests: the other party's relay candidates that calls kept to relays hold until their
    // own relays are granted.
    int relayCandidatesHeld() const;

private:
    struct Call;
    // A call as it was asked for.
    struct Dial {
        QString chatter;
        ImCallType type = ImCallType::voice;
        std::chrono::seconds ringTime{0};
        ImCallCompletion completion;
        bool retried = false;  // asked again once already: its callee's device was not there
    };
    // What a call asked for waits for before it is placed.
    enum class Waiting { none, connection, servers, callee };

    // Places the call, or waits first (for this side's connection made again when
    // `mayWaitForConnection`, for the call servers being asked for).
    void dial(Dial d, bool mayWaitForConnection);
    void placeCall(Dial d);
    // Waits at most `bound` for `what`; `then` runs once (with whether it came).
    void wait(Waiting what, std::chrono::milliseconds bound, std::function<void(bool)> then);
    void endWait(Waiting what, bool happened);
    // The callee's device was not there: asks it until it answers, then calls again, bounded.
    void waitForCallee(Dial d);
    // Forgets a call whose other party's device is not there, telling nobody.
    void dropQuietly(const QString& sid);
    // Whether this phone's own call gives way to the request of `from` for the session `sid`:
    // the two call each other at once; the call of the lower session id goes on (the own one is
    // ended now).
    bool givesWayTo(const QString& from, const QString& sid);
    bool reconnecting() const;
    // Why no call can be placed now (not signed in, reconnecting, another call on), if it
    // cannot.
    std::optional<ImError> cannotCall() const;
    void refuse(ImCallCompletion completion, const ImError& error);
    // Whether the session's own relays are settled: granted on each component, or its servers
    // answered or failed, or no TURN server was given (true for a session it does not know).
    bool ownRelaysSettled(const QString& sid) const;
    void watchOwnRelays(const QString& sid, QXmppCallStream& stream);
    void onIncoming(QXmppCall* call);
    void watch(Call& call);
    // Media, relays, announcing and paths of one stream of the call.
    void watchStream(Call& call, QXmppCallStream& stream);
    void onRinging(const QString& sid);
    void onConnected(const QString& sid);
    // Watches the ICE connection of the call's sound stream (others are ignored).
    void watchSoundPath(const QString& sid, QXmppCallStream& stream);
    void onSoundPathUp(const QString& sid);
    void fail(Call& call, const im::CallText& why, int jingleReason);
    // The other party's device is gone (the server says so, or it stopped answering checks).
    void onPeerGone(const QString& sid, const char* how);
    void onPeerAnswered(const QString& sid, quint64 check);
    // This phone's own connection is gone (the chat server stopped answering the checks).
    void onOwnConnectionLost();
    // Tells the other party's device this side's presence, so that the server tells this side
    // when that device's session ends.
    void sendPresenceTo(const QString& jid);
    // Checks of this phone's network, for the text of a call that finds no way.
    void probeNetwork(Call& call);
    // A component whose relay allocation the TURN server refused (QXmpp says so only in its
    // log: "Allocation failed: <code> <phrase>").
    void watchRelayRefusal(const QString& sid, QXmppCallStream& stream);
    // The gather limit of a call given a TURN server ran out: a server that granted or refused
    // none of its relays by then is remembered as silent (`silentRelayMemory`).
    void judgeRelayServer(const QString& sid);
    // What the TURN server said to a relay allocation of the call ("Allocation failed: <code>").
    void noteRelayAnswer(const QString& sid, int code);
    void rememberSilentRelay(const Call& call);
    // Whether the TURN server granted one of the call's relays.
    static bool relayGranted(const Call& call);
    // The ways the stream's ICE components find to the other party (QXmpp says so only in its
    // log); a way found, through the sound's component `soundComponent` (0: another stream's),
    // direct or through this side's relay.
    void watchWays(const QString& sid, QXmppCallStream& stream);
    void foundWay(const QString& sid, int soundComponent, bool direct);
    // The other party spoke of a content's transport (named candidates for it).
    void heardOfTransport(const QString& sid, const QString& content);
    // Whether a component of the call's sound whose relay the TURN server refused has found no
    // way yet: what is left to it gets `directWayTimeout`, then the call fails as the refusal.
    void judgeWays(const QString& sid);
    // The TURN server's refusal of the call's relay, as the user reads it.
    static const im::CallText& refusalText(const Call& call);
    // Gives the call's relay allocations back to the TURN server (its pipeline stopped).
    void giveRelaysBack(Call& call);
    // Refuses an incoming call QXmpp made (its relays given back).
    void refuseIncoming(QXmppCall& call, int jingleReason);
    // Why a call's sound found no way, as this side sees it.
    const im::CallText& noPathText(const Call& call) const;
    // Why a talking call ended for a lost path at the other party's word, as this side sees it.
    const im::CallText& lostPathText(const Call& call) const;
    // Notes each packet of the stream from the other party; once talking, a call from which
    // nothing arrived for the media loss limit fails.
    void noteArrivals(Call& call, QXmppCallStream& stream);
    void watchMediaArrival(Call& call);
    static void noteArrival(Call& call);
    // Whether datagrams wait unread on the call's sockets (this thread was held from them).
    static bool datagramsWaiting(const Call& call);
    // Whether the calls made now get a STUN or TURN server; a TURN server.
    bool callServersGiven() const;
    bool relayServerGiven() const;
    void reportFailure(const std::shared_ptr<ImCallSession>& session, const QString& why);
    void onFinished(const QString& sid);
    // An answer of `from` to the request `id`: it counts only for the request it answers (the
    // call request, a check of a callee's device), never for another of the same device's (an
    // earlier call's end).
    void onAnswer(const QString& from, const QString& id, bool ok);
    void failPending(Call& call, const im::CallText& why);
    // Sends the end request with its reason and ends the local side of the call at once.
    void terminate(QXmppCall& call, int jingleReason);
    Call* find(const QString& sid);
    void post(std::function<void()> task);
    void useCallServers(const im::CallServers& servers);
    // Gives QXmpp the announced servers, or none when the options say not to use them.
    void applyCallServers();
    QString fullJid(const QString& username) const;

    const ImService& service_;
    std::unique_ptr<QObject> context_;
    QPointer<QXmppClient> client_;
    QPointer<QXmppCallManager> jingle_;
    QPointer<im::JingleReasonReader> reader_;
    QPointer<im::CallServerDiscovery> discovery_;
    QPointer<im::CandidateGate> gate_;
    QPointer<im::PeerWatch> peerWatch_;
    std::unique_ptr<im::CandidateAnnouncer> announcer_;
    // A call asked for that waits; what it waits for, its bound, the callee's device it asks.
    Waiting waiting_ = Waiting::none;
    std::function<void(bool)> waitingCall_;
    std::unique_ptr<QTimer> waitBound_;
    QString waitingFor_;
    std::unique_ptr<QTimer> calleeCheck_;
    std::vector<QString> calleeChecks_;  // the ids of the checks sent to it (the latest few)
    std::function<bool()> reconnecting_;
    std::function<void()> ownLinkSilent_;
    // The latest check of the chat server sent behind a call request, until the server answers
    // it or the connection's own check limit runs out (one at a time: any answer in time says
    // the link works).
    QString linkCheckId_;
    std::unique_ptr<QTimer> linkCheck_;
    bool signedOff_ = false;  // since the session ended, until the next connection
    std::unique_ptr<im::CallServers> servers_;
    std::unique_ptr<im::RelayOnlyPaths> relayOnly_;
    bool relayedOnly_ = false;  // the policy of the current connection's calls
    std::map<QString, std::unique_ptr<Call>> calls_;
    std::map<QString, int> remoteReasons_;            // by session id, until the session finishes
    std::unique_ptr<im::CallMediaHints> mediaHints_;  // by the caller's full address: video
    // By session id: what the other party's candidates tell.
    struct RemoteWays {
        QStringList relays;        // the addresses of its relay candidates ("<host> port <port>")
        bool fromAServer = false;  // it reached a STUN or TURN server
    };
    std::map<QString, RemoteWays> remoteWays_;
    std::shared_ptr<im::CallSound> sound_;
    // Outlives the calls: their releases go on after they ended.
    std::unique_ptr<im::RelayRelease> relayRelease_;
    // The TURN servers that answered none of a call's relay requests in time, for a while.
    std::unique_ptr<im::SilentRelays> silentRelays_;
};

}  // namespace kx::app
