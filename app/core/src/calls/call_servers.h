#pragma once
// The STUN and TURN servers the chat server announces for calls (external service discovery,
// "urn:xmpp:extdisco:2"): asked once a connection is up, and again by themselves before the
// TURN credentials run out (`renewAhead` before their end, or half-way through their life when
// that is shorter, yet never sooner than `renewPause` after they came or after a question left
// unanswered), so that an incoming call, whose relay QXmpp asks for before the app hears
// of the call, finds good ones without waiting for any. What the server lists is read with
// bounds (a few services, a port in range, short texts); a host name is looked up off the GUI
// thread. A question refused, or answered with no list or with one of nothing the phone can read,
// is no word that the server has none: what it listed before is kept, and asked for again as for
// a question unanswered; a question left without a list as the connection comes back leaves the
// renewal at its time.
#include <QXmppClientExtension.h>

#include <QDateTime>
#include <QHostAddress>
#include <QTimer>
#include <chrono>
#include <functional>

namespace kx::app::im {

struct CallServers {
    QHostAddress stunHost;
    quint16 stunPort = 0;
    QHostAddress turnHost;
    quint16 turnPort = 0;
    QString turnUser;
    QString turnPassword;
    QDateTime turnExpires;  // invalid: no limit given

    bool hasTurn() const { return !turnHost.isNull() && turnPort != 0; }
};

// One <service/> of the server's answer as it lists it.
struct AnnouncedService {
    QString type;  // "stun", "turn", ...
    QString transport;
    QString host;
    quint16 port = 0;
    QString username;
    QString password;
    QDateTime expires;
};

// What an answer is read within: the first services it lists (a list of STUN and TURN servers
// is a few; those past are not looked at, malformed ones counted), each text a host name or a
// credential is (a TURN server takes a user name and password of far less).
inline constexpr int kMostAnnouncedServices = 32;
inline constexpr int kMostServiceText = 1024;

// The services of an answer of external service discovery (its "services" element), read with
// the bounds above; nothing of a malformed entry (no host, a port not of 1 to 65,535, a text past
// its bound, an end that is no date). Reads nothing but the element.
std::vector<AnnouncedService> readAnnouncedServices(const QDomElement& services);

class CallServerDiscovery : public QXmppClientExtension {
    Q_OBJECT
public:
    using Found = std::function<void(const CallServers& servers)>;

    CallServerDiscovery(std::chrono::milliseconds timeout, std::chrono::milliseconds renewAhead,
                        std::chrono::milliseconds renewPause, Found found);

    // Asks the server now (nothing while not connected or while an answer is awaited).
    void refresh();
    // Whether the TURN credentials known are due to be asked again (near their end or past it):
    // the renewal's time has come and no answer brought new ones yet.
    bool renewalDue() const;
    // An answer is awaited (or being read): what is known may change soon.
    bool busy() const { return busy_; }
    bool handleStanza(const QDomElement& element) override;

signals:
    // The question asked is settled: answered (after `found`), refused or given up.
    void settled();

protected:
    void setClient(QXmppClient* client) override;

private:
    void use(const std::vector<AnnouncedService>& services);
    void settle();
    // When the credentials known are to be asked again (invalid: never, they have no end).
    QDateTime renewalAt() const;
    // Starts the renewal's timer for its time, or `notBefore` from now when that is later.
    void scheduleRenewal(std::chrono::milliseconds notBefore);
    // How long after a question left unanswered (or credentials due as they came) the renewal
    // is asked again: a request's time, and never less than the renewal's pause.
    std::chrono::milliseconds retryPause() const;

    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds renewAhead_;
    std::chrono::milliseconds renewPause_;
    Found found_;
    // The TURN credentials known: when they came and when they end.
    QDateTime turnReceived_;
    QDateTime turnExpires_;
    QTimer renewal_;
    QString pendingId_;
    bool busy_ = false;
    // The server listed its call servers once (those known came from it).
    bool listed_ = false;
};

}  // namespace kx::app::im
