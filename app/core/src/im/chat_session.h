#pragma once
// The chat account's session on the server: one client connection per sign-in, made on the main
// thread, its sign-in and the retries after pauses, the resumption of a stream the server keeps,
// and the takeover by another connection or device.
//
// A sign-in the server does not answer in time (or a server not reached) is told as failed and
// tried again by itself, after pauses that double from the reconnection delay up to its limit,
// until it comes about or the user signs out; a pause is cut short when the system says the
// network came back (platform::NetworkWatch). A connection that was merely lost (socket or
// keep-alive error, acknowledgements owed too long) is made again after the pause: on the same
// client, resuming the stream the server keeps (stream management), with everything it held;
// only a stream the server no longer keeps, or one it could not keep, is signed in afresh on a
// new client. A run after one that ended without closing its session resumes the stream the
// store's record names (im/resumption_record.h). A connection ended by the server (another
// sign-in, the account removed) is told and never made again on its own (that would throw the
// other device out in turn); so is a resumption that counts more than this client wrote, or
// another client answering on the account's resource: the account is signed in elsewhere.
//
// Stream management (chat_session_stream.cpp): what the server sent is acknowledged, and the
// resumption record counts it, only once what it brought is stored (`pendingNow`,
// im/unstored_stanzas.h); a new client that resumes a stream counts afresh where the server goes
// on, so its counts are handed to QXmpp renumbered; a count that cannot be true ends the stream.
//
// Invariants:
// - One client at a time; an old client's signals are cut before it goes, so nothing of it is
//   heard after a new one is made. Every wait (sign-in, resumption, probe, sign-out) has a time
//   limit, and a later attempt or a change of state ends what an earlier one waits for
//   (`attempt_`); an acknowledgement's answer belongs to its stream (`streamSerial_`).
// - An acknowledgement, and the record, never say less than the server already holds (the last
//   acknowledged, or what a resumption asked with: `ackGiven_`), nor more than what is stored.
// - Only the client holding the store's lock (`Host::ownsStore`) reads, keeps or forgets the
//   record; a session that ended (signed out, quit, ended by the server) leaves no record.
// - A session taken by another connection is left to it: nothing more is written on it.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/im_chat_manager.h"
#include "im/unstored_stanzas.h"

class QObject;
class QSslSocket;
class QXmppClient;
class QXmppConfiguration;
class QXmppPresence;

namespace platform {
class NetworkWatch;
}

namespace kx::app {

class ImService;

namespace im {

class AckTracker;
class MessageStore;
class StoreLock;
class StreamGuard;

class ChatSession {
public:
    enum class State { loggedOut, loggingIn, loggedIn, reconnecting, loggingOff };

    // What the session needs of the chat service around it.
    class Host {
    public:
        virtual ~Host() = default;
        virtual MessageStore* store() = 0;
        // The store's lock (im/store_lock.h): only its holder resumes, keeps or forgets the
        // session an earlier run left.
        virtual StoreLock* storeLock() = 0;
        virtual QString me() const = 0;
        virtual QString ownJid() const = 0;
        // The account's store is opened at sign-in, before the record is read.
        virtual void openStore(const QString& account) = 0;
        // A new client: the service's extensions go on it first, then (after the session hears
        // the connection's own signals) its handlers.
        virtual void addExtensions(QXmppClient& client) = 0;
        virtual void connectHandlers(QXmppClient& client) = 0;
        // A connection is being made: what counts per connection starts afresh.
        virtual void connecting() = 0;
        // A new session began (also one an earlier run left, resumed), or the session was
        // resumed on the same client after a loss.
        virtual void began() = 0;
        virtual void resumed() = 0;
        // What the connection's rooms wait for, and what they hold joined, ends.
        virtual void roomsEnded() = 0;
        // A sign-in begins (the chat rooms' waits end), or the user signed out (in no room).
        virtual void signingIn() = 0;
        virtual void signedOut() = 0;
        // The chat rooms the account is in.
        virtual QStringList chatroomIds() const = 0;
        virtual bool inChatroom(const QString& id) const = 0;
        // The server acknowledged a written message; ended the stream for the largest of those
        // written and not acknowledged (it was over its limit); refused a stanza's bounds.
        virtual void serverAcked(const QString& messageId) = 0;
        virtual void tooLargeWritten(const QStringList& outstandingIds) = 0;
        // The connection was lost without the server's word why, these of the user's messages
        // written and not acknowledged; true when one of them failed for it (QXmpp, which holds
        // them to write again, must not resume the stream).
        virtual bool lostWithoutAWord(const QStringList& outstandingIds) = 0;
        virtual void streamRefused(const QByteArray& head) = 0;
        virtual void notify(const std::function<void(ImChatManagerDelegate&)>& event) = 0;
    };

