// The chat manager's messages: sending with its states, the server's confirmations and
// refusals, receiving (live, carbon copies, the archive's catch-up), read markers, the local
// store and the conversation cache.
#include <QXmppCarbonManager.h>
#include <QXmppClient.h>
#include <QXmppDataForm.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppDiscoveryManager.h>
#include <QXmppMamIq.h>
#include <QXmppMamManager.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>
#include <QXmppResultSet.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QSslSocket>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <tuple>
#include <utility>

#include "core/app_log.h"
#include "core/im_service.h"
#include "core/localized_strings.h"
#include "im/account_catch_up.h"
#include "im/archive_guard.h"
#include "im/block_list.h"
#include "im/group_service.h"
#include "im/message_delivery.h"
#include "im/message_store.h"
#include "im/stamp_bounds.h"
#include "im/stamp_source_reader.h"
#include "im/stanza_codec.h"
#include "xmpp_chat_manager.h"

namespace kx::app {
namespace {}  // namespace

QString XmppChatManager::me() const {
    return storeAccount_;
}

// ---- After each connection: confirmations, carbons, block list, catch-up, presence.

void XmppChatManager::afterConnect() {
    if (!client_) return;
    client_->findExtension<QXmppCarbonManager>()->setCarbonsEnabled(true);
    findFileShare();
    blockList_->fetch({});
    // The one-to-one catch-up and the rooms the user has open first; the account's group list
    // (as long as the groups it holds) only when a group is open, else once the catch-up ended.
    catchUp_->start();
    chatrooms_->rejoinAll();
    if (groups_ && groups_->anyOpen()) groups_->start();
}

// The file share is one of the server's items: asking each for its features (see `makeClient`)
// lets the upload manager find it. QXmpp's upload manager forgets it whenever the connection is
// lost, a resumed one too.
void XmppChatManager::findFileShare() {
    if (auto* disco = client_ ? client_->findExtension<QXmppDiscoveryManager>() : nullptr)
        disco->requestItems(service_.domain());
}

// The budget is spent (im/message_budget.h): the recent messages are given back first (the
// store holds them); then what waits is handed on in the order it came rather than held
// further: what a room's join stored is told, the catch-up's batch so far is told, live messages
// waiting for the catch-up are stored, what rooms sent during their joins' reading is taken.
// Each goes as it would at its wait's end, only sooner: memory never follows what peers send.
void XmppChatManager::keepWithinBudget() {
    if (keepingWithinBudget_ || !budget_.spent()) return;
    keepingWithinBudget_ = true;
    conversations_->yieldToBudget();
    if (budget_.spent() && roomArrivals_->storedWaiting()) {
        qCInfo(kxAppLog) << "chat messages held over budget: a room's join's are told now";
        roomArrivals_->tellAllStored();
    }
    if (budget_.spent() && catchUp_->batchWaiting()) {
        qCInfo(kxAppLog) << "chat messages held over budget: the catch-up's batch is told now";
        catchUp_->tellBatchNow();
    }
    if (budget_.spent() && catchUp_->liveWaiting()) {
        qCInfo(kxAppLog) << "chat messages held over budget: live ones are stored now";
        catchUp_->takeLiveNow();
    }
    if (budget_.spent() && roomArrivals_->stanzasWaiting()) {
        qCInfo(kxAppLog) << "chat messages held over budget: what rooms sent is taken now";
        roomArrivals_->releaseAllStanzas();
    }
    keepingWithinBudget_ = false;
}

// An attachment still to go up (written while offline, or in an earlier run) goes up now; its
// message waits for it.
void XmppChatManager::uploadWaiting() {
    for (const ImMessagePtr& m : delivery_->unwritten()) {
        const ImMessageBody* body = m->firstBody();
        if (body && body->hasAttachment() && body->remotePath.isEmpty())
            upload(m, uploading_.value(m->messageId));
    }
}

// ---- Sending.

ImMessagePtr XmppChatManager::sendMessage(const ImMessagePtr& message,
                                          ImProgressDelegate* progress) {
    return delivery_->send(message, progress);
}

ImMessagePtr XmppChatManager::resendMessage(const ImMessagePtr& message,
                                            ImProgressDelegate* progress) {
    return delivery_->resend(message, progress);
}

// ---- What delivery needs of the session (im/message_delivery.h).

class XmppChatManager::DeliverySession final : public im::MessageDelivery::Session {
public:
    explicit DeliverySession(XmppChatManager& manager) : m_(manager) {}

