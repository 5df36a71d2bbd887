// Calls around the end of a chat session and around a lost connection made again. A party that
// signs out ends its call first: the other party hears an ordinary end at once, never that the
// party's connection went (also when the user hung up a moment before, in the same turn). A
// second sign-in of the callee's account ends the ringing call of the device signed out at once,
// and that device answers nothing more. A call asked for while this side's connection is being
// made again waits for it and rings; a callee whose connection is being made again is rung once
// it is back. Each party's connection runs through a TCP proxy on loopback.
#include <QtTest/QTest>

#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "tcp_proxy.h"

namespace kx::test {
namespace {

using app::ImCallEndReason;
using app::ImCallSessionStatus;

struct EndEvent {
    ImCallSessionStatus status = ImCallSessionStatus::disconnected;
    ImCallEndReason reason = ImCallEndReason::failed;
    bool error = false;
    QString text;
};

struct EndRecorder : app::ImCallManagerDelegate {
    std::vector<EndEvent> events;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, ImCallEndReason reason,
                       const std::optional<app::ImError>& error) override {
        events.push_back(
            {s->status, reason, error.has_value(), error ? error->description : QString()});
    }
    bool has(ImCallSessionStatus status) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const EndEvent& e) { return !e.error && e.status == status; });
    }
    // The call's one end: an ordinary end or a failure.
    const EndEvent* end() const {
        for (const EndEvent& e : events)
            if (e.error || e.status == ImCallSessionStatus::disconnected) return &e;
        return nullptr;
    }
};

struct Placed {
    bool done = false;
    QString sid;
    std::optional<app::ImError> error;
};

class CallSessionEndTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        aliceProxy = std::make_unique<TcpProxy>(server->port());
        bobProxy = std::make_unique<TcpProxy>(server->port());
        alice = party("alice", aliceProxy->port(), aliceCalls);
        bob = party("bob", bobProxy->port(), bobCalls);
    }
    void TearDown() override {
        for (auto [peer, recorder] :
             {std::pair{alice.get(), &aliceCalls}, std::pair{bob.get(), &bobCalls},
              std::pair{bobAgain.get(), &bobAgainCalls}})
            if (peer && peer->service) peer->service->callManager().removeDelegate(recorder);
        bobAgain.reset();
        bob.reset();
        alice.reset();
        aliceProxy.reset();
        bobProxy.reset();
        ChatTest::TearDown();
    }
    // `anotherDevice`: the account's second phone, with a store of its own.
    std::unique_ptr<ChatPeer> party(const char* role, quint16 port, EndRecorder& recorder,
                                    bool anotherDevice = false) {
        app::ImServiceOptions o = options(port);
        o.reconnectDelay = std::chrono::milliseconds(500);
        auto peer = anotherDevice ? makeAnotherDevice(QLatin1String(role), o)
                                  : makePeer(QLatin1String(role), o);
        EXPECT_TRUE(peer->signIn());
        peer->service->callManager().addDelegate(&recorder);
        return peer;
    }
    static app::XmppCallManager& calls(ChatPeer& p) {
        return static_cast<app::XmppCallManager&>(p.service->callManager());
    }
    // Alice asks for a call to bob; what came of it, waited for at most `bound`.
    Placed place(std::optional<std::chrono::milliseconds> bound = {}) {
        auto placed = std::make_shared<Placed>();
        calls(*alice).makeVoiceCall(account(QStringLiteral("bob")), std::chrono::seconds(50),
                                    [placed](const std::shared_ptr<app::ImCallSession>& s,
                                             const std::optional<app::ImError>& e) {
                                        placed->done = true;
                                        if (s) placed->sid = s->sessionId;
                                        placed->error = e;
                                    });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return placed->done; },
                            waitMs(bound.value_or(callPlacedBound(alice->service->options())))));
        return *placed;
    }
    QString ring() {
        const Placed placed = place();
        EXPECT_FALSE(placed.error) << placed.error->description.toStdString();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                            waitMs(callPlacedBound(alice->service->options()))));
        return placed.sid;
    }
    static void signOut(ChatPeer& p) {
        p.chat().asyncLogoff(false, [](const app::ImLoginInfo&, const auto&) {});
    }
    // Until the party's lost connection is being made again.
    static bool reconnecting(ChatPeer& p) {
        return QTest::qWaitFor([&] { return p.xmpp().isReconnecting(); },
                               waitMs(lossNoticedBound(p.service->options())));
    }

    std::unique_ptr<TcpProxy> aliceProxy, bobProxy;
    std::unique_ptr<ChatPeer> alice, bob, bobAgain;
    EndRecorder aliceCalls, bobCalls, bobAgainCalls;
};

// Who ends the session, and how far the call got.
struct SignOutCase {
    const char* name;
    bool callerSignsOut;
    bool talking;
    bool hangsUpFirst;  // endCall in the same turn, just before the sign-out
};

