#pragma once
// Whether the other party's device still holds on to a call that rings or connects. Until a call
// talks nothing comes from that device by itself, and the chat server reports it gone (its
// presence unavailable) only once it gives up the session it keeps for a resumption: a minute or
// more after the app was killed, later still after its network went silently. So each watched
// device is asked (an XMPP ping to its full address) every `interval`, and the chat server with
// it. A device is gone when a check sent to it `limit` ago or earlier is still unanswered while
// the server answered a check sent no earlier than that one, and that answer came at least half
// the limit ago: this side's own connection works, and a pause of this side's event loop leaves
// the device's answer, one hop behind the server's, time to be read. A phone whose own connection
// went blames nobody (its connection's own checks end its calls). An error returned for the
// device (the server has no such session; a device that takes no pings) is no answer. Only an
// answer from the watched address counts; every list is bounded.
#include <QXmppClientExtension.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <map>

namespace kx::app::im {

class PeerWatch : public QXmppClientExtension {
    Q_OBJECT
public:
    PeerWatch(std::chrono::milliseconds interval, std::chrono::milliseconds limit);

    // Watches the device at `jid` (a full address) for the session `sid`, asking at once.
    void watch(const QString& sid, const QString& jid);
    void forget(const QString& sid);
    bool watching(const QString& sid) const { return devices_.count(sid) > 0; }
    // Asks the session's device now; the number `answered` will carry for this check (0 when the
    // session is not watched or nothing could be sent).
    quint64 checkNow(const QString& sid);

    bool handleStanza(const QDomElement& element) override;

signals:
    // The device answered the check numbered `check` (and so every earlier one).
    void answered(const QString& sid, quint64 check);
    // The device is gone; it is no longer watched.
    void gone(const QString& sid);

private:
    struct DeviceCheck {
        QString sid;
        quint64 number = 0;
        qint64 sentMs = 0;
        qint64 serverAnsweredMs = -1;  // when the server answered a check sent no earlier
    };
    struct Device {
        QString jid;
        quint64 lastNumber = 0;
    };

    void tick();
    void checkServer();
    void judge();
    // The outstanding checks of a session, oldest first (few: bounded).
    std::vector<std::map<QString, DeviceCheck>::iterator> checksOf(const QString& sid);
    bool answerFromDevice(const DeviceCheck& check, const QString& from) const;

    std::chrono::milliseconds interval_;
    std::chrono::milliseconds limit_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::map<QString, Device> devices_;            // by session id
    std::map<QString, DeviceCheck> deviceChecks_;  // outstanding, by stanza id
    std::map<QString, qint64> serverChecks_;       // outstanding, by stanza id: when sent
};

}  // namespace kx::app::im
