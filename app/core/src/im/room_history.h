#pragma once
// What a room (a group or a chat room) said while the account was away comes with the join. Where
// the room keeps an archive, the join asks for no history and the room's archive is read after the
// last archive id heard (im/room_archive.h); otherwise the join asks for the history since the
// account last heard from the room, counted in seconds back from the server's now, so that the two
// clocks need not agree (as much as the room keeps). A room never heard from sends its default
// history. What comes twice is dropped by its sender and id. What the account last heard from a
// room (this phone's time, and the room's archive id of the last message) is kept in the store.
#include <QXmppElement.h>

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace kx::app::im {

struct RoomHeard {
    qint64 timeMs = 0;  // this phone's clock; 0: never heard from
    QString archiveId;  // empty: none known
    // Messages the user wrote to the room and the room may have already (written before, not
    // confirmed) were written after this time (the server's clock, with a margin; 0: none): the
    // catch-up reads back to it before the room takes more, so that their copies confirm them.
    qint64 heldSinceMs = 0;
    // The accounts behind the room's occupant ids seen so far (im/occupant_names.h), so that
    // what an occupant gone since wrote is still named by its account.
    QHash<QString, QString> accountsByOccupantId;
};

// Answers what the account last heard from a room (by its address). It may answer later.
using HistorySince = std::function<void(const QString& roomJid, std::function<void(RoomHeard)>)>;

// The join's <x xmlns="http://jabber.org/protocol/muc"/>, with the history asked for.
QXmppElement mucJoinElement(const RoomHeard& heard, qint64 nowMs);

// The seconds back from now that cover everything said since `heardMs` (both times of this
// phone's clock, in milliseconds), with a margin for the server's whole seconds and the way;
// nothing for a time that is none.
std::optional<qint64> historySecondsSince(qint64 heardMs, qint64 nowMs);

// The store's key of what was last heard from the room at `roomJid`, and its value.
QString heardKey(const QString& roomJid);
QString heardValue(qint64 timeMs, const QString& archiveId);
RoomHeard heardFrom(const QString& value);
// The same for the accounts behind the room's occupant ids (a JSON object; at most a bounded
// number kept).
QString occupantsKey(const QString& roomJid);
QString occupantsValue(const QHash<QString, QString>& accountsByOccupantId);
QHash<QString, QString> occupantsFrom(const QString& value);

}  // namespace kx::app::im