    // `markKey`: the key the connection's guard marks the stanzas it skips with.
    ChatSession(const ImService& service, QObject* context, QString markKey, Host& host);
    ~ChatSession();
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    // The client goes at once (the chat service ends).
    void close();
    void signIn(const QString& username, const QString& password, ImLoginCompletion completion);
    void signOut(ImLoginCompletion completion);
    // The app ends: the session is ended as the protocol says, within `bound` (see
    // `XmppChatManager::quit`).
    void quit(std::chrono::milliseconds bound);
    // Called as the session ends: before a sign-out closes the stream, or once the server ended
    // it (`byServer`: nothing can be written).
    void setSignOffHook(std::function<void(bool byServer)> hook) { signOffHook_ = std::move(hook); }

    // The connection is taken as lost now (see `XmppChatManager::takeConnectionAsLost`).
    void takeConnectionAsLost(const QString& reason);
    State state() const { return state_; }
    const ImLoginInfo& info() const { return info_; }
    // The current client (none before a sign-in); the same while it is connected, else none.
    QXmppClient* client() const;
    QXmppClient* linkedClient() const;
    // What was written goes out at once.
    void flush();
    // The current connection is the one things were asked on: signed in on it, or it is being
    // resumed.
    bool onItsConnection() const;
    // The account's presence went out on this connection (after the catch-up's first round).
    bool shownAvailable() const { return available_; }
    // The connection's guard (none without a connection): paused while received messages wait
    // for the store beyond the budget (im/message_budget.h `StoreBacklog`).
    StreamGuard* streamGuard() const;
    void showAvailable();
    // The place below the acknowledgement of the stanza being read now.
    std::shared_ptr<UnstoredStanzas::Pending> pendingNow();
    // A room of an earlier run's session that this run has not entered (`entered`), or what the
    // server kept for that session (`stamped`, before it has all come): left to the entering.
    bool leftToEarlierRun(bool entered, bool stamped) const;
    // The chat rooms the account is in, kept for a run after one killed in them.
    void keepChatrooms();

    // For tests and the benchmark (see `XmppChatManager`).
    int connections() const { return connections_; }
    int resumedConnections() const { return resumedConnections_; }
    QString resumableStream() const { return resumable_ ? resumeId_ : QString(); }
    quint32 handledOnStream() const { return serverHandled(); }

private:
    // The store's marks of what a later run resumes: the stream (im/resumption_record.h), and
    // the chat rooms the account is in ("\n" between their ids, at most `kMaxChatroomsKept`).
    static inline const QString kResumeMark = QStringLiteral("stream.resume");
    static inline const QString kChatroomsMark = QStringLiteral("chatrooms.in");
    static constexpr int kMaxChatroomsKept = 256;

    bool ownsStore();
    // Connection and sign-in (chat_session.cpp).
    QXmppClient& makeClient();
    void dropClient(bool now = false);
    void connectClient();
    // Connects the current client again to resume its stream.
    void resumeClient();
    // The kept stream is not resumed: a new client signs in afresh, at once.
    void signInAfresh(const QString& why);
    // A sign-in not answered in time (or a connection not made again) is tried again after a
    // pause that grows with each failure in a row, up to `reconnectDelayLimit`.
    std::chrono::milliseconds nextPause();
    void signInAgainLater(const QString& why);
    void retryAfter(std::chrono::milliseconds pause, std::function<void()> retry);
    void networkCameUp();
    void onConnected();
    // The connection being resumed is: the stream resumed and taken by QXmpp.
    bool resumptionTaken();
    void onDisconnected();
    void onError(int error);
    void connectionLost(const QString& reason);
    // Lost without the server's word why: delivery hears which message the server stopped at.
    void lostWithoutAWord(const QString& reason);
    void onStreamElement(const QByteArray& xml);
    void finishLogin(const std::optional<ImError>& error);
    void finishLogoff();
    void later(ImLoginCompletion completion, const ImLoginInfo& info,
               const std::optional<ImError>& error);

    // Stream management and resumption (chat_session_stream.cpp).
    // Whether an element the server sent is kept from QXmpp: answered here (a request for an
    // acknowledgement, what a resumption asks), or handed on renumbered (`renumberForQxmpp`).
    bool withholds(const QByteArray& xml);
    // Whether an element the server sent is answered here, not by QXmpp, as a resumption goes.
    bool answersResumption(const QByteArray& xml);
    void onStreamManagement(const QByteArray& xml);
    // The server's count of its stanzas this stream has handled (the `h` of XEP-0198).
    quint32 serverHandled() const;
    // The server asked for an acknowledgement: it is given once what was handled is stored.
    void answerAckRequest();
    // Whether an acknowledgement or a resumption's answer (by its element's name) is handed to
    // QXmpp renumbered: on a stream a new client resumed, QXmpp counts what it wrote afresh.
    bool renumbers(const QByteArray& name) const;
    void renumberForQxmpp(const QByteArray& xml);
    // Why an acknowledgement or a resumption's answer (by its element's name) cannot be true (a
    // resumption of another stream, a count below what was acknowledged or above what was
    // written), or nothing; and the stream of a server that gave one, ended.
    QString untrueAnswer(const QByteArray& xml, const QByteArray& name) const;
    void endBrokenStream(const QString& why);
    // The stream the server keeps, for a later run (im/resumption_record.h): written, or gone.
    void keepRecord();
    void forgetRecord();
    // Whether the answer to a resumption of this client's own stream counts more of its stanzas
    // than this client wrote: another connection resumed the session and wrote on it.
    bool takenElsewhere(const QByteArray& xml) const;
    // The session went to another connection: it is left to it, and the account is told it is
    // signed in elsewhere.
    void endTakenSession(const QString& why);
    // After a resumption of this client's own session failed: whether another client holds the
    // account's resource now, asked on the stream as it is. Answered: signed in elsewhere;
    // refused or unanswered in time: signed in afresh with the resource.
    void probeResource();
    bool probeAnswer(const QByteArray& xml);
    bool probesBeforeBinding(const QByteArray& xml);
    void onProbeAnswer(const QByteArray& xml);
    // A stream an earlier run left is resumed, or else the account signs in afresh.
    void resumeEarlierRun(const QString& recordText);
    // The connection ended while an earlier run's session was being resumed: resumed once more,
    // then signed in afresh; the sign-in is told of neither. False when none was under way.
    bool earlierRunResumptionEnded();
    // The presence QXmpp writes as a resumed stream starts: to the session itself, so that no
    // contact hears the presence the server kept for the session once more.
    QXmppPresence resumptionPresence() const;
    // The chat rooms the earlier run did not leave are left.
    void leaveEarlierRunsChatrooms();

