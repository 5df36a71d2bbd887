#pragma once
// How what a group or chat room says reaches the store while the account joins it: each join
// reads the room's archive (im/room_catch_up.h) from when the room was last heard from, newest
// pages first; who is behind the room's occupant ids is learnt and kept; when the room was last
// heard from is kept for the next join.
//
// A join that reads the room's archive reads its newest pages before the room takes messages.
// What the room sends meanwhile (the history a join that knew no archive id asked for, live
// messages on a session already in the room, what the server sends again after a resumption) was
// said either before the pages' reach (they bring it, in its place) or after it (they never bring
// it, and it comes after them): which, nothing in it tells. So it waits (`holdStanza`), with
// whatever of the room comes after it, until the room takes messages, and is taken then in the
// order it came; a copy of what the pages brought is no second message. What the join stores
// while it catches up is told (`holdStored`) in its conversation's order once the reading ended.
// However slowly the archive answers, what the room sends live waits at most
// `ImServiceOptions::liveHoldLimit` from the first held in the join: then what waited is taken
// and told (with what the join stored so far), and the rest as it comes, the pages placed before
// it by their stamps as they come, and what was shown moved after the message the archive holds
// before it when a page brings its copy (on this join, or on one after a cut or the app's end,
// im/message_store.h `Reception::afterServerId`); what was shown goes no earlier than when the
// join asked its newest page (the pages from the end go before that time, and what came after
// it is in none of them), whatever whole second the server (sending it again after a
// resumption) or its sender stamped on it; a reading given up on (not answered in time) or
// stopped at its page limit then leaves the notice that earlier messages may be missing before what
// was shown.
//
// Invariants:
// - Only a room's messages are held: a contact named as a room's id is (the holds are by the
//   room's id) never waits with it, nor lets what it holds out.
// - A room's messages are stored in the order they came: one whose copy is looked up in the store
//   holds the later ones of its room behind it (`roomChecks_`).
// - A room takes the user's messages (`settled`) only once the copies its latest join's reading
//   brought are settled in the store (`settledJoins_` equals `joins_`).
// - Nothing held is lost: what a room sent while held is taken when the room takes messages, when
//   it puts the account out, when more than `kMostHeldStanzas` wait, or when the budget is spent;
//   it is dropped only when the account leaves the room or the connection ends (the next join
//   reads it from the archive: nothing moved what was last heard meanwhile). What a join stored
//   is told once its reading ended, the connection ended, or the budget is spent.
// - Every held message counts against the one budget (im/message_budget.h); every stanza held
//   keeps its place below the acknowledgement (im/unstored_stanzas.h) until it is stored.
// - At most `kMaxKnownOccupants` accounts per room are kept behind occupant ids (the user's own
//   always), written to the store at most once per turn of the event loop and room.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/im_chat_manager.h"
#include "im/arrival.h"
#include "im/message_budget.h"
#include "im/unstored_stanzas.h"

class QXmppMessage;

namespace kx::app {

class ImService;

namespace im {

class MessageStore;
struct RoomHeard;

class RoomArrivals {
public:
    static constexpr std::size_t kMostHeldStanzas = 5000;
    static constexpr int kMaxKnownOccupants = 10000;

    // What the room arrivals need of the session around them.
    class Session {
    public:
        virtual ~Session() = default;
        virtual MessageStore* store() = 0;
        virtual QString me() const = 0;
        virtual void notify(const std::function<void(ImChatManagerDelegate&)>& event) = 0;
        virtual void announceUnread(const QString& chatter) = 0;
        // A message of a room taken now (false: nothing stored for it).
        virtual bool accept(ImMessage message, const Arrival& arrival) = 0;
        // The arrival's mark stored alone (its message stores nothing).
        virtual void storeMarkAlone(const Arrival& arrival) = 0;
        // A stanza that waited taken again as it came, keeping its place below the
        // acknowledgement (`pending`).
        virtual void takeAgain(const QXmppMessage& stanza, bool archived, bool carbon,
                               std::shared_ptr<UnstoredStanzas::Pending> pending) = 0;
        // The place below the acknowledgement of the stanza being handled now.
        virtual std::shared_ptr<UnstoredStanzas::Pending> pendingNow() = 0;
        // Whether the message's room's join still reads its archive; and still its newest pages
        // (the room does not take messages yet).
        virtual bool roomCatchingUp(const ImMessage& message) const = 0;
        virtual bool roomAwaitsArchivePages(const ImMessage& message) const = 0;
        // Meanwhile, when (this phone's clock) its join asked the first of those pages (0: not
        // yet, or none awaited).
        virtual qint64 roomArchivePagesAskedMs(const ImMessage& message) const = 0;
        // The user's messages to the room the server may have were written after this time
        // (0: none).
        virtual qint64 heldSince(const QString& roomJid) const = 0;
        // A room took messages: what the user wrote to it may go.
        virtual void roomSettled() = 0;
        // Something joined a queue that counts against the budget.
        virtual void heldMore() = 0;
    };

