#pragma once
// The catch-up of each join of a service's rooms (groups, or chat rooms; im/room_history.h): the
// room sends its history, then its subject; where the join asked for none, the room's archive is
// read after what was last heard (im/room_archive.h). Then the join has caught up: the room takes
// messages. A room that sends no subject has caught up all the same after the time limit.
#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <QHash>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

#include "im/room_archive.h"
#include "im/room_history.h"

class QDomElement;

namespace kx::app::im {

// How much of a room's archive a join reads: pages of this many messages (the server may give
// fewer), at most this many pages.
struct RoomArchiveLimits {
    int pageSize = 100;
    int maxPages = 200;
};

class RoomCatchUps {
public:
    using Ended = std::function<void(const QString& roomId)>;
    using Archived = std::function<void(const QXmppMessage& message)>;

    // `ended` and `archived` are called on `owner`'s thread, never after `owner` is gone.
    RoomCatchUps(QObject* owner, std::chrono::milliseconds timeout, RoomArchiveLimits limits,
                 Ended ended, Archived archived);

    // The join of the room was sent, asking for what `heard` says.
    void joinSent(const QString& roomId, const RoomHeard& heard);
    // The room has the account (its own presence came).
    void joined(const QString& roomId);
    void subjectCame(QXmppClient* client, const QString& roomId, const QString& roomJid);
    // Out of the room, or the connection ended.
    void left(const QString& roomId);
    void reset();

    // Caught up: the room takes messages now.
    bool caughtUp(const QString& roomId) const;
    // Caught up, and everything the room said until then was heard (its archive's read was not
    // cut short).
    bool heardAll(const QString& roomId) const;

    // Results and answers of the archive reads.
    bool handleStanza(const QDomElement& stanza) { return archive_.handleStanza(stanza); }

private:
    struct Join {
        std::uint64_t number = 0;
        bool joined = false;
        bool subjectSeen = false;
        bool caughtUp = false;
        bool heardAll = true;
        // Once the subject came, the archive is read (after this id; without one, whole: the
        // room's archive held nothing heard here when the account last heard from it).
        bool readsArchive = false;
        QString archiveAfter;
    };
    void end(const QString& roomId, std::uint64_t number);

    QObject* owner_;
    std::chrono::milliseconds timeout_;
    Ended ended_;
    Archived archived_;
    RoomArchive archive_;
    QHash<QString, Join> joins_;
    std::uint64_t next_ = 0;  // numbers the joins: an answer of an earlier one is not this one's
};

}  // namespace kx::app::im
