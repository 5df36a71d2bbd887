#include "im/message_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "core/app_log.h"
#include "core/localized_strings.h"
#include "im/message_budget.h"
#include "im/message_codec.h"

namespace kx::app::im {

// The layout of the messages table; `user_version` names it. Version 0 (a file of the earlier
// layout, or a new one) had one id for all senders; version 2 one message per sender and id,
// without the archive's ids or the mark of what is still to be announced (all of it was);
// version 3 without the app's notices (none of its rows was one).
constexpr int kSchemaVersion = 4;
constexpr int kSenderAndIdVersion = 2;
constexpr int kAnnouncedVersion = 3;
// How many keys of deleted messages are kept (see `deleted_messages`).
#define KX_DELETED_KEPT "10000"
// The keys of the messages the conditions `where` find, newest first, at most `KX_DELETED_KEPT`.
#define KX_KEEP_DELETED(where)                                                                    \
    "INSERT INTO deleted_messages (chatter, sender, msg_id, server_id) SELECT chatter, sender, "  \
    "msg_id, server_id FROM (SELECT chatter, sender, msg_id, server_id, seq FROM messages WHERE " \
    "notice = 0 AND (" where ") ORDER BY seq DESC LIMIT " KX_DELETED_KEPT ") ORDER BY seq"
constexpr const char* kMessagesTable =
    "CREATE TABLE %1 (seq INTEGER PRIMARY KEY AUTOINCREMENT, msg_id TEXT NOT NULL, chatter TEXT "
    "NOT NULL, sender TEXT NOT NULL DEFAULT '', receiver TEXT, group_sender TEXT, msg_type "
    "INTEGER, outgoing INTEGER, state INTEGER, is_read INTEGER, read_acked INTEGER, offline "
    "INTEGER, ts INTEGER, local_ts INTEGER, encrypted INTEGER, bodies BLOB, ext BLOB, server_id "
    "TEXT, announced INTEGER NOT NULL DEFAULT 1, notice INTEGER NOT NULL DEFAULT 0)";
constexpr const char* kColumnList =
    "msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, state, is_read, "
    "read_acked, offline, ts, local_ts, encrypted, bodies, ext";

namespace {

// Two copies of a message carry the same content: what travels with it, not what this phone
// added (where an attachment was put, how far its download got).
bool sameContent(const std::vector<ImMessageBody>& a, const std::vector<ImMessageBody>& b) {
    const auto travelling = [](const ImMessageBody& x) {
        return std::tie(x.type, x.text, x.displayName, x.remotePath, x.thumbnailRemotePath,
                        x.fileLength, x.duration, x.latitude, x.longitude, x.address);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](const ImMessageBody& x, const ImMessageBody& y) {
                          return travelling(x) == travelling(y) && x.size == y.size &&
                                 x.thumbnailSize == y.thumbnailSize;
                      });
}

}  // namespace

class MessageStore::Worker {
public:
    Worker(QString path, ReadHook onRead) : path_(std::move(path)), onRead_(std::move(onRead)) {}
    ~Worker() { closeConnection(); }

