#pragma once
// The local store of one chat account: conversations, messages, and the service's own marks
// (the last archive id), in one SQLite file through QtSql. Every query runs on the store's own
// thread, in the order asked, as soon as the ones before it are done; each answers with a future
// and, when a context object is given, a callback run on that object's thread (the main thread for
// the service) unless the object is gone by then. Values are always bound, never put into the SQL
// text; each statement is prepared once per store and used again.
//
// A received message is known first by the id the server's archive gave it (every copy the
// server hands out carries it), else by its conversation, its sender and its own id (unique per
// sender only). Two messages of one sender may share an id (a second device numbering its
// messages afresh): when both carry archive ids that differ and their contents differ too, both
// are kept; the same content under the same id is one message written twice. Each stored message
// gets the store's own sequence, which with the time stamp orders a conversation totally, and
// by which a stored message is changed. A received message may be stored as still to be
// announced, until the service has shown it. Store files of earlier layouts are moved to this
// one when they open. A row whose stored fields do not read is handed out all the same, as a
// message that could not be shown (ImMessage::unreadableInStore), never dropped.
#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/im_message.h"

class QSqlDatabase;

namespace kx::app::im {

struct StoredConversation {
    ImConversation conversation;  // with its latest message
};

// What inserting a message did.
struct InsertResult {
    bool inserted = false;  // false: a copy of a stored message (or the store failed)
    bool stored = false;    // the message (or the copy it is of) is in the store; false: failed
    int unreadCount = 0;    // the conversation's, afterwards
    qint64 sequence = 0;    // the stored message's sequence (also of the one it is a copy of)
    qint64 timestamp = 0;   // the time stamp it was stored at (when inserted)
};

// Where a received message goes among those its conversation holds. The server stamps what it
// hands on late (sent again after a resumption, read from the archive) in whole seconds, the
// phone what comes live to the millisecond: by their stamps alone a message sent again sorts
// before one that came before it in the same second.
enum class ArrivalOrder {
    // At its time stamp (the app's own, a room archive's page read with stamps of its own).
    stamped,
    // Never before anything the conversation holds: it came on the stream after all of it (live,
    // sent again after a resumption, a copy of the user's message from another device).
    afterStored,
    // Never before a message the conversation received: it was read from the archive in the
    // order the server took the messages, after everything the account read before.
    afterReceived,
};

// A mark written in the same transaction as a message: both are stored, or neither. A mark
// `heldAtAFailedWrite` (what was last read from an archive) is not written once a message's write
// has failed (until `forgetFailedWrites`): past a message that was not stored, it would keep the
// next reading from giving that message again. A mark that is what a received stanza brought (an
// invitation waiting to be checked) and cannot be written counts as a message's failed write.
struct StoreMark {
    QString key;
    QString value;
    bool heldAtAFailedWrite = false;
    bool received = false;
};

// What is written with a received message: the archive mark, in the same transaction; and whether
// the message is still to be announced (until `markAnnounced`, so that a message stored by a
// catch-up that ended with the app is announced after the next one).
struct Reception {
    std::optional<StoreMark> mark;
    bool toAnnounce = false;
    ArrivalOrder order = ArrivalOrder::stamped;
    // Read from an archive (a room's, or the account's, in its conversation): the archive id of
    // the message the archive holds just before it, when known. It never goes before that
    // message where the conversation holds it: what came live was placed by this phone's clock
    // when it came, later than the second the server stamps on what the archive gives. A received
    // copy of a stored message goes there too (a room's): one shown before the archive's pages (a
    // join that outlasted the bound on holding it, cut short or ended by the app's end before its
    // pages came) was placed by this phone's clock (or its sender's stamp), which may be before
    // messages the archive holds before it.
    QString afterServerId{};
    // After what was received: only what the conversation took before this time on this phone's
    // clock (0: whenever) holds it back. A catch-up's pages go before what came live while the
    // archive was being read (shown meanwhile, see `ImServiceOptions::liveHoldLimit`): the
    // archive holds them before it. Such a message whose copy the archive has not given yet goes
    // after it also where both have the same time stamp (a whole second); one whose copy it gave
    // holds back what it gives after.
    qint64 receivedBeforeMs = 0;
};

// What became of the store's file at its opening: read whole; found damaged (SQLite could not
// read it through), kept aside byte for byte under `keptAs` and a new file made in its place; no
// file could be written, and the store lives in memory for this run; or the file is of a newer
// layout, left untouched, and nothing is stored. The service tells the user of each.
struct StoreHealth {
    enum class Kind { whole, damagedReplaced, inMemory, newerLayout };
    Kind kind = Kind::whole;
    QString keptAs;
};

// One of the user's recent conversations, as a catch-up reads it first.
struct RecentConversation {
    QString chatter;
    QString afterArchiveId;  // the latest message it received with an archive id; empty: none
    qint64 latestMs = 0;     // its latest message's time stamp (the user's own included)
};

class MessageStore {
public:
    // What every message read from the file is passed through, on the store's thread, before
    // it is handed out (the service marks the attachments its cache gave back as to be fetched
    // again).
    using ReadHook = std::function<void(ImMessage&)>;