    im::MessageStore* store() override { return m_.store_.get(); }
    QString me() const override { return m_.me(); }
    QXmppClient* linkedClient() override {
        return m_.client_ && m_.client_->isConnected() ? m_.client_.data() : nullptr;
    }
    bool mayWrite() const override {
        return m_.catchUp_->isCaughtUp() && m_.state_ == State::loggedIn;
    }
    void flushSocket() override {
        if (m_.socket_) m_.socket_->flush();
    }
    bool waitsForRoom(const ImMessagePtr& message) override { return m_.waitsForRoom(message); }
    void upload(const ImMessagePtr& message, ImProgressDelegateRef progress) override {
        m_.upload(message, std::move(progress));
    }
    void remember(const ImMessagePtr& message) override { m_.conversations_->remember(message); }
    ImMessagePtr recent(const QString& sender, const QString& messageId) const override {
        return m_.conversations_->recent(sender, messageId);
    }
    void touchConversation(const ImMessagePtr& message, int unreadCount) override {
        m_.conversations_->touch(message, unreadCount);
    }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override {
        m_.notifyDelegates(event);
    }
    void userMessagesSettled() override { m_.catchUp_->userMessagesSettled(); }

private:
    XmppChatManager& m_;
};

std::unique_ptr<im::MessageDelivery::Session> XmppChatManager::makeDeliverySession() {
    return std::make_unique<DeliverySession>(*this);
}

// ---- Receiving.

void XmppChatManager::onRoomArchived(const QXmppMessage& stanza, const QString& previousId) {
    roomArchivePrevious_ = previousId;
    onStanza(stanza, false, false, true);
    roomArchivePrevious_.clear();
}

void XmppChatManager::onStanza(const QXmppMessage& stanza, bool archived, bool carbon,
                               bool roomArchive) {
    if (!store_) return;
    Arrival arrival;
    arrival.archived = archived;
    arrival.pending =
        releasedPending_ ? std::move(releasedPending_) : unstored_.take(serverHandled());
    if (roomArchive) arrival.afterArchiveId = roomArchivePrevious_;
    // Read from the account's archive: never before its conversation's message the same reading
    // gave just before it (what came live since an unfinished catch-up began holds it back no
    // more, `receivedBeforeMs`).
    if (archived && !roomArchive) arrival.afterArchiveId = accountArchivePrevious_;
    arrival.roomArchive = roomArchive;
    if (archived) arrival.receivedBeforeMs = catchUp_->receivedBeforeMs();
    // What came on the stream goes after everything its conversation holds, whatever the server
    // stamped on it (it stamps what it sends again in whole seconds); what the catch-up reads
    // from the archive after what was received before; a room archive's page by its stamps. A
    // one-to-one message its sender stamped keeps that time (believed within bounds, below) and
    // its place by it: the sender says when it was written.
    const bool senderStamped = !archived && !carbon && !roomArchive && stampSources_ &&
                               stampSources_->stampedBySender(stanza);
    arrival.order = roomArchive || senderStamped ? im::ArrivalOrder::stamped
                    : archived                   ? im::ArrivalOrder::afterReceived
                                                 : im::ArrivalOrder::afterStored;
    // The archive id of a live message, once caught up: the next catch-up starts after it. It
    // is stored with the message, or alone when the stanza stores nothing; not while a message
    // of the user's may be on the server unconfirmed (the archive holds its copy before this
    // id), until none is (`im::MessageDelivery::forget`).
    const QString ownArchiveId = im::archiveIdOf(stanza, jidOf(me()));
    if (!archived && !carbon)
        arrival.mark = catchUp_->liveMark(ownArchiveId, delivery_->userMayBeOnServer());
    const auto markAlone = [&] { storeMarkAlone(arrival); };
    if (stanza.type() == QXmppMessage::Error) {
        if (!archived && !carbon) delivery_->onRefused(stanza);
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
    auto parsed = im::fromStanza(stanza, service_.domain(), me(), &why, markKey_);
    // What a peer sent wrongly is logged with the sender and the reason, never its content.
    if (!why.isEmpty())
        qCWarning(kxAppLog).noquote()
            << "chat message" << (parsed ? "taken in part" : "dropped") << "from"
            << im::accountOf(stanza.from(), service_.domain()) << "-" << why;
    if (!parsed) return markAlone();
    const bool fromRoom = parsed->messageType != ImMessageType::chat;
    // A room the session of an earlier run (resumed) is still in, and this run has not entered
    // yet: who is behind its occupants is learnt as it is entered, and the entering reads what
    // the room said since it was last heard. Until then what it says is left to that.
    // What the server kept for that session is older still: it came before the rooms were
    // entered (the server sent it again first, stamped).
    if (fromRoom && !roomArchive && inEarlierRunsRooms_ &&
        (!roomEntered(*parsed) || (!earlierQueueCame_ && stanza.stamp().isValid())))
        return;
    // From a room whose join reads its archive, before its newest pages are read: it waits for
    // them (im/room_arrivals.h).
    if (fromRoom && !roomArchive && roomArrivals_->holdStanza(*parsed, stanza, archived, carbon))
        return;
    const QString copyOf = fromRoom ? nameRoomSender(*parsed, stanza, arrival) : QString();
    if (!parsed->isOutgoing && parsed->messageType == ImMessageType::chat && parsed->to != me())
        return markAlone();
    // A sender's stamp is believed within bounds around the arrival.
    const ImStampBounds& bounds = service_.options().stampBounds;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    parsed->timestamp = im::boundedStamp(parsed->timestamp, now, bounds.future, bounds.past);
    // What came on the stream was written before it came, whoever stamped it (an occupant's or a
    // contact's own stamp passes the server untouched): one ahead of its arrival would be the
    // floor of everything after it in the conversation, shown ahead of its time too.
    if (!archived && !roomArchive) parsed->timestamp = std::min(parsed->timestamp, now);
    if (fromRoom) return roomArrivals_->acceptFromRoom(std::move(*parsed), arrival, copyOf);
    // Live while a catch-up reads the archive: earlier messages of its conversation may still be
    // on their way in the pages, announced at the catch-up's end. It waits for that end, and is
    // taken then in the order it came (the archive holds it too, and no live message moves the
    // mark meanwhile: an end of the app loses nothing).
    if (!archived && catchUp_->holdsBack(parsed->conversationChatter))
        return catchUp_->hold(std::move(*parsed), arrival);
    if (!accept(std::move(*parsed), arrival)) markAlone();
}

void XmppChatManager::storeMarkAlone(const Arrival& arrival) {
    if (arrival.mark && store_) store_->setMark(*arrival.mark);
}

// A result of the catch-up's query. QXmpp's archive reader tells its message without the
// result's archive id, which the guard kept: it is the id the archive stamped on the live copy,
// so both copies are known as one, also when the message has no id of its own.
void XmppChatManager::takeArchived(const QXmppMessage& message, const QString& previousId) {
    // What reached the account while it was away and is not a message (an invitation into a
    // group, an application to one) is acted on as it would have been live.
    if (groups_ && archiveGuard_ &&
        groups_->handleArchived(archiveGuard_->resultMessage(), archiveGuard_->resultId()))
        return;
    QXmppMessage result = message;
    result.setStanzaId(archiveGuard_ ? archiveGuard_->resultId() : QString());
    result.setStanzaIdBy(jidOf(me()));
    accountArchivePrevious_ = previousId;
    onStanza(result, true, false);
    accountArchivePrevious_.clear();
}

void XmppChatManager::sendReceipt(const Arrival& arrival) {
    if (arrival.receiptTo.isEmpty() || !client_ || !client_->isConnected()) return;
    QXmppMessage receipt;
    receipt.setTo(arrival.receiptTo);
    receipt.setType(QXmppMessage::Chat);
    receipt.setReceiptId(arrival.receiptId);
    receipt.addHint(QXmppMessage::NoStore);
    client_->sendPacket(receipt);
}

bool XmppChatManager::accept(ImMessage message, const Arrival& arrival) {
    const bool archived = arrival.archived;
    if (message.isOutgoing) {
        // Our own: from the archive, a room or another session. Ours and waiting: the server
        // (or the room) has it.
        if (delivery_->isUnconfirmed(message.messageId)) {
            delivery_->confirm(message.messageId);
            return false;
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
        if (!conversations_->firstSeenCommand(shared->from, shared->messageId)) return false;
        if (shared->isOutgoing) return false;
        sendReceipt(arrival);
        if (archived)
            catchUp_->addToBatch(shared);
        else
            notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveCmdMessage(shared); });
        return false;
    }
    const bool blocked =
        !shared->isOutgoing && blockList_ && blockList_->blocked().contains(jidOf(shared->from));
    if (blocked) return false;
    // What a catch-up brought from someone else is stored as still to be announced until its
    // batch was: a catch-up cut short by the app's end is announced after the next one. A live
    // message is stored as announced, and announced once stored: an end of the app between the
    // two costs its announcement, never shows it twice.
    store_->insert(
        *shared, shared->messageType,
        im::Reception{arrival.mark, arrival.archived && !shared->isOutgoing, arrival.order,
                      arrival.afterArchiveId, arrival.receivedBeforeMs},
        context_.get(), [this, shared, arrival](im::InsertResult r) {
            // Not stored: the server must give it again, so it is not acknowledged (and the
            // marks of what was read stay before it: the next reading gives it again).
            if (!r.stored && arrival.pending) arrival.pending->failed();
            storeWritten(r.stored);
            // Another's message from the archive is answered when it is new here: what the
            // archive gives again was answered before.
            if (r.sequence && !shared->isOutgoing && (r.inserted || !arrival.archived))
                sendReceipt(arrival);
            if (!r.inserted) return;  // a copy of a stored message
            shared->storeSequence = r.sequence;
            // Where the store put it (see `Arrival::order`).
            shared->timestamp = r.timestamp;
            conversations_->remember(shared);
            auto conversation = conversations_->touch(shared, r.unreadCount);
            if (shared->isOutgoing) return;
            // An archived message belongs to the catch-up that asked for it, whichever page is
            // being asked now: it is announced with the batch at the catch-up's end, which
            // comes once every store answer before it is in.
            if (arrival.archived) {
                catchUp_->addToBatch(shared);
            } else if (roomArrivals_->holdStored(shared, arrival.roomArchive)) {
                // A room's join reads its archive from the newest end first: what it stores is
                // told in its conversation's order once the reading has ended.
                return;
            } else {
                notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(shared); });
            }
            conversations_->announceUnread(conversation);
        });
    return true;
}

