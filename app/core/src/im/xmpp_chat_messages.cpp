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
#include "im/message_reception.h"
#include "im/message_store.h"
#include "im/stamp_bounds.h"
#include "im/stamp_source_reader.h"
#include "im/stanza_codec.h"
#include "im/stream_guard.h"
#include "xmpp_chat_manager.h"

namespace kx::app {
namespace {}  // namespace

// The account name is read from storeAccount_ and not asked of the client, so it needs no live
// connection. The code that compares a sender with the user's own account, such as nameRoomSender,
// relies on this value.
QString XmppChatManager::me() const {
    return storeAccount_;
}

// ---- After each connection: confirmations, carbons, block list, catch-up, presence.

void XmppChatManager::afterConnect() {
    if (!client()) return;
    // Carbons are switched on per session at the server, so they are asked for again after each
    // connection; without them, what the user's other devices send and receive would not be copied
    // here live.
    client()->findExtension<QXmppCarbonManager>()->setCarbonsEnabled(true);
    findFileShare();
    blockList_->fetch({});
    // The one-to-one catch-up and the rooms the user has open first; the account's group list
    // (as long as the groups it holds) only when a group is open, else once the catch-up ended.
    catchUp_->start();
    chatrooms_->rejoinAll();
    // anyOpen can already answer for screens opened before this connection, because attachGroups
    // hands the entries of openGroups_ to the new group service. Without an open group,
    // afterCatchUp brings the groups in through joinTheRest.
    if (groups_ && groups_->anyOpen()) groups_->start();
}

// The file share is one of the server's items: asking each for its features (see `makeClient`)
// lets the upload manager find it. QXmpp's upload manager forgets it whenever the connection is
// lost, a resumed one too.
void XmppChatManager::findFileShare() {
    if (auto* disco = client() ? client()->findExtension<QXmppDiscoveryManager>() : nullptr)
        disco->requestItems(service_.domain());
}

// An attachment still to go up (written while offline, or in an earlier run) goes up now; its
// message waits for it.
void XmppChatManager::uploadWaiting() {
    // afterCatchUp calls this before it flushes the delivery. An empty remotePath is what marks an
    // attachment as not yet uploaded, so a message whose file is already up is passed over. Only
    // the first body is looked at. A message with no entry in uploading_, such as one from an
    // earlier run, goes up with a default, empty progress reference.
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
    // Holds a plain reference, so the manager has to outlive the session. The members below read
    // the manager's state at each call and keep no copy, so a store or client that is replaced or
    // gone is seen at once.
    explicit DeliverySession(XmppChatManager& manager) : m_(manager) {}

    im::MessageStore* store() override { return m_.store_.get(); }
    QString me() const override { return m_.me(); }
    QXmppClient* linkedClient() override { return m_.session_->linkedClient(); }
    // Both conditions are needed. Until the catch-up ends, an unconfirmed message may turn out to
    // be in the server's archive already, and writing it then would send it a second time. A
    // caught-up session that is reconnecting still gives false, since its state is not loggedIn.
    bool mayWrite() const override {
        return m_.catchUp_->isCaughtUp() && m_.state() == State::loggedIn;
    }
    void flushSocket() override { m_.session_->flush(); }
    // More than a question: for a group it may ask for the join to happen soon, and for a chat
    // room the user is not in it marks the message as failed and drops it from the delivery. True
    // means the message must not be written now.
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

// ---- Receiving (im/message_reception.h), and what it needs of the session.

class XmppChatManager::ReceptionSession final : public im::MessageReception::Session {
public:
    explicit ReceptionSession(XmppChatManager& manager) : m_(manager) {}

    im::MessageStore* store() override { return m_.store_.get(); }
    QString me() const override { return m_.me(); }
    QString jidOf(const QString& name) const override { return m_.jidOf(name); }
    QXmppClient* linkedClient() override { return m_.session_->linkedClient(); }
    std::shared_ptr<im::UnstoredStanzas::Pending> pendingNow() override {
        return m_.session_->pendingNow();
    }
    bool stampedBySender(const QXmppMessage& stanza) const override {
        return m_.stampSources_ && m_.stampSources_->stampedBySender(stanza);
    }
    // Who is behind the room's occupants is learnt as it is entered, and the entering reads what
    // the room said since it was last heard. What the server kept for that session is older
    // still: it came before the rooms were entered (the server sent it again first, stamped).
    bool leftToEarlierRunsRoom(const ImMessage& message,
                               const QXmppMessage& stanza) const override {
        return m_.session_->leftToEarlierRun(m_.roomEntered(message), stanza.stamp().isValid());
    }
    // Sets the sender fields of the message and may also put a mark into the arrival, which is why
    // both are passed to be changed. The result is the other name a stored copy could carry: empty
    // for a live message, else the nickname if the account is unknown, or the address in the room
    // if it is known.
    QString nameRoomSender(ImMessage& message, const QXmppMessage& stanza,
                           im::Arrival& arrival) override {
        return m_.nameRoomSender(message, stanza, arrival);
    }
    bool blocked(const QString& account) const override {
        // The block list holds addresses, so the account name is turned into one before the
        // lookup. Without a block list nobody counts as blocked.
        return m_.blockList_ && m_.blockList_->blocked().contains(m_.jidOf(account));
    }
    QString archiveResultId() const override {
        return m_.archiveGuard_ ? m_.archiveGuard_->resultId() : QString();
    }
    bool takenByGroups() override {
        return m_.groups_ && m_.archiveGuard_ &&
               m_.groups_->handleArchived(m_.archiveGuard_->resultMessage(),
                                          m_.archiveGuard_->resultId());
    }
    void storeWritten(bool written) override { m_.storeWritten(written); }
    // Counts the message's size in storing_, the same backlog that CatchUpSession::readingBack
    // uses, so live messages and those read back from the store share one limit. The check against
    // that limit follows separately, in storingAsked.
    im::StoreBacklog::Ticket storing(const ImMessage& message) override {
        return m_.storing_.hold(im::MessageBudget::sizeOf(message));
    }
    void storingAsked() override { m_.holdReadingForTheStore(); }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override {
        m_.notifyDelegates(event);
    }

private:
    XmppChatManager& m_;
};

// Slows the intake when the store falls behind. The reception is first told to keep within its
// budget; only if the backlog is still full after that is reading from the connection paused. This
// method only sets the pause and never lifts it.
void XmppChatManager::holdReadingForTheStore() {
    if (!storing_.full()) return;
    reception_->keepWithinBudget();
    im::StreamGuard* guard = session_ ? session_->streamGuard() : nullptr;
    // The backlog is asked again because keepWithinBudget ran in between. The check of paused()
    // keeps the log to one line per pause, although this runs again while messages are being
    // stored.
    if (storing_.full() && guard && !guard->paused()) {
        qCInfo(kxAppLog) << "chat messages wait for the store beyond the budget: the connection "
                            "is read once it caught up";
        guard->setPaused(true);
    }
}

std::unique_ptr<im::MessageReception::Session> XmppChatManager::makeReceptionSession() {
    return std::make_unique<ReceptionSession>(*this);
}

void XmppChatManager::sendReadAck(const ImMessagePtr& message) {
    reception_->sendReadAck(message);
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

// Passing no message id is how markRead is told that the whole conversation is meant.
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
    // A bare time becomes an order whose second field is 0: 5000 turns into {5000, 0}. Callers
    // that hold a full ImMessageOrder use loadMessagesOlderThan directly.
    return loadMessagesOlderThan(chatter, ImMessageOrder{beforeMs, 0}, count, context,
                                 std::move(done));
}

QFuture<std::vector<ImMessagePtr>> XmppChatManager::loadMessagesOlderThan(
    const QString& chatter, ImMessageOrder before, int count, QObject* context,
    ImMessagesCompletion done) {
    // The base class is named explicitly: a plain call to loadMessagesBefore would reach the
    // override above, which calls this method again without end. Only the timestamp is passed on
    // here; the second field of the order is dropped.
    if (!store_)
        return ImChatManager::loadMessagesBefore(chatter, before.timestamp, count, context, done);
    return store_->loadMessagesBefore(chatter, before, count, context, std::move(done));
}

void XmppChatManager::insertMessageToStore(const ImMessagePtr& message,
                                           bool appendToConversations) {
    if (!message || !store_) return;
    // The missing fields are filled in on the caller's own object, and before remember and insert,
    // so that the cache and the store work with the same id, conversation and times.
    if (message->messageId.isEmpty())
        message->messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (message->conversationChatter.isEmpty())
        message->conversationChatter = message->isOutgoing ? message->to : message->from;
    // The local time comes first because the timestamp falls back to it. With both at 0, both
    // become the current time; with a timestamp of 4000 and no local time, the timestamp stays
    // 4000 and only the local time is set to now.
    if (!message->localTime) message->localTime = QDateTime::currentMSecsSinceEpoch();
    if (!message->timestamp) message->timestamp = message->localTime;
    conversations_->remember(message);
    // The cast needs the values of the message type and the conversation type to line up. The
    // result comes back through a callback tied to context_, so the sequence is not yet known when
    // this method returns.
    store_->insert(*message, ImConversationType(message->messageType), context_.get(),
                   [this, message, appendToConversations](im::InsertResult r) {
                       if (r.sequence) message->storeSequence = r.sequence;
                       // A message the store did not insert leaves its conversation untouched. For
                       // one it did, the unread count is the store's, not one counted here.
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
    // The delivery writes unconfirmed messages again after a catch-up, so a deleted one must be
    // forgotten there too, or it could still be sent. Incoming messages are not the delivery's
    // concern.
    if (message->isOutgoing) delivery_->forget(message->messageId);
    store_->deleteMessage(*message);
}

void XmppChatManager::removeAllMessages(const QString& chatter) {
    if (chatter.isEmpty() || !store_) return;
    // The cache hands back the messages it dropped, and the outgoing ones among them are taken
    // from the delivery as in deleteMessage, before the store is cleared.
    for (const ImMessagePtr& m : conversations_->forgetMessagesOf(chatter))
        if (m->isOutgoing) delivery_->forget(m->messageId);
    store_->removeAllMessages(chatter);
}

}  // namespace kx::app