    // Opens (or makes) the file; the store is usable at once, the opening runs first on its
    // thread. A damaged file is put aside and a new one made; where none can be written the
    // store is kept in memory (`health`). A file of a newer layout (or a store even the memory
    // refused) makes every query answer its empty value (an insert that nothing stored:
    // `InsertResult::stored` false).
    explicit MessageStore(const QString& path, ReadHook onRead = {});
    ~MessageStore();  // waits for the running query, drops the ones not started
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    const QString& path() const { return path_; }

    QFuture<bool> isOpen(QObject* context = nullptr, std::function<void(bool)> done = {});
    QFuture<StoreHealth> health(QObject* context = nullptr,
                                std::function<void(StoreHealth)> done = {});

    QFuture<std::vector<ImConversation>> loadConversations(
        QObject* context = nullptr, std::function<void(std::vector<ImConversation>)> done = {});
    // At most `count` messages of the conversation before `before` (time stamp, then sequence),
    // oldest first.
    QFuture<std::vector<ImMessagePtr>> loadMessagesBefore(
        const QString& chatter, ImMessageOrder before, int count, QObject* context = nullptr,
        std::function<void(std::vector<ImMessagePtr>)> done = {});
    // The message of the conversation from `sender` with that id (the first stored, when the
    // sender used the id twice).
    QFuture<std::optional<ImMessage>> messageById(
        const QString& chatter, const QString& sender, const QString& messageId,
        QObject* context = nullptr, std::function<void(std::optional<ImMessage>)> done = {});
    // Outgoing messages not yet confirmed by the server (states 0 and 1), oldest first; one whose
    // stored fields do not read is not among them (it cannot be sent again).
    QFuture<std::vector<ImMessagePtr>> unconfirmedOutgoing(
        QObject* context = nullptr, std::function<void(std::vector<ImMessagePtr>)> done = {});
    // At most `limit` of the received messages still to be announced, in the order they were
    // stored; no more of them than `maxBytes` hold in memory (im/message_budget.h `sizeOf`), one
    // at least.
    QFuture<std::vector<ImMessagePtr>> unannounced(
        int limit, QObject* context = nullptr,
        std::function<void(std::vector<ImMessagePtr>)> done = {});
    QFuture<std::vector<ImMessagePtr>> unannounced(
        int limit, std::size_t maxBytes, QObject* context = nullptr,
        std::function<void(std::vector<ImMessagePtr>)> done = {});
    // The `limit` one-to-one conversations whose latest message is the newest, newest first, each
    // with the archive id of the latest message it received that has one (empty when none) and
    // its latest message's time stamp (the user's own messages too).
    QFuture<std::vector<RecentConversation>> recentConversationArchiveIds(
        int limit, QObject* context = nullptr,
        std::function<void(std::vector<RecentConversation>)> done = {});
    // The messages of these sequences are announced; answers those of them that were still to
    // be (none when the write failed), so that a message is told once however often asked.
    QFuture<std::vector<qint64>> markAnnounced(const std::vector<qint64>& sequences,
                                               QObject* context = nullptr,
                                               std::function<void(std::vector<qint64>)> done = {});

