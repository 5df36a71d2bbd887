#include "im/message_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include "core/app_log.h"
#include "im/message_codec.h"

namespace kx::app::im {

class MessageStore::Worker : public QObject {
public:
    explicit Worker(QString path) : path_(std::move(path)) {}
    ~Worker() override {
        if (!connection_.isEmpty()) {
            { QSqlDatabase::database(connection_, false).close(); }
            QSqlDatabase::removeDatabase(connection_);
        }
    }

    bool open() {
        if (opened_) return ok_;
        opened_ = true;
        connection_ = QStringLiteral("kx-im-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(QFileInfo(path_).absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path_);
        if (!db.open()) {
            qCWarning(kxAppLog) << "chat store cannot open" << path_ << db.lastError().text();
            return ok_ = false;
        }
        const char* schema[] = {
            "PRAGMA journal_mode=WAL",
            "PRAGMA synchronous=NORMAL",
            ("CREATE TABLE IF NOT EXISTS messages (msg_id TEXT NOT NULL UNIQUE, chatter TEXT NOT "
             "NULL, sender TEXT, receiver TEXT, group_sender TEXT, msg_type INTEGER, outgoing "
             "INTEGER, state INTEGER, is_read INTEGER, read_acked INTEGER, offline INTEGER, ts "
             "INTEGER, local_ts INTEGER, encrypted INTEGER, bodies BLOB, ext BLOB)"),
            "CREATE INDEX IF NOT EXISTS messages_by_time ON messages (chatter, ts)",
            "CREATE INDEX IF NOT EXISTS messages_unread ON messages (chatter, outgoing, is_read)",
            "CREATE INDEX IF NOT EXISTS messages_unconfirmed ON messages (outgoing, state)",
            ("CREATE TABLE IF NOT EXISTS conversations (chatter TEXT PRIMARY KEY, conv_type "
             "INTEGER, ext BLOB, unread INTEGER NOT NULL DEFAULT 0)"),
            "CREATE TABLE IF NOT EXISTS marks (key TEXT PRIMARY KEY, value TEXT)",
        };
        for (const char* sql : schema)
            if (!exec(QString::fromLatin1(sql))) return ok_ = false;
        return ok_ = true;
    }
    bool ok() { return open(); }

    QSqlQuery query(const char* sql) {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        q.prepare(QString::fromLatin1(sql));
        return q;
    }
    bool exec(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        if (q.exec(sql)) return true;
        qCWarning(kxAppLog) << "chat store:" << q.lastError().text();
        return false;
    }
    static bool run(QSqlQuery& q) {
        if (q.exec()) return true;
        qCWarning(kxAppLog) << "chat store:" << q.lastError().text();
        return false;
    }
    bool begin() { return QSqlDatabase::database(connection_, false).transaction(); }
    bool commit() { return QSqlDatabase::database(connection_, false).commit(); }
    void rollback() { QSqlDatabase::database(connection_, false).rollback(); }

    static constexpr const char* kColumns =
        "msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, state, is_read, "
        "read_acked, offline, ts, local_ts, encrypted, bodies, ext";

    // One row of kColumns; nothing when a stored field does not read.
    static std::optional<ImMessage> read(const QSqlQuery& q) {
        ImMessage m;
        m.messageId = q.value(0).toString();
        m.conversationChatter = q.value(1).toString();
        m.from = q.value(2).toString();
        m.to = q.value(3).toString();
        m.groupSenderName = q.value(4).toString();
        const int type = q.value(5).toInt();
        const int state = q.value(7).toInt();
        if (type < 0 || type > 2 || state < 0 || state > 3) return std::nullopt;
        m.messageType = ImMessageType(type);
        m.isOutgoing = q.value(6).toBool();
        m.deliveryState = ImMessageDeliveryState(state);
        m.isRead = q.value(8).toBool();
        m.isReadAcked = q.value(9).toBool();
        m.isOfflineMessage = q.value(10).toBool();
        m.timestamp = q.value(11).toLongLong();
        m.localTime = q.value(12).toLongLong();
        m.isEncrypted = q.value(13).toBool();
        auto bodies = bodiesFromJson(q.value(14).toByteArray());
        if (!bodies) return std::nullopt;
        m.bodies = std::move(*bodies);
        const QByteArray ext = q.value(15).toByteArray();
        if (!ext.isEmpty()) m.ext = extFromJson(ext).value_or(QVariantMap());
        return m;
    }

    std::vector<ImMessagePtr> readAll(QSqlQuery& q) {
        std::vector<ImMessagePtr> out;
        if (!run(q)) return out;
        while (q.next())
            if (auto m = read(q)) out.push_back(std::make_shared<ImMessage>(std::move(*m)));
        return out;
    }

    int unread(const QString& chatter) {
        QSqlQuery q = query("SELECT unread FROM conversations WHERE chatter = ?");
        q.addBindValue(chatter);
        return run(q) && q.next() ? q.value(0).toInt() : 0;
    }

    bool opened_ = false;
    bool ok_ = false;
    QString path_;
    QString connection_;
};

MessageStore::MessageStore(const QString& path) : path_(path), worker_(new Worker(path)) {
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("kx-im-store"));
    thread_.start();
    isOpen();
}

MessageStore::~MessageStore() {
    thread_.quit();
    thread_.wait();
}

template <typename T>
QFuture<T> MessageStore::run(std::function<T(Worker&)> query, QObject* context,
                             std::function<void(T)> done) {
    auto promise = std::make_shared<QFutureInterface<T>>();
    promise->reportStarted();
    QFuture<T> future = promise->future();
    QPointer<QObject> target = context;
    const bool wantsCallback = context && done;
    QMetaObject::invokeMethod(
        worker_,
        [this, query = std::move(query), promise, target, wantsCallback, done = std::move(done)] {
            T result = worker_->ok() ? query(*worker_) : T{};
            promise->reportResult(result);
            promise->reportFinished();
            if (wantsCallback && target)
                QMetaObject::invokeMethod(
                    target.data(), [done, result = std::move(result)] { done(result); },
                    Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return future;
}

QFuture<bool> MessageStore::isOpen(QObject* context, std::function<void(bool)> done) {
    return run<bool>([](Worker& w) { return w.ok(); }, context, std::move(done));
}

QFuture<std::vector<ImConversation>> MessageStore::loadConversations(
    QObject* context, std::function<void(std::vector<ImConversation>)> done) {
    return run<std::vector<ImConversation>>(
        [](Worker& w) {
            std::vector<ImConversation> out;
            QSqlQuery q = w.query("SELECT chatter, conv_type, ext, unread FROM conversations");
            if (!Worker::run(q)) return out;
            while (q.next()) {
                ImConversation c;
                c.chatter = q.value(0).toString();
                const int type = q.value(1).toInt();
                c.conversationType =
                    type >= 0 && type <= 2 ? ImConversationType(type) : ImConversationType::chat;
                const QByteArray ext = q.value(2).toByteArray();
                if (!ext.isEmpty()) c.ext = extFromJson(ext).value_or(QVariantMap());
                c.unreadMessagesCount = q.value(3).toInt();
                out.push_back(std::move(c));
            }
            for (ImConversation& c : out) {
                QSqlQuery latest = w.query(
                    "SELECT msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, "
                    "state, is_read, read_acked, offline, ts, local_ts, encrypted, bodies, ext "
                    "FROM messages WHERE chatter = ? ORDER BY ts DESC, rowid DESC LIMIT 1");
                latest.addBindValue(c.chatter);
                auto list = w.readAll(latest);
                if (!list.empty()) c.latestMessage = list.front();
            }
            return out;
        },
        context, std::move(done));
}

QFuture<std::vector<ImMessagePtr>> MessageStore::loadMessagesBefore(
    const QString& chatter, qint64 beforeMs, int count, QObject* context,
    std::function<void(std::vector<ImMessagePtr>)> done) {
    return run<std::vector<ImMessagePtr>>(
        [chatter, beforeMs, count](Worker& w) {
            if (count <= 0) return std::vector<ImMessagePtr>{};
            QSqlQuery q = w.query(
                "SELECT msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, "
                "state, is_read, read_acked, offline, ts, local_ts, encrypted, bodies, ext FROM "
                "messages WHERE chatter = ? AND ts < ? ORDER BY ts DESC, rowid DESC LIMIT ?");
            q.addBindValue(chatter);
            q.addBindValue(beforeMs);
            q.addBindValue(count);
            auto list = w.readAll(q);
            std::reverse(list.begin(), list.end());
            return list;
        },
        context, std::move(done));
}

QFuture<std::optional<ImMessage>> MessageStore::messageById(
    const QString& messageId, QObject* context,
    std::function<void(std::optional<ImMessage>)> done) {
    return run<std::optional<ImMessage>>(
        [messageId](Worker& w) -> std::optional<ImMessage> {
            QSqlQuery q = w.query(
                "SELECT msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, "
                "state, is_read, read_acked, offline, ts, local_ts, encrypted, bodies, ext FROM "
                "messages WHERE msg_id = ?");
            q.addBindValue(messageId);
            auto list = w.readAll(q);
            if (list.empty()) return std::nullopt;
            return *list.front();
        },
        context, std::move(done));
}

QFuture<std::vector<ImMessagePtr>> MessageStore::unconfirmedOutgoing(
    QObject* context, std::function<void(std::vector<ImMessagePtr>)> done) {
    return run<std::vector<ImMessagePtr>>(
        [](Worker& w) {
            QSqlQuery q = w.query(
                "SELECT msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, "
                "state, is_read, read_acked, offline, ts, local_ts, encrypted, bodies, ext FROM "
                "messages WHERE outgoing = 1 AND state IN (0, 1) ORDER BY rowid");
            return w.readAll(q);
        },
        context, std::move(done));
}

QFuture<InsertResult> MessageStore::insert(const ImMessage& message,
                                           ImConversationType conversationType, QObject* context,
                                           std::function<void(InsertResult)> done) {
    return run<InsertResult>(
        [m = message, conversationType](Worker& w) {
            InsertResult r;
            if (!w.begin()) return r;
            QSqlQuery q = w.query(
                "INSERT OR IGNORE INTO messages (msg_id, chatter, sender, receiver, group_sender, "
                "msg_type, outgoing, state, is_read, read_acked, offline, ts, local_ts, "
                "encrypted, bodies, ext) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            for (const QVariant& v :
                 {QVariant(m.messageId), QVariant(m.conversationChatter), QVariant(m.from),
                  QVariant(m.to), QVariant(m.groupSenderName), QVariant(int(m.messageType)),
                  QVariant(m.isOutgoing), QVariant(int(m.deliveryState)), QVariant(m.isRead),
                  QVariant(m.isReadAcked), QVariant(m.isOfflineMessage), QVariant(m.timestamp),
                  QVariant(m.localTime), QVariant(m.isEncrypted), QVariant(bodiesToJson(m.bodies)),
                  QVariant(m.ext.isEmpty() ? QByteArray() : extToJson(m.ext))})
                q.addBindValue(v);
            if (!Worker::run(q)) {
                w.rollback();
                return r;
            }
            r.inserted = q.numRowsAffected() > 0;
            QSqlQuery c = w.query(
                "INSERT OR IGNORE INTO conversations (chatter, conv_type, unread) VALUES (?, ?, "
                "0)");
            c.addBindValue(m.conversationChatter);
            c.addBindValue(int(conversationType));
            Worker::run(c);
            if (r.inserted && !m.isOutgoing && !m.isRead) {
                QSqlQuery u =
                    w.query("UPDATE conversations SET unread = unread + 1 WHERE chatter = ?");
                u.addBindValue(m.conversationChatter);
                Worker::run(u);
            }
            r.unreadCount = w.unread(m.conversationChatter);
            if (!w.commit()) return InsertResult{};
            return r;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::update(const ImMessage& message, QObject* context,
                                   std::function<void(bool)> done) {
    return run<bool>(
        [m = message](Worker& w) {
            QSqlQuery q = w.query(
                "UPDATE messages SET state = ?, is_read = ?, read_acked = ?, bodies = ?, ext = ? "
                "WHERE msg_id = ?");
            q.addBindValue(int(m.deliveryState));
            q.addBindValue(m.isRead);
            q.addBindValue(m.isReadAcked);
            q.addBindValue(bodiesToJson(m.bodies));
            q.addBindValue(m.ext.isEmpty() ? QByteArray() : extToJson(m.ext));
            q.addBindValue(m.messageId);
            return Worker::run(q) && q.numRowsAffected() > 0;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::updateExt(const QString& messageId, const QVariantMap& ext,
                                      QObject* context, std::function<void(bool)> done) {
    return run<bool>(
        [messageId, ext](Worker& w) {
            QSqlQuery q = w.query("UPDATE messages SET ext = ? WHERE msg_id = ?");
            q.addBindValue(ext.isEmpty() ? QByteArray() : extToJson(ext));
            q.addBindValue(messageId);
            return Worker::run(q) && q.numRowsAffected() > 0;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::updateConversationExt(const QString& chatter, const QVariantMap& ext,
                                                  QObject* context,
                                                  std::function<void(bool)> done) {
    return run<bool>(
        [chatter, ext](Worker& w) {
            QSqlQuery q = w.query("UPDATE conversations SET ext = ? WHERE chatter = ?");
            q.addBindValue(ext.isEmpty() ? QByteArray() : extToJson(ext));
            q.addBindValue(chatter);
            return Worker::run(q) && q.numRowsAffected() > 0;
        },
        context, std::move(done));
}

QFuture<int> MessageStore::markRead(const QString& chatter, const QString& messageId,
                                    QObject* context, std::function<void(int)> done) {
    return run<int>(
        [chatter, messageId](Worker& w) {
            if (!w.begin()) return 0;
            QSqlQuery q = messageId.isEmpty()
                              ? w.query(
                                    "UPDATE messages SET is_read = 1 WHERE chatter = ? AND "
                                    "outgoing = 0 AND is_read = 0")
                              : w.query(
                                    "UPDATE messages SET is_read = 1 WHERE chatter = ? AND "
                                    "outgoing = 0 AND is_read = 0 AND msg_id = ?");
            q.addBindValue(chatter);
            if (!messageId.isEmpty()) q.addBindValue(messageId);
            if (Worker::run(q)) {
                QSqlQuery u = w.query(
                    "UPDATE conversations SET unread = (SELECT count(*) FROM messages WHERE "
                    "chatter = ? AND outgoing = 0 AND is_read = 0) WHERE chatter = ?");
                u.addBindValue(chatter);
                u.addBindValue(chatter);
                Worker::run(u);
            }
            const int unread = w.unread(chatter);
            w.commit();
            return unread;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::deleteMessage(const QString& messageId, QObject* context,
                                          std::function<void(bool)> done) {
    return run<bool>(
        [messageId](Worker& w) {
            if (!w.begin()) return false;
            QSqlQuery find = w.query("SELECT chatter FROM messages WHERE msg_id = ?");
            find.addBindValue(messageId);
            QString chatter;
            if (Worker::run(find) && find.next()) chatter = find.value(0).toString();
            QSqlQuery q = w.query("DELETE FROM messages WHERE msg_id = ?");
            q.addBindValue(messageId);
            const bool ok = Worker::run(q) && q.numRowsAffected() > 0;
            if (ok) {
                QSqlQuery u = w.query(
                    "UPDATE conversations SET unread = (SELECT count(*) FROM messages WHERE "
                    "chatter = ? AND outgoing = 0 AND is_read = 0) WHERE chatter = ?");
                u.addBindValue(chatter);
                u.addBindValue(chatter);
                Worker::run(u);
            }
            w.commit();
            return ok;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::removeAllMessages(const QString& chatter, QObject* context,
                                              std::function<void(bool)> done) {
    return run<bool>(
        [chatter](Worker& w) {
            if (!w.begin()) return false;
            QSqlQuery m = w.query("DELETE FROM messages WHERE chatter = ?");
            m.addBindValue(chatter);
            Worker::run(m);
            QSqlQuery u = w.query("UPDATE conversations SET unread = 0 WHERE chatter = ?");
            u.addBindValue(chatter);
            Worker::run(u);
            return w.commit();
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::removeConversations(const QStringList& chatters, bool deleteMessages,
                                                QObject* context, std::function<void(bool)> done) {
    return run<bool>(
        [chatters, deleteMessages](Worker& w) {
            if (!w.begin()) return false;
            for (const QString& chatter : chatters) {
                QSqlQuery q = w.query("DELETE FROM conversations WHERE chatter = ?");
                q.addBindValue(chatter);
                Worker::run(q);
                if (deleteMessages) {
                    QSqlQuery m = w.query("DELETE FROM messages WHERE chatter = ?");
                    m.addBindValue(chatter);
                    Worker::run(m);
                }
            }
            return w.commit();
        },
        context, std::move(done));
}

QFuture<QString> MessageStore::mark(const QString& key, QObject* context,
                                    std::function<void(QString)> done) {
    return run<QString>(
        [key](Worker& w) {
            QSqlQuery q = w.query("SELECT value FROM marks WHERE key = ?");
            q.addBindValue(key);
            return Worker::run(q) && q.next() ? q.value(0).toString() : QString();
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::setMark(const QString& key, const QString& value, QObject* context,
                                    std::function<void(bool)> done) {
    return run<bool>(
        [key, value](Worker& w) {
            QSqlQuery q = w.query("INSERT OR REPLACE INTO marks (key, value) VALUES (?, ?)");
            q.addBindValue(key);
            q.addBindValue(value);
            return Worker::run(q);
        },
        context, std::move(done));
}

}  // namespace kx::app::im
