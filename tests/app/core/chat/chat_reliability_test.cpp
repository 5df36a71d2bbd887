// Two accounts exchange 1,000 messages through a relay that drops every connection at random
// points; the sender's app is also ended and started again between some drops. Every message
// ends confirmed (2) or refused (3) on the sender and arrives exactly once on the receiver.
#include <QRandomGenerator>
#include <set>

#include "chat_fixture.h"
#include "tcp_relay.h"

using namespace kx::app;
using namespace kx::test;

TEST_F(ChatTest, ThousandMessagesThroughDroppedConnectionsArriveExactlyOnce) {
    constexpr int kMessages = 1000;
    constexpr int kDrops = 24;
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    auto bob = makePeer("bob", relay.port());
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());

    QRandomGenerator random(20261214);
    std::set<int> dropAt;
    while (int(dropAt.size()) < kDrops) dropAt.insert(1 + int(random.bounded(kMessages - 2)));
    std::set<QString> fromAlice, fromBob;
    int drops = 0, restarts = 0;
    // What coming back after a drop may take within the service's own limits: one sign-in that
    // runs out, the next that succeeds, and the catch-up's request. A loaded machine may need
    // all of it; only a hang needs more.
    const ImServiceOptions limits = options(relay.port());
    const int backWithin =
        int((2 * (limits.reconnectDelay + limits.loginTimeout) + limits.requestTimeout).count());
    for (int i = 0; i < kMessages; ++i) {
        ChatPeer& from = i % 2 ? *bob : *alice;
        const QString to = i % 2 ? account("alice") : account("bob");
        ImMessagePtr m = from.chat().sendMessage(
            textMessage(to, QStringLiteral("message %1").arg(i), {{"i", i}}), nullptr);
        (i % 2 ? fromBob : fromAlice).insert(m->messageId);
        if (i % 10 == 0) QTest::qWait(1);  // let the loop breathe: replies and acks run
        if (dropAt.count(i)) {
            drops += relay.dropAll() > 0 ? 1 : 0;
            // Both notice the loss and connect again by themselves before the next drop.
            QTest::qWait(50);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return relay.carried() >= 2 && alice->chat().isLoggedIn() &&
                           bob->chat().isLoggedIn() && alice->xmpp().isCaughtUp() &&
                           bob->xmpp().isCaughtUp();
                },
                backWithin));
            if (drops % 6 == 3) {
                // The app ends between drops and starts again on the same store.
                alice->quit();
                alice = makePeer("alice", relay.port());
                ASSERT_TRUE(alice->signIn());
                ++restarts;
            }
        }
    }
    EXPECT_GE(drops, 20);

    auto settled = [&](ChatPeer& sender, const QString& peer, const std::set<QString>& ids) {
        int done = 0;
        for (const ImMessagePtr& m : stored(sender, peer))
            if (m->isOutgoing && ids.count(m->messageId) &&
                (m->deliveryState == ImMessageDeliveryState::delivered ||
                 m->deliveryState == ImMessageDeliveryState::failed))
                ++done;
        return done == int(ids.size());
    };
    auto arrived = [&](ChatPeer& receiver, const QString& peer, const std::set<QString>& ids) {
        int count = 0;
        for (const ImMessagePtr& m : stored(receiver, peer))
            if (!m->isOutgoing && ids.count(m->messageId)) ++count;
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return settled(*alice, account("bob"), fromAlice) &&
                   settled(*bob, account("alice"), fromBob) &&
                   arrived(*bob, account("alice"), fromAlice) == int(fromAlice.size()) &&
                   arrived(*alice, account("bob"), fromBob) == int(fromBob.size());
        },
        120000))
        << "alice->bob arrived " << arrived(*bob, account("alice"), fromAlice)
        << ", bob->alice arrived " << arrived(*alice, account("bob"), fromBob);

    // Exactly once: the stores hold each id once (the id is unique there), and no event
    // announced one twice.
    std::multiset<QString> announced;
    for (const ImMessagePtr& m : bob->events.received) announced.insert(m->messageId);
    for (const auto& batch : bob->events.offlineBatches)
        for (const ImMessagePtr& m : batch) announced.insert(m->messageId);
    for (const QString& id : announced) EXPECT_EQ(announced.count(id), 1u) << id.toStdString();
    int failed = 0;
    for (const ImMessagePtr& m : stored(*alice, account("bob")))
        failed += m->isOutgoing && m->deliveryState == ImMessageDeliveryState::failed;
    std::printf("reliability: %d messages, %d drops, %d restarts, %d refused\n", kMessages, drops,
                restarts, failed);
}