// What the store holds from someone else and was not announced (a catch-up ended with the app)
// joins the next catch-up's batch.
void XmppChatManager::takeUnannounced() {
    const ImServiceOptions& o = service_.options();
    const int limit = std::max(1, o.archivePageSize) * std::max(1, o.archiveMaxPages);
    store_->unannounced(limit, context_.get(), [this](std::vector<ImMessagePtr> list) {
        for (const ImMessagePtr& m : list) {
            conversations_->remember(m);
            // The conversations were read from the store just before, unread counts and all.
            if (const auto c = conversations_->find(m->conversationChatter))
                conversations_->touch(m, c->unreadMessagesCount);
        }
        catchUp_->putFirstInBatch(list);
    });
}

void XmppChatManager::onDisplayed(const QXmppMessage& stanza) {
    const QString reader = im::accountOf(stanza.from(), service_.domain());
    const QString id = stanza.markedId();
    if (reader.isEmpty() || id.isEmpty() || id.size() > 128) return;
    if (reader == me()) return;  // our own marker from another session
    auto apply = [this, reader, id](const ImMessagePtr& m) {
        if (!m || !m->isOutgoing || m->conversationChatter != reader) return;
        // Told once: the archive gives a marker again, also one heard live.
        if (m->isReadAcked) return;
        m->isReadAcked = true;
        store_->update(*m);
        auto receipt = std::make_shared<ImReceipt>();
        receipt->chatter = reader;
        receipt->messageId = id;
        receipt->timestamp = QDateTime::currentMSecsSinceEpoch();
        notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveHasReadResponse(receipt); });
    };
    if (ImMessagePtr m = conversations_->recent(me(), id)) return apply(m);
    store_->messageById(reader, me(), id, context_.get(), [apply](std::optional<ImMessage> m) {
        if (m) apply(std::make_shared<ImMessage>(std::move(*m)));
    });
}