    const ImService& service_;
    QObject* context_;
    const QString markKey_;
    Host& host_;
    QPointer<QXmppClient> client_;
    // The session's configuration, kept to connect again after a loss; dropped at sign-out.
    std::unique_ptr<QXmppConfiguration> config_;
    QPointer<AckTracker> acks_;
    QPointer<StreamGuard> guard_;
    QPointer<QSslSocket> socket_;  // the connection's, to send what is written at once
    State state_ = State::loggedOut;
    std::uint64_t attempt_ = 0;  // tells a late time-out from the current attempt
    ImLoginInfo info_;
    ImLoginInfo pendingInfo_;
    ImLoginCompletion pendingLogin_;
    ImLoginCompletion pendingLogoff_;
    std::function<void(bool)> signOffHook_;
    std::uint64_t loginSerial_ = 0;  // tells a late store answer from another sign-in's
    int failedAttempts_ = 0;         // connections in a row that did not come about
    // The attempt waiting out its pause (`retryAfter`), and the system's word that the network
    // came back, which cuts the pause short.
    std::function<void()> pausedRetry_;
    // When that word last cut a pause short, and the attempt whose pause waits for the shortest
    // pause since then to end: a link that goes down and up (or an address given and taken) over
    // and over tries again no more often than once a shortest pause (`reconnectDelay`).
    std::optional<std::chrono::steady_clock::time_point> networkRetried_;
    std::uint64_t networkRetryDue_ = 0;
    std::unique_ptr<platform::NetworkWatch> networkWatch_;
    int connections_ = 0;
    int resumedConnections_ = 0;
    bool available_ = false;  // the presence went out on this connection
    // The server keeps the current client's stream for a resumption (it enabled stream
    // management with resumption, and nothing since ruled one out); and whether the connection
    // being made resumes it.
    bool resumable_ = false;
    bool resuming_ = false;
    bool taken_ = false;  // the resumption's answer showed the session taken by another connection
    // The ids of the probe's binding and ping (`probeResource`), while it runs.
    QString probeBindId_;
    QString probePingId_;
    // The session was lost without a word from the server: a new one asks the server first
    // whether another client holds the account's resource (`probesBeforeBinding`).
    bool probeFirst_ = false;
    QString resumeId_;  // the server's name of the stream, for its resumption
    // Stream management's numbers: the server's count of the stanzas it sent on the stream that
    // QXmpp's count 0 stands for, and of those this client wrote. A stream a new client resumed
    // (after the app's restart) goes on under the server's numbers, while QXmpp counts afresh.
    quint32 inBase_ = 0;
    quint32 outBase_ = 0;
    bool managed_ = false;  // stream management is on for the stream (enabled or resumed)
    // The connection being made resumes a stream an earlier run left, which was shown available.
    bool resumingEarlierRun_ = false;
    bool earlierRunAvailable_ = false;
    // Connections that ended while resuming it, in this sign-in.
    int earlierRunCuts_ = 0;
    bool resumedEarlierRun_ = false;  // and it was, on the connection being begun
    // This client's session was resumed from an earlier run: it is in rooms this run has not
    // entered yet; and what the server kept for that session (sent again after the resumption,
    // stamped) has all come (an acknowledgement asked right after the resumption came back).
    bool inEarlierRunsRooms_ = false;
    bool earlierQueueCame_ = true;
    // What the server sent and is not stored yet: the acknowledgement and the record never
    // count past it. A held stanza taken again keeps its own.
    UnstoredStanzas unstored_;
    // The least count the server holds for the session: the last acknowledged, or the one a
    // resumption asked with. Every later acknowledgement and record says at least this.
    quint32 ackGiven_ = 0;
    quint32 recordedHandled_ = 0;     // the count last written to the stored record
    std::uint64_t streamSerial_ = 0;  // tells a late acknowledgement from another stream's
};

}  // namespace im
}  // namespace kx::app
