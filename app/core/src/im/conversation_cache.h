#pragma once
// What the chat service shows of the account's conversations between store reads: each
// conversation's latest message and unread count (read from the store, kept current as messages
// are stored), the messages sent or received lately (im/recent_messages.h: found again by sender
// and id without the store), and the commands seen, so that one sent again shows once.
//
// Invariants:
// - One conversation object per chatter for the store's life: screens hold it, and a read of the
//   store updates it in place (keeping whether its screen listens for its unread count, and a
//   latest message the store had not yet when it was read).
// - A conversation's latest message only moves forward in time; its unread count is the store's.
// - The conversation list is told when a conversation is made or the store's list was read; the
//   unread counts once they changed.
// - The commands seen are the account's: one account's never hide a command another account on
//   the same phone is sent (a sender may give both the same id).
// - The recent messages are bounded in count and by the one budget; the commands seen by count
//   (`kMostCommandsSeen`, all accounts' together); each conversation's latest message by what its
//   row shows of it (im/message_budget.h `latestMessageKept`: at most some KiB, however large the
//   message).
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/im_chat_manager.h"
#include "im/message_budget.h"
#include "im/recent_messages.h"

class QObject;

namespace kx::app::im {

class MessageStore;

class ConversationCache {
public:
    static constexpr std::size_t kMostCommandsSeen = 4096;

    // What the cache needs of the session around it.
    class Session {
    public:
        virtual ~Session() = default;
        virtual MessageStore* store() = 0;
        virtual void notify(const std::function<void(ImChatManagerDelegate&)>& event) = 0;
    };

    ConversationCache(MessageBudget& budget, QObject* context, Session& session);
    ConversationCache(const ConversationCache&) = delete;
    ConversationCache& operator=(const ConversationCache&) = delete;

    // `account`'s store is open (another account's, or the same one again): nothing of the last
    // one's is kept but the commands seen, each account's apart.
    void clear(const QString& account);

    std::vector<std::shared_ptr<ImConversation>> conversations() const;
    // The conversation (made, unless the chatter is empty, when there is none).
    std::shared_ptr<ImConversation> conversationFor(const QString& chatter,
                                                    ImConversationType type);
    std::shared_ptr<ImConversation> find(const QString& chatter) const;
    void loadFromStore();
    void remove(const QStringList& chatters, bool deleteMessages, bool announce);
    // The message was stored: its conversation's latest and unread count (made if new).
    std::shared_ptr<ImConversation> touch(const ImMessagePtr& message, int unreadCount);
    // The unread counts changed (the total, and the conversation's if its screen listens).
    void announceUnread(const std::shared_ptr<ImConversation>& conversation);
    void announceUnread(const QString& chatter);
    void markRead(const QString& chatter, const QString& messageId);
    int unreadCount() const;
    // The conversation's messages are removed: nothing of them is kept here.
    std::vector<ImMessagePtr> forgetMessagesOf(const QString& chatter);

    // The recent messages, known by sender and id (ids are unique per sender only).
    void remember(const ImMessagePtr& message);
    ImMessagePtr recent(const QString& sender, const QString& messageId) const;
    void forget(const ImMessage& message);
    void yieldToBudget() { recent_.yieldToBudget(); }
    // A command not seen before by the account whose store is open (false: a resend, shown once
    // already).
    bool firstSeenCommand(const QString& sender, const QString& messageId);

private:
    static QString recentKey(const QString& sender, const QString& messageId);

    QObject* context_;
    Session& session_;
    std::map<QString, std::shared_ptr<ImConversation>> conversations_;
    RecentMessages recent_;
    QString account_;           // whose store is open
    QSet<QString> commandIds_;  // by the account and recentKey
    std::deque<QString> commandOrder_;
};

}  // namespace kx::app::im