    // Opens the file; one that SQLite cannot read as a whole (cut short, its first pages
    // overwritten) is put aside as it is and a new one made in its place; where no file can be
    // written (or the file is of a newer layout, left as it is) the store lives in memory for
    // this run; a file of a newer layout is left as it is, and nothing is stored. Each is told
    // (`health`): nothing is stored silently into nothing.
    bool open() {
        if (opened_) return ok_;
        opened_ = true;
        QDir().mkpath(QFileInfo(path_).absolutePath());
        if (openFile(path_)) return ok_ = true;
        closeConnection();
        if (newerLayout_) {
            // A later version of the app wrote it: left as it is, and nothing stored (so
            // nothing received is acknowledged: the server keeps it for that version).
            health_.kind = StoreHealth::Kind::newerLayout;
            return ok_ = false;
        }
        if (QFileInfo(path_).size() > 0 && !wholeFile(path_)) {
            const QString aside = putAside();
            if (!aside.isEmpty()) {
                qCWarning(kxAppLog) << "chat store" << path_ << "damaged: kept as" << aside;
                health_ = StoreHealth{StoreHealth::Kind::damagedReplaced, aside};
                if (openFile(path_)) return ok_ = true;
                closeConnection();
            }
        }
        qCWarning(kxAppLog) << "chat store" << path_ << "cannot be written: kept in memory";
        health_.kind = StoreHealth::Kind::inMemory;
        return ok_ = openFile(QStringLiteral(":memory:"));
    }
    // Whether SQLite reads the file through (its quick check), on a connection of its own.
    bool wholeFile(const QString& path) {
        const QString name =
            QStringLiteral("kx-im-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        bool whole = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                whole = q.exec(QStringLiteral("PRAGMA quick_check")) && q.next() &&
                        q.value(0).toString() == QLatin1String("ok");
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return whole;
    }
    // The damaged file (with its journal beside it) under a name of its own, byte for byte; the
    // name, or nothing when it could not be moved.
    QString putAside() {
        const QString stamp =
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        const QString aside = path_ + QStringLiteral(".damaged-") + stamp;
        if (!QFile::rename(path_, aside)) return {};
        // Its journal holds what it had not taken in yet: kept with it. The shared-memory index
        // is made again from the journal, and an empty journal holds nothing.
        QFile::remove(path_ + QStringLiteral("-shm"));
        for (const char* side : {"-wal", "-journal"}) {
            const QString from = path_ + QLatin1String(side);
            if (QFileInfo(from).size() == 0 || !QFile::rename(from, aside + QLatin1String(side)))
                QFile::remove(from);
        }
        return aside;
    }
    void closeConnection() {
        statements_.clear();  // before the connection they were prepared on
        if (connection_.isEmpty()) return;
        { QSqlDatabase::database(connection_, false).close(); }
        QSqlDatabase::removeDatabase(std::exchange(connection_, QString()));
    }
    bool openFile(const QString& file) {
        connection_ = QStringLiteral("kx-im-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(file);
        if (!db.open()) {
            qCWarning(kxAppLog) << "chat store cannot open" << file << db.lastError().text();
            return false;
        }
        // A file SQLite reads as a whole: a page it cannot read would fail every query that
        // touches it, long after the sign-in said all was well.
        {
            QSqlQuery check(db);
            const bool whole = check.exec(QStringLiteral("PRAGMA quick_check")) && check.next() &&
                               check.value(0).toString() == QLatin1String("ok");
            if (!whole) {
                qCWarning(kxAppLog)
                    << "chat store" << file << "cannot be read whole:" << check.lastError().text();
                return false;
            }
        }
        if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !exec(QStringLiteral("PRAGMA synchronous=NORMAL")) || !migrate())
            return false;
        const char* schema[] = {
            "CREATE INDEX IF NOT EXISTS messages_by_order ON messages (chatter, ts, seq)",
            // The unread and the unconfirmed are few among all messages: indexed alone, so that
            // storing a sent message touches no index of unread ones and confirming it changes
            // only the few entries of the unconfirmed (an index over every message's state
            // moved an entry, most often across two pages, at every confirmation). Files of
            // earlier versions had both over every message.
            "DROP INDEX IF EXISTS messages_unread",
            "DROP INDEX IF EXISTS messages_unconfirmed",
            ("CREATE INDEX IF NOT EXISTS messages_unread_incoming ON messages (chatter) WHERE "
             "outgoing = 0 AND is_read = 0"),
            ("CREATE INDEX IF NOT EXISTS messages_unconfirmed_outgoing ON messages (seq) WHERE "
             "outgoing = 1 AND state IN (0, 1)"),
            "CREATE INDEX IF NOT EXISTS messages_by_key ON messages (chatter, sender, msg_id)",
            ("CREATE UNIQUE INDEX IF NOT EXISTS messages_by_server_id ON messages (chatter, "
             "server_id) WHERE server_id IS NOT NULL"),
            "CREATE INDEX IF NOT EXISTS messages_unannounced ON messages (seq) WHERE announced = 0",
            ("CREATE TABLE IF NOT EXISTS conversations (chatter TEXT PRIMARY KEY, conv_type "
             "INTEGER, ext BLOB, unread INTEGER NOT NULL DEFAULT 0)"),
            "CREATE TABLE IF NOT EXISTS marks (key TEXT PRIMARY KEY, value TEXT)",
            // The keys of the messages the user deleted, the newest `KX_DELETED_KEPT`: a copy of
            // one (read again from the archive, sent again after a resumption) is not stored again.
            ("CREATE TABLE IF NOT EXISTS deleted_messages (seq INTEGER PRIMARY KEY "
             "AUTOINCREMENT, chatter TEXT NOT NULL, sender TEXT NOT NULL, msg_id TEXT NOT NULL, "
             "server_id TEXT)"),
            ("CREATE INDEX IF NOT EXISTS deleted_by_key ON deleted_messages (chatter, sender, "
             "msg_id)"),
            ("CREATE INDEX IF NOT EXISTS deleted_by_server_id ON deleted_messages (chatter, "
             "server_id) WHERE server_id IS NOT NULL"),
        };
        for (const char* sql : schema)
            if (!exec(QString::fromLatin1(sql))) return false;
        return true;
    }
    bool ok() { return open(); }
    const StoreHealth& health() {
        open();
        return health_;
    }

    // Makes the messages table of this layout, moving the rows of an earlier one over (a file of
    // version 0 in their order, which becomes their sequence), all in one transaction. What the
    // earlier layouts stored was announced, and carries no archive ids.
    bool migrate() {
        QSqlQuery v(QSqlDatabase::database(connection_, false));
        if (!v.exec(QStringLiteral("PRAGMA user_version")) || !v.next()) return false;
        const int version = v.value(0).toInt();
        v.finish();
        if (version == kSchemaVersion) return true;
        if (version > kSchemaVersion) {
            qCWarning(kxAppLog) << "chat store" << path_ << "has a newer layout" << version;
            newerLayout_ = true;
            return false;
        }
        if (version == kAnnouncedVersion) {
            // Only a column more, which none of its rows is: added in place, in one transaction.
            const bool done =
                begin() &&
                exec(QStringLiteral(
                    "ALTER TABLE messages ADD COLUMN notice INTEGER NOT NULL DEFAULT 0")) &&
                exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)) && commit();
            if (!done) {
                rollback();
                qCWarning(kxAppLog) << "chat store" << path_ << "cannot take the current layout";
                return false;
            }
            qCInfo(kxAppLog) << "chat store" << path_ << "moved to layout" << kSchemaVersion;
            return true;
        }
        QSqlQuery t(QSqlDatabase::database(connection_, false));
        t.prepare(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                           "name = 'messages'"));
        if (!run(t) || !t.next()) return false;
        const bool earlier = t.value(0).toInt() > 0;
        t.finish();
        if (!begin()) return false;
        const QString columns = QString::fromLatin1(kColumnList);
        // A file of version 2 keeps its sequence; one of version 0 gets its order of arrival.
        const QString moved =
            version == kSenderAndIdVersion
                ? QStringLiteral(
                      "INSERT INTO messages_moved (seq, %1) SELECT seq, %1 FROM "
                      "messages ORDER BY seq")
                      .arg(columns)
                : QStringLiteral(
                      "INSERT INTO messages_moved (%1) SELECT msg_id, chatter, "
                      "coalesce(sender, ''), receiver, group_sender, msg_type, "
                      "outgoing, state, is_read, read_acked, offline, ts, local_ts, "
                      "encrypted, bodies, ext FROM messages ORDER BY rowid")
                      .arg(columns);
        bool done = true;
        if (earlier) {
            done =
                exec(QString::fromLatin1(kMessagesTable).arg(QStringLiteral("messages_moved"))) &&
                exec(moved) && exec(QStringLiteral("DROP TABLE messages")) &&
                exec(QStringLiteral("ALTER TABLE messages_moved RENAME TO messages"));
        } else {
            done = exec(QString::fromLatin1(kMessagesTable).arg(QStringLiteral("messages")));
        }
        done = done && exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        if (!done || !commit()) {
            rollback();
            qCWarning(kxAppLog) << "chat store" << path_ << "cannot take the current layout";
            return false;
        }
        if (earlier)
            qCInfo(kxAppLog) << "chat store" << path_ << "moved to layout" << kSchemaVersion;
        return true;
    }

    // The statement of `sql` (a literal: its address names it), prepared on first use and
    // reset for this one.
    QSqlQuery& query(const char* sql) {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            it = statements_.emplace(sql, QSqlQuery(QSqlDatabase::database(connection_, false)))
                     .first;
            // Rows are read once, in order: the driver keeps the row at hand, never a copy of
            // every row read so far (a piece of large messages read back would be held twice).
            it->second.setForwardOnly(true);
            it->second.prepare(QString::fromLatin1(sql));
        }
        it->second.finish();
        return it->second;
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
    // Transactions by statements prepared once (the driver prepares its own at every call).
    bool begin() { return once("BEGIN"); }
    bool commit() { return once("COMMIT"); }
    void rollback() {
        // Also after a failed commit, which may have ended the transaction already.
        QSqlQuery& q = query("ROLLBACK");
        q.exec();
        q.finish();
    }
    bool once(const char* sql) {
        QSqlQuery& q = query(sql);
        const bool ok = run(q);
        q.finish();
        return ok;
    }

    // One row of kColumnList and its sequence. A row whose stored fields do not read (bodies
    // that are no list of bodies, a kind, state or notice out of range: a damaged file) is still
    // the message it was: it keeps its place, sender and id and shows as one that could not be
    // shown, its stored fields left as they are (ImMessage::unreadableInStore).
    static ImMessage read(const QSqlQuery& q) {
        ImMessage m;
        m.messageId = q.value(0).toString();
        m.conversationChatter = q.value(1).toString();
        m.from = q.value(2).toString();
        m.to = q.value(3).toString();
        m.groupSenderName = q.value(4).toString();
        const int type = q.value(5).toInt();
        const int state = q.value(7).toInt();
        m.isOutgoing = q.value(6).toBool();
        const bool typeReads = type >= 0 && type <= 2;
        const bool stateReads = state >= 0 && state <= 3;
        m.messageType = typeReads ? ImMessageType(type) : ImMessageType::chat;
        m.deliveryState = stateReads     ? ImMessageDeliveryState(state)
                          : m.isOutgoing ? ImMessageDeliveryState::failed
                                         : ImMessageDeliveryState::delivered;
        m.isRead = q.value(8).toBool();
        m.isReadAcked = q.value(9).toBool();
        m.isOfflineMessage = q.value(10).toBool();
        m.timestamp = q.value(11).toLongLong();
        m.localTime = q.value(12).toLongLong();
        m.isEncrypted = q.value(13).toBool();
        auto bodies = bodiesFromJson(q.value(14).toByteArray());
        const QByteArray ext = q.value(15).toByteArray();
        if (!ext.isEmpty()) m.ext = extFromJson(ext).value_or(QVariantMap());
        m.storeSequence = q.value(16).toLongLong();
        m.serverId = q.value(17).toString();
        const int notice = q.value(18).toInt();
        const bool noticeReads = notice >= 0 && notice <= int(ImNotice::earlierMayBeMissing);
        if (noticeReads) m.notice = ImNotice(notice);
        if (bodies && typeReads && stateReads && noticeReads) {
            m.bodies = std::move(*bodies);
            return m;
        }
        m.notice = ImNotice::none;
        m.unreadableInStore = true;
        // What it said is not known, so it is never sent again.
        if (m.isOutgoing) m.deliveryState = ImMessageDeliveryState::failed;
        ImMessageBody unshown;
        unshown.type = ImMessageBodyType::text;
        unshown.text = localizedString(QStringLiteral("message.unshown"));
        m.bodies = {std::move(unshown)};
        return m;
    }

    // Every row; or, with `maxBytes`, rows until they hold that much in memory (one at least).
    std::vector<ImMessagePtr> readAll(
        QSqlQuery& q, std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) {
        std::vector<ImMessagePtr> out;
        if (!run(q)) return out;
        std::size_t bytes = 0;
        while (bytes < maxBytes && q.next()) {
            ImMessage m = read(q);
            if (onRead_ && !m.unreadableInStore) onRead_(m);
            bytes += MessageBudget::sizeOf(m);
            out.push_back(std::make_shared<ImMessage>(std::move(m)));
        }
        q.finish();
        return out;
    }

    int unread(const QString& chatter) {
        QSqlQuery& q = query("SELECT unread FROM conversations WHERE chatter = ?");
        q.addBindValue(chatter);
        const int n = run(q) && q.next() ? q.value(0).toInt() : 0;
        q.finish();
        return n;
    }

    void countUnread(const QString& chatter) {
        QSqlQuery& u = query(
            "UPDATE conversations SET unread = (SELECT count(*) FROM messages WHERE chatter = ? "
            "AND outgoing = 0 AND is_read = 0) WHERE chatter = ?");
        u.addBindValue(chatter);
        u.addBindValue(chatter);
        run(u);
    }

    bool setMark(const QString& key, const QString& value) {
        QSqlQuery& q = query("INSERT OR REPLACE INTO marks (key, value) VALUES (?, ?)");
        q.addBindValue(key);
        q.addBindValue(value);
        return run(q);
    }

    // The statement that finds the message by its sequence when it has one (`bySequence`), else
    // by its key of conversation, sender and id (`byKey`); the message's part is bound last, by
    // `bindWhich`.
    QSqlQuery& which(const char* bySequence, const char* byKey, const ImMessage& m) {
        return query(m.storeSequence > 0 ? bySequence : byKey);
    }
    static void bindWhich(QSqlQuery& q, const ImMessage& m) {
        if (m.storeSequence > 0) return q.addBindValue(m.storeSequence);
        q.addBindValue(m.conversationChatter);
        q.addBindValue(m.from);
        q.addBindValue(m.messageId);
    }

    // The earliest time stamp a message of the conversation may take in that order (0: any):
    // the latest of what it holds (its notices aside), or of what it received. Read backwards
    // along the conversation's order, so it costs a row or a few.
    // `receivedBeforeMs` (after what was received): only what the conversation took before it
    // counts (see `Reception::receivedBeforeMs`), and what the archive gave since: the read
    // walks back past what came live meanwhile alone (shown while one catch-up waited).
    qint64 floorOf(const QString& chatter, ArrivalOrder order, qint64 receivedBeforeMs = 0) {
        if (order == ArrivalOrder::stamped) return 0;
        const bool since = order == ArrivalOrder::afterReceived && receivedBeforeMs > 0;
        QSqlQuery& q =
            order == ArrivalOrder::afterStored
                ? query(
                      "SELECT ts FROM messages WHERE chatter = ? AND notice = 0 ORDER BY ts "
                      "DESC, seq DESC LIMIT 1")
            : since ? query(
                          "SELECT ts FROM messages WHERE chatter = ? AND notice = 0 AND outgoing = "
                          "0 AND (offline = 1 OR local_ts < ?) ORDER BY ts DESC, seq DESC LIMIT 1")
                    : query(
                          "SELECT ts FROM messages WHERE chatter = ? AND notice = 0 AND outgoing = "
                          "0 ORDER BY ts DESC, seq DESC LIMIT 1");
        q.addBindValue(chatter);
        if (since) q.addBindValue(receivedBeforeMs);
        const qint64 ts = run(q) && q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
        return ts;
    }

    // Keeps the keys of the messages `where` (bound with `bind`) finds before they are deleted,
    // the newest of them first and at most `KX_DELETED_KEPT` in all (older keys dropped): only the
    // newest can still come again, and a conversation of any length costs the same. The app's
    // notices are the app's own and come from nowhere again. `insertDeleted` is
    // `KX_KEEP_DELETED` of the conditions.
    bool keepDeletedKeys(const char* insertDeleted, const std::function<void(QSqlQuery&)>& bind) {
        QSqlQuery& k = query(insertDeleted);
        bind(k);
        if (!run(k)) return false;
        QSqlQuery& prune = query(
            "DELETE FROM deleted_messages WHERE seq <= (SELECT max(seq) FROM deleted_messages) "
            "- " KX_DELETED_KEPT);
        return run(prune);
    }

    // Whether `m` is a copy of a message the user deleted: by its archive id, else by its sender
    // and id unless both carry archive ids that differ (another message under the same id).
    bool wasDeleted(const ImMessage& m) {
        QSqlQuery& q = query(
            "SELECT 1 FROM deleted_messages WHERE chatter = ? AND ((? <> '' AND server_id = ?) OR "
            "(sender = ? AND msg_id = ? AND msg_id <> '' AND (server_id IS NULL OR ? = '' OR "
            "server_id = ?))) LIMIT 1");
        // An empty string, not a null one (which SQL compares as unknown).
        const QString serverId = m.serverId.isNull() ? QStringLiteral("") : m.serverId;
        const QString from = m.from.isNull() ? QStringLiteral("") : m.from;
        const QString id = m.messageId.isNull() ? QStringLiteral("") : m.messageId;
        q.addBindValue(m.conversationChatter);
        q.addBindValue(serverId);
        q.addBindValue(serverId);
        q.addBindValue(from);
        q.addBindValue(id);
        q.addBindValue(serverId);
        q.addBindValue(serverId);
        const bool found = run(q) && q.next();
        q.finish();
        return found;
    }

    // The sequence of the stored message that `m` is a copy of, or 0: the one with its archive
    // id, else one from its sender with its id unless both carry archive ids that differ and
    // their contents differ too (another message under the same id). A copy of a message stored
    // without an archive id gives it its own.
    qint64 storedCopyOf(const ImMessage& m) {
        if (!m.serverId.isEmpty()) {
            QSqlQuery& q = query("SELECT seq FROM messages WHERE chatter = ? AND server_id = ?");
            q.addBindValue(m.conversationChatter);
            q.addBindValue(m.serverId);
            const qint64 seq = run(q) && q.next() ? q.value(0).toLongLong() : 0;
            q.finish();
            if (seq) return seq;
        }
        QSqlQuery& q = query(
            "SELECT seq, server_id, bodies FROM messages WHERE chatter = ? AND sender = ? AND "
            "msg_id = ? ORDER BY seq");
        q.addBindValue(m.conversationChatter);
        q.addBindValue(m.from);
        q.addBindValue(m.messageId);
        struct Stored {
            qint64 seq;
            QString serverId;
            QByteArray bodies;
        };
        std::vector<Stored> sameId;
        if (run(q))
            while (q.next())
                sameId.push_back(
                    {q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toByteArray()});
        q.finish();
        for (const Stored& s : sameId) {
            if (s.serverId.isEmpty() && !m.serverId.isEmpty()) {
                QSqlQuery& u = query("UPDATE messages SET server_id = ? WHERE seq = ?");
                u.addBindValue(m.serverId);
                u.addBindValue(s.seq);
                run(u);
            }
            if (s.serverId.isEmpty() || m.serverId.isEmpty()) return s.seq;
            const auto bodies = bodiesFromJson(s.bodies);
            if (bodies && sameContent(*bodies, m.bodies)) return s.seq;
        }
        return 0;
    }

    // The received message stored under `sequence` goes after the one the archive holds before
    // it (`afterServerId`), where the conversation holds that one: the archive's order is the
    // room's, whichever clock stamped what was stored before. Only ever later, never past what
    // the user wrote: the user's own messages keep the time they were written.
    void placeAfter(const QString& chatter, qint64 sequence, const QString& afterServerId) {
        QSqlQuery& p = query("SELECT ts FROM messages WHERE chatter = ? AND server_id = ?");
        p.addBindValue(chatter);
        p.addBindValue(afterServerId);
        const std::optional<qint64> before =
            run(p) && p.next() ? std::optional<qint64>(p.value(0).toLongLong()) : std::nullopt;
        p.finish();
        if (!before) return;
        QSqlQuery& u = query(
            "UPDATE messages SET ts = ? WHERE seq = ? AND chatter = ? AND outgoing = 0 AND "
            "notice = 0 AND ts <= ?");
        u.addBindValue(*before + 1);
        u.addBindValue(sequence);
        u.addBindValue(chatter);
        u.addBindValue(*before);
        run(u);
    }

    // A received message taken live since a reading of the account's archive began, whose copy
    // that archive gave: it counts as read from there (`floorOf`), so that what the archive gives
    // after it goes after it.
    void givenByTheArchive(qint64 sequence) {
        QSqlQuery& u = query(
            "UPDATE messages SET offline = 1 WHERE seq = ? AND offline = 0 AND outgoing = 0 AND "
            "notice = 0");
        u.addBindValue(sequence);
        run(u);
    }

    // A message the account's archive gives that is new here goes at `timestamp`, before every
    // message its conversation took live since the reading began (`receivedBeforeMs`) whose copy
    // the archive has not given yet: those are later in the archive. The archive stamps whole
    // seconds, and so does the server on what it sends again after a resumption: one of them at
    // that very second goes a millisecond later, rather than the archive's earlier message after
    // it by the order stored.
    void placeShownEarlyAfter(const QString& chatter, qint64 timestamp, qint64 receivedBeforeMs) {
        QSqlQuery& u = query(
            "UPDATE messages SET ts = ts + 1 WHERE chatter = ? AND ts = ? AND notice = 0 AND "
            "outgoing = 0 AND offline = 0 AND local_ts >= ?");
        u.addBindValue(chatter);
        u.addBindValue(timestamp);
        u.addBindValue(receivedBeforeMs);
        run(u);
    }

    // Stores a message in one transaction (see MessageStore::insert); `mayBeACopy` false: the
    // message's id is new, so no stored copy of it is looked for.
    InsertResult insert(const ImMessage& m, ImConversationType conversationType,
                        const Reception& reception, bool mayBeACopy);
    // The notice into every conversation of the type (or only `chatter`) without it; how many.
    int addNotice(const ImMessage& n, ImConversationType type, const QString* chatter,
                  bool afterStored);

    bool opened_ = false;
    bool ok_ = false;
    bool newerLayout_ = false;
    // A message's write failed since the store opened (or `forgetFailedWrites`): marks held at
    // it are not written.
    bool writeFailed_ = false;
    StoreHealth health_;
    QString path_;
    ReadHook onRead_;
    QString connection_;
    std::map<const char*, QSqlQuery> statements_;
};

