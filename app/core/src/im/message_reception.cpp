#include "im/message_reception.h"

#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <QDateTime>
#include <algorithm>
#include <utility>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/account_catch_up.h"
#include "im/conversation_cache.h"
#include "im/message_delivery.h"
#include "im/message_store.h"
#include "im/room_arrivals.h"
#include "im/stamp_bounds.h"
#include "im/stanza_codec.h"

namespace kx::app::im {

MessageReception::MessageReception(const ImService& service, MessageBudget& budget,
                                   QObject* context, QString markKey, Parts parts, Session& session)
    : service_(service),
      budget_(budget),
      context_(context),
      markKey_(std::move(markKey)),
      parts_(parts),
      session_(session) {}

void MessageReception::onStanza(const QXmppMessage& stanza, bool carbon) {
    read(stanza, Way{false, carbon});
}

// A result of the catch-up's query. QXmpp's archive reader tells its message without the
// result's archive id, which the archive guard kept: it is the id the archive stamped on the live
// copy, so both copies are known as one, also when the message has no id of its own.
void MessageReception::onArchived(const QXmppMessage& message, const QString& previousId) {
    // What reached the account while it was away and is not a message (an invitation into a
    // group, an application to one) is acted on as it would have been live.
    if (session_.takenByGroups()) return;
    QXmppMessage result = message;
    result.setStanzaId(session_.archiveResultId());
    result.setStanzaIdBy(session_.jidOf(session_.me()));
    read(result, Way{true, false, false, previousId});
}

void MessageReception::onRoomArchived(const QXmppMessage& stanza, const QString& previousId) {
    read(stanza, Way{false, false, true, previousId});
}

void MessageReception::takeAgain(const QXmppMessage& stanza, bool archived, bool carbon,
                                 std::shared_ptr<UnstoredStanzas::Pending> pending) {
    read(stanza, Way{archived, carbon, false, {}, std::move(pending)});
}

void MessageReception::read(const QXmppMessage& stanza, Way way) {
    MessageStore* store = session_.store();
    if (!store) return;
    const bool archived = way.archived;
    const bool carbon = way.carbon;
    const bool roomArchive = way.roomArchive;
    Arrival arrival;
    arrival.archived = archived;
    arrival.pending = way.pending ? std::move(way.pending) : session_.pendingNow();
    // A room archive's page after the message before it there; one read from the account's
    // archive never before its conversation's message the same reading gave just before it (what
    // came live since an unfinished catch-up began holds it back no more, `receivedBeforeMs`).
    if (roomArchive || archived) arrival.afterArchiveId = way.afterArchiveId;
    arrival.roomArchive = roomArchive;
    if (archived) arrival.receivedBeforeMs = parts_.catchUp.receivedBeforeMs();
    // What came on the stream goes after everything its conversation holds, whatever the server
    // stamped on it (it stamps what it sends again in whole seconds); what the catch-up reads
    // from the archive after what was received before; a room archive's page by its stamps. A
    // one-to-one message its sender stamped keeps that time (believed within bounds, below) and
    // its place by it: the sender says when it was written.
    const bool senderStamped =
        !archived && !carbon && !roomArchive && session_.stampedBySender(stanza);
    arrival.order = roomArchive || senderStamped ? ArrivalOrder::stamped
                    : archived                   ? ArrivalOrder::afterReceived
                                                 : ArrivalOrder::afterStored;
    // The archive id of a live message, once caught up: the next catch-up starts after it. It
    // is stored with the message, or alone when the stanza stores nothing; not while a message
    // of the user's may be on the server unconfirmed (the archive holds its copy before this
    // id), until none is (`MessageDelivery::forget`).
    const QString me = session_.me();
    const QString ownArchiveId = archiveIdOf(stanza, session_.jidOf(me));
    if (!archived && !carbon)
        arrival.mark = parts_.catchUp.liveMark(ownArchiveId, parts_.delivery.userMayBeOnServer());
    const auto markAlone = [&] { storeMarkAlone(arrival); };
    if (stanza.type() == QXmppMessage::Error) {
        if (!archived && !carbon) parts_.delivery.onRefused(stanza);
        return markAlone();
    }
    // A read marker counts however it came (live, copied, or read from the archive after a time
    // away), with the same checks.
    if (stanza.marker() == QXmppMessage::Displayed) {
        onDisplayed(stanza);
        return markAlone();
    }
    // A delivery receipt asked of a one-to-one message is answered once the message is stored
    // (one the archive gives again is answered only the first time: see `accept`).
    if (!carbon && stanza.type() != QXmppMessage::GroupChat && stanza.isReceiptRequested() &&
        !stanza.id().isEmpty() && stanza.id().size() <= 1024)
        arrival.receiptTo = stanza.from();
    arrival.receiptId = stanza.id();
    QString why;
    auto parsed = fromStanza(stanza, service_.domain(), me, &why, markKey_);
    // What a peer sent wrongly is logged with the sender and the reason, never its content.
    if (!why.isEmpty())
        qCWarning(kxAppLog).noquote()
            << "chat message" << (parsed ? "taken in part" : "dropped") << "from"
            << accountOf(stanza.from(), service_.domain()) << "-" << why;
    if (!parsed) return markAlone();
    const bool fromRoom = parsed->messageType != ImMessageType::chat;
    // A room the session of an earlier run (resumed) is still in, and this run has not entered
    // yet: what it says is left to the entering.
    if (fromRoom && !roomArchive && session_.leftToEarlierRunsRoom(*parsed, stanza)) return;
    // From a room whose join reads its archive, before its newest pages are read: it waits for
    // them (im/room_arrivals.h).
    if (fromRoom && !roomArchive && parts_.rooms.holdStanza(*parsed, stanza, archived, carbon))
        return;
    const QString copyOf = fromRoom ? session_.nameRoomSender(*parsed, stanza, arrival) : QString();
    if (!parsed->isOutgoing && parsed->messageType == ImMessageType::chat && parsed->to != me)
        return markAlone();
    // A sender's stamp is believed within bounds around the arrival.
    const ImStampBounds& bounds = service_.options().stampBounds;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    parsed->timestamp = boundedStamp(parsed->timestamp, now, bounds.future, bounds.past);
    // What came on the stream was written before it came, whoever stamped it (an occupant's or a
    // contact's own stamp passes the server untouched): one ahead of its arrival would be the
    // floor of everything after it in the conversation, shown ahead of its time too.
    if (!archived && !roomArchive) parsed->timestamp = std::min(parsed->timestamp, now);
    if (fromRoom) return parts_.rooms.acceptFromRoom(std::move(*parsed), arrival, copyOf);
    // Live while a catch-up reads the archive: earlier messages of its conversation may still be
    // on their way in the pages, announced at the catch-up's end. It waits for that end, and is
    // taken then in the order it came (the archive holds it too, and no live message moves the
    // mark meanwhile: an end of the app loses nothing).
    if (!archived && parts_.catchUp.holdsBack(parsed->conversationChatter))
        return parts_.catchUp.hold(std::move(*parsed), arrival);
    take(std::move(*parsed), arrival);
}

void MessageReception::take(ImMessage message, const Arrival& arrival) {
    if (!accept(std::move(message), arrival)) storeMarkAlone(arrival);
}

void MessageReception::storeMarkAlone(const Arrival& arrival) {
    MessageStore* store = session_.store();
    if (arrival.mark && store) store->setMark(*arrival.mark);
}

void MessageReception::sendReceipt(const Arrival& arrival) {
    QXmppClient* client = session_.linkedClient();
    if (arrival.receiptTo.isEmpty() || !client) return;
    QXmppMessage receipt;
    receipt.setTo(arrival.receiptTo);
    receipt.setType(QXmppMessage::Chat);
    receipt.setReceiptId(arrival.receiptId);
    receipt.addHint(QXmppMessage::NoStore);
    client->sendPacket(receipt);
}

bool MessageReception::accept(ImMessage message, const Arrival& arrival) {
    const bool archived = arrival.archived;
    if (message.isOutgoing) {
        // Our own: from the archive, a room or another session. Ours and waiting: the server
        // (or the room) has it.
        if (parts_.delivery.isUnconfirmed(message.messageId)) {
            parts_.delivery.confirm(message.messageId);
            // The copy still goes to the store, which keeps the archive id it carries with the
            // stored message: what the archive holds after it (read after that id once the app
            // is started again) is placed after it.
            if (message.serverId.isEmpty()) return false;
        }
        message.deliveryState = ImMessageDeliveryState::delivered;
        message.isRead = true;
    } else {
        message.deliveryState = ImMessageDeliveryState::delivered;
    }
    message.isOfflineMessage = archived;
    message.localTime = QDateTime::currentMSecsSinceEpoch();
    auto shared = std::make_shared<ImMessage>(std::move(message));
    if (shared->bodyType() == ImMessageBodyType::command) {
        if (!parts_.conversations.firstSeenCommand(shared->from, shared->messageId)) return false;
        if (shared->isOutgoing) return false;
        sendReceipt(arrival);
        if (archived)
            parts_.catchUp.addCommand(shared);
        else
            session_.notify([&](ImChatManagerDelegate& d) { d.didReceiveCmdMessage(shared); });
        return false;
    }
    if (!shared->isOutgoing && session_.blocked(shared->from)) return false;
    // What a catch-up brought from someone else is stored as still to be announced until its
    // batch was: a catch-up cut short by the app's end is announced after the next one. A live
    // message is stored as announced, and announced once stored: an end of the app between the
    // two costs its announcement, never shows it twice.
    // Counted against the budget until the store answers: past it, nothing more is read until
    // the store has caught up (a flood waits in the network, not here).
    StoreBacklog::Ticket storing = session_.storing(*shared);
    session_.store()->insert(
        *shared, shared->messageType,
        Reception{arrival.mark, arrival.archived && !shared->isOutgoing, arrival.order,
                  arrival.afterArchiveId, arrival.receivedBeforeMs},
        context_, [this, shared, arrival, storing](InsertResult r) {
            // Not stored: the server must give it again, so it is not acknowledged (and the
            // marks of what was read stay before it: the next reading gives it again).
            if (!r.stored && arrival.pending) arrival.pending->failed();
            session_.storeWritten(r.stored);
            // Another's message from the archive is answered when it is new here: what the
            // archive gives again was answered before.
            if (r.sequence && !shared->isOutgoing && (r.inserted || !arrival.archived))
                sendReceipt(arrival);
            if (!r.inserted) return;  // a copy of a stored message
            shared->storeSequence = r.sequence;
            // Where the store put it (see `Arrival::order`).
            shared->timestamp = r.timestamp;
            parts_.conversations.remember(shared);
            auto conversation = parts_.conversations.touch(shared, r.unreadCount);
            if (shared->isOutgoing) return;
            // An archived message belongs to the catch-up that asked for it: the store holds it
            // as still to be announced, and the catch-up tells what its page stored once every
            // store answer of the page is in.
            if (!arrival.archived) {
                // A room's join reads its archive from the newest end first: what it stores is
                // told in its conversation's order once the reading has ended.
                if (parts_.rooms.holdStored(shared, arrival.roomArchive)) return;
                session_.notify([&](ImChatManagerDelegate& d) { d.didReceiveMessage(shared); });
            }
            parts_.conversations.announceUnread(conversation);
        });
    session_.storingAsked();
    return true;
}

void MessageReception::onDisplayed(const QXmppMessage& stanza) {
    const QString reader = accountOf(stanza.from(), service_.domain());
    const QString id = stanza.markedId();
    const QString me = session_.me();
    if (reader.isEmpty() || id.isEmpty() || id.size() > 128) return;
    if (reader == me) return;  // our own marker from another session
    auto apply = [this, reader, id](const ImMessagePtr& m) {
        if (!m || !m->isOutgoing || m->conversationChatter != reader) return;
        // Told once: the archive gives a marker again, also one heard live.
        if (m->isReadAcked) return;
        m->isReadAcked = true;
        if (MessageStore* store = session_.store()) store->update(*m);
        auto receipt = std::make_shared<ImReceipt>();
        receipt->chatter = reader;
        receipt->messageId = id;
        receipt->timestamp = QDateTime::currentMSecsSinceEpoch();
        session_.notify([&](ImChatManagerDelegate& d) { d.didReceiveHasReadResponse(receipt); });
    };
    if (ImMessagePtr m = parts_.conversations.recent(me, id)) return apply(m);
    session_.store()->messageById(reader, me, id, context_, [apply](std::optional<ImMessage> m) {
        if (m) apply(std::make_shared<ImMessage>(std::move(*m)));
    });
}

void MessageReception::sendReadAck(const ImMessagePtr& message) {
    if (!message || message->isOutgoing || message->isNotice() ||
        message->messageType != ImMessageType::chat)
        return;
    QXmppClient* client = session_.linkedClient();
    if (!client) return;
    QXmppMessage marker;
    marker.setType(QXmppMessage::Chat);
    marker.setTo(session_.jidOf(message->from));
    marker.setMarker(QXmppMessage::Displayed);
    marker.setMarkerId(message->messageId);
    if (!client->sendPacket(marker)) return;
    message->isReadAcked = true;
    if (MessageStore* store = session_.store()) store->update(*message);
}

// The budget is spent (im/message_budget.h): the recent messages are given back first (the
// store holds them); then what waits is handed on in the order it came rather than held
// further: what a room's join stored is told, the catch-up's batch so far is told, live messages
// waiting for the catch-up are stored, what rooms sent during their joins' reading is taken.
// Each goes as it would at its wait's end, only sooner: memory never follows what peers send.
void MessageReception::keepWithinBudget() {
    if (keepingWithinBudget_ || !budget_.spent()) return;
    keepingWithinBudget_ = true;
    parts_.conversations.yieldToBudget();
    RoomArrivals& rooms = parts_.rooms;
    AccountCatchUp& catchUp = parts_.catchUp;
    const auto handOn = [this](const auto& waiting, const char* what, const auto& now) {
        if (!budget_.spent() || !waiting()) return;
        qCInfo(kxAppLog) << "chat messages held over budget:" << what;
        now();
    };
    handOn([&] { return rooms.storedWaiting(); }, "a room's join's are told now",
           [&] { rooms.tellAllStored(); });
    handOn([&] { return catchUp.batchWaiting(); }, "the catch-up's batch is told now",
           [&] { catchUp.tellBatchNow(); });
    handOn([&] { return catchUp.liveWaiting(); }, "live ones are stored now",
           [&] { catchUp.takeLiveNow(); });
    handOn([&] { return rooms.stanzasWaiting(); }, "what rooms sent is taken now",
           [&] { rooms.releaseAllStanzas(); });
    keepingWithinBudget_ = false;
}

}  // namespace kx::app::im
