#pragma once
// The user's messages not yet confirmed, in the order they were written: one line for all of
// them, so that a message never leaves before one written earlier to the same conversation (a
// message written as a catch-up ends, a text behind a picture still going up, a message kept from
// an earlier run). Whoever writes takes them from the front; one that must wait (for its room,
// for its upload) holds only those behind it in its own conversation. A new session writes
// everything unconfirmed again, in the same order; a resumed one writes only what was not written
// yet (what the server had not counted of the rest, QXmpp writes again itself). Each message stays
// until it is confirmed, fails or is deleted.
//
// It also tells whether a one-to-one message may have reached the server unconfirmed (written on
// some connection, or kept from an earlier run): while one may have, the archive's copy of it is
// still to be read, so the catch-up must not start after it.
#include <QHash>
#include <QString>
#include <map>
#include <vector>

#include "core/im_message.h"

namespace kx::app::im {

class Outbox {
public:
    // Written now: last in line. A message already in line (a resend) moves to the end.
    void add(const ImMessagePtr& message);
    // Kept from an earlier run (read from the store, oldest first): ahead of everything this run
    // wrote, behind what earlier calls added the same way. Nothing for a message in line already.
    void addEarlier(const ImMessagePtr& message);

    bool contains(const QString& id) const { return entries_.contains(id); }
    ImMessagePtr value(const QString& id) const;
    // Out of the line (confirmed, failed, deleted); nothing when it is not in it.
    ImMessagePtr take(const QString& id);
    void clear();
    bool isEmpty() const { return entries_.isEmpty(); }

    // Written on the current connection; false when it is not in line.
    bool wasWritten(const QString& id) const;
    void setWritten(const QString& id);
    // A new session: nothing is written on it yet.
    void newConnection();
    // A connection was lost with the server stopped at this message (the first of the user's
    // written on it and not acknowledged): how many connections were lost so right after it was
    // written on them. QXmpp writing it again on a resumed stream does not count: the server may
    // have it already, and says so only once something asks.
    int stoppedAt(const QString& id);
    // What is not yet written on the current connection, in the order written.
    std::vector<ImMessagePtr> unwritten() const;
    // Every message in line, in no order (scans by room).
    std::vector<ImMessagePtr> all() const;

    // Whether a one-to-one message in line may be on the server already.
    bool oneToOneMayBeOnServer() const { return oneToOneOut_ > 0; }

private:
    struct Entry {
        ImMessagePtr message;
        qint64 order = 0;
        bool written = false;           // on the current connection
        bool mayBeOnServer = false;     // written on some connection, or kept from an earlier run
        int stops = 0;                  // connections lost with the server stopped at it
        bool writtenSinceStop = false;  // written since a connection was last lost at it
    };
    void markMayBeOnServer(Entry& entry);

    QHash<QString, Entry> entries_;
    std::map<qint64, QString> unwritten_;  // order -> id
    // This run's messages count up from 1, earlier runs' from far below it.
    static constexpr qint64 kEarlierBase = -(qint64(1) << 62);
    qint64 next_ = 1;
    qint64 earlier_ = 0;
    int oneToOneOut_ = 0;  // one-to-one entries that may be on the server
};

}  // namespace kx::app::im
