// The chat store on its own: paging by the total order (many messages of one second), the key
// of sender and id and the archive's id beside it, the archive mark stored with its message,
// marks found by their keys' beginning, what is still to be announced, the app's notices in
// conversations, moving files of the earlier layouts, and refusing a file of a newer one.
#include "im/message_store.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "store_file.h"

using namespace kx::app;
using kx::app::im::MessageStore;
using kx::test::onStoreFile;

namespace {

template <typename T>
T await(QFuture<T> future) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 15000));
    return future.isFinished() ? future.result() : T{};
}

ImMessage message(const QString& chatter, const QString& from, const QString& id, qint64 ts,
                  const QString& text = QStringLiteral("hello"),
                  const QString& serverId = QString()) {
    ImMessage m;
    m.messageId = id;
    m.serverId = serverId;
    m.conversationChatter = chatter;
    m.from = from;
    m.to = QStringLiteral("me");
    m.timestamp = ts;
    m.localTime = ts;
    m.deliveryState = ImMessageDeliveryState::delivered;
    ImMessageBody b;
    b.text = text;
    m.bodies.push_back(b);
    return m;
}

class MessageStoreTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("store.sqlite")); }
    QTemporaryDir dir;
};

// Every message is reached once, in order, however the stamps fall and whatever the page size.
TEST_F(MessageStoreTest, PagingByStampAndSequenceReachesEveryMessageOnce) {
    struct Case {
        const char* name;
        int messages;
        int distinctStamps;
        int pageSize;
    };
    const Case cases[] = {
        {"three stamps for a hundred", 100, 3, 7},
        {"one stamp for all", 50, 1, 10},
        {"page of one", 20, 4, 1},
        {"every stamp different", 30, 30, 8},
        {"page larger than all", 12, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        MessageStore store(folder.filePath(QStringLiteral("s.sqlite")));
        std::vector<QString> written;
        for (int i = 0; i < c.messages; ++i) {
            // Stamps rise in steps of whole seconds, as the archive's do.
            const qint64 ts = 1700000000000 + qint64(i * c.distinctStamps / c.messages) * 1000;
            const QString id = QStringLiteral("m%1").arg(i);
            written.push_back(id);
            ASSERT_TRUE(await(store.insert(message("bob", "bob", id, ts), ImConversationType::chat))
                            .inserted);
        }
        std::vector<QString> seen;
        ImMessageOrder before{std::numeric_limits<qint64>::max(), 0};
        for (int pages = 0; pages <= c.messages + 1; ++pages) {
            auto page = await(store.loadMessagesBefore("bob", before, c.pageSize));
            if (page.empty()) break;
            ASSERT_LE(int(page.size()), c.pageSize);
            for (auto it = page.rbegin(); it != page.rend(); ++it) {
                ASSERT_GT((*it)->storeSequence, 0);
                seen.push_back((*it)->messageId);
            }
            before = ImMessageOrder::of(*page.front());
        }
        std::reverse(seen.begin(), seen.end());
        EXPECT_EQ(seen, written);
    }
}

TEST_F(MessageStoreTest, MessagesAreKeyedBySenderAndId) {
    MessageStore store(path());
    const qint64 ts = 1700000000000;
    // The same id from two senders of one group: both kept.
    auto first = await(
        store.insert(message("group", "ann", "7", ts, "ann's"), ImConversationType::groupChat));
    auto second = await(
        store.insert(message("group", "ben", "7", ts + 1, "ben's"), ImConversationType::groupChat));
    EXPECT_TRUE(first.inserted);
    EXPECT_TRUE(second.inserted);
    EXPECT_NE(first.sequence, second.sequence);
    // A copy from the same sender changes nothing and names the stored one.
    auto again = await(store.insert(message("group", "ann", "7", ts + 5, "forged"),
                                    ImConversationType::groupChat));
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.sequence, first.sequence);

    // Changing or deleting one touches only it.
    ImMessage bens = message("group", "ben", "7", ts + 1, "ben's");
    bens.ext = {{"isPlayed", true}};
    EXPECT_TRUE(await(store.updateExt(bens)));
    auto anns = await(store.messageById("group", "ann", "7"));
    ASSERT_TRUE(anns);
    EXPECT_EQ(anns->bodies.front().text, "ann's");
    EXPECT_TRUE(anns->ext.isEmpty());
    EXPECT_TRUE(await(store.deleteMessage(*anns)));
    auto left = await(store.loadMessagesBefore("group", {ts + 100, 0}, 10));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->from, "ben");
    EXPECT_EQ(left[0]->ext.value("isPlayed").toBool(), true);
}

