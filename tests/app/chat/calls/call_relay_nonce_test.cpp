// A relayed call against the real TURN server (coturn) whose nonces go stale quickly and whose
// allocations live a short while, so that what a server with its default settings does at ten
// minutes happens within seconds: each refresh of an allocation (QXmpp's own at its lifetime less
// a minute) would be answered "438 Stale Nonce", and QXmpp 1.4 takes no new nonce, drops its relay
// and the call goes silent. Held past three nonce lives and past the allocation's own refresh, the
// call talks on: its sound still arrives at both ends, and it ends as its parties end it. So it
// does where the app's refreshes come well within a nonce's life, and where the server grants the
// allocation a life shorter than the app's own interval and a minute (QXmpp's own refresh would
// come first: a server that grants less than five minutes, against the app's four).
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest/QTest>

#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "relay_call_test.h"
#include "sim/turn_server.h"
#include "sound_arrivals.h"

namespace kx::test {
namespace {

using app::ImCallEndReason;
using namespace std::chrono_literals;

// A nonce of the server's is good this long (longer than a loaded machine takes to set the call up:
// QXmpp binds its first channels with the nonce the allocation started with); an allocation lives
// this long (QXmpp refreshes it a minute before its end: twenty seconds in).
constexpr int kNonceSeconds = 8;
constexpr int kAllocationSeconds = 80;
constexpr std::chrono::seconds kOwnRefresh{kAllocationSeconds - 60};

struct RefreshCase {
    const char* name;
    std::chrono::milliseconds interval;  // the app's own refreshes
};

void PrintTo(const RefreshCase& c, std::ostream* os) {
    *os << c.name;
}

class RelayNonceTest : public RelayCallTest, public ::testing::WithParamInterface<RefreshCase> {
protected:
    void SetUp() override {
        RelayCallTest::SetUp();
        kx::sim::turn_options_t t;
        t.stale_nonce_seconds = kNonceSeconds;
        t.max_allocate_lifetime_seconds = kAllocationSeconds;
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(t));
        startOwnServer([this](kx::sim::prosody_options_t& o) { turn->announce_in(o); });
    }
    // A party that keeps its calls to relays, refreshing them every interval of the case.
    std::unique_ptr<ChatPeer> party(const char* role, RelayCallRecorder& recorder) {
        app::ImServiceOptions o = options(0);
        o.relayedCallsOnly = true;
        o.callTiming.relayRefreshInterval = GetParam().interval;
        auto peer = makePeer(QLatin1String(role), o);
        EXPECT_TRUE(peer->signIn());
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls(*peer).callServers().hasTurn(); },
                                    waitMs(requestBound(options(0)))));
        peer->service->callManager().addDelegate(&recorder);
        return peer;
    }
};

TEST_P(RelayNonceTest, ARelayedCallHeldPastThreeNonceLivesTalksOn) {
    alice = party("alice", aliceCalls);
    bob = party("bob", bobCalls);
    QString sid;
    bool placed = false;
    calls(*alice).makeVoiceCall(
        bob->user, std::chrono::seconds(50),
        [&](const std::shared_ptr<app::ImCallSession>& s, const std::optional<app::ImError>&) {
            placed = true;
            if (s) sid = s->sessionId;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed; },
                                waitMs(callPlacedBound(alice->service->options()))));
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls(*bob).callCount() == 1; },
                                waitMs(callPlacedBound(alice->service->options()))));
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.talking && bobCalls.talking; },
                                waitMs(callTalkingBound(alice->service->options()))));
    EXPECT_EQ(aliceCalls.connectType, app::ImCallConnectType::relayed);

    // Both microphones speak for the whole call (20 ms pieces).
    QTimer speaking;
    speaking.setInterval(20);
    const QByteArray piece(app::kCallSoundRate / 50 * 2, char(0x10));
    QObject::connect(&speaking, &QTimer::timeout, [&] {
        for (ChatPeer* p : {alice.get(), bob.get()})
            p->service->callManager().processCaptureAudio(piece.constData(), piece.size());
    });
    speaking.start();

    // The call is held: past three lives of a nonce, past the allocation's own refresh, and past
    // the time a silent call takes to fail after it. The wait ends early only if the call does
    // (which must not come): the time held is the case itself, not a bound on anything.
    const auto holdFor =
        std::max<std::chrono::milliseconds>(3 * std::chrono::seconds(kNonceSeconds) + kOwnRefresh,
                                            GetParam().interval) +
        2 * alice->service->options().callTiming.mediaLossTimeout;
    QElapsedTimer held;
    held.start();
    const qint64 holdMs = std::chrono::milliseconds(holdFor).count();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return aliceCalls.over() || bobCalls.over() || held.elapsed() >= holdMs; },
        waitMs(holdFor + kAnswerGrace)));
    EXPECT_FALSE(aliceCalls.over()) << aliceCalls.failures.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(bobCalls.over()) << bobCalls.failures.join(QLatin1Char(' ')).toStdString();

    QXmppCall* alices = calls(*alice).xmppCallOf(sid);
    QXmppCall* bobs = calls(*bob).xmppCallOf(sid);
    ASSERT_TRUE(alices && bobs);
    EXPECT_TRUE(soundArrivesAtBoth(*alices, "alice", *bobs, "bob",
                                   callTalkingBound(alice->service->options())));
    EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
    EXPECT_TRUE(QTest::qWaitFor([&] { return aliceCalls.ended && bobCalls.ended; },
                                waitMs(callOverBound(alice->service->options()))));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RelayNonceTest,
    ::testing::Values(RefreshCase{"WellWithinANoncesLife", std::chrono::seconds(kNonceSeconds) / 2},
                      // Longer than the allocation's life less a minute, as four minutes are
                      // against a server that grants less than five.
                      RefreshCase{"LaterThanTheAllocationsOwnRefresh", kOwnRefresh + 5s}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::test
