#pragma once
// A chat service for the kit's tests: it records what the kit sends, acknowledges and stores,
// answers sends at once with the state it is told, and keeps one message list per chatter for
// page loads (answered at once, or held until the test answers them). Room joins and leaves wait
// until the test answers them.
#include <QtConcurrent/QtConcurrent>
#include <deque>
#include <map>

#include "core/im_chat_manager.h"
#include "test_support/offline_chat_manager.h"

namespace kx::test {

class FakeChatManager : public OfflineChatManager {
public:
    using Ptr = app::ImMessagePtr;

    app::ImLoginInfo loginInfo() const override { return {{QStringLiteral("username"), account}}; }

    Ptr sendMessage(const Ptr& message, app::ImProgressDelegate* progress) override {
        if (message->messageId.isEmpty())
            message->messageId = QStringLiteral("sent-%1").arg(++sentCount);
        message->from = account;
        message->timestamp = nextTime;
        message->deliveryState = app::ImMessageDeliveryState::delivering;
        sent.push_back(message);
        progresses.push_back(progress);
        messages[message->conversationChatter].push_back(message);
        return message;
    }
    Ptr resendMessage(const Ptr& message, app::ImProgressDelegate*) override {
        resent.push_back(message);
        message->deliveryState = app::ImMessageDeliveryState::delivering;
        return message;
    }
    void sendReadAck(const Ptr& message) override {
        acked.push_back(message);
        message->isReadAcked = true;
    }
    void fetchMessage(const Ptr& message, app::ImProgressDelegate*,
                      app::ImMessageCompletion completion) override {
        fetched.push_back(message);
        if (completion) completion(message, std::nullopt);
    }
    void fetchMessageThumbnail(const Ptr& message, app::ImProgressDelegate*,
                               app::ImMessageCompletion completion) override {
        thumbnailsFetched.push_back(message);
        // As the service does: the message keeps the outcome of its thumbnail.
        if (!message->bodies.empty())
            message->bodies.front().thumbnailDownloadStatus =
                thumbnailError ? app::ImAttachmentDownloadStatus::failed
                               : app::ImAttachmentDownloadStatus::succeeded;
        if (completion) completion(message, thumbnailError);
    }
    void markAllMessagesAsRead(const QString& chatter) override { markedAll.push_back(chatter); }
    void markMessageAsRead(const QString&, const QString& id) override { markedOne.push_back(id); }
    QFuture<std::vector<Ptr>> loadMessagesBefore(const QString& chatter, qint64 beforeMs, int count,
                                                 QObject*,
                                                 app::ImMessagesCompletion done) override {
        std::vector<Ptr> page;
        for (const Ptr& m : messages[chatter])
            if (m->timestamp < beforeMs) page.push_back(m);
        if (static_cast<int>(page.size()) > count) page.erase(page.begin(), page.end() - count);
        if (done && holdPages)
            heldPages.push_back([done, page] { done(page); });
        else if (done)
            done(page);
        return QtConcurrent::run([page] { return page; });
    }
    void updateMessageExtInStore(const Ptr& message) override { extStored.push_back(message); }
    void deleteMessage(const Ptr& message) override { deleted.push_back(message); }
    void removeConversation(const QString& chatter, bool, bool) override {
        removedConversations.push_back(chatter);
    }
    void joinChatroom(const QString& id, app::ImChatroomCompletion completion) override {
        joins.push_back({id, std::move(completion)});
    }
    void leaveChatroom(const QString& id, app::ImChatroomCompletion completion) override {
        leaves.push_back(id);
        auto room = std::make_shared<app::ImChatroom>();
        room->chatroomId = id;
        if (completion) completion(room, std::nullopt);
    }

    using ImChatManager::notifyDelegates;

    // Gives the pages read while `holdPages` was set, in the order they were asked for (as the
    // store answers a while later).
    void answerPages() {
        auto held = std::move(heldPages);
        heldPages.clear();
        for (auto& answer : held) answer();
    }

    QString account = QStringLiteral("alice");
    qint64 nextTime = 1'700'000'000'000;
    int sentCount = 0;
    std::vector<Ptr> sent, resent, acked, fetched, thumbnailsFetched, extStored, deleted;
    std::vector<app::ImProgressDelegate*> progresses;
    QStringList markedAll, markedOne, removedConversations, leaves;
    std::map<QString, std::vector<Ptr>> messages;
    std::vector<std::pair<QString, app::ImChatroomCompletion>> joins;
    bool holdPages = false;
    std::vector<std::function<void()>> heldPages;
    // Set: every thumbnail fetch fails with it.
    std::optional<app::ImError> thumbnailError;
};

}  // namespace kx::test
