// The phone's network goes while the app is signed in, and comes back: the system's word that a
// link came up (a link brought up in the test's own network namespace, told by the kernel as a
// phone's network coming back is) makes the app try again at once, not when its pause runs out.
// Its pause here is an hour, so only that word brings it back within the case's bounds. A program
// of its own: the case moves the whole process into a network namespace of its own.
#include <QFile>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "netns.h"
#include "tcp_relay.h"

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
