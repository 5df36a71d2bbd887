#pragma once
// Reads the copies of the account's messages the server hands this session (message carbons:
// what another device of the account wrote, or received): only from the account's own bare
// address (anyone else's is a forgery and dropped, logged), the copied message with the stamp
// of when the server handled it. A copy carries no stamp of its own; the server stamps its
// wrapping when it sends the copy late (again after a resumption), and a copy read with the
// time it reached the phone would go after the answers written to it. Added to the client
// before QXmpp's carbon manager, which then only switches copies on.
#include <QXmppClientExtension.h>
#include <QXmppMessage.h>

#include <QString>

namespace kx::app::im {

class CarbonReader : public QXmppClientExtension {
    Q_OBJECT
public:
    bool handleStanza(const QDomElement& element) override;

signals:
    // A copy of a message another device of the account wrote (`sent`), or received.
    void copied(const QXmppMessage& message, bool sent);
};

}  // namespace kx::app::im