// A copy is known by the archive's id first; under one sender's id, messages with different
// archive ids are apart unless their contents are the same (one message written twice).
TEST_F(MessageStoreTest, CopiesAreKnownByTheArchiveIdAndAnIdUsedAgainIsAnotherMessage) {
    MessageStore store(path());
    const qint64 ts = 1700000000000;
    auto insert = [&](const ImMessage& m) {
        return await(store.insert(m, ImConversationType::chat));
    };
    const auto first = insert(message("bob", "bob", "1", ts, "first", "s1"));
    ASSERT_TRUE(first.inserted);
    const auto unnamed = insert(message("bob", "bob", "2", ts + 1, "no archive id"));
    ASSERT_TRUE(unnamed.inserted);
    struct Case {
        const char* name;
        ImMessage copy;
        bool inserted;
        qint64 sameAs;  // the stored message it is a copy of
    };
    const Case cases[] = {
        {"the archive's id, under another id", message("bob", "bob", "x", ts, "first", "s1"), false,
         first.sequence},
        {"the id again, written twice", message("bob", "bob", "1", ts + 5, "first", "s3"), false,
         first.sequence},
        {"the id again without an archive id", message("bob", "bob", "1", ts + 5, "other"), false,
         first.sequence},
        {"a copy giving its archive id", message("bob", "bob", "2", ts + 5, "no archive id", "s4"),
         false, unnamed.sequence},
        {"known by that id since", message("bob", "bob", "y", ts + 5, "no archive id", "s4"), false,
         unnamed.sequence},
        {"the id again for another message", message("bob", "bob", "1", ts + 2, "second", "s2"),
         true, 0},
        {"the archive's id in another conversation",
         message("carol", "carol", "1", ts, "first", "s1"), true, 0},
    };
    for (const Case& c : cases) {
        const auto r = insert(c.copy);
        EXPECT_EQ(r.inserted, c.inserted) << c.name;
        if (c.sameAs) {
            EXPECT_EQ(r.sequence, c.sameAs) << c.name;
        }
    }
    auto all = await(store.loadMessagesBefore("bob", {ts + 100, 0}, 10));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->serverId, "s1");
    EXPECT_EQ(all[1]->serverId, "s4");
    EXPECT_EQ(all[2]->bodies.front().text, "second");

    // Two messages under one id: changing or deleting one (by its sequence) leaves the other.
    ImMessage second = *all[2];
    second.ext = {{"isPlayed", true}};
    EXPECT_TRUE(await(store.updateExt(second)));
    EXPECT_TRUE(await(store.deleteMessage(*all[0])));
    all = await(store.loadMessagesBefore("bob", {ts + 100, 0}, 10));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0]->ext.isEmpty());
    EXPECT_EQ(all[1]->bodies.front().text, "second");
    EXPECT_TRUE(all[1]->ext.value("isPlayed").toBool());
}

// What is still to be announced stays so, also in the file, until it is marked.
TEST_F(MessageStoreTest, ReceivedMessagesWaitToBeAnnouncedUntilMarked) {
    std::vector<qint64> waiting;
    {
        MessageStore store(path());
        for (int i = 0; i < 5; ++i) {
            const auto r = await(store.insert(message("bob", "bob", QString::number(i), 1000 + i),
                                              ImConversationType::chat,
                                              im::Reception{std::nullopt, i % 2 == 0}));
            if (i % 2 == 0) waiting.push_back(r.sequence);
        }
        EXPECT_EQ(await(store.unannounced(2)).size(), 2u);
    }
    MessageStore store(path());
    std::vector<qint64> left;
    for (const ImMessagePtr& m : await(store.unannounced(10))) left.push_back(m->storeSequence);
    EXPECT_EQ(left, waiting);
    EXPECT_TRUE(await(store.markAnnounced({waiting[0], waiting[2]})));
    auto last = await(store.unannounced(10));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]->storeSequence, waiting[1]);
}

