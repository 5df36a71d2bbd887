// What the chat service holds in memory when peers send more than it can hold: a contact's and a
// group member's floods of large messages, written while the app was away, read at its next
// start (the account's archive page by page, the group's archive at its join). The service's own
// heap stays within its budget of held messages and a fixed allowance for what it needs beside
// them, however many messages come; each is stored and told once.
#include <QSet>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "test_support/allocation_peak.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Counts what the service tells, by id, without keeping the messages (a screen keeps what it
// shows, not a whole flood).
struct FloodToldIds : ImChatManagerDelegate {
    QSet<QString> ids;
    int told = 0;
    void didReceiveMessage(const ImMessagePtr& m) override {
        ids.insert(m->messageId);
        ++told;
    }
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) ids.insert(m->messageId);
        told += int(list.size());
    }
};

// Waits as long as `count` keeps growing (each step within `step`) until it reaches `target`.
bool waitWhileFloodGrows(const std::function<int()>& count, int target,
                         std::chrono::milliseconds step) {
    int last = -1;
    while (count() < target) {
        last = count();
        if (!QTest::qWaitFor([&] { return count() >= target || count() > last; }, waitMs(step)))
            return false;
    }
    return true;
}

}  // namespace

// The budget is small beside each flood (a sixth of what it brings), so that a service holding
// what the server sends instead of its budget shows at once; the allowance is what the service
// needs beside its held messages with messages of this size: its own working memory (the
// connection, the store, the sign-in), a read of the socket as QXmpp parses it, a message as it
// is read, written and told, the store's piece read back, a room's pages read from its end (a
// quarter of the budget).
TEST_F(ChatTest, FloodsOfLargeMessagesWhileAwayKeepTheServiceWithinItsBudget) {
    constexpr int kFlood = 24;
    constexpr int kLarge = 250 * 1000;  // characters of each message
    constexpr std::size_t kBudget = std::size_t(2) << 20;
    constexpr long long kAllowance = 14LL << 20;
    kx_test::allocation_peak_t heap;
    if (!heap.available()) GTEST_SKIP() << "the heap is counted where a sanitizer's allocator is";
    struct Case {
        const char* name;
        bool inGroup;  // from a member of a group the app's account is in, else a contact
    };
    for (const Case& c : {Case{"contact", false}, Case{"group", true}}) {
        SCOPED_TRACE(c.name);
        ImServiceOptions o = options(0);
        o.heldMessageBytes = kBudget;
        const QString role = QStringLiteral("alice-") + QLatin1String(c.name);
        const QString bobAccount = account(QStringLiteral("bob-") + QLatin1String(c.name));
        QString groupJid;
        {
            auto app = makePeer(role, o);
            ASSERT_TRUE(app->signIn());
            if (c.inGroup) {
                const auto group = makeGroup(*app, "Flood", {bobAccount});
                ASSERT_TRUE(group);
                groupJid = group->groupId + QStringLiteral("@conference.") + kChatDomain;
            }
            app->quit();
        }
        {
            BareXmppPeer bob(server->port(), kChatDomain, bobAccount);
            ASSERT_TRUE(bob.waitConnected());
            if (c.inGroup) {
                ASSERT_TRUE(bob.enterRoom(groupJid, QStringLiteral("bob")));
            }
            for (int n = 0; n < kFlood; ++n) {
                const QString id = QStringLiteral("flood-%1").arg(n);
                const QString text = QString::number(n) + QLatin1Char(' ') +
                                     QString(kLarge, QLatin1Char(char('a' + n % 26)));
                ASSERT_TRUE(c.inGroup ? bob.sendToRoom(groupJid, id, text)
                                      : bob.send(bob.chat(account(role), id, text)));
                // One at a time: the room sends each back to its writer too, whose reading of
                // it is the slow part on a crowded machine.
                ASSERT_TRUE(bob.waitHandled());
            }
        }
        QTest::qWait(20);  // the bare session's deferred deletions
        FloodToldIds told;
        heap.mark();
        auto app = makePeer(role, o);
        // The fixture's recorder keeps every message it hears: this case counts them only.
        app->chat().removeDelegate(&app->events);
        app->chat().addDelegate(&told);
        ASSERT_TRUE(app->signIn(serverWorkFor(std::size_t(kFlood) * 100)));
        EXPECT_TRUE(waitWhileFloodGrows([&] { return int(told.ids.size()); }, kFlood,
                                        deliveryBound(o) + serverWorkFor(1000)))
            << told.ids.size() << " of " << kFlood << " told";
        const long long peak = heap.peak_since_mark();
        app->chat().removeDelegate(&told);
        app->quit();
        EXPECT_EQ(told.told, kFlood) << "each told once";
        for (int n = 0; n < kFlood; ++n)
            EXPECT_TRUE(told.ids.contains(QStringLiteral("flood-%1").arg(n))) << n;
        EXPECT_LE(peak, static_cast<long long>(kBudget) + kAllowance)
            << "the service's heap peaked at " << (peak >> 20) << " MiB for a budget of "
            << (kBudget >> 20) << " MiB";
        RecordProperty(std::string("heap_peak_kib_") + c.name, std::to_string(peak >> 10));
    }
}