    // Stores a message and makes its conversation when there is none; an incoming unread
    // message counts as unread. A copy of a stored message changes nothing (nor lists a
    // conversation the user removed), but gives that message its archive id when it had none. A
    // copy of a message the user deleted (`deleteMessage`, `removeAllMessages`,
    // `removeConversations` with its messages: the newest ten thousand are known) is not stored
    // again. With a mark, the mark is written in the same transaction.
    QFuture<InsertResult> insert(const ImMessage& message, ImConversationType conversationType,
                                 QObject* context = nullptr,
                                 std::function<void(InsertResult)> done = {});
    QFuture<InsertResult> insert(const ImMessage& message, ImConversationType conversationType,
                                 const Reception& reception, QObject* context = nullptr,
                                 std::function<void(InsertResult)> done = {});
    // The same for a message the app has just made under an id of its own making (one being
    // sent): no stored message can be a copy of it, so none is looked for.
    QFuture<InsertResult> insertNew(const ImMessage& message, ImConversationType conversationType,
                                    QObject* context = nullptr,
                                    std::function<void(InsertResult)> done = {});
    // The app's notice (a message whose `notice` is set, no sender, its own id) put into every
    // conversation of that type the store holds that has none under its id yet, at its time
    // stamp; answers how many got it. `afterStored`: each conversation's notice goes no earlier
    // than the newest message it holds (the notice tells of a gap after what is stored, and the
    // server's stamps of whole seconds may lie before the phone's of the same second). A notice
    // is stored read and announced, and is never a conversation's latest message
    // (`loadConversations`).
    QFuture<int> addNoticeToConversations(const ImMessage& notice,
                                          ImConversationType conversationType, bool afterStored,
                                          QObject* context = nullptr,
                                          std::function<void(int)> done = {});
    // The same for the one conversation `chatter` (when the store holds it); answers 1 when it
    // got the notice, 0 when it had it already (or is not held).
    QFuture<int> addNoticeToConversation(const ImMessage& notice,
                                         ImConversationType conversationType,
                                         const QString& chatter, QObject* context = nullptr,
                                         std::function<void(int)> done = {});
    // The calls that change or delete a message find it by its sequence when it has one, else by
    // its conversation, sender and id.
    // Writes the message's state, flags, bodies and extension.
    QFuture<bool> update(const ImMessage& message, QObject* context = nullptr,
                         std::function<void(bool)> done = {});
    // Writes only the delivery state.
    QFuture<bool> updateState(const ImMessage& message, ImMessageDeliveryState state,
                              QObject* context = nullptr, std::function<void(bool)> done = {});
    // Writes the message's extension dictionary.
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
    // The same for a mark that may be held at a failed write (answers false when it is).
    QFuture<bool> setMark(const StoreMark& mark, QObject* context = nullptr,
                          std::function<void(bool)> done = {});
    // Marks held at a failed write are written again from here on: what was not stored is read
    // again from where the marks stand (a new reading of the archive begins).
    QFuture<bool> forgetFailedWrites(QObject* context = nullptr,
                                     std::function<void(bool)> done = {});
    // Every mark whose key begins with `prefix` (key, value), by key; at most `limit` of them.
    QFuture<std::vector<std::pair<QString, QString>>> marks(
        const QString& prefix, int limit, QObject* context = nullptr,
        std::function<void(std::vector<std::pair<QString, QString>>)> done = {});
    QFuture<bool> removeMarks(const QStringList& keys, QObject* context = nullptr,
                              std::function<void(bool)> done = {});

private:
    class Worker;
    template <typename T>
    QFuture<T> run(std::function<T(Worker&)> query, QObject* context, std::function<void(T)> done);
    // The store's thread: its worker (the connection, made and closed there) runs the queries
    // in the order asked. Each query wakes it at once; a Qt event loop would add a dispatch of
    // its own to every query, and a message costs two (stored, then its state).
    void serve();

    QString path_;
    ReadHook onRead_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(Worker&)>> queries_;  // asked and not started
    bool stopping_ = false;
    std::unique_ptr<QThread> thread_;
};

}  // namespace kx::app::im
