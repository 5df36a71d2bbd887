#pragma once
// Calls whose media may go only through a TURN relay (the user's choice, for privacy: the other
// party never sees where this phone is; or a network that lets nothing else through). QXmpp 1.4
// has no such policy, so it is made around its ICE:
// - The other party's candidates reach QXmpp only when they are a relay's (the rest are taken out
//   of its requests in front of QXmpp's call manager), and only once this side's own relay for
//   the candidate's component is allocated: QXmpp pairs a remote candidate with the relay only
//   when both are known as it arrives, and never later.
// - The stream's own host sockets take nothing in: no check arriving straight from the other
//   party (a peer-reflexive candidate, as a peer without the policy would send) can make a
//   direct pair succeed.
// QXmpp still announces its host candidates to the other party (it sends its requests itself);
// this side never uses them.
#include <QXmppJingleIq.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <utility>

class QXmppCall;
class QXmppCallStream;

namespace kx::app::im {

class RelayOnlyPaths {
public:
    RelayOnlyPaths();
    ~RelayOnlyPaths();
    RelayOnlyPaths(const RelayOnlyPaths&) = delete;
    RelayOnlyPaths& operator=(const RelayOnlyPaths&) = delete;

    // Keeps the other party's relay candidates for a content of the session until they can be
    // used. Bounded: a session offers a handful; those of sessions long gone are dropped.
    void hold(const QString& sid, const QString& content,
              const QList<QXmppJingleCandidate>& relayed);
    // Makes the stream's host sockets deaf and hands it its held candidates as its own relays
    // come up.
    void guard(QXmppCall& call, QXmppCallStream& stream);
    // Hands each stream of the call the held candidates its relays are ready for.
    void release(QXmppCall& call);
    void forget(const QString& sid);
    void clear();

    // How many candidates wait (for a test).
    int held() const;

private:
    std::unique_ptr<QObject> context_;  // the connections to QXmpp's objects end with this
    std::map<std::pair<QString, QString>, QList<QXmppJingleCandidate>> held_;
};

}  // namespace kx::app::im
