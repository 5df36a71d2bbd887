#pragma once
// The TURN servers that answered none of a call's relay requests in time, remembered for a while.
// QXmpp 1.4 tries a TURN server that does not answer for over a minute before it gives up on it,
// and until then a call's candidates would wait for its relay (im::CandidateGate,
// im::CandidateAnnouncer) up to the gather limit, call after call. A server remembered here is
// still asked for each call's relay, and a relay it grants is used; only nothing waits for it. A
// server that answers anything (grants or refuses a relay) is forgotten at once.
#include <QDeadlineTimer>
#include <QHostAddress>
#include <chrono>
#include <vector>

namespace kx::app::im {

class SilentRelays {
public:
    // A phone is given one TURN server at a time; a few are more than it meets in a while.
    static constexpr std::size_t kMaxKept = 4;

    // `host`/`port` answered nothing in time: remembered for `memory` from now.
    void noteSilent(const QHostAddress& host, quint16 port, std::chrono::milliseconds memory);
    // It answered: forgotten.
    void noteAnswered(const QHostAddress& host, quint16 port);
    bool silent(const QHostAddress& host, quint16 port) const;
    void clear() { kept_.clear(); }

private:
    struct Server {
        QHostAddress host;
        quint16 port = 0;
        QDeadlineTimer until;
    };
    std::vector<Server> kept_;  // at most kMaxKept, the longest remembered first
};

}  // namespace kx::app::im