void XmppChatManager::sendReadAck(const ImMessagePtr& message) {
    if (!message || message->isOutgoing || message->isNotice() ||
        message->messageType != ImMessageType::chat)
        return;
    if (!client_ || !client_->isConnected()) return;
    QXmppMessage marker;
    marker.setType(QXmppMessage::Chat);
    marker.setTo(jidOf(message->from));
    marker.setMarker(QXmppMessage::Displayed);
    marker.setMarkerId(message->messageId);
    if (!client_->sendPacket(marker)) return;
    message->isReadAcked = true;
    if (store_) store_->update(*message);
}

// ---- The conversations (im/conversation_cache.h).

class XmppChatManager::ConversationsSession final : public im::ConversationCache::Session {
public:
    explicit ConversationsSession(XmppChatManager& manager) : m_(manager) {}

    im::MessageStore* store() override { return m_.store_.get(); }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override {
        m_.notifyDelegates(event);
    }

private:
    XmppChatManager& m_;
};

std::unique_ptr<im::ConversationCache::Session> XmppChatManager::makeConversationsSession() {
    return std::make_unique<ConversationsSession>(*this);
}

std::vector<std::shared_ptr<ImConversation>> XmppChatManager::conversations() const {
    return conversations_->conversations();
}

std::shared_ptr<ImConversation> XmppChatManager::conversationFor(const QString& chatter,
                                                                 ImConversationType type) {
    return conversations_->conversationFor(chatter, type);
}