TEST_F(MessageStoreTest, ArchiveMarkIsStoredWithItsMessage) {
    MessageStore store(path());
    const auto r = await(store.insert(message("bob", "bob", "a", 1000), ImConversationType::chat,
                                      im::Reception{im::StoreMark{"archive.last", "stanza-1"}}));
    EXPECT_TRUE(r.inserted);
    EXPECT_EQ(await(store.mark("archive.last")), "stanza-1");
    // A copy stored already still moves the mark on.
    await(store.insert(message("bob", "bob", "a", 1000), ImConversationType::chat,
                       im::Reception{im::StoreMark{"archive.last", "stanza-2"}}));
    EXPECT_EQ(await(store.mark("archive.last")), "stanza-2");
    EXPECT_EQ(await(store.loadMessagesBefore("bob", {2000, 0}, 10)).size(), 1u);
}

// Marks are found by the beginning of their keys (only those, in key order, at most as many as
// asked for) and removed one by one.
TEST_F(MessageStoreTest, MarksAreFoundByTheirKeysBeginningAndRemoved) {
    MessageStore store(path());
    for (const char* key : {"groups.change.b", "groups.change.a", "groups.changes", "groups.chang",
                            "groups.invitation.a", "groups.change.c"})
        await(store.setMark(key, QStringLiteral("value of ") + key));
    using Marks = std::vector<std::pair<QString, QString>>;
    const Marks found = await(store.marks("groups.change.", 10));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], std::make_pair(QStringLiteral("groups.change.a"),
                                       QStringLiteral("value of groups.change.a")));
    EXPECT_EQ(found[2].first, "groups.change.c");
    EXPECT_EQ(await(store.marks("groups.change.", 2)).size(), 2u);
    EXPECT_TRUE(await(store.removeMarks({"groups.change.a", "groups.change.c"})));
    const Marks left = await(store.marks("groups.", 10));
    QStringList keys;
    for (const auto& [key, value] : left) keys << key;
    EXPECT_EQ(keys.join(' ').toStdString(),
              "groups.chang groups.change.b groups.changes groups.invitation.a");
}

// A file written by the earlier layout (one id for every sender) opens, keeps its messages in
// their order and its marks, and takes the same id from another sender afterwards.
TEST_F(MessageStoreTest, StoreOfTheEarlierLayoutIsMovedOnOpening) {
    ASSERT_TRUE(onStoreFile(path(), [](QSqlDatabase& db) {
        QSqlQuery q(db);
        for (const char* sql : {
                 "CREATE TABLE messages (msg_id TEXT NOT NULL UNIQUE, chatter TEXT NOT NULL, "
                 "sender TEXT, receiver TEXT, group_sender TEXT, msg_type INTEGER, outgoing "
                 "INTEGER, state INTEGER, is_read INTEGER, read_acked INTEGER, offline INTEGER, "
                 "ts INTEGER, local_ts INTEGER, encrypted INTEGER, bodies BLOB, ext BLOB)",
                 "CREATE INDEX messages_by_time ON messages (chatter, ts)",
                 "CREATE TABLE conversations (chatter TEXT PRIMARY KEY, conv_type INTEGER, ext "
                 "BLOB, unread INTEGER NOT NULL DEFAULT 0)",
                 "CREATE TABLE marks (key TEXT PRIMARY KEY, value TEXT)",
                 "INSERT INTO marks VALUES ('archive.last', 'kept')",
                 "INSERT INTO conversations VALUES ('bob', 0, NULL, 1)",
             })
            EXPECT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
        // The old order of arrival, not the stamps (all alike), becomes the sequence.
        for (int i = 0; i < 3; ++i) {
            q.prepare(QStringLiteral(
                "INSERT INTO messages VALUES (?, 'bob', ?, 'me', '', 0, ?, 1, 0, 0, 0, 5000, 5000, "
                "0, '[{\"type\":1,\"text\":\"old\"}]', NULL)"));
            q.addBindValue(QStringLiteral("old%1").arg(i));
            q.addBindValue(i == 1 ? QVariant(QVariant::String) : QVariant("bob"));
            q.addBindValue(i == 1 ? 1 : 0);
            EXPECT_TRUE(q.exec());
        }
    }));
    MessageStore store(path());
    EXPECT_TRUE(await(store.isOpen()));
    auto all = await(store.loadMessagesBefore("bob", {6000, 0}, 10));
    ASSERT_EQ(all.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i]->messageId, QStringLiteral("old%1").arg(i));
        EXPECT_EQ(all[i]->storeSequence, i + 1);
    }
    EXPECT_EQ(all[1]->from, "");  // a missing sender reads as none
    EXPECT_EQ(await(store.mark("archive.last")), "kept");
    auto conversations = await(store.loadConversations());
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0].unreadMessagesCount, 1);
    EXPECT_TRUE(await(store.insert(message("bob", "carl", "old0", 6000), ImConversationType::chat))
                    .inserted);
    EXPECT_EQ(await(store.unconfirmedOutgoing()).size(), 1u);
}

