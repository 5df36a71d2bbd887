#pragma once
// The catch-up of each join of a service's rooms (groups, or chat rooms; im/room_history.h): the
// room sends its history, then its subject; where the join asked for none, the room's archive is
// read after what was last heard (im/room_archive.h). A room that sends no subject has caught up
// all the same after the time limit.
//
// The archive is read from its newest end first, a page at a time, until the pages reach back to
// when the user wrote the messages the room may have already (written before, not confirmed):
// the room's copies of them confirm them. Then the room takes messages; without such messages
// that is after the newest page, however much more the room said (pages from the end that stop at
// their bound in bytes short of those messages: once the rest is read). When there is more, the
// rest is read from the oldest on up to the pages read from the end; each page moves what was last
// heard from the room (`readThrough`), so the next join reads on from there and a room that said
// more than one join reads is caught up over several. Each way reads at most the limit's pages.
// Everything was heard once the two met, or a page from the end reached what was heard before.
// An archive that no longer holds what was last heard (it dropped its oldest messages) is read
// from its oldest message on, and the gap is told with the time of that message. A page from the
// newest end does not tell it (the server reads back to its oldest message without finding the
// id): pages from the end that reached the archive's start and handed over as many messages as
// the archive says it holds read past where the id would have been; without its count, the
// archive is asked (a page of none after the id) whether it still holds the id.
//
// The messages are handed over so that ordering them by time stamp, and those of one stamp in
// the order they came, gives the archive's order: where the archive stamps whole seconds, what is
// read from the end takes the end of its second (one millisecond less for each message of the same
// second read from the end after it), so that messages of that second read later from the oldest
// (which keep the second's start) come before it, as they do in the archive.
#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <QHash>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "im/room_archive.h"
#include "im/room_history.h"

class QDomElement;

namespace kx::app::im {

// How much of a room's archive a join reads: pages of this many messages (the server may give
// fewer), at most this many pages; and the most the pages read from the newest end may hold
// until they are handed over, in bytes (a quarter of the service's budget of held messages,
// im/message_budget.h): past it, the pages read whole from the end are handed over at once and
// the rest, the page being read with it, is read from the oldest on, so that a room's flood of
// large messages is never held whole, and nothing goes before what the archive holds before it.
struct RoomArchiveLimits {
    int pageSize = 100;
    int maxPages = 200;
    std::size_t heldBytes = std::size_t(8) << 20;
};

class RoomCatchUps {
public:
    using Ended = std::function<void(const QString& roomId)>;
    // `previousId`: the archive id of the message the archive holds just before it, where known.
    using Archived = std::function<void(const QXmppMessage& message, const QString& previousId)>;
    // Everything the room said up to the archive id was heard (at `timeMs`, this phone's clock);
    // `all`: everything the room said until now (the catch-up's end).
    using ReadThrough = std::function<void(const QString& roomId, qint64 timeMs,
                                           const QString& archiveId, bool all)>;
    // The room's archive no longer held the id read after (`droppedId`): what it said before its
    // oldest message still held (of `oldestMs`, the archive's stamp) may be lost.
    using Gap =
        std::function<void(const QString& roomId, const QString& droppedId, qint64 oldestMs)>;

    // `ended` (called when the room takes messages, and again when the read of its archive
    // ends), `archived` and `readThrough` are called on `owner`'s thread, never after `owner`
    // is gone.
    RoomCatchUps(QObject* owner, std::chrono::milliseconds timeout, RoomArchiveLimits limits,
                 Ended ended, Archived archived, ReadThrough readThrough = {}, Gap gap = {});

    // The join of the room was sent, asking for what `heard` says.
    void joinSent(const QString& roomId, const RoomHeard& heard);
    // The room has the account (its own presence came).
    void joined(const QString& roomId);
    void subjectCame(const RoomArchive::Send& send, const QString& roomId, const QString& roomJid);
    // How a room's archive queries go out on a connection (nothing once it is gone).
    static RoomArchive::Send sendOn(QXmppClient* client);
    // Out of the room, or the connection ended.
    void left(const QString& roomId);
    void reset();

