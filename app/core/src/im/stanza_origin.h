#pragma once
// Who sent a received stanza, as far as its start tag tells: the account's own server answering
// one of the account's requests, or anyone else. The stream scanner (im/stream_scanner.h) holds
// the two to different bounds: what another account can put into a stanza is held to what an
// ordinary message costs to read, while the server's answers (the contact list, the public
// groups of the group service, a group's members) grow with the company that uses the server.
//
// The server's addresses are those the app itself sends its requests to: the server's domain,
// the account's own bare address (the server answers for it: contact list, private storage,
// archive), and the group and chat-room services the app knows (im/stanza_codec.h) with the
// groups and rooms on them (a group's members come from the group's address). An answer without
// a sender is the server's on the account's behalf. No other account can send from one of these:
// the server writes the full address (with its resource) of the account that sent a stanza as
// its sender, and a member of a group speaks from the group's address with the member's nickname
// as the resource. Only iq results count: a message (an archive result or a carbon copy
// included: what it carries is another account's), a presence, a request or an error is never
// an answer.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kx::app::im {

class StanzaOrigin {
public:
    // Knows no account: only an answer without a sender is the server's.
    StanzaOrigin() = default;
    // For the account whose bare address (user@domain) is `account`.
    explicit StanzaOrigin(const QString& account);

    // Whether the top-level element whose first bytes are `head` is an iq result from the
    // server (see above). False when the start tag is not whole in `head`.
    bool isServerAnswer(const QByteArray& head) const;

private:
    QString account_;      // in lower case; empty: none
    QStringList domains_;  // the server's domain and its services, in lower case
};

}  // namespace kx::app::im