MessageStore::MessageStore(const QString& path, ReadHook onRead)
    : path_(path), onRead_(std::move(onRead)), thread_(QThread::create([this] { serve(); })) {
    thread_->setObjectName(QStringLiteral("kx-im-store"));
    thread_->start();
    isOpen();
}

MessageStore::~MessageStore() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queries_.clear();
    }
    wake_.notify_one();
    thread_->wait();
}

void MessageStore::serve() {
    Worker worker(path_, onRead_);
    for (;;) {
        std::function<void(Worker&)> query;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queries_.empty(); });
            if (stopping_) return;
            query = std::move(queries_.front());
            queries_.pop_front();
        }
        query(worker);
    }
}

template <typename T>
QFuture<T> MessageStore::run(std::function<T(Worker&)> query, QObject* context,
                             std::function<void(T)> done) {
    auto promise = std::make_shared<QFutureInterface<T>>();
    promise->reportStarted();
    QFuture<T> future = promise->future();
    QPointer<QObject> target = context;
    const bool wantsCallback = context && done;
    {
        const std::lock_guard lock(mutex_);
        queries_.push_back([query = std::move(query), promise, target, wantsCallback,
                            done = std::move(done)](Worker& worker) {
            T result = worker.ok() ? query(worker) : T{};
            promise->reportResult(result);
            promise->reportFinished();
            if (wantsCallback && target)
                QMetaObject::invokeMethod(
                    target.data(), [done, result = std::move(result)] { done(result); },
                    Qt::QueuedConnection);
        });
    }
    wake_.notify_one();
    return future;
}

