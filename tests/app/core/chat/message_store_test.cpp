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
using kx::app::im::ArrivalOrder;
using kx::app::im::InsertResult;
using kx::app::im::MessageStore;
using kx::app::im::Reception;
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

// What the user deleted (a message, a conversation's messages, a conversation with its messages)
// is not stored again when a copy comes (the archive read again, a resumption sending again),
// known by its archive id or its sender and id as a stored message is, and the mark that came
// with the copy is written; a conversation removed with its messages kept is not listed again by
// a copy of one of them. Another message under a deleted one's id (another archive id), and what
// comes new, are stored as ever, and a new message lists its conversation again. The keys kept
// are bounded: a conversation of more messages than are kept costs no more.
TEST_F(MessageStoreTest, CopiesOfWhatTheUserDeletedAreNotStoredAgain) {
    MessageStore store(path());
    const qint64 ts = 1700000000000;
    auto insert = [&](const ImMessage& m, const QString& mark = QString()) {
        Reception r;
        if (!mark.isEmpty()) r.mark = kx::app::im::StoreMark{QStringLiteral("archive"), mark};
        return await(store.insert(m, ImConversationType::chat, r));
    };
    auto listed = [&] {
        std::set<QString> out;
        for (const ImConversation& c : await(store.loadConversations())) out.insert(c.chatter);
        return out;
    };
    ASSERT_TRUE(insert(message("bob", "bob", "b1", ts, "bob 1", "sb1")).inserted);
    ASSERT_TRUE(insert(message("bob", "bob", "b2", ts + 1, "bob 2")).inserted);
    ASSERT_TRUE(insert(message("dave", "dave", "d1", ts, "dave 1", "sd1")).inserted);
    const auto erin1 = insert(message("erin", "erin", "e1", ts, "erin 1", "se1"));
    ASSERT_TRUE(insert(message("erin", "erin", "e2", ts + 1, "erin 2", "se2")).inserted);
    ASSERT_TRUE(insert(message("fay", "fay", "f1", ts, "fay 1", "sf1")).inserted);
    ASSERT_TRUE(insert(message("fay", "fay", "f2", ts + 1, "fay 2", "sf2")).inserted);
    ASSERT_TRUE(await(store.removeConversations({"bob"}, true)));
    ASSERT_TRUE(await(store.removeConversations({"dave"}, false)));
    ImMessage e1 = message("erin", "erin", "e1", ts, "erin 1", "se1");
    e1.storeSequence = erin1.sequence;
    ASSERT_TRUE(await(store.deleteMessage(e1)));
    ASSERT_TRUE(await(store.removeAllMessages("fay")));
    ASSERT_EQ(listed(), (std::set<QString>{"erin", "fay"}));

    struct Case {
        const char* name;
        ImMessage copy;
        bool inserted;
    };
    const Case cases[] = {
        {"a deleted conversation's message by its archive id",
         message("bob", "bob", "other", ts, "bob 1", "sb1"), false},
        {"by its sender and id", message("bob", "bob", "b1", ts + 5, "bob 1"), false},
        {"one deleted without an archive id, now with one",
         message("bob", "bob", "b2", ts + 5, "bob 2", "sb2"), false},
        {"a message deleted alone", message("erin", "erin", "e1", ts + 5, "erin 1", "se1"), false},
        {"a message of a conversation emptied", message("fay", "fay", "f2", ts, "fay 2", "sf2"),
         false},
        {"a removed conversation's kept message",
         message("dave", "dave", "d1", ts, "dave 1", "sd1"), false},
        {"another message under a deleted one's id",
         message("erin", "erin", "e1", ts + 6, "erin again", "se9"), true},
        {"the same id from another sender", message("fay", "gus", "f1", ts + 6, "gus 1"), true},
    };
    for (const Case& c : cases) {
        const auto r = insert(c.copy, QString::fromLatin1(c.name));
        EXPECT_EQ(r.inserted, c.inserted) << c.name;
        EXPECT_EQ(await(store.mark(QStringLiteral("archive"))), QString::fromLatin1(c.name));
    }
    EXPECT_TRUE(await(store.loadMessagesBefore("bob", {ts + 100, 0}, 10)).empty());
    EXPECT_EQ(listed(), (std::set<QString>{"erin", "fay"}));
    ASSERT_TRUE(insert(message("bob", "bob", "b3", ts + 7, "bob new", "sb3")).inserted);
    ASSERT_TRUE(insert(message("dave", "dave", "d2", ts + 7, "dave new", "sd2")).inserted);
    EXPECT_EQ(listed(), (std::set<QString>{"bob", "dave", "erin", "fay"}));

    // A long conversation deleted: the keys kept stay bounded, its newest kept.
    constexpr int kMany = 10005;
    ASSERT_TRUE(onStoreFile(path(), [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        ASSERT_TRUE(db.transaction());
        ASSERT_TRUE(
            q.prepare(QStringLiteral("INSERT INTO messages (msg_id, chatter, sender, ts, bodies) "
                                     "VALUES (?, 'hal', 'hal', ?, "
                                     "'[]')")));
        for (int i = 0; i < kMany; ++i) {
            q.addBindValue(QStringLiteral("h%1").arg(i));
            q.addBindValue(ts + i);
            ASSERT_TRUE(q.exec());
        }
        ASSERT_TRUE(db.commit());
    }));
    ASSERT_TRUE(await(store.removeConversations({"hal"}, true)));
    EXPECT_LE(kx::test::storeValue(path(), QStringLiteral("SELECT count(*) FROM deleted_messages"))
                  .toInt(),
              10000);
    EXPECT_FALSE(insert(message("hal", "hal", QStringLiteral("h%1").arg(kMany - 1), ts, "hal last"))
                     .inserted);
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
    // Read back no further than a bound in bytes, one message at least.
    EXPECT_EQ(await(store.unannounced(10, 1)).size(), 1u);
    EXPECT_EQ(await(store.markAnnounced({waiting[0], waiting[2]})).size(), 2u);
    // Told once: asked again, none of them is still to be told.
    EXPECT_TRUE(await(store.markAnnounced({waiting[0], waiting[2]})).empty());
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
            {"another gap: not where the newest row is a notice already",
             [&] {
                 return store.addNoticeToConversations(notice("gap:3", 2700),
                                                       ImConversationType::chat, true);
             },
             1},
            {"another gap once a message came",
             [&] {
                 EXPECT_TRUE(
                     await(store.insert(message("carol", "carol", "c2", 2800, "carol again"),
                                        ImConversationType::chat))
                         .inserted);
                 return store.addNoticeToConversations(notice("gap:4", 2900),
                                                       ImConversationType::chat, true);
             },
             1},
            {"a room's gap where its newest row is a notice",
             [&] {
                 return store.addNoticeToConversation(notice("gap:g3", 2500),
                                                      ImConversationType::groupChat, "g");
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
    EXPECT_EQ(rowsOf(store, "bob"),
              (QStringList{"bob early", "notice gap:1", "bob late", "notice gap:3"}));
    EXPECT_EQ(rowsOf(store, "carol"),
              (QStringList{"carol", "notice gap:1", "carol again", "notice gap:4"}));
    EXPECT_EQ(rowsOf(store, "g"), (QStringList{"notice gap:g", "group", "notice gap:g2"}));
    const auto page = await(store.loadMessagesBefore("carol", {1LL << 50, 0}, 10));
    ASSERT_EQ(page.size(), 4u);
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
    EXPECT_EQ(byChatter["carol"].unreadMessagesCount, 2);
    EXPECT_EQ(byChatter["g"].unreadMessagesCount, 1);
    for (const char* chatter : {"bob", "carol", "g"}) {
        SCOPED_TRACE(chatter);
        ASSERT_TRUE(byChatter[chatter].latestMessage);
        EXPECT_FALSE(byChatter[chatter].latestMessage->isNotice());
    }
    EXPECT_EQ(byChatter["carol"].latestMessage->messageId, "c2");
    EXPECT_EQ(await(store.markRead("carol", QString())), 0);
}

// Where a received message goes among what its conversation holds: what came on the stream after
// everything there (the server stamps what it sends again after a resumption in whole seconds,
// before what came live in that second), what a catch-up read from the archive after what was
// received (the user's own messages written here keep their place), a room archive's page at its
// stamp; a notice is passed over. The time stamp it was stored at is answered.
TEST_F(MessageStoreTest, AReceivedMessageGoesAfterWhatCameBeforeItAsItsWayIn) {
    MessageStore store(path());
    const auto in = [&](const ImMessage& m, ArrivalOrder order) {
        return await(store.insert(m, ImConversationType::chat, Reception{{}, false, order}));
    };
    ImMessage mine = message("bob", "me", "m1", 12800, "mine");
    mine.isOutgoing = true;
    ASSERT_TRUE(in(message("bob", "bob", "b9", 12700, "b-9"), ArrivalOrder::afterStored).inserted);
    ASSERT_TRUE(await(store.insertNew(mine, ImConversationType::chat)).inserted);
    ASSERT_TRUE(await(store.addNoticeToConversation(notice("gap", 20000), ImConversationType::chat,
                                                    "bob")) == 1);
    struct Case {
        const char* name;
        ImMessage message;
        ArrivalOrder order;
        qint64 storedAt;
    };
    const Case cases[] = {
        {"read by a catch-up: after what was received, not the user's own",
         message("bob", "bob", "b11", 12000, "b-11"), ArrivalOrder::afterReceived, 12700},
        {"sent again after a resumption, stamped in whole seconds",
         message("bob", "bob", "b10", 12000, "b-10"), ArrivalOrder::afterStored, 12800},
        {"stamped later than what is held", message("bob", "bob", "b12", 13500, "b-12"),
         ArrivalOrder::afterStored, 13500},
        {"a room archive's page, at its stamp", message("bob", "bob", "b0", 11000, "b-0"),
         ArrivalOrder::stamped, 11000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InsertResult r = in(c.message, c.order);
        EXPECT_TRUE(r.inserted);
        EXPECT_EQ(r.timestamp, c.storedAt);
    }
    // A copy keeps the place of what it is a copy of.
    EXPECT_FALSE(in(message("bob", "bob", "b9", 12000, "b-9"), ArrivalOrder::afterStored).inserted);
    EXPECT_EQ(rowsOf(store, "bob"),
              (QStringList{"b-0", "b-9", "b-11", "mine", "b-10", "b-12", "notice gap"}));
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