    // Caught up: the room takes messages now.
    bool caughtUp(const QString& roomId) const;
    // Caught up, and everything the room said until then was heard (its archive was read to the
    // end).
    bool heardAll(const QString& roomId) const;
    // The join's catch-up has ended (its archive read, or cut short).
    bool ended(const QString& roomId) const;
    // The join reads the room's archive for what it said since it was last heard, and its newest
    // pages are not read yet (the room does not take messages): what the room sends meanwhile
    // (its history, live messages, what the server sends again after a resumption) may be in
    // those pages, which bring it in its place.
    bool awaitsArchivePages(const QString& roomId) const;
    // While the join awaits those pages: when (this phone's clock) it asked the first of them
    // (0: not yet, or it awaits none). Everything read from the end is placed before that time.
    qint64 archivePagesAskedMs(const QString& roomId) const;

    // Results and answers of the archive reads.
    bool handleStanza(const QDomElement& stanza) { return archive_.handleStanza(stanza); }

private:
    struct Join {
        std::uint64_t number = 0;
        bool joined = false;
        bool subjectSeen = false;
        bool caughtUp = false;
        bool readEnded = false;
        bool heardAll = true;
        // Once the subject came, the archive is read (after this id; without one, whole: the
        // room's archive held nothing heard here when the account last heard from it).
        bool readsArchive = false;
        QString archiveAfter;
        qint64 heardMs = 0;      // when the room was last heard from, as the join was sent
        qint64 heldSinceMs = 0;  // the pages from the end reach back to this before messages go
        int backPages = 0;
        int backItems = 0;  // the messages the pages from the end handed over
        QString newest;     // the newest archive id read
        QString oldest;     // the oldest id read from the end: the rest is read up to it
        // The page being read from the end, kept once it is whole; the second whose end
        // the messages read from the end take, and how many of it were read so far; whether the
        // archive stamps fractions of seconds (then the stamps stay as they are).
        std::vector<QXmppMessage> backPage;
        std::deque<std::vector<QXmppMessage>> readFromTheEnd;  // stamped pages, oldest first
        // What the two hold (`heldBytes` of the limits at most), and whether they held more
        // once: then no more is read from the end, and the page being read is let go (what it
        // brings is dropped; the reading from the oldest on reads it again).
        std::size_t backBytes = 0;
        bool backFull = false;
        bool pageLetGo = false;
        qint64 tieSecondMs = -1;
        int tiesFromTheEnd = 0;
        bool fractionalStamps = false;
        // What is read goes before what came live since the reading began (this phone's clock
        // then; the server stamps whole seconds, the phone what comes live to the millisecond):
        // each message read from the end is stamped before the one read before it, the rest
        // before all of them (in the order read).
        qint64 beforeMs = 0;
        qint64 askedMs = 0;  // when the first page from the end was asked (`beforeMs` then)
    };
    // The room takes messages.
    void takes(const QString& roomId, std::uint64_t number);
    // The catch-up has ended (the room takes messages, if it did not yet); `all`: everything the
    // room said was read.
    void end(const QString& roomId, std::uint64_t number, bool all = false);
    // A page from the newest end, before `before`.
    void readBack(const RoomArchive::Send& send, const QString& roomId, const QString& roomJid,
                  std::uint64_t number, const QString& before);
    // Stamps the page read from the end as above, and keeps it with the pages read before.
    void stampBackPage(const QString& roomId, std::uint64_t number);
    // Hands over what was read from the end, in the archive's order, once the reading from the
    // end is done; `reachedStart`: the pages reached the first message after the one read after
    // (which is then the one before it).
    void handOverReadFromTheEnd(const QString& roomId, std::uint64_t number, bool reachedStart);
    // The pages from the end reached the archive's start (`page` the last of them): whether the
    // id they read after is still held is asked, or told by the archive's count; the gap is told
    // when it is not. Only when they handed over messages: without any nothing came since.
    void checkHeld(const RoomArchive::Send& send, const QString& roomId, const QString& roomJid,
                   std::uint64_t number, const RoomArchive::BackPage& page);
    // The read's gap, told for the room.
    RoomArchive::Gap gapOf(const QString& roomId) const;
    static std::size_t heldBytesOf(const QXmppMessage& message);
    // The rest from the oldest on, up to what was read from the end.
    void readRest(const RoomArchive::Send& send, const QString& roomId, const QString& roomJid,
                  std::uint64_t number);

    QObject* owner_;
    std::chrono::milliseconds timeout_;
    Ended ended_;
    Archived archived_;
    ReadThrough readThrough_;
    Gap gap_;
    int maxPages_;
    int pageSize_;
    std::size_t heldBytes_;
    RoomArchive archive_;
    QHash<QString, Join> joins_;
    std::uint64_t next_ = 0;  // numbers the joins: an answer of an earlier one is not this one's
};

}  // namespace kx::app::im
