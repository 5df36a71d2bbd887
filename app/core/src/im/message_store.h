#pragma once
// The local store of one chat account: conversations, messages, and the service's own marks
// (the last archive id), in one SQLite file through QtSql. Every query runs on the store's own
// thread, in the order asked; each answers with a future and, when a context object is given,
// a callback run on that object's thread (the main thread for the service) unless the object
// is gone by then. Values are always bound, never put into the SQL text; each statement is
// prepared once per store and used again.
//
// A message is known by its conversation, its sender and its id (ids are unique per sender
// only); each stored message also gets the store's own sequence, which with the time stamp
// orders a conversation totally. A store file of the earlier layout (one id for all senders)
// is moved to this one when it opens.
#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/im_message.h"

class QSqlDatabase;

namespace kx::app::im {

struct StoredConversation {
    ImConversation conversation;  // with its latest message
};

// What inserting a message did.
struct InsertResult {
    bool inserted = false;  // false: a message with that key was stored already
    int unreadCount = 0;    // the conversation's, afterwards
    qint64 sequence = 0;    // the stored message's sequence (also when it was stored already)
};

// A mark written in the same transaction as a message: both are stored, or neither.
struct StoreMark {
    QString key;
    QString value;
};

class MessageStore {
public:
    // Opens (or makes) the file; the store is usable at once, the opening runs first on its
    // thread. A file that cannot be opened makes every query answer its empty value.
    explicit MessageStore(const QString& path);
    ~MessageStore();  // waits for the running query, drops the ones not started
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    const QString& path() const { return path_; }

    QFuture<bool> isOpen(QObject* context = nullptr, std::function<void(bool)> done = {});

    QFuture<std::vector<ImConversation>> loadConversations(
        QObject* context = nullptr, std::function<void(std::vector<ImConversation>)> done = {});
    // At most `count` messages of the conversation before `before` (time stamp, then sequence),
    // oldest first.
    QFuture<std::vector<ImMessagePtr>> loadMessagesBefore(
        const QString& chatter, ImMessageOrder before, int count, QObject* context = nullptr,
        std::function<void(std::vector<ImMessagePtr>)> done = {});
    // The message of the conversation from `sender` with that id.
    QFuture<std::optional<ImMessage>> messageById(
        const QString& chatter, const QString& sender, const QString& messageId,
        QObject* context = nullptr, std::function<void(std::optional<ImMessage>)> done = {});
    // Outgoing messages not yet confirmed by the server (states 0 and 1), oldest first.
    QFuture<std::vector<ImMessagePtr>> unconfirmedOutgoing(
        QObject* context = nullptr, std::function<void(std::vector<ImMessagePtr>)> done = {});

    // Stores a message and makes its conversation when there is none; an incoming unread
    // message counts as unread. A message whose key is stored already changes nothing. With a
    // mark, the mark is written in the same transaction.
    QFuture<InsertResult> insert(const ImMessage& message, ImConversationType conversationType,
                                 QObject* context = nullptr,
                                 std::function<void(InsertResult)> done = {});
    QFuture<InsertResult> insert(const ImMessage& message, ImConversationType conversationType,
                                 const std::optional<StoreMark>& mark, QObject* context = nullptr,
                                 std::function<void(InsertResult)> done = {});
    // Writes the message's state, flags, bodies and extension (by its key).
    QFuture<bool> update(const ImMessage& message, QObject* context = nullptr,
                         std::function<void(bool)> done = {});
    // Writes only the delivery state (by the message's key).
    QFuture<bool> updateState(const ImMessage& message, ImMessageDeliveryState state,
                              QObject* context = nullptr, std::function<void(bool)> done = {});
    // Writes the message's extension dictionary (by its key).
    QFuture<bool> updateExt(const ImMessage& message, QObject* context = nullptr,
                            std::function<void(bool)> done = {});
    QFuture<bool> updateConversationExt(const QString& chatter, const QVariantMap& ext,
                                        QObject* context = nullptr,
                                        std::function<void(bool)> done = {});
    // Marks one (or, with an empty id, every) incoming message of the conversation read;
    // answers the unread count afterwards.
    QFuture<int> markRead(const QString& chatter, const QString& messageId,
                          QObject* context = nullptr, std::function<void(int)> done = {});
    QFuture<bool> deleteMessage(const ImMessage& message, QObject* context = nullptr,
                                std::function<void(bool)> done = {});
    // Deletes every message of the conversation and zeroes its unread count; it stays listed.
    QFuture<bool> removeAllMessages(const QString& chatter, QObject* context = nullptr,
                                    std::function<void(bool)> done = {});
    QFuture<bool> removeConversations(const QStringList& chatters, bool deleteMessages,
                                      QObject* context = nullptr,
                                      std::function<void(bool)> done = {});

    QFuture<QString> mark(const QString& key, QObject* context = nullptr,
                          std::function<void(QString)> done = {});
    QFuture<bool> setMark(const QString& key, const QString& value, QObject* context = nullptr,
                          std::function<void(bool)> done = {});

private:
    class Worker;
    template <typename T>
    QFuture<T> run(std::function<T(Worker&)> query, QObject* context, std::function<void(T)> done);

    QString path_;
    QThread thread_;
    Worker* worker_ = nullptr;  // lives on thread_, deleted there when it finishes
};

}  // namespace kx::app::im