QFuture<bool> MessageStore::isOpen(QObject* context, std::function<void(bool)> done) {
    return run<bool>([](Worker& w) { return w.ok(); }, context, std::move(done));
}

QFuture<StoreHealth> MessageStore::health(QObject* context, std::function<void(StoreHealth)> done) {
    auto promise = std::make_shared<QFutureInterface<StoreHealth>>();
    promise->reportStarted();
    QFuture<StoreHealth> future = promise->future();
    QPointer<QObject> target = context;
    {
        const std::lock_guard lock(mutex_);
        queries_.push_back([promise, target, done = std::move(done)](Worker& worker) {
            const StoreHealth result = worker.health();
            promise->reportResult(result);
            promise->reportFinished();
            if (done && target)
                QMetaObject::invokeMethod(
                    target.data(), [done, result] { done(result); }, Qt::QueuedConnection);
        });
    }
    wake_.notify_one();
    return future;
}

#define KX_MESSAGE_COLUMNS                                                                  \
    "msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, state, is_read, " \
    "read_acked, offline, ts, local_ts, encrypted, bodies, ext, seq, server_id, notice"
#define KX_MESSAGE_KEY "chatter = ? AND sender = ? AND msg_id = ?"
// A statement that finds one message, in its two forms for `Worker::which`.
#define KX_WHICH_MESSAGE(sql) sql "seq = ?", sql KX_MESSAGE_KEY

