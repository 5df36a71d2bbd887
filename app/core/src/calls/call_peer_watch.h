#pragma once
// Whether the other party's device still holds on to a call that rings or connects, and whether
// this phone's own connection does. Until a call talks nothing comes from that device by itself,
// and the chat server reports it gone (its presence unavailable) only once it gives up the
// session it keeps for a resumption: a minute or more after the app was killed, later still after
// its network went silently. So each watched device is asked (an XMPP ping to its full address)
// every `interval`, and the chat server with it.
//
// A slow link is not a cut one: what it carries arrives, late. So each link is judged against the
// time its own answers have been taking (the longest of its latest few round trips): the server's
// for this side's own connection, the device's for the device. And a link may slow down at any
// moment, from one answer to the next, the ringing call's as a link before the call: every link
// has at least the time the call request itself may take to be answered (`firstAnswer`), a link
// not heard from yet that alone. A link slower than that could not have carried the call this
// far; the caller's side knows how long its request took, and takes that for both links until
// their answers tell.
//
// The device is gone when a check sent to it is still unanswered while the server answered a
// check sent `limit` (half an interval less, for the timer's jitter) after it, and later still by
// as much as the device's answers take longer than the server's (`firstAnswer` in all at least):
// this side's connection carried the server's answer long after the device's would have come (the
// device's answer comes through the same server, on the same stream, so it would have been read
// first). A check the device answers slowly is not taken for an answer that was lost with this
// side's own connection: a phone cut off right after a check went out never sees the server answer
// a later one, and blames nobody.
//
// This side's own connection is gone when the server answered no check for `limit` beyond the
// time its answers have been taking (`firstAnswer` at least): the oldest check sent since its last
// answer is that old. The calls that ring or connect end then, each saying that this phone lost
// its connection, within the time the other party needs to find this one gone. A turn of the
// watch that comes late (this side's event loop paused) judges nothing: what arrived meanwhile is
// read first.
//
// An error returned for the device (the server has no such session; a device that takes no
// pings) is no answer; the server's error is its answer. Only an answer from the watched address
// counts; every list is bounded.
#include <QXmppClientExtension.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace kx::app::im {

// The judgement of the checks apart from their sending: times are milliseconds of one clock.
class PeerCheckJudge {
public:
    PeerCheckJudge(std::chrono::milliseconds interval, std::chrono::milliseconds limit,
                   std::chrono::milliseconds firstAnswer);

    // A check of the session's device (numbered in order per session) sent at `at`.
    void deviceSent(const QString& sid, quint64 number, qint64 at);
    // The device answered the check numbered `number`, and so every earlier one, at `at`.
    void deviceAnswered(const QString& sid, quint64 number, qint64 at);
    // Before it was watched the session's device answered something in `roundTrip` (the call
    // request, through both parties' links): taken as what both links take until they answer.
    void deviceTook(const QString& sid, qint64 roundTrip);
    void forget(const QString& sid);
    // The checks of the session's device not answered yet.
    int outstanding(const QString& sid) const;
    // Whether the session's device answered once (or is known by the time it took).
    bool heardFrom(const QString& sid) const;
    // A check of the chat server sent at `at`; the server answered the check sent at `sentAt`, at
    // `at`.
    void serverSent(qint64 at);
    void serverAnswered(qint64 sentAt, qint64 at);
    // No check waits any more (no device is watched).
    void clear();

    struct Verdict {
        std::vector<QString> gone;  // the sessions whose device is gone
        bool ownConnectionLost = false;
    };
    // What the checks tell at `now`, a turn of the watch.
    Verdict judge(qint64 now);

private:
    struct Sent {
        quint64 number = 0;
        qint64 at = 0;
    };
    // The latest round trips of a link; the longest of them is what its answers take now.
    class RoundTrips {
    public:
        void add(qint64 ms);
        // -1 while nothing is known.
        qint64 longest() const;
        void clear() { latest_.clear(); }

    private:
        std::deque<qint64> latest_;
    };
    struct Device {
        std::deque<Sent> sent;  // outstanding, oldest first
        RoundTrips took;
    };

    qint64 interval_;
    qint64 limit_;
    qint64 firstAnswer_;
    std::map<QString, Device> devices_;
    std::deque<qint64> serverSent_;  // sent since the last answered one, oldest first
    RoundTrips serverTook_;
    qint64 lastAnsweredSent_ = -1;  // when the latest check the server answered was sent
    qint64 lastJudged_ = -1;
};

class PeerWatch : public QXmppClientExtension {
    Q_OBJECT
public:
    // `firstAnswer`: how long the call request may take to be answered (a link not heard from
    // yet may be that slow).
    PeerWatch(std::chrono::milliseconds interval, std::chrono::milliseconds limit,
              std::chrono::milliseconds firstAnswer);

    // Watches the device at `jid` (a full address) for the session `sid`, asking at once;
    // `requestTook`: how long the device took to answer the call request (the caller knows).
    void watch(const QString& sid, const QString& jid,
               std::optional<std::chrono::milliseconds> requestTook = std::nullopt);
    void forget(const QString& sid);
    bool watching(const QString& sid) const { return devices_.count(sid) > 0; }
    // Whether the session's device answered a check (or the call request, as the caller's).
    bool heardFrom(const QString& sid) const { return judge_.heardFrom(sid); }
    // Asks the session's device now; the number `answered` will carry for this check (0 when the
    // session is not watched or nothing could be sent).
    quint64 checkNow(const QString& sid);

    bool handleStanza(const QDomElement& element) override;

signals:
    // The device answered the check numbered `check` (and so every earlier one).
    void answered(const QString& sid, quint64 check);
    // The device is gone; it is no longer watched.
    void gone(const QString& sid);
    // This phone's own connection is gone: nothing is watched any more.
    void connectionLost();

private:
    struct DeviceCheck {
        QString sid;
        quint64 number = 0;
    };
    struct Device {
        QString jid;
        quint64 lastNumber = 0;
    };

    void tick();
    void checkServer();
    void judge();
    bool answerFromDevice(const DeviceCheck& check, const QString& from) const;

    std::chrono::milliseconds interval_;
    std::chrono::milliseconds limit_;
    QTimer timer_;
    QElapsedTimer clock_;
    PeerCheckJudge judge_;
    std::map<QString, Device> devices_;            // by session id
    std::map<QString, DeviceCheck> deviceChecks_;  // outstanding, by stanza id
    std::map<QString, qint64> serverChecks_;       // outstanding, by stanza id: when sent
};

}  // namespace kx::app::im