// A file of the layout with one message per sender and id keeps its messages, their sequences
// and marks; nothing in it waits to be announced, and an id can then be used again.
TEST_F(MessageStoreTest, StoreOfTheSenderAndIdLayoutIsMovedOnOpening) {
    ASSERT_TRUE(onStoreFile(path(), [](QSqlDatabase& db) {
        QSqlQuery q(db);
        for (const char* sql : {
                 "CREATE TABLE messages (seq INTEGER PRIMARY KEY AUTOINCREMENT, msg_id TEXT NOT "
                 "NULL, chatter TEXT NOT NULL, sender TEXT NOT NULL DEFAULT '', receiver TEXT, "
                 "group_sender TEXT, msg_type INTEGER, outgoing INTEGER, state INTEGER, is_read "
                 "INTEGER, read_acked INTEGER, offline INTEGER, ts INTEGER, local_ts INTEGER, "
                 "encrypted INTEGER, bodies BLOB, ext BLOB, UNIQUE (chatter, sender, msg_id))",
                 "CREATE INDEX messages_by_order ON messages (chatter, ts, seq)",
                 "CREATE TABLE conversations (chatter TEXT PRIMARY KEY, conv_type INTEGER, ext "
                 "BLOB, unread INTEGER NOT NULL DEFAULT 0)",
                 "CREATE TABLE marks (key TEXT PRIMARY KEY, value TEXT)",
                 "INSERT INTO marks VALUES ('archive.last', 'kept')",
                 "INSERT INTO conversations VALUES ('bob', 0, NULL, 2)",
                 // Sequences with a gap: a message was deleted.
                 "INSERT INTO messages VALUES (3, '1', 'bob', 'bob', 'me', '', 0, 0, 2, 0, 0, 1, "
                 "5000, 5000, 0, '[{\"type\":1,\"text\":\"one\"}]', NULL)",
                 "INSERT INTO messages VALUES (7, '2', 'bob', 'bob', 'me', '', 0, 0, 2, 0, 0, 1, "
                 "5000, 5000, 0, '[{\"type\":1,\"text\":\"two\"}]', NULL)",
                 "PRAGMA user_version = 2",
             })
            EXPECT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
    }));
    MessageStore store(path());
    EXPECT_TRUE(await(store.isOpen()));
    auto all = await(store.loadMessagesBefore("bob", {6000, 0}, 10));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->storeSequence, 3);
    EXPECT_EQ(all[1]->storeSequence, 7);
    EXPECT_EQ(all[1]->bodies.front().text, "two");
    EXPECT_TRUE(all[0]->serverId.isEmpty());
    EXPECT_TRUE(await(store.unannounced(10)).empty());
    EXPECT_EQ(await(store.mark("archive.last")), "kept");
    EXPECT_EQ(await(store.loadConversations()).at(0).unreadMessagesCount, 2);
    // A copy of a stored message gives it its archive id; the id then names another message.
    EXPECT_FALSE(
        await(store.insert(message("bob", "bob", "1", 6000, "one", "s1"), ImConversationType::chat))
            .inserted);
    const auto again = await(
        store.insert(message("bob", "bob", "1", 6000, "one more", "s2"), ImConversationType::chat));
    EXPECT_TRUE(again.inserted);
    EXPECT_GT(again.sequence, 7);
}