QFuture<std::vector<ImConversation>> MessageStore::loadConversations(
    QObject* context, std::function<void(std::vector<ImConversation>)> done) {
    return run<std::vector<ImConversation>>(
        [](Worker& w) {
            std::vector<ImConversation> out;
            QSqlQuery& q = w.query("SELECT chatter, conv_type, ext, unread FROM conversations");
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
            q.finish();
            // The latest message is one somebody wrote: the app's notices never stand for a
            // conversation (its preview, its place in the list).
            for (ImConversation& c : out) {
                QSqlQuery& latest = w.query("SELECT " KX_MESSAGE_COLUMNS
                                            " FROM messages WHERE chatter = ? AND notice = 0 "
                                            "ORDER BY ts DESC, seq DESC LIMIT 1");
                latest.addBindValue(c.chatter);
                auto list = w.readAll(latest);
                if (!list.empty()) c.latestMessage = latestMessageKept(list.front());
            }
            return out;
        },
        context, std::move(done));
}

QFuture<std::vector<ImMessagePtr>> MessageStore::loadMessagesBefore(
    const QString& chatter, ImMessageOrder before, int count, QObject* context,
    std::function<void(std::vector<ImMessagePtr>)> done) {
    return run<std::vector<ImMessagePtr>>(
        [chatter, before, count](Worker& w) {
            if (count <= 0) return std::vector<ImMessagePtr>{};
            QSqlQuery& q = w.query("SELECT " KX_MESSAGE_COLUMNS
                                   " FROM messages WHERE chatter = ? AND (ts < ? OR (ts = ? AND "
                                   "seq < ?)) ORDER BY ts DESC, seq DESC LIMIT ?");
            q.addBindValue(chatter);
            q.addBindValue(before.timestamp);
            q.addBindValue(before.timestamp);
            q.addBindValue(before.sequence);
            q.addBindValue(count);
            auto list = w.readAll(q);
            std::reverse(list.begin(), list.end());
            return list;
        },
        context, std::move(done));
}

QFuture<std::optional<ImMessage>> MessageStore::messageById(
    const QString& chatter, const QString& sender, const QString& messageId, QObject* context,
    std::function<void(std::optional<ImMessage>)> done) {
    return run<std::optional<ImMessage>>(
        [chatter, sender, messageId](Worker& w) -> std::optional<ImMessage> {
            QSqlQuery& q = w.query("SELECT " KX_MESSAGE_COLUMNS
                                   " FROM messages WHERE " KX_MESSAGE_KEY " ORDER BY seq LIMIT 1");
            q.addBindValue(chatter);
            q.addBindValue(sender);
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
            QSqlQuery& q = w.query("SELECT " KX_MESSAGE_COLUMNS
                                   " FROM messages WHERE outgoing = 1 AND state IN (0, 1) ORDER "
                                   "BY seq");
            auto list = w.readAll(q);
            std::erase_if(list, [](const ImMessagePtr& m) { return m->unreadableInStore; });
            return list;
        },
        context, std::move(done));
}

QFuture<std::vector<ImMessagePtr>> MessageStore::unannounced(
    int limit, QObject* context, std::function<void(std::vector<ImMessagePtr>)> done) {
    return unannounced(limit, std::numeric_limits<std::size_t>::max(), context, std::move(done));
}

QFuture<std::vector<ImMessagePtr>> MessageStore::unannounced(
    int limit, std::size_t maxBytes, QObject* context,
    std::function<void(std::vector<ImMessagePtr>)> done) {
    return run<std::vector<ImMessagePtr>>(
        [limit, maxBytes](Worker& w) {
            QSqlQuery& q = w.query("SELECT " KX_MESSAGE_COLUMNS
                                   " FROM messages WHERE announced = 0 ORDER BY seq LIMIT ?");
            q.addBindValue(limit);
            return w.readAll(q, maxBytes);
        },
        context, std::move(done));
}

