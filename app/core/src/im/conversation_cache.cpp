/*
 * Keeps the account's conversations, recent messages and seen command keys in memory, and tells
 * the session's delegates when the list or the unread counts change. Stored messages come in
 * through `touch`, while `loadFromStore` merges a whole read of the store into the same
 * conversation objects. Unread counts are never worked out here: they arrive with `touch`, with
 * the store's list or in its answer to `markRead`. The store is asked for anew at each use and may
 * be absent.
 */
#include "im/conversation_cache.h"

#include <utility>

#include "im/message_store.h"

namespace kx::app::im {

ConversationCache::ConversationCache(MessageBudget& budget, QObject* context, Session& session)
    : context_(context), session_(session), recent_(budget) {}

void ConversationCache::clear(const QString& account) {
    // The commands seen stay, under their account: a resend is one whichever store was open
    // meanwhile.
    account_ = account;
    conversations_.clear();
    recent_.clear();
}

// The null character keeps the two parts apart: without it, sender "ab" with id "c" and sender "a"
// with id "bc" would share the key "abc".
QString ConversationCache::recentKey(const QString& sender, const QString& messageId) {
    return sender + QChar(0) + messageId;
}

void ConversationCache::remember(const ImMessagePtr& message) {
    recent_.remember(recentKey(message->from, message->messageId), message);
}

ImMessagePtr ConversationCache::recent(const QString& sender, const QString& messageId) const {
    return recent_.find(recentKey(sender, messageId));
}

void ConversationCache::forget(const ImMessage& message) {
    recent_.forget(recentKey(message.from, message.messageId));
}

// The set answers the lookup and the deque holds the same keys in order of arrival, so both must
// change together. A repeat does not move its key back in the order.
bool ConversationCache::firstSeenCommand(const QString& sender, const QString& messageId) {
    const QString key = account_ + QChar(0) + recentKey(sender, messageId);
    if (commandIds_.contains(key)) return false;
    commandIds_.insert(key);
    commandOrder_.push_back(key);
    // The 4097th key pushes out the oldest one, leaving 4096; a resend of that oldest command
    // would then count as new.
    if (commandOrder_.size() > kMostCommandsSeen) {
        commandIds_.remove(commandOrder_.front());
        commandOrder_.pop_front();
    }
    return true;
}

std::shared_ptr<ImConversation> ConversationCache::touch(const ImMessagePtr& message,
                                                         int unreadCount) {
    auto it = conversations_.find(message->conversationChatter);
    const bool made = it == conversations_.end();
    if (made) {
        auto c = std::make_shared<ImConversation>();
        c->chatter = message->conversationChatter;
        c->conversationType = message->messageType;
        it = conversations_.emplace(c->chatter, c).first;
    }
    auto& c = it->second;
    // With a latest message at 1000, one at 900 leaves it in place, and another at 1000 replaces
    // it, so of equal times the last one touched shows. The unread count is taken in either case.
    if (!c->latestMessage || c->latestMessage->timestamp <= message->timestamp)
        c->latestMessage = latestMessageKept(message);
    c->unreadMessagesCount = unreadCount;
    // Told only after the latest message and the count are set, so that delegates get a complete
    // row. For a conversation already known, nobody is told from here.
    if (made) {
        const auto list = conversations();
        session_.notify([&](ImChatManagerDelegate& d) { d.didUpdateConversationList(list); });
    }
    return c;
}

void ConversationCache::announceUnread(const std::shared_ptr<ImConversation>& conversation) {
    session_.notify([&](ImChatManagerDelegate& d) {
        d.didUnreadMessagesCountChanged();
        if (conversation && conversation->enableUnreadMessagesCountEvent)
            d.unreadCountChanged(conversation);
    });
}

void ConversationCache::announceUnread(const QString& chatter) {
    if (const auto conversation = find(chatter)) announceUnread(conversation);
}

std::vector<std::shared_ptr<ImConversation>> ConversationCache::conversations() const {
    std::vector<std::shared_ptr<ImConversation>> out;
    out.reserve(conversations_.size());
    for (const auto& [chatter, c] : conversations_) out.push_back(c);
    return out;
}

std::shared_ptr<ImConversation> ConversationCache::find(const QString& chatter) const {
    const auto it = conversations_.find(chatter);
    return it == conversations_.end() ? nullptr : it->second;
}

// `type` counts only when the conversation is made; one already known keeps its own. With an empty
// chatter each call returns a new object that the map does not hold.
std::shared_ptr<ImConversation> ConversationCache::conversationFor(const QString& chatter,
                                                                   ImConversationType type) {
    auto it = conversations_.find(chatter);
    if (it != conversations_.end()) return it->second;
    auto c = std::make_shared<ImConversation>();
    c->chatter = chatter;
    c->conversationType = type;
    if (!chatter.isEmpty()) conversations_.emplace(chatter, c);
    return c;
}

void ConversationCache::loadFromStore() {
    MessageStore* store = session_.store();
    if (!store) return;
    store->loadConversations(context_, [this](std::vector<ImConversation> list) {
        for (ImConversation& stored : list) {
            auto& c = conversations_[stored.chatter];
            if (!c) c = std::make_shared<ImConversation>();
            // Read before the move below, which overwrites the whole object, these two included.
            const bool events = c->enableUnreadMessagesCountEvent;
            const ImMessagePtr cachedLatest = c->latestMessage;
            *c = std::move(stored);
            c->enableUnreadMessagesCountEvent = events;
            // The cached message wins when the store has none, has the same one, or has an older
            // one: cached at 1200 against 1000 stays, against a different one at 1500 gives way.
            if (cachedLatest &&
                (!c->latestMessage || cachedLatest->messageId == c->latestMessage->messageId ||
                 cachedLatest->timestamp > c->latestMessage->timestamp))
                c->latestMessage = cachedLatest;
        }
        const auto all = conversations();
        session_.notify([&](ImChatManagerDelegate& d) { d.didUpdateConversationList(all); });
    });
}

void ConversationCache::remove(const QStringList& chatters, bool deleteMessages, bool announce) {
    for (const QString& chatter : chatters) conversations_.erase(chatter);
    if (MessageStore* store = session_.store())
        store->removeConversations(chatters, deleteMessages);
    if (!announce) return;
    const auto all = conversations();
    session_.notify([&](ImChatManagerDelegate& d) {
        d.didUpdateConversationList(all);
        d.didUnreadMessagesCountChanged();
    });
}

// An empty `messageId` marks all of the chatter's recent messages. They change at once, the unread
// count only when the store answers.
void ConversationCache::markRead(const QString& chatter, const QString& messageId) {
    MessageStore* store = session_.store();
    if (!store) return;
    recent_.forEach([&](const ImMessagePtr& m) {
        if (m->conversationChatter == chatter && (messageId.isEmpty() || m->messageId == messageId))
            m->isRead = true;
    });
    store->markRead(chatter, messageId, context_, [this, chatter](int unread) {
        // Looked up again because the conversation may have been removed before the answer came.
        // An unchanged count is not announced.
        auto it = conversations_.find(chatter);
        if (it == conversations_.end() || it->second->unreadMessagesCount == unread) return;
        it->second->unreadMessagesCount = unread;
        announceUnread(it->second);
    });
}

int ConversationCache::unreadCount() const {
    int total = 0;
    for (const auto& [chatter, c] : conversations_) total += c->unreadMessagesCount;
    return total;
}

// The conversation itself stays listed, and nobody is told here. With its latest message null, the
// next `touch` is accepted whatever its time.
std::vector<ImMessagePtr> ConversationCache::forgetMessagesOf(const QString& chatter) {
    const std::vector<ImMessagePtr> gone =
        recent_.forgetIf([&](const ImMessage& m) { return m.conversationChatter == chatter; });
    auto it = conversations_.find(chatter);
    if (it != conversations_.end()) {
        it->second->latestMessage = nullptr;
        it->second->unreadMessagesCount = 0;
    }
    return gone;
}

}  // namespace kx::app::im
