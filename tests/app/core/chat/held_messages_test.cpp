// What the chat service holds of received messages, without a server: the acknowledgement's
// bound by what is not stored yet, the one byte budget of every message queue, a store whose
// file cannot be used, and what a room's join holds, which is the room's alone.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "im/message_budget.h"
#include "im/message_store.h"
#include "im/recent_messages.h"
#include "im/room_arrivals.h"
#include "im/unstored_stanzas.h"

using namespace kx::app;
using namespace kx::app::im;

namespace {

ImMessagePtr heldMessage(const QString& id, int textLength) {
    auto m = std::make_shared<ImMessage>();
    m->messageId = id;
    m->from = QStringLiteral("bob");
    m->conversationChatter = QStringLiteral("bob");
    ImMessageBody body;
    body.text = QString(textLength, QLatin1Char('x'));
    m->bodies.push_back(body);
    return m;
}

}  // namespace

TEST(UnstoredStanzas, TheAcknowledgementNeverPassesAStanzaNotStored) {
    UnstoredStanzas unstored;
    EXPECT_EQ(unstored.bound(7), 7u);
    auto first = unstored.take(8);   // the eighth stanza: seven before it
    auto second = unstored.take(9);  // the ninth
    EXPECT_EQ(unstored.bound(12), 7u);
    second.reset();  // stored: the first still holds it
    EXPECT_EQ(unstored.bound(12), 7u);
    first.reset();
    EXPECT_EQ(unstored.bound(12), 12u);
    // A failed write holds the count for the rest of the stream, stored or not after.
    auto failed = unstored.take(13);
    failed->failed();
    failed.reset();
    EXPECT_EQ(unstored.bound(20), 12u);
    // A new stream counts afresh; what the earlier one left changes nothing of it.
    auto earlier = unstored.take(21);
    unstored.restart();
    EXPECT_EQ(unstored.bound(3), 3u);
    earlier->failed();
    earlier.reset();
    EXPECT_EQ(unstored.bound(3), 3u);
    EXPECT_EQ(unstored.waiting(), 0u);
}

TEST(MessageBudget, EveryQueueCountsAgainstTheOneBudgetByItsBytes) {
    const ImMessagePtr small = heldMessage(QStringLiteral("s"), 10);
    const ImMessagePtr large = heldMessage(QStringLiteral("l"), 100000);
    EXPECT_GT(MessageBudget::sizeOf(*large), 200000u);
    EXPECT_LT(MessageBudget::sizeOf(*small), 2000u);

    MessageBudget budget(1000000);
    {
        BudgetedQueue<ImMessagePtr> queue(budget);
        queue.push(large, MessageBudget::sizeOf(*large));
        queue.push(small, MessageBudget::sizeOf(*small));
        EXPECT_EQ(budget.held(), queue.bytes());
        const std::vector<ImMessagePtr> out = queue.take();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], large);
        EXPECT_EQ(budget.held(), 0u);
        queue.push(small, 100);
    }
    EXPECT_EQ(budget.held(), 0u);  // a queue gone gives its bytes back

    // The recent messages: the oldest given back once the budget is spent, whatever their count.
    RecentMessages recent(budget, 4096);
    for (int i = 0; i < 20; ++i)
        recent.remember(QString::number(i), heldMessage(QString::number(i), 100000));
    EXPECT_FALSE(budget.spent());
    EXPECT_LE(recent.size(), 5u);
    EXPECT_TRUE(recent.find(QStringLiteral("19")));
    EXPECT_FALSE(recent.find(QStringLiteral("0")));
    // And by count.
    RecentMessages few(budget, 3);
    for (int i = 0; i < 10; ++i) few.remember(QString::number(i), heldMessage("x", 1));
    EXPECT_EQ(few.size(), 3u);
    const auto gone = few.forgetIf([](const ImMessage&) { return true; });
    EXPECT_EQ(gone.size(), 3u);
    recent.clear();
    EXPECT_EQ(budget.held(), 0u);
}