// Each conversation looked up along its order (the index of conversation and order): linear in
// the conversations, a few rows each.
QFuture<std::vector<RecentConversation>> MessageStore::recentConversationArchiveIds(
    int limit, QObject* context, std::function<void(std::vector<RecentConversation>)> done) {
    return run<std::vector<RecentConversation>>(
        [limit](Worker& w) {
            std::vector<RecentConversation> out;
            QSqlQuery& q = w.query(
                "SELECT chatter, received, latest FROM (SELECT c.chatter AS chatter, (SELECT "
                "m.server_id FROM messages m WHERE m.chatter = c.chatter AND m.outgoing = 0 AND "
                "m.notice = 0 AND m.server_id IS NOT NULL ORDER BY m.ts DESC, m.seq DESC LIMIT 1) "
                "AS received, (SELECT t.ts FROM messages t WHERE t.chatter = c.chatter AND "
                "t.notice = 0 ORDER BY t.ts DESC, t.seq DESC LIMIT 1) AS latest FROM "
                "conversations c WHERE c.conv_type = ?) ORDER BY latest DESC LIMIT ?");
            q.addBindValue(int(ImConversationType::chat));
            q.addBindValue(limit);
            if (Worker::run(q))
                while (q.next())
                    out.push_back(
                        {q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()});
            q.finish();
            return out;
        },
        context, std::move(done));
}

QFuture<std::vector<qint64>> MessageStore::markAnnounced(
    const std::vector<qint64>& sequences, QObject* context,
    std::function<void(std::vector<qint64>)> done) {
    return run<std::vector<qint64>>(
        [sequences](Worker& w) {
            std::vector<qint64> changed;
            if (!w.begin()) return changed;
            for (qint64 seq : sequences) {
                QSqlQuery& q =
                    w.query("UPDATE messages SET announced = 1 WHERE seq = ? AND announced = 0");
                q.addBindValue(seq);
                if (Worker::run(q) && q.numRowsAffected() > 0) changed.push_back(seq);
            }
            if (w.commit()) return changed;
            w.rollback();
            return std::vector<qint64>{};
        },
        context, std::move(done));
}

QFuture<InsertResult> MessageStore::insert(const ImMessage& message,
                                           ImConversationType conversationType, QObject* context,
                                           std::function<void(InsertResult)> done) {
    return insert(message, conversationType, Reception{}, context, std::move(done));
}

QFuture<InsertResult> MessageStore::insert(const ImMessage& message,
                                           ImConversationType conversationType,
                                           const Reception& reception, QObject* context,
                                           std::function<void(InsertResult)> done) {
    return run<InsertResult>(
        [m = message, conversationType, reception](Worker& w) {
            InsertResult r = w.insert(m, conversationType, reception, true);
            if (!r.stored) w.writeFailed_ = true;
            return r;
        },
        context, std::move(done));
}

QFuture<InsertResult> MessageStore::insertNew(const ImMessage& message,
                                              ImConversationType conversationType, QObject* context,
                                              std::function<void(InsertResult)> done) {
    return run<InsertResult>(
        [m = message, conversationType](Worker& w) {
            InsertResult r = w.insert(m, conversationType, Reception{}, false);
            if (!r.stored) w.writeFailed_ = true;
            return r;
        },
        context, std::move(done));
}

InsertResult MessageStore::Worker::insert(const ImMessage& m, ImConversationType conversationType,
                                          const Reception& reception, bool mayBeACopy) {
    InsertResult r;
    if (!begin()) return r;
    if (mayBeACopy) r.sequence = storedCopyOf(m);
    // A copy the archive gives after the message before it: what was stored before it by this
    // phone's clock (shown while a join read its archive, a join cut short since) goes there.
    if (r.sequence && reception.order == ArrivalOrder::stamped &&
        !reception.afterServerId.isEmpty() && !m.isOutgoing && !m.isNotice())
        placeAfter(m.conversationChatter, r.sequence, reception.afterServerId);
    // A copy the account's archive gives of a message taken live since its reading began (shown
    // before the pages): the archive has given it, so what it gives after it goes after it.
    const bool accountArchive =
        reception.order == ArrivalOrder::afterReceived && reception.receivedBeforeMs > 0;
    if (r.sequence && accountArchive) givenByTheArchive(r.sequence);
    // A copy of what the user deleted is not stored again, nor does it list its conversation
    // again; the mark that came with it is still written.
    const bool deleted = mayBeACopy && !r.sequence && !m.isNotice() && wasDeleted(m);
    if (!r.sequence && !deleted) {
        r.timestamp = std::max(m.timestamp, floorOf(m.conversationChatter, reception.order,
                                                    reception.receivedBeforeMs));
        if (!reception.afterServerId.isEmpty()) {
            QSqlQuery& p = query("SELECT ts FROM messages WHERE chatter = ? AND server_id = ?");
            p.addBindValue(m.conversationChatter);
            p.addBindValue(reception.afterServerId);
            // A room's page is stamped to the millisecond in the archive's order; the account's
            // in whole seconds, a tie going by the order stored.
            const qint64 after = reception.order == ArrivalOrder::stamped ? 1 : 0;
            if (run(p) && p.next())
                r.timestamp = std::max(r.timestamp, p.value(0).toLongLong() + after);
            p.finish();
        }
        if (accountArchive && !m.isOutgoing && !m.isNotice())
            placeShownEarlyAfter(m.conversationChatter, r.timestamp, reception.receivedBeforeMs);
        QSqlQuery& q = query(
            "INSERT OR IGNORE INTO messages (msg_id, chatter, sender, receiver, "
            "group_sender, msg_type, outgoing, state, is_read, read_acked, offline, ts, "
            "local_ts, encrypted, bodies, ext, server_id, announced, notice) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const QVariant& v :
             {QVariant(m.messageId), QVariant(m.conversationChatter), QVariant(m.from),
              QVariant(m.to), QVariant(m.groupSenderName), QVariant(int(m.messageType)),
              QVariant(m.isOutgoing), QVariant(int(m.deliveryState)), QVariant(m.isRead),
              QVariant(m.isReadAcked), QVariant(m.isOfflineMessage), QVariant(r.timestamp),
              QVariant(m.localTime), QVariant(m.isEncrypted), QVariant(bodiesToJson(m.bodies)),
              QVariant(m.ext.isEmpty() ? QByteArray() : extToJson(m.ext)),
              m.serverId.isEmpty() ? QVariant(QVariant::String) : QVariant(m.serverId),
              QVariant(!reception.toAnnounce), QVariant(int(m.notice))})
            q.addBindValue(v);
        if (!Worker::run(q)) {
            rollback();
            return r;
        }
        r.inserted = q.numRowsAffected() > 0;
        if (r.inserted) r.sequence = q.lastInsertId().toLongLong();
    }
    // Only a message new here makes its conversation: a copy of one kept after the user removed
    // its conversation does not list it again.
    if (r.inserted) {
        QSqlQuery& c = query(
            "INSERT OR IGNORE INTO conversations (chatter, conv_type, unread) VALUES (?, ?, "
            "0)");
        c.addBindValue(m.conversationChatter);
        c.addBindValue(int(conversationType));
        Worker::run(c);
    }
    if (r.inserted && !m.isOutgoing && !m.isRead && !m.isNotice()) {
        QSqlQuery& u = query("UPDATE conversations SET unread = unread + 1 WHERE chatter = ?");
        u.addBindValue(m.conversationChatter);
        Worker::run(u);
    }
    r.unreadCount = unread(m.conversationChatter);
    if (reception.mark && !(reception.mark->heldAtAFailedWrite && writeFailed_) &&
        !setMark(reception.mark->key, reception.mark->value)) {
        rollback();
        return InsertResult{};
    }
    if (!commit()) {
        rollback();
        return InsertResult{};
    }
    r.stored = true;
    return r;
}