ImMessage notice(const QString& id, qint64 ts) {
    ImMessage n;
    n.messageId = id;
    n.notice = ImNotice::earlierMayBeMissing;
    n.timestamp = ts;
    n.localTime = ts;
    n.isRead = true;
    n.isReadAcked = true;
    return n;
}

QStringList rowsOf(MessageStore& store, const QString& chatter) {
    QStringList out;
    for (const ImMessagePtr& m : await(store.loadMessagesBefore(chatter, {1LL << 50, 0}, 100)))
        out << (m->isNotice() ? QStringLiteral("notice ") + m->messageId : m->bodies.at(0).text);
    return out;
}

// The app's notice goes into every conversation of its type the store holds (or into one), at
// its place in time, once however often it is given; it is read, announced, never a
// conversation's latest message, and stays so in the file.
TEST_F(MessageStoreTest, TheAppsNoticeIsPagedAtItsPlaceOnceAndIsNeitherUnreadNorLatest) {
    {
        MessageStore store(path());
        ImMessage late = message("bob", "bob", "b2", 3000, "bob late");
        for (const auto& [m, type] : std::vector<std::pair<ImMessage, ImConversationType>>{
                 {message("bob", "bob", "b1", 1000, "bob early"), ImConversationType::chat},
                 {late, ImConversationType::chat},
                 {message("carol", "carol", "c1", 2000, "carol"), ImConversationType::chat},
                 {message("g", "dave", "g1", 2000, "group"), ImConversationType::groupChat}})
            ASSERT_TRUE(await(store.insert(m, type)).inserted);
        struct Give {
            const char* name;
            std::function<QFuture<int>()> give;
            int added;
        };
        const Give gives[] = {
            {"every one-to-one conversation",
             [&] {
                 return store.addNoticeToConversations(notice("gap:1", 2500),
                                                       ImConversationType::chat, false);
             },
             2},
            {"the same again",
             [&] {
                 return store.addNoticeToConversations(notice("gap:1", 2600),
                                                       ImConversationType::chat, true);
             },
             0},
            {"a group's",
             [&] {
                 return store.addNoticeToConversation(notice("gap:g", 1500),
                                                      ImConversationType::groupChat, "g");
             },
             1},
            {"the group's again",
             [&] {
                 return store.addNoticeToConversation(notice("gap:g", 1500),
                                                      ImConversationType::groupChat, "g");
             },
             0},
            {"no earlier than what the conversations hold",
             [&] {
                 return store.addNoticeToConversations(notice("gap:g2", 1000),
                                                       ImConversationType::groupChat, true);
             },
             1},
            {"a conversation the store does not hold",
             [&] {
                 return store.addNoticeToConversation(notice("gap:x", 1500),
                                                      ImConversationType::groupChat, "nobody");
             },
             0},
            {"not a notice",
             [&] {
                 return store.addNoticeToConversations(message("bob", "", "gap:2", 2500),
                                                       ImConversationType::chat, false);
             },
             0},
        };
        for (const Give& g : gives) {
            SCOPED_TRACE(g.name);
            EXPECT_EQ(await(g.give()), g.added);
        }
    }
    // Read again from the file, as after a restart.
    MessageStore store(path());
    EXPECT_EQ(rowsOf(store, "bob"), (QStringList{"bob early", "notice gap:1", "bob late"}));
    EXPECT_EQ(rowsOf(store, "carol"), (QStringList{"carol", "notice gap:1"}));
    EXPECT_EQ(rowsOf(store, "g"), (QStringList{"notice gap:g", "group", "notice gap:g2"}));
    const auto page = await(store.loadMessagesBefore("carol", {1LL << 50, 0}, 10));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_TRUE(page[1]->isRead);
    EXPECT_TRUE(page[1]->bodies.empty());
    EXPECT_EQ(page[1]->timestamp, 2500);
    EXPECT_EQ(page[1]->messageType, ImMessageType::chat);
    EXPECT_TRUE(await(store.unannounced(10)).empty());
    EXPECT_TRUE(await(store.unconfirmedOutgoing()).empty());
    std::map<QString, ImConversation> byChatter;
    for (ImConversation& c : await(store.loadConversations())) byChatter[c.chatter] = c;
    ASSERT_EQ(byChatter.size(), 3u);
    EXPECT_EQ(byChatter["bob"].unreadMessagesCount, 2);
    EXPECT_EQ(byChatter["carol"].unreadMessagesCount, 1);
    EXPECT_EQ(byChatter["g"].unreadMessagesCount, 1);
    for (const char* chatter : {"bob", "carol", "g"}) {
        SCOPED_TRACE(chatter);
        ASSERT_TRUE(byChatter[chatter].latestMessage);
        EXPECT_FALSE(byChatter[chatter].latestMessage->isNotice());
    }
    EXPECT_EQ(byChatter["carol"].latestMessage->messageId, "c1");
    EXPECT_EQ(await(store.markRead("carol", QString())), 0);
}