void XmppChatManager::loadConversationsFromStore() {
    conversations_->loadFromStore();
}

void XmppChatManager::removeConversation(const QString& chatter, bool deleteMessages,
                                         bool announce) {
    removeConversations(QStringList{chatter}, deleteMessages, announce);
}

void XmppChatManager::removeConversations(const QStringList& chatters, bool deleteMessages,
                                          bool announce) {
    conversations_->remove(chatters, deleteMessages, announce);
}

void XmppChatManager::updateConversationExt(const std::shared_ptr<ImConversation>& conversation) {
    if (conversation && store_)
        store_->updateConversationExt(conversation->chatter, conversation->ext);
}

void XmppChatManager::markAllMessagesAsRead(const QString& chatter) {
    markMessageAsRead(chatter, QString());
}

void XmppChatManager::markMessageAsRead(const QString& chatter, const QString& messageId) {
    conversations_->markRead(chatter, messageId);
}

int XmppChatManager::unreadMessagesCount() const {
    return conversations_->unreadCount();
}

QFuture<std::vector<ImMessagePtr>> XmppChatManager::loadMessagesBefore(const QString& chatter,
                                                                       qint64 beforeMs, int count,
                                                                       QObject* context,
                                                                       ImMessagesCompletion done) {
    return loadMessagesOlderThan(chatter, ImMessageOrder{beforeMs, 0}, count, context,
                                 std::move(done));
}

QFuture<std::vector<ImMessagePtr>> XmppChatManager::loadMessagesOlderThan(
    const QString& chatter, ImMessageOrder before, int count, QObject* context,
    ImMessagesCompletion done) {
    if (!store_)
        return ImChatManager::loadMessagesBefore(chatter, before.timestamp, count, context, done);
    return store_->loadMessagesBefore(chatter, before, count, context, std::move(done));
}

void XmppChatManager::insertMessageToStore(const ImMessagePtr& message,
                                           bool appendToConversations) {
    if (!message || !store_) return;
    if (message->messageId.isEmpty())
        message->messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (message->conversationChatter.isEmpty())
        message->conversationChatter = message->isOutgoing ? message->to : message->from;
    if (!message->localTime) message->localTime = QDateTime::currentMSecsSinceEpoch();
    if (!message->timestamp) message->timestamp = message->localTime;
    conversations_->remember(message);
    store_->insert(*message, ImConversationType(message->messageType), context_.get(),
                   [this, message, appendToConversations](im::InsertResult r) {
                       if (r.sequence) message->storeSequence = r.sequence;
                       if (r.inserted && appendToConversations)
                           conversations_->touch(message, r.unreadCount);
                   });
}

void XmppChatManager::updateMessageExtInStore(const ImMessagePtr& message) {
    if (message && store_) store_->updateExt(*message);
}

void XmppChatManager::deleteMessage(const ImMessagePtr& message) {
    if (!message || !store_) return;
    conversations_->forget(*message);
    if (message->isOutgoing) delivery_->forget(message->messageId);
    store_->deleteMessage(*message);
}

void XmppChatManager::removeAllMessages(const QString& chatter) {
    if (chatter.isEmpty() || !store_) return;
    for (const ImMessagePtr& m : conversations_->forgetMessagesOf(chatter))
        if (m->isOutgoing) delivery_->forget(m->messageId);
    store_->removeAllMessages(chatter);
}

}  // namespace kx::app
