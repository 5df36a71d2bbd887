#pragma once
// How a received message is read and placed: every way one comes in (live, sent again after a
// resumption, a copy from another of the account's devices, a catch-up's page of the account's
// archive, a room archive's page read for a join) is read here with the same checks, then goes to
// the part that must hold it (a catch-up's wait, a room's join) or to the store, and is announced
// once stored. Delivery receipts and read markers, both ways, are answered here; and when the one
// byte budget is spent, what the parts hold is handed on sooner, in order (`keepWithinBudget`).
//
// Order: what came on the stream goes after everything its conversation holds, whatever the
// server stamped on it; what a catch-up reads from the archive after what was received before
// it; a room archive's page by its stamps; a one-to-one message its sender stamped by that stamp
// (believed within bounds).
//
// Invariants:
// - Every stanza read keeps its place below the acknowledgement (its `Arrival::pending`) until
//   what it brought is stored; one that stores nothing stores its archive mark alone, so the
//   next catch-up starts after it.
// - A message is announced only once stored, and once: a copy the archive or a room gives again
//   is no second message, and a delivery receipt is answered only for what is new here (or live).
// - A live message is announced in the order it came, a catch-up's with its batch, a room join's
//   in its conversation's order once the join's reading ended (im/room_arrivals.h).
// - A read marker changes only the user's own message to the marker's sender, and is told once.
// - Held messages are handed on, never dropped, when the budget is spent: the recent messages
//   given back first, then what a room's join stored, the catch-up's batch, the live messages
//   waiting for the catch-up, what rooms sent during their joins' reading, in that order.
#include <QString>
#include <functional>
#include <memory>

#include "core/im_chat_manager.h"
#include "im/arrival.h"
#include "im/message_budget.h"
#include "im/unstored_stanzas.h"

class QObject;
class QXmppClient;
class QXmppMessage;

namespace kx::app {

class ImService;

namespace im {

class AccountCatchUp;
class ConversationCache;
class MessageDelivery;
class MessageStore;
class RoomArrivals;

class MessageReception {
public:
    // What reception needs of the session around it.
    class Session {
    public:
        virtual ~Session() = default;
        virtual MessageStore* store() = 0;
        virtual QString me() const = 0;
        virtual QString jidOf(const QString& name) const = 0;
        // The connection while it is up, else none: receipts and read markers go on it.
        virtual QXmppClient* linkedClient() = 0;
        // The place below the acknowledgement of the stanza being read now.
        virtual std::shared_ptr<UnstoredStanzas::Pending> pendingNow() = 0;
        // The stanza's sender stamped it (not the server).
        virtual bool stampedBySender(const QXmppMessage& stanza) const = 0;
        // A room the session of an earlier run (resumed) is still in and this run has not
        // entered yet: what it says is left to the entering, which reads it from the archive.
        virtual bool leftToEarlierRunsRoom(const ImMessage& message,
                                           const QXmppMessage& stanza) const = 0;
        // Names the sender of a room's message; answers the other name a copy of it may be
        // stored under, and sets the arrival's mark of when the room was last heard from.
        virtual QString nameRoomSender(ImMessage& message, const QXmppMessage& stanza,
                                       Arrival& arrival) = 0;
        virtual bool blocked(const QString& account) const = 0;
        // The archive's result being read now, and its archive id; what the groups act on (an
        // invitation into a group, an application to one) is theirs.
        virtual QString archiveResultId() const = 0;
        virtual bool takenByGroups() = 0;
        // A message's store write answered.
        virtual void storeWritten(bool written) = 0;
        // A message's write asked: counted against the budget until it answers (the ticket's
        // life); once asked, what waits for the store may hold the connection's reading.
        virtual StoreBacklog::Ticket storing(const ImMessage& message) = 0;
        virtual void storingAsked() = 0;
        virtual void notify(const std::function<void(ImChatManagerDelegate&)>& event) = 0;
    };
    // The parts a received message may go to.
    struct Parts {
        AccountCatchUp& catchUp;
        RoomArrivals& rooms;
        MessageDelivery& delivery;
        ConversationCache& conversations;
    };

    // `markKey`: only a mark with it makes a received message one that could not be shown
    // (im/stanza_codec.h).
    MessageReception(const ImService& service, MessageBudget& budget, QObject* context,
                     QString markKey, Parts parts, Session& session);
    MessageReception(const MessageReception&) = delete;
    MessageReception& operator=(const MessageReception&) = delete;

    // A message as it came on the stream: live (or sent again after a resumption), or a copy of
    // the account's own from another device (`carbon`).
    void onStanza(const QXmppMessage& stanza, bool carbon);
    // A result of the catch-up's query of the account's archive, after its conversation's
    // message `previousId` the same reading gave just before it (if any).
    void onArchived(const QXmppMessage& message, const QString& previousId);
    // A message a room's catch-up read from its archive, after `previousId` there (if known).
    void onRoomArchived(const QXmppMessage& stanza, const QString& previousId);
    // A stanza that waited for its room taken again as it came, keeping its place (`pending`).
    void takeAgain(const QXmppMessage& stanza, bool archived, bool carbon,
                   std::shared_ptr<UnstoredStanzas::Pending> pending);
    // A message read and placed; false when nothing is stored for it (the arrival's mark was
    // not written). `take` stores the mark alone then.
    bool accept(ImMessage message, const Arrival& arrival);
    void take(ImMessage message, const Arrival& arrival);
    void storeMarkAlone(const Arrival& arrival);
    // The user read a contact's message: the contact is told.
    void sendReadAck(const ImMessagePtr& message);
    // What the store holds unannounced (from before this store was opened) goes into the batch
    // of the next catch-up.
    // The budget is spent: what waits is handed on, in order, rather than held further.
    void keepWithinBudget();

private:
    // How a stanza came, beyond the stream.
    struct Way {
        bool archived = false;
        bool carbon = false;
        bool roomArchive = false;
        QString afterArchiveId{};
        std::shared_ptr<UnstoredStanzas::Pending> pending{};
    };
    void read(const QXmppMessage& stanza, Way way);
    void onDisplayed(const QXmppMessage& stanza);
    void sendReceipt(const Arrival& arrival);

    const ImService& service_;
    MessageBudget& budget_;
    QObject* context_;
    const QString markKey_;
    Parts parts_;
    Session& session_;
    bool keepingWithinBudget_ = false;  // a hand-over runs (what it hands on may spend more)
};

}  // namespace im
}  // namespace kx::app