class SignOutTest : public CallSessionEndTest, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(SignOutTest, TheOtherPartyHearsAnOrdinaryEnd) {
    const SignOutCase& k = GetParam();
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    if (k.talking) {
        EXPECT_FALSE(calls(*bob).answerCall(sid));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return aliceCalls.has(ImCallSessionStatus::accepted) &&
                       bobCalls.has(ImCallSessionStatus::accepted);
            },
            waitMs(callTalkingBound(alice->service->options()))));
    }
    ChatPeer& leaves = k.callerSignsOut ? *alice : *bob;
    EndRecorder& stays = k.callerSignsOut ? bobCalls : aliceCalls;
    EndRecorder& left = k.callerSignsOut ? aliceCalls : bobCalls;
    if (k.hangsUpFirst) {
        EXPECT_FALSE(calls(leaves).endCall(sid, ImCallEndReason::hangup));
    }
    signOut(leaves);
    // The app ends the call before its session: the other party hears that end, an ordinary
    // one. Left to the closing connection, it would hear the party's connection went.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stays.end() != nullptr; },
                                waitMs(callOverBound(alice->service->options()))));
    EXPECT_FALSE(stays.end()->error) << stays.end()->text.toStdString();
    EXPECT_EQ(stays.end()->reason, ImCallEndReason::hangup);
    ASSERT_TRUE(QTest::qWaitFor([&] { return left.end() != nullptr; },
                                waitMs(callOverBound(alice->service->options()))))
        << "the call ended on the side that signed out too";
    EXPECT_EQ(calls(leaves).callCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SignOutTest,
    ::testing::Values(SignOutCase{"CallerWhileTalking", true, true, false},
                      SignOutCase{"CalleeWhileTalking", false, true, false},
                      SignOutCase{"CallerHangsUpAndSignsOutAtOnce", true, true, true},
                      SignOutCase{"CalleeHangsUpAndSignsOutAtOnce", false, true, true},
                      SignOutCase{"CallerWhileItRings", true, false, false},
                      SignOutCase{"CalleeWhileItRings", false, false, false}),
    [](const ::testing::TestParamInfo<SignOutCase>& info) { return std::string(info.param.name); });

// Bob's account signs in on a second device while the first one rings: the server ends the first
// one's session; its call ends at once and it answers nothing more. Alice's call ends too.
TEST_F(CallSessionEndTest, ASecondSignInOfTheCalleeEndsTheRingingOfTheFirstDevice) {
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    bobAgain = party("bob", 0, bobAgainCalls, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.elsewhere > 0; },
                                waitMs(deliveryBound(bob->service->options()))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.end() != nullptr; },
                                waitMs(callOverBound(bob->service->options()))))
        << "the signed-out device rang on";
    EXPECT_TRUE(bobCalls.end()->error);
    EXPECT_EQ(bobCalls.end()->text, QStringLiteral("通话的连接已断开"));
    EXPECT_TRUE(calls(*bob).answerCall(sid)) << "the signed-out device takes no answer";
    EXPECT_EQ(calls(*bob).callCount(), 0);
    EXPECT_FALSE(bobCalls.has(ImCallSessionStatus::accepted));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.end() != nullptr; },
                                waitMs(callOverBound(alice->service->options()))));
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::accepted));
    EXPECT_TRUE(bobAgainCalls.events.empty()) << "the new device never rang";
}

// Alice's connection is lost and being made again as she calls: the call waits for it, then
// rings bob, instead of telling her she is not signed in.
TEST_F(CallSessionEndTest, ACallAskedForWhileReconnectingWaitsForTheConnection) {
    aliceProxy->cut();
    ASSERT_TRUE(reconnecting(*alice));
    const Placed placed =
        place(alice->service->options().callTiming.reconnectWait +
              callPlacedBound(alice->service->options()));  // the wait, and ringing
    ASSERT_FALSE(placed.error) << placed.error->description.toStdString();
    EXPECT_FALSE(placed.sid.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(callPlacedBound(alice->service->options()))));
}

// Still not connected when the wait ends: the call is refused saying the connection is being made
// again (not that the user is not signed in).
TEST_F(CallSessionEndTest, ACallStillWithoutItsConnectionIsToldItIsBeingMadeAgain) {
    app::ImServiceOptions o = alice->service->options();
    o.callTiming.reconnectWait = std::chrono::milliseconds(1000);
    alice->service->setOptions(o);
    aliceProxy->setMode(TcpProxy::Mode::blackhole);
    aliceProxy->cut();
    ASSERT_TRUE(reconnecting(*alice));
    const Placed placed = place();
    EXPECT_TRUE(placed.sid.isEmpty());
    ASSERT_TRUE(placed.error);
    EXPECT_EQ(placed.error->description, QStringLiteral("聊天服务正在重新连接，请稍后再试"));
}

// Bob's connection is lost and being made again as alice calls him: she is not told he is offline;
// his phone rings once he is back.
TEST_F(CallSessionEndTest, ACalleeMakingItsConnectionAgainIsRungOnceBack) {
    bobProxy->cut();
    ASSERT_TRUE(reconnecting(*bob));
    const Placed placed = place();
    ASSERT_FALSE(placed.error) << placed.error->description.toStdString();
    EXPECT_FALSE(placed.sid.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(callPlacedBound(alice->service->options()))));
}

}  // namespace
}  // namespace kx::test
