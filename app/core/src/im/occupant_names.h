#pragma once
// Who is behind the occupants of one room of the server (a group or a chat room), as far as the
// room tells it: the account of each present occupant whose real address the room shows (and
// the account's own, always), and the account behind each occupant id seen. A message is named
// by its account only from these; a nickname alone never names an account: any occupant may
// take a nickname that is free, and an earlier message under a nickname may have been another
// occupant's.
#include <QHash>
#include <QString>
#include <QStringList>

namespace kx::app::im {

class OccupantNames {
public:
    // What a room may make the app remember: occupants (present ones with their accounts, and
    // accounts behind ids) up to a number no room of the company reaches, ids of the length a
    // server gives (a hash or a few words).
    static constexpr int kMaxOccupants = 10000;
    static constexpr int kMaxOccupantIdLength = 256;

    // An occupant present as `nick`; `account` empty when the room hides it; `occupantId` the
    // server's id of the occupant (one per account and room), empty when it gives none. True
    // when that told an account behind an occupant id not known before.
    bool arrived(const QString& nick, const QString& account, const QString& occupantId);
    // The accounts behind occupant ids seen before (kept from earlier connections).
    void learn(const QHash<QString, QString>& accountsByOccupantId);
    void left(const QString& nick);
    // The occupant ids seen (or learnt) with `account`.
    QStringList occupantIdsOf(const QString& account) const;
    // Nobody is present any more (the connection ended); the occupant ids stay known.
    void clearPresent();

    // The account that sent a message under `nick`, empty when it is not known. A message that
    // carries an occupant id, in a room whose presences carry them (the server then replaces
    // any id a sender wrote), is named by the account seen with that id. Otherwise only a live
    // message is named, by the occupant holding the nickname now; a message from the room's
    // history may have been written by an earlier holder of it.
    QString accountOf(const QString& nick, const QString& occupantId, bool live) const;

private:
    QHash<QString, QString> byNick_;        // present occupants whose account is known
    QHash<QString, QString> byOccupantId_;  // every occupant seen with an id
    bool stampsIds_ = false;                // the room's presences carry occupant ids
};

}  // namespace kx::app::im
