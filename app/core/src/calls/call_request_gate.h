#pragma once
// The call requests (Jingle session-initiates) that reach this phone, before QXmpp's call manager
// builds anything for one: QXmpp 1.4 makes a whole call for each request it reads (its streams,
// their sockets, the relay allocations asked of the TURN server, the media pipeline) before it
// tells of it, so that a request that will only be answered busy costs as much as a call.
//
// - A request while this phone already has a call (`busy`) is answered here, as QXmpp would
//   answer it and the app would then end it: its acknowledgement, then the session's end with
//   the reason busy. QXmpp never sees it. (`busy` may give way instead: two phones calling each
//   other at once keep one of the two calls.)
// - Requests are counted by sender account (its devices share the count) and in all, within
//   `window`: `kPerSender` of one account, `kInAll` of the user's contacts together and
//   `kInAll` of everyone else together (strangers never fill a contact's share). Past either, what
//   comes is dropped unanswered until the window has passed (a caller whose request went unanswered
//   hears its own time-out, as for a device that is not there). A phone called a few times in a
//   second by the same person, and by a few people at once, is well within them.
// - A request whose session id is empty or longer than `kMaxSessionId` is refused (bad-request)
//   within its sender's share: nothing keeps an id of the sender's length.
// - A request whose first content is not sound (pictures alone, a media QXmpp knows nothing of, or
//   no content at all) is taken and ended as one whose application this phone does not take,
//   within its sender's share: every call of this app offers sound first, and QXmpp 1.4 would keep
//   the call it had begun for one it can make no stream for (its pipeline, never freed), however
//   many came.
// - A request naming a session on here starts no call: it is counted as any request and never
//   handed on (QXmpp would make a second call of that id, and its busy end would end the first
//   at its other party). The other party's is its request again, acknowledged as the first was;
//   anyone else's is answered as naming a session not known.
// It must sit in front of every other call extension among the client's extensions.
#include <QXmppClientExtension.h>
#include <QXmppStanza.h>

#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <map>

class QDomElement;

namespace kx::app::im {

class CallRequestGate : public QXmppClientExtension {
    Q_OBJECT
public:
    static constexpr int kPerSender = 4;
    static constexpr int kInAll = 16;
    // The sender accounts counted at once (those past their window go first).
    static constexpr std::size_t kSendersCounted = 128;
    // The longest session id taken: a device names its sessions with a few dozen characters, and
    // the id is kept as the session's name (its candidates, its reasons, its call).
    static constexpr int kMaxSessionId = 256;

    // `busy(from, sid)`: whether the request of `from` for the session `sid` is answered busy (a
    // call is on here); `peerOf(sid)`: the address of the other party of the session of that id
    // on here, empty when there is none.
    CallRequestGate(std::function<bool(const QString& from, const QString& sid)> busy,
                    std::function<QString(const QString& sid)> peerOf,
                    std::chrono::milliseconds window);

    // `isContact(bareJid)`: whether the account is one of the user's contacts (none until set).
    void setContacts(std::function<bool(const QString& bareJid)> isContact);

    bool handleStanza(const QDomElement& element) override;

    // Requests answered busy, naming a session on here, refused for their session id, ended for
    // offering no sound, and dropped, since the gate was made.
    int answeredBusy() const { return answeredBusy_; }
    int repeated() const { return repeated_; }
    int refusedIds() const { return refusedIds_; }
    int withoutSound() const { return withoutSound_; }
    int dropped() const { return dropped_; }

private:
    // Whether a request of `from` may be read now (counted).
    bool mayTake(const QString& from);
    // The request taken, then its session ended at once for `reason` (a QXmppJingleIq reason).
    void answerEnded(const QDomElement& element, const QString& sid, int reason);
    // An answer to a request that starts nothing: acknowledged (`taken`) or refused with `why`.
    void answer(const QDomElement& element, bool taken,
                QXmppStanza::Error::Condition why = QXmppStanza::Error::ItemNotFound);

    std::function<bool(const QString&, const QString&)> busy_;
    std::function<QString(const QString&)> peerOf_;
    qint64 windowMs_;
    struct Count {
        QElapsedTimer since;  // the start of the window
        int count = 0;
    };
    std::map<QString, Count> bySender_;
    std::function<bool(const QString&)> isContact_;
    Count contacts_;
    Count strangers_;
    int answeredBusy_ = 0;
    int repeated_ = 0;
    int refusedIds_ = 0;
    int withoutSound_ = 0;
    int dropped_ = 0;
};

}  // namespace kx::app::im