// A file of the layout before the app's notices opens with its messages, none of them a notice,
// and takes notices from then on.
TEST_F(MessageStoreTest, StoreOfTheLayoutBeforeNoticesIsMovedOnOpening) {
    ASSERT_TRUE(onStoreFile(path(), [](QSqlDatabase& db) {
        QSqlQuery q(db);
        for (const char* sql : {
                 "CREATE TABLE messages (seq INTEGER PRIMARY KEY AUTOINCREMENT, msg_id TEXT NOT "
                 "NULL, chatter TEXT NOT NULL, sender TEXT NOT NULL DEFAULT '', receiver TEXT, "
                 "group_sender TEXT, msg_type INTEGER, outgoing INTEGER, state INTEGER, is_read "
                 "INTEGER, read_acked INTEGER, offline INTEGER, ts INTEGER, local_ts INTEGER, "
                 "encrypted INTEGER, bodies BLOB, ext BLOB, server_id TEXT, announced INTEGER NOT "
                 "NULL DEFAULT 1)",
                 "CREATE TABLE conversations (chatter TEXT PRIMARY KEY, conv_type INTEGER, ext "
                 "BLOB, unread INTEGER NOT NULL DEFAULT 0)",
                 "CREATE TABLE marks (key TEXT PRIMARY KEY, value TEXT)",
                 "INSERT INTO conversations VALUES ('bob', 0, NULL, 1)",
                 "INSERT INTO messages VALUES (4, '1', 'bob', 'bob', 'me', '', 0, 0, 2, 0, 0, 1, "
                 "5000, 5000, 0, '[{\"type\":1,\"text\":\"one\"}]', NULL, 's1', 0)",
                 "PRAGMA user_version = 3",
             })
            EXPECT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
    }));
    {
        MessageStore store(path());
        EXPECT_TRUE(await(store.isOpen()));
        const auto all = await(store.loadMessagesBefore("bob", {6000, 0}, 10));
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]->storeSequence, 4);
        EXPECT_EQ(all[0]->serverId, "s1");
        EXPECT_FALSE(all[0]->isNotice());
        EXPECT_EQ(await(store.unannounced(10)).size(), 1u);
        EXPECT_EQ(await(store.addNoticeToConversations(notice("gap", 4000),
                                                       ImConversationType::chat, false)),
                  1);
        EXPECT_EQ(rowsOf(store, "bob"), (QStringList{"notice gap", "one"}));
    }
    EXPECT_EQ(kx::test::storeValue(path(), QStringLiteral("PRAGMA user_version")).toInt(), 4);
}

TEST_F(MessageStoreTest, StoreOfANewerLayoutIsLeftAlone) {
    ASSERT_TRUE(onStoreFile(path(), [](QSqlDatabase& db) {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("CREATE TABLE later (x INTEGER)")));
        EXPECT_TRUE(q.exec(QStringLiteral("PRAGMA user_version = 99")));
    }));
    {
        MessageStore store(path());
        EXPECT_FALSE(await(store.isOpen()));
        EXPECT_TRUE(await(store.loadConversations()).empty());
    }
    // Untouched: still its own layout, with no table of ours.
    ASSERT_TRUE(onStoreFile(path(), [](QSqlDatabase& db) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 99);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = "
                                          "'messages'")) &&
                    q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }));
}

}  // namespace