    RoomArrivals(const ImService& service, MessageBudget& budget, QObject* context,
                 Session& session);
    RoomArrivals(const RoomArrivals&) = delete;
    RoomArrivals& operator=(const RoomArrivals&) = delete;

    // Another account's store (or the same one again): nothing of the last one's is kept.
    void newStore();
    // The connection's rooms end (what they wait for ends): what they sent is dropped, what
    // their joins stored is told.
    void connectionEnded();

    // A join begins: what the account last heard from the room (from the store, and what this
    // run saw of its occupants since).
    void lastHeard(const QString& roomJid, std::function<void(RoomHeard)> then);
    // An account behind a room's occupant id.
    void occupantSeen(const QString& roomJid, const QString& occupantId, const QString& account);
    // The room takes messages, or its join's reading ended.
    void historyEnded(const QString& roomJid, bool heardAll);
    // A join's reading read the room's archive up to this id (`all`: at its end).
    void readThrough(const QString& roomJid, qint64 timeMs, const QString& archiveId, bool all);
    // The room's archive dropped the id read after: the notice goes into its conversation.
    void addGapNotice(const QString& chatter, ImConversationType type, const QString& droppedId,
                      qint64 oldestHeldMs);
    // The room's archive id of the latest message heard from it (they come in order).
    void heardArchiveId(const QString& roomJid, const QString& archiveId);
    QString lastArchiveId(const QString& roomJid) const;
    // Whether the room's latest join has settled what its reading brought.
    bool settled(const QString& roomJid) const;

    // A room's stanza, while its join reads the newest pages of its archive: held (true), or
    // what waited taken first (false).
    bool holdStanza(const ImMessage& parsed, const QXmppMessage& stanza, bool archived,
                    bool carbon);
    // What the room sent while held is taken now, in the order it came.
    void releaseStanzas(const QString& roomJid);
    // Out of the room: what it sent while held is taken when it put the account out (while who
    // is behind its occupants is still known), else dropped.
    void leftRoom(const QString& roomJid, bool putOut);
    // A room's message, stored unless it is a copy of one stored under `copyOf`, in the order
    // its room's messages came.
    void acceptFromRoom(ImMessage message, const Arrival& arrival, const QString& copyOf);
    // A room's message just stored (`fromArchive`: a page of the room's archive brought it): held
    // to be told in its conversation's order (true), or the room's held ones told first (false:
    // it is told now).
    bool holdStored(const ImMessagePtr& message, bool fromArchive);

    // The budget is spent: what waits is handed on now, in order.
    bool storedWaiting() const { return !heldStored_.empty(); }
    void tellAllStored();
    bool stanzasWaiting() const { return !heldStanzas_.empty(); }
    void releaseAllStanzas();

private:
    struct HeldStanza {
        std::shared_ptr<const QXmppMessage> stanza;
        bool archived = false;
        bool carbon = false;
        std::shared_ptr<UnstoredStanzas::Pending> pending;
    };
    static std::size_t heldBytes(const QXmppMessage& stanza);
    void tellStored(const QString& chatter);
    // Told once the room's look-ups are stored, when its join's reading ended meanwhile.
    void tellWhenChecked(const QString& chatter);
    // The bound on holding the room's live messages starts (once per join); it passed.
    void holdLive(const QString& roomJid);
    void showLive(const QString& roomJid, std::uint64_t join);

    const ImService& service_;
    MessageBudget& budget_;
    QObject* context_;
    Session& session_;

    // Per room, its messages waiting for the store to tell whether they are copies.
    QHash<QString, int> roomChecks_;
    // Rooms whose reading ended with messages of it still being looked up: told once stored.
    QSet<QString> releasePending_;
    // Per room address, the archive id of the latest message heard from it.
    QHash<QString, QString> archiveIds_;
    // The joins of each room, and the latest whose reading settled in the store.
    QHash<QString, std::uint64_t> joins_;
    QHash<QString, std::uint64_t> settledJoins_;
    // The accounts behind each room's occupant ids (those still to be stored in
    // `occupantsToKeep_`).
    QHash<QString, QHash<QString, QString>> occupants_;
    QSet<QString> occupantsToKeep_;
    // What a join stored while it reads, by conversation; what a room sent while held, by room
    // address, in the order it came.
    std::map<QString, BudgetedQueue<ImMessagePtr>> heldStored_;
    std::map<QString, BudgetedQueue<HeldStanza>> heldStanzas_;
    bool releasing_ = false;
    // By room address, in the join being read: since when (this phone's clock) its live messages
    // wait, and the rooms whose live messages are shown as they come.
    QHash<QString, qint64> liveSince_;
    QSet<QString> showingLive_;
};

}  // namespace im
}  // namespace kx::app