// The notice into conversations of a type that have none under its id, and whose newest row is
// not a notice already (nothing came since the last one: a second would say nothing more, and a
// flood that passes the archive's size again and again would stack them): each looked up once
// by its keys (the indexes of conversation, sender and id, and of conversation and order), so
// linear in the conversations however many. The conversation's own rows are untouched: a notice
// is read, so counts no unread.
#define KX_ADD_NOTICE(which)                                                                      \
    "INSERT INTO messages (msg_id, chatter, sender, receiver, group_sender, msg_type, outgoing, " \
    "state, is_read, read_acked, offline, ts, local_ts, encrypted, bodies, ext, server_id, "      \
    "announced, notice) SELECT ?, c.chatter, '', '', '', c.conv_type, 0, ?, 1, 1, 0, CASE WHEN "  \
    "? THEN max(?, coalesce((SELECT max(s.ts) FROM messages s WHERE s.chatter = c.chatter), 0)) " \
    "ELSE ? END, ?, 0, ?, NULL, NULL, 1, ? FROM conversations c WHERE c.conv_type = ? " which     \
    " AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.chatter = c.chatter AND m.sender = '' "    \
    "AND m.msg_id = ?) AND coalesce((SELECT n.notice FROM messages n WHERE n.chatter = "          \
    "c.chatter ORDER BY n.ts DESC, n.seq DESC LIMIT 1), 0) = 0"

int MessageStore::Worker::addNotice(const ImMessage& n, ImConversationType type,
                                    const QString* chatter, bool afterStored) {
    if (!n.isNotice() || n.messageId.isEmpty()) return 0;
    QSqlQuery& q = chatter ? query(KX_ADD_NOTICE("AND c.chatter = ?")) : query(KX_ADD_NOTICE(""));
    q.addBindValue(n.messageId);
    q.addBindValue(int(ImMessageDeliveryState::delivered));
    q.addBindValue(afterStored);
    q.addBindValue(n.timestamp);
    q.addBindValue(n.timestamp);
    q.addBindValue(n.localTime);
    q.addBindValue(bodiesToJson({}));
    q.addBindValue(int(n.notice));
    q.addBindValue(int(type));
    if (chatter) q.addBindValue(*chatter);
    q.addBindValue(n.messageId);
    return run(q) ? q.numRowsAffected() : 0;
}

#undef KX_ADD_NOTICE

QFuture<int> MessageStore::addNoticeToConversations(const ImMessage& notice,
                                                    ImConversationType conversationType,
                                                    bool afterStored, QObject* context,
                                                    std::function<void(int)> done) {
    return run<int>(
        [n = notice, conversationType, afterStored](Worker& w) {
            return w.addNotice(n, conversationType, nullptr, afterStored);
        },
        context, std::move(done));
}

QFuture<int> MessageStore::addNoticeToConversation(const ImMessage& notice,
                                                   ImConversationType conversationType,
                                                   const QString& chatter, QObject* context,
                                                   std::function<void(int)> done) {
    return run<int>([n = notice, conversationType, chatter](
                        Worker& w) { return w.addNotice(n, conversationType, &chatter, false); },
                    context, std::move(done));
}