// What waits for the store counts by its bytes until the store answers (or drops the write), and
// says when it keeps the budget spent; a conversation's latest message is kept as what its row
// shows of it, at most some KiB however large the message.
TEST(MessageBudget, WritesWaitingForTheStoreAndLatestMessagesAreBoundedByBytes) {
    MessageBudget budget(300000);
    int drained = 0;
    StoreBacklog::Ticket late;
    {
        StoreBacklog backlog(budget, [&] { ++drained; });
        StoreBacklog::Ticket first = backlog.hold(200000);
        EXPECT_FALSE(backlog.full());
        StoreBacklog::Ticket second = backlog.hold(200000);
        EXPECT_TRUE(backlog.full());
        EXPECT_EQ(budget.held(), 400000u);
        first.reset();
        EXPECT_EQ(drained, 1);
        EXPECT_FALSE(backlog.full());
        EXPECT_EQ(backlog.bytes(), 200000u);
        second.reset();
        EXPECT_EQ(drained, 2);
        late = backlog.hold(10);
    }
    // The backlog gone gives its bytes back; a write answered later counts nowhere.
    EXPECT_EQ(budget.held(), 0u);
    late.reset();
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(drained, 2);

    const ImMessagePtr small = heldMessage(QStringLiteral("s"), 10);
    EXPECT_EQ(latestMessageKept(small), small);
    const ImMessagePtr large = heldMessage(QStringLiteral("l"), 250000);
    const ImMessagePtr kept = latestMessageKept(large);
    ASSERT_TRUE(kept);
    EXPECT_LE(MessageBudget::sizeOf(*kept), kLatestMessageBytes);
    EXPECT_EQ(kept->messageId, large->messageId);
    EXPECT_EQ(kept->timestamp, large->timestamp);
    ASSERT_FALSE(kept->bodies.empty());
    EXPECT_EQ(kept->bodies.back().type, large->bodies.back().type);
    EXPECT_TRUE(large->bodies.back().text.startsWith(kept->bodies.back().text));
    EXPECT_EQ(large->bodies.back().text.size(), 250000);  // the message itself is untouched
}

// A file that is no store (its head overwritten) is kept aside byte for byte and a new one made;
// a place where no file can be made keeps the store in memory. Either says so, and stores.
TEST(MessageStoreHealth, AStoreThatCannotUseItsFileSaysSoAndStillStores) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray garbage(8192, char(0x5a));
    {
        QFile f(dir.filePath(QStringLiteral("store.sqlite")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        QString path;
        StoreHealth::Kind kind;
    };
    const Case cases[] = {
        {"damaged", dir.filePath(QStringLiteral("store.sqlite")),
         StoreHealth::Kind::damagedReplaced},
        {"no place", dir.filePath(QStringLiteral("blocker/store.sqlite")),
         StoreHealth::Kind::inMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageStore store(c.path);
        const StoreHealth health = store.health().result();
        EXPECT_EQ(health.kind, c.kind);
        if (c.kind == StoreHealth::Kind::damagedReplaced) {
            QFile kept(health.keptAs);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), garbage);
        }
        ImMessage m = *heldMessage(QStringLiteral("m1"), 10);
        const InsertResult r = store.insert(m, ImConversationType::chat).result();
        EXPECT_TRUE(r.stored);
        EXPECT_TRUE(r.inserted);
    }
}

namespace {

// The session around a room's arrivals: one group whose join reads its archive.
struct OneRoomCatchingUp : RoomArrivals::Session, ImChatManagerDelegate {
    QString room;
    QStringList told;
    MessageStore* store() override { return nullptr; }
    QString me() const override { return QStringLiteral("alice"); }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override { event(*this); }
    void didReceiveMessage(const ImMessagePtr& m) override { told << m->messageId; }
    void announceUnread(const QString&) override {}
    bool accept(ImMessage, const Arrival&) override { return false; }
    void storeMarkAlone(const Arrival&) override {}
    void takeAgain(const QXmppMessage&, bool, bool,
                   std::shared_ptr<UnstoredStanzas::Pending>) override {}
    std::shared_ptr<UnstoredStanzas::Pending> pendingNow() override { return nullptr; }
    bool roomCatchingUp(const ImMessage& m) const override {
        return m.messageType == ImMessageType::groupChat && m.conversationChatter == room;
    }
    bool roomAwaitsArchivePages(const ImMessage&) const override { return false; }
    qint64 roomArchivePagesAskedMs(const ImMessage&) const override { return 0; }
    qint64 heldSince(const QString&) const override { return 0; }
    void roomSettled() override {}
    void heldMore() override {}
};

ImMessagePtr arrived(const QString& id, const QString& chatter, ImMessageType type) {
    auto m = heldMessage(id, 8);
    m->from = chatter;
    m->conversationChatter = chatter;
    m->messageType = type;
    return m;
}

}  // namespace

// A contact may be named as a group's id is: while the group's join reads its archive, what it
// stored waits to be told in its order, and the contact's message is neither held with it nor
// lets it out before the reading ended.
TEST(RoomArrivals, AContactNamedLikeARoomIsNoneOfTheRoomsHolds) {
    ImService service;
    MessageBudget budget(1 << 20);
    QObject context;
    OneRoomCatchingUp session;
    session.room = QStringLiteral("alice.0f3e");
    RoomArrivals rooms(service, budget, &context, session);
    EXPECT_TRUE(rooms.holdStored(arrived("page-1", session.room, ImMessageType::groupChat), true));
    EXPECT_FALSE(rooms.holdStored(arrived("direct-1", session.room, ImMessageType::chat), false));
    EXPECT_TRUE(session.told.isEmpty()) << session.told.join(QLatin1Char(' ')).toStdString();
    // The reading ended: the group's page is told.
    rooms.tellAllStored();
    EXPECT_EQ(session.told, QStringList{QStringLiteral("page-1")});
}
