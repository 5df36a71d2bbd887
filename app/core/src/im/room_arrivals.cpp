#include "im/room_arrivals.h"

#include <QXmppMessage.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/account_catch_up.h"
#include "im/group_service.h"
#include "im/message_store.h"
#include "im/room_history.h"
#include "im/stanza_codec.h"

namespace kx::app::im {

RoomArrivals::RoomArrivals(const ImService& service, MessageBudget& budget, QObject* context,
                           Session& session)
    : service_(service), budget_(budget), context_(context), session_(session) {}

void RoomArrivals::newStore() {
    roomChecks_.clear();
    archiveIds_.clear();
    joins_.clear();
    settledJoins_.clear();
    occupants_.clear();
    occupantsToKeep_.clear();
    heldStored_.clear();
    heldStanzas_.clear();
    releasePending_.clear();
    liveSince_.clear();
    showingLive_.clear();
}

void RoomArrivals::connectionEnded() {
    heldStanzas_.clear();
    // The rooms' catch-ups end with them: what they stored is told now.
    tellAllStored();
}

void RoomArrivals::lastHeard(const QString& roomJid, std::function<void(RoomHeard)> then) {
    // A join: the room takes messages once this join's catch-up has settled.
    ++joins_[roomJid];
    liveSince_.remove(roomJid);
    showingLive_.remove(roomJid);
    MessageStore* store = session_.store();
    if (!store) return then({});
    auto heard = std::make_shared<RoomHeard>();
    store->mark(heardKey(roomJid), context_, [this, roomJid, heard](const QString& v) {
        *heard = heardFrom(v);
        archiveIds_.insert(roomJid, heard->archiveId);
    });
    store->mark(occupantsKey(roomJid), context_, [this, roomJid, heard, then](const QString& v) {
        // What this run saw is newer than what the store kept.
        QHash<QString, QString>& known = occupants_[roomJid];
        const QHash<QString, QString> kept = occupantsFrom(v);
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            if (!known.contains(it.key())) known.insert(it.key(), it.value());
        heard->accountsByOccupantId = known;
        // Once the store answered: the unconfirmed messages it keeps are known.
        heard->heldSinceMs = session_.heldSince(roomJid);
        then(*heard);
    });
}

// An account behind a room's occupant id: kept (once per turn of the event loop and room), so
// that what the occupant wrote is named by its account also after it left.
void RoomArrivals::occupantSeen(const QString& roomJid, const QString& occupantId,
                                const QString& account) {
    QHash<QString, QString>& known = occupants_[roomJid];
    // The account's own is kept however many others there are (see `im::occupantsValue`).
    if (known.size() >= kMaxKnownOccupants && !known.contains(occupantId) &&
        account != session_.me())
        return;
    known.insert(occupantId, account);
    if (occupantsToKeep_.contains(roomJid)) return;
    occupantsToKeep_.insert(roomJid);
    QTimer::singleShot(0, context_, [this, roomJid] {
        occupantsToKeep_.remove(roomJid);
        if (MessageStore* store = session_.store())
            store->setMark(occupantsKey(roomJid),
                           occupantsValue(occupants_.value(roomJid), session_.me()));
    });
}

// The room takes messages, or its catch-up has ended: once its copies are settled (the store
// answers in order), what waited for the room goes out, and, when everything the room said was
// heard, the time is kept as when the room was last heard from (otherwise the pages read moved
// what was last heard: the next join reads on from there).
void RoomArrivals::historyEnded(const QString& roomJid, bool heardAll) {
    MessageStore* store = session_.store();
    if (!store) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::uint64_t join = joins_.value(roomJid);
    store->isOpen(context_, [this, roomJid, now, heardAll, join](bool) {
        MessageStore* store = session_.store();
        if (store && heardAll)
            store->setMark(
                StoreMark{heardKey(roomJid), heardValue(now, archiveIds_.value(roomJid)), true});
        if (join == joins_.value(roomJid)) settledJoins_.insert(roomJid, join);
        // The join's reading has ended (once everything it asked the store is in): what it
        // stored is told, in its conversation's order.
        const QString chatter = QXmppUtils::jidToUser(roomJid);
        ImMessage probe;
        probe.conversationChatter = chatter;
        probe.messageType = QXmppUtils::jidToDomain(roomJid) == groupServiceOf(service_.domain())
                                ? ImMessageType::groupChat
                                : ImMessageType::chatRoom;
        if (!session_.roomCatchingUp(probe)) {
            // Given up on (not answered in time), or stopped at its page limit, while the room's
            // live messages were shown: until a later join reads what came before them, the
            // conversation says that earlier messages may be missing.
            const qint64 since = liveSince_.take(roomJid);
            if (!heardAll && since > 1 && join == joins_.value(roomJid))
                addGapNotice(chatter, probe.messageType,
                             QStringLiteral("unanswered-") + QString::number(since), since);
            // Messages of it still looked up are told once stored (see `acceptFromRoom`); those
            // whose look-up answered before this are stored by the next answer of the store.
            releasePending_.insert(chatter);
            if (!roomChecks_.contains(chatter)) tellWhenChecked(chatter);
        }
        session_.roomSettled();
    });
}

void RoomArrivals::tellWhenChecked(const QString& chatter) {
    MessageStore* store = session_.store();
    if (!store) return;
    store->isOpen(context_, [this, chatter](bool) {
        if (!roomChecks_.contains(chatter) && releasePending_.remove(chatter)) tellStored(chatter);
    });
}

void RoomArrivals::readThrough(const QString& roomJid, qint64 timeMs, const QString& archiveId,
                               bool all) {
    MessageStore* store = session_.store();
    if (!store || timeMs <= 0 || archiveId.isEmpty() || archiveId.size() > 256) return;
    // At the catch-up's end: kept as the room's latest, which its end stores (and every live
    // message after it).
    if (all) {
        archiveIds_.insert(roomJid, archiveId);
        return;
    }
    // After the page's messages are stored.
    store->isOpen(context_, [this, roomJid, timeMs, archiveId](bool) {
        if (MessageStore* store = session_.store())
            store->setMark(StoreMark{heardKey(roomJid), heardValue(timeMs, archiveId), true});
    });
}

void RoomArrivals::addGapNotice(const QString& chatter, ImConversationType type,
                                const QString& droppedId, qint64 oldestHeldMs) {
    MessageStore* store = session_.store();
    if (!store || chatter.isEmpty() || droppedId.isEmpty() || droppedId.size() > 256) return;
    // Just before the oldest message the room's archive still held.
    store->addNoticeToConversation(
        archiveGapNotice(droppedId, oldestHeldMs - 1), type, chatter, context_,
        [this, chatter, type](int added) {
            if (added <= 0) return;
            session_.notify([&](ImChatManagerDelegate& d) { d.noticesAdded(type, chatter); });
        });
}

void RoomArrivals::heardArchiveId(const QString& roomJid, const QString& archiveId) {
    archiveIds_.insert(roomJid, archiveId);
}

QString RoomArrivals::lastArchiveId(const QString& roomJid) const {
    return archiveIds_.value(roomJid);
}

bool RoomArrivals::settled(const QString& roomJid) const {
    return settledJoins_.value(roomJid) == joins_.value(roomJid);
}

// A join that reads the room's archive reads its newest pages before the room takes messages:
// what the room sends meanwhile waits for them (see the header). Dropping it lost what the room
// said after the pages' reach; taking it at once put it before older messages the pages brought.
bool RoomArrivals::holdStanza(const ImMessage& parsed, const QXmppMessage& stanza, bool archived,
                              bool carbon) {
    if (releasing_) return false;
    const QString room = addressOf(parsed, service_.domain());
    if (!session_.roomAwaitsArchivePages(parsed) || showingLive_.contains(room)) {
        // The room took messages since (or its join ended), or its live messages are shown
        // before its pages: what waited goes first.
        releaseStanzas(room);
        return false;
    }
    auto it = heldStanzas_.find(room);
    if (it == heldStanzas_.end())
        it = heldStanzas_.emplace(room, BudgetedQueue<HeldStanza>(budget_)).first;
    it->second.push(HeldStanza{std::make_shared<const QXmppMessage>(stanza), archived, carbon,
                               session_.pendingNow()},
                    heldBytes(stanza));
    holdLive(room);
    // However long the reading takes: what waits is taken, in order, before it grows further.
    if (it->second.size() >= kMostHeldStanzas)
        releaseStanzas(room);
    else
        session_.heldMore();
    return true;
}

std::size_t RoomArrivals::heldBytes(const QXmppMessage& stanza) {
    return MessageBudget::sizeOfStanza(
        std::size_t(stanza.body().size() + stanza.subject().size() + stanza.thread().size() +
                    stanza.from().size() + stanza.to().size() + stanza.id().size() +
                    stanza.stanzaId().size() + stanza.originId().size()));
}

void RoomArrivals::releaseStanzas(const QString& roomJid) {
    const auto it = heldStanzas_.find(roomJid);
    if (it == heldStanzas_.end()) return;
    std::vector<HeldStanza> held = it->second.take();
    heldStanzas_.erase(it);
    const bool releasing = std::exchange(releasing_, true);
    for (const HeldStanza& h : held) session_.takeAgain(*h.stanza, h.archived, h.carbon, h.pending);
    releasing_ = releasing;
}

void RoomArrivals::releaseAllStanzas() {
    std::vector<QString> rooms;
    for (const auto& entry : heldStanzas_) rooms.push_back(entry.first);
    for (const QString& room : rooms) releaseStanzas(room);
}

void RoomArrivals::leftRoom(const QString& roomJid, bool putOut) {
    if (putOut)
        releaseStanzas(roomJid);
    else
        heldStanzas_.erase(roomJid);
}

void RoomArrivals::acceptFromRoom(ImMessage message, const Arrival& arrival,
                                  const QString& copyOf) {
    // Taken before its join's pages from the archive's end came (shown before them): those pages
    // go before the time they were asked, so what came on the stream after that, which they do
    // not bring, goes after it, whatever whole second the server stamped on it (sent again after
    // a resumption); what they do bring moves its copy after the message before it there.
    if (!arrival.roomArchive)
        message.timestamp = std::max(message.timestamp, session_.roomArchivePagesAskedMs(message));
    const QString room = message.conversationChatter;
    if (copyOf.isEmpty() && !roomChecks_.contains(room)) {
        if (!session_.accept(std::move(message), arrival)) session_.storeMarkAlone(arrival);
        return;
    }
    MessageStore* store = session_.store();
    if (!store) return;
    ++roomChecks_[room];
    auto shared = std::make_shared<ImMessage>(std::move(message));
    auto settle = [this, shared, arrival, room](bool copy) {
        if (--roomChecks_[room] <= 0) roomChecks_.remove(room);
        if (copy || !session_.accept(*shared, arrival)) session_.storeMarkAlone(arrival);
        // The room's catch-up ended while this was looked up: told once it is stored.
        if (!roomChecks_.contains(room) && releasePending_.contains(room)) tellWhenChecked(room);
    };
    // The store answers in order: a message that needs no look-up waits for one that does.
    if (copyOf.isEmpty())
        store->isOpen(context_, [settle](bool) { settle(false); });
    else
        store->messageById(room, copyOf, shared->messageId, context_,
                           [settle](const std::optional<ImMessage>& m) { settle(bool(m)); });
}

bool RoomArrivals::holdStored(const ImMessagePtr& message, bool fromArchive) {
    // A room's message alone: a contact may be named as a room's id is, and his are no room's.
    if (message->messageType != ImMessageType::groupChat &&
        message->messageType != ImMessageType::chatRoom)
        return false;
    const QString& chatter = message->conversationChatter;
    const QString room = addressOf(*message, service_.domain());
    if ((session_.roomCatchingUp(*message) || releasePending_.contains(chatter)) &&
        (fromArchive || !showingLive_.contains(room))) {
        if (!fromArchive) holdLive(room);
        // A room's join reads its archive from the newest end first: what it stores is told in
        // its conversation's order once the reading has ended.
        auto held = heldStored_.find(chatter);
        if (held == heldStored_.end())
            held = heldStored_.emplace(chatter, BudgetedQueue<ImMessagePtr>(budget_)).first;
        held->second.push(message, MessageBudget::sizeOf(*message));
        session_.heldMore();
        return true;
    }
    if (heldStored_.count(chatter)) tellStored(chatter);
    return false;
}

void RoomArrivals::holdLive(const QString& roomJid) {
    if (liveSince_.contains(roomJid)) return;  // the bound runs already
    liveSince_.insert(roomJid, QDateTime::currentMSecsSinceEpoch());
    QTimer::singleShot(service_.options().liveHoldLimit, context_,
                       [this, roomJid, join = joins_.value(roomJid)] { showLive(roomJid, join); });
}

void RoomArrivals::showLive(const QString& roomJid, std::uint64_t join) {
    MessageStore* store = session_.store();
    if (join != joins_.value(roomJid) || !store || !liveSince_.contains(roomJid)) return;
    qCInfo(kxAppLog) << "chat room archive answers slowly: its live messages are shown before "
                        "its pages";
    showingLive_.insert(roomJid);
    releaseStanzas(roomJid);
    // What the join stored so far, once what was just taken is stored too (the store answers in
    // order).
    store->isOpen(context_, [this, roomJid, join](bool) {
        if (join == joins_.value(roomJid)) tellStored(QXmppUtils::jidToUser(roomJid));
    });
}

void RoomArrivals::tellStored(const QString& chatter) {
    auto it = heldStored_.find(chatter);
    if (it == heldStored_.end()) return;
    std::vector<ImMessagePtr> held = it->second.take();
    heldStored_.erase(it);
    std::stable_sort(held.begin(), held.end(), [](const ImMessagePtr& a, const ImMessagePtr& b) {
        return std::tie(a->timestamp, a->storeSequence) < std::tie(b->timestamp, b->storeSequence);
    });
    for (const ImMessagePtr& m : held)
        session_.notify([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
    session_.announceUnread(chatter);
}

void RoomArrivals::tellAllStored() {
    std::vector<QString> chatters;
    for (const auto& entry : heldStored_) chatters.push_back(entry.first);
    for (const QString& chatter : chatters) tellStored(chatter);
}

}  // namespace kx::app::im