QFuture<bool> MessageStore::update(const ImMessage& message, QObject* context,
                                   std::function<void(bool)> done) {
    return run<bool>(
        [m = message](Worker& w) {
            if (m.unreadableInStore) {
                // What did not read stays as stored; only what the user did to it is written.
                QSqlQuery& q = w.which(
                    KX_WHICH_MESSAGE("UPDATE messages SET is_read = ?, read_acked = ? WHERE "), m);
                q.addBindValue(m.isRead);
                q.addBindValue(m.isReadAcked);
                Worker::bindWhich(q, m);
                return Worker::run(q) && q.numRowsAffected() > 0;
            }
            QSqlQuery& q = w.which(KX_WHICH_MESSAGE("UPDATE messages SET state = ?, is_read = ?, "
                                                    "read_acked = ?, bodies = ?, ext = ? WHERE "),
                                   m);
            q.addBindValue(int(m.deliveryState));
            q.addBindValue(m.isRead);
            q.addBindValue(m.isReadAcked);
            q.addBindValue(bodiesToJson(m.bodies));
            q.addBindValue(m.ext.isEmpty() ? QByteArray() : extToJson(m.ext));
            Worker::bindWhich(q, m);
            return Worker::run(q) && q.numRowsAffected() > 0;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::updateState(const ImMessage& message, ImMessageDeliveryState state,
                                        QObject* context, std::function<void(bool)> done) {
    return run<bool>(
        [m = message, state](Worker& w) {
            if (m.unreadableInStore) return false;
            QSqlQuery& q = w.which(KX_WHICH_MESSAGE("UPDATE messages SET state = ? WHERE "), m);
            q.addBindValue(int(state));
            Worker::bindWhich(q, m);
            return Worker::run(q) && q.numRowsAffected() > 0;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::updateExt(const ImMessage& message, QObject* context,
                                      std::function<void(bool)> done) {
    return run<bool>(
        [m = message](Worker& w) {
            if (m.unreadableInStore) return false;
            QSqlQuery& q = w.which(KX_WHICH_MESSAGE("UPDATE messages SET ext = ? WHERE "), m);
            q.addBindValue(m.ext.isEmpty() ? QByteArray() : extToJson(m.ext));
            Worker::bindWhich(q, m);
            return Worker::run(q) && q.numRowsAffected() > 0;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::updateConversationExt(const QString& chatter, const QVariantMap& ext,
                                                  QObject* context,
                                                  std::function<void(bool)> done) {
    return run<bool>(
        [chatter, ext](Worker& w) {
            QSqlQuery& q = w.query("UPDATE conversations SET ext = ? WHERE chatter = ?");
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
            QSqlQuery& q = messageId.isEmpty()
                               ? w.query(
                                     "UPDATE messages SET is_read = 1 WHERE chatter = ? AND "
                                     "outgoing = 0 AND is_read = 0")
                               : w.query(
                                     "UPDATE messages SET is_read = 1 WHERE chatter = ? AND "
                                     "outgoing = 0 AND is_read = 0 AND msg_id = ?");
            q.addBindValue(chatter);
            if (!messageId.isEmpty()) q.addBindValue(messageId);
            if (Worker::run(q)) w.countUnread(chatter);
            const int unread = w.unread(chatter);
            if (!w.commit()) w.rollback();
            return unread;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::deleteMessage(const ImMessage& message, QObject* context,
                                          std::function<void(bool)> done) {
    return run<bool>(
        [m = message](Worker& w) {
            if (!w.begin()) return false;
            if (!w.keepDeletedKeys(m.storeSequence > 0 ? KX_KEEP_DELETED("seq = ?")
                                                       : KX_KEEP_DELETED(KX_MESSAGE_KEY),
                                   [&m](QSqlQuery& k) { Worker::bindWhich(k, m); })) {
                w.rollback();
                return false;
            }
            QSqlQuery& q = w.which(KX_WHICH_MESSAGE("DELETE FROM messages WHERE "), m);
            Worker::bindWhich(q, m);
            const bool ok = Worker::run(q) && q.numRowsAffected() > 0;
            if (ok) w.countUnread(m.conversationChatter);
            if (!w.commit()) {
                w.rollback();
                return false;
            }
            return ok;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::removeAllMessages(const QString& chatter, QObject* context,
                                              std::function<void(bool)> done) {
    return run<bool>(
        [chatter](Worker& w) {
            if (!w.begin()) return false;
            if (!w.keepDeletedKeys(KX_KEEP_DELETED("chatter = ?"),
                                   [&chatter](QSqlQuery& k) { k.addBindValue(chatter); })) {
                w.rollback();
                return false;
            }
            QSqlQuery& m = w.query("DELETE FROM messages WHERE chatter = ?");
            m.addBindValue(chatter);
            Worker::run(m);
            QSqlQuery& u = w.query("UPDATE conversations SET unread = 0 WHERE chatter = ?");
            u.addBindValue(chatter);
            Worker::run(u);
            if (w.commit()) return true;
            w.rollback();
            return false;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::removeConversations(const QStringList& chatters, bool deleteMessages,
                                                QObject* context, std::function<void(bool)> done) {
    return run<bool>(
        [chatters, deleteMessages](Worker& w) {
            if (!w.begin()) return false;
            for (const QString& chatter : chatters) {
                QSqlQuery& q = w.query("DELETE FROM conversations WHERE chatter = ?");
                q.addBindValue(chatter);
                Worker::run(q);
                if (deleteMessages) {
                    if (!w.keepDeletedKeys(KX_KEEP_DELETED("chatter = ?"),
                                           [&chatter](QSqlQuery& k) { k.addBindValue(chatter); })) {
                        w.rollback();
                        return false;
                    }
                    QSqlQuery& m = w.query("DELETE FROM messages WHERE chatter = ?");
                    m.addBindValue(chatter);
                    Worker::run(m);
                }
            }
            if (w.commit()) return true;
            w.rollback();
            return false;
        },
        context, std::move(done));
}

QFuture<QString> MessageStore::mark(const QString& key, QObject* context,
                                    std::function<void(QString)> done) {
    return run<QString>(
        [key](Worker& w) {
            QSqlQuery& q = w.query("SELECT value FROM marks WHERE key = ?");
            q.addBindValue(key);
            const QString value = Worker::run(q) && q.next() ? q.value(0).toString() : QString();
            q.finish();
            return value;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::setMark(const QString& key, const QString& value, QObject* context,
                                    std::function<void(bool)> done) {
    return run<bool>([key, value](Worker& w) { return w.setMark(key, value); }, context,
                     std::move(done));
}

QFuture<bool> MessageStore::setMark(const StoreMark& mark, QObject* context,
                                    std::function<void(bool)> done) {
    return run<bool>(
        [mark](Worker& w) {
            if (mark.heldAtAFailedWrite && w.writeFailed_) return false;
            const bool written = w.setMark(mark.key, mark.value);
            if (!written && mark.received) w.writeFailed_ = true;
            return written;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::forgetFailedWrites(QObject* context, std::function<void(bool)> done) {
    return run<bool>([](Worker& w) { return !std::exchange(w.writeFailed_, false); }, context,
                     std::move(done));
}

QFuture<std::vector<std::pair<QString, QString>>> MessageStore::marks(
    const QString& prefix, int limit, QObject* context,
    std::function<void(std::vector<std::pair<QString, QString>>)> done) {
    return run<std::vector<std::pair<QString, QString>>>(
        [prefix, limit](Worker& w) {
            // The keys from the prefix up to the first that no longer begins with it: the prefix
            // with its last character the next one.
            QString end = prefix;
            if (!end.isEmpty()) end.back() = QChar(end.back().unicode() + 1);
            QSqlQuery& q = w.query(
                "SELECT key, value FROM marks WHERE key >= ? AND (? = '' OR key < ?) ORDER BY key "
                "LIMIT ?");
            q.addBindValue(prefix);
            q.addBindValue(end);
            q.addBindValue(end);
            q.addBindValue(limit);
            std::vector<std::pair<QString, QString>> out;
            if (Worker::run(q))
                while (q.next()) out.emplace_back(q.value(0).toString(), q.value(1).toString());
            q.finish();
            return out;
        },
        context, std::move(done));
}

QFuture<bool> MessageStore::removeMarks(const QStringList& keys, QObject* context,
                                        std::function<void(bool)> done) {
    return run<bool>(
        [keys](Worker& w) {
            if (!w.begin()) return false;
            for (const QString& key : keys) {
                QSqlQuery& q = w.query("DELETE FROM marks WHERE key = ?");
                q.addBindValue(key);
                Worker::run(q);
            }
            if (w.commit()) return true;
            w.rollback();
            return false;
        },
        context, std::move(done));
}

#undef KX_MESSAGE_COLUMNS
#undef KX_MESSAGE_KEY
#undef KX_WHICH_MESSAGE

}  // namespace kx::app::im
