// The phone's network goes while the app is signed in, and comes back: the system's word that a
// link came up (a link brought up in the test's own network namespace, told by the kernel as a
// phone's network coming back is) makes the app try again at once, not when its pause runs out.
// Its pause here is an hour, so only that word brings it back within the case's bounds; a link
// that flaps tries no more often than that shortest pause. A program of its own, each case apart:
// a case moves the whole process into a network namespace of its own.
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "netns.h"
#include "platform/network_watch.h"
#include "tcp_relay.h"
#include "test_support/log_lines.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// A link of two ends (as a phone's network is to what it reaches) made and brought up.
bool bringLinkUp() {
    // Fixed commands, no outside input.
    return std::system(
               "ip link add kxback0 type veth peer name kxback1 && ip link set kxback1 up "
               "&& ip link set kxback0 up") == 0;
}

// An address given to that link and taken again: the network coming back, once more.
bool giveAndTakeAnAddress() {
    // Fixed commands, no outside input.
    return std::system(
               "ip addr add 10.77.0.1/24 dev kxback0 && ip addr del 10.77.0.1/24 dev "
               "kxback0") == 0;
}

}  // namespace

TEST_F(ChatTest, TheNetworkComingBackTriesAgainAtOnceNotAfterThePause) {
    std::string why;
    if (!enter_private_network(why)) GTEST_SKIP() << why;
    startOwnServer();
    TcpRelay relay(server->port());
    ImServiceOptions o = options(relay.port());
    o.reconnectDelay = std::chrono::hours(1);
    o.reconnectDelayLimit = std::chrono::hours(2);
    auto alice = makePeer("alice", o);
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    const int connections = alice->xmpp().connections();

    // The network goes: the connection is cut, and none gets through.
    relay.setHolding(true);
    ASSERT_GT(relay.dropAll(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !alice->chat().isLoggedIn(); }, waitMs(lossNoticedBound(o))));
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), QStringLiteral("away"), QStringLiteral("hi"))));

    // It comes back; the system says so.
    relay.setHolding(false);
    ASSERT_TRUE(bringLinkUp());
    const auto back = o.loginTimeout + requestBound(o);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->chat().isLoggedIn(); }, waitMs(back)))
        << "still waiting out its pause";
    EXPECT_GT(alice->xmpp().connections(), connections);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const ImMessagePtr& m : alice->events.received)
                if (m->messageId == QStringLiteral("away")) return true;
            return false;
        },
        waitMs(deliveryBound(o))));
}

// A link that flaps (here an address given and taken over and over, each the network coming
// back, as the kernel tells it) while the server cannot be reached: the first word tries again
// at once and starts the pauses short again, the words after it, within the shortest pause (an
// hour here), try no more. Before, each word tried again at once: as many sign-ins as the link
// flapped, whatever the backoff.
TEST_F(ChatTest, ALinkThatFlapsTriesAgainNoMoreOftenThanTheShortestPause) {
    std::string why;
    if (!enter_private_network(why)) GTEST_SKIP() << why;
    const kx_test::log_lines log;
    startOwnServer();
    ASSERT_TRUE(bringLinkUp());
    platform::NetworkWatch ownWatch;
    ASSERT_TRUE(ownWatch.watching());
    int heard = 0;
    QObject::connect(&ownWatch, &platform::NetworkWatch::cameUp, [&] { ++heard; });
    TcpRelay relay(server->port());
    ImServiceOptions o = options(relay.port());
    o.reconnectDelay = std::chrono::hours(1);
    o.reconnectDelayLimit = std::chrono::hours(2);
    auto alice = makePeer("alice", o);
    ASSERT_TRUE(alice->signIn());
    // Each pause the app waits out says so ("... in <ms> ms").
    const auto pauses = [&] {
        return log.containing(QStringLiteral(" ms"))
            .filter(QRegularExpression(QStringLiteral(" in \\d+ ms$")))
            .size();
    };

    // The server cannot be reached: the app waits out its pause.
    relay.setHolding(true);
    ASSERT_GT(relay.dropAll(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->chat().isLoggedIn() && pauses() > 0; },
                                waitMs(lossNoticedBound(o))));

    // The first word: tried at once, refused, and a pause again.
    int before = pauses();
    ASSERT_TRUE(giveAndTakeAnAddress());
    const auto tried = o.loginTimeout + requestBound(o);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pauses() > before; }, waitMs(tried)));
    const int refused = relay.refused();
    before = pauses();

    // Five more, each heard (by a watch of the test's own), and after each a connection of the
    // test's own refused by the relay: one the app made on the word would have come before it.
    for (int i = 0; i < 5; ++i) {
        const int heardBefore = heard;
        ASSERT_TRUE(giveAndTakeAnAddress());
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard > heardBefore; }, waitMs(tried)));
        const int refusedBefore = relay.refused();
        QTcpSocket own;
        own.connectToHost(QHostAddress::LocalHost, relay.port());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return relay.refused() > refusedBefore; }, waitMs(tried)));
    }
    EXPECT_EQ(relay.refused(), refused + 5) << "the app tried again on a word of the flapping link";
    EXPECT_EQ(pauses(), before);
}
