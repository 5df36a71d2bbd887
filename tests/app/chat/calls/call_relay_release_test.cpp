// A call's relay allocations go back to the TURN server as the call ends, however it ends: either
// party's hang-up, a refusal or a cancelled ring, a call that finds no way, the app quitting or
// signing out, a second call refused busy; whether the call went direct or was kept to relays.
// The TURN server (coturn, whose log tells what it holds) holds none of the call's allocations once
// it ended, long before their lifetime (ten minutes) would run out. With a per-user quota, as real
// servers set one, relayed calls in a row each get their relays; a relay refused for the quota,
// or for an allocation the server still holds, is said as what it is, and the log adds its note
// on credentials to a 401 only.
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>

#include <QElapsedTimer>
#include <QtTest/QTest>

#include "bare_xmpp_peer.h"
#include "calls/call_servers.h"
#include "calls/call_texts.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "relay_call_test.h"
#include "sim/turn_server.h"

namespace kx::test {
namespace {

using app::ImCallEndReason;

// How a case's call ends.
enum class Ending {
    callerHangsUp,
    calleeHangsUp,
    calleeRejects,   // while it rings
    callerCancels,   // while it rings
    noWay,           // its sound finds no way: both sides fail
    callerQuits,     // the caller's app ends while talking
    calleeSignsOut,  // while talking
    callerSignsOut,  // while it rings
    secondCallBusy,  // a third party's call to the callee is refused busy; then the caller hangs up
};

struct ReleaseCase {
    const char* name;
    Ending ending;
    bool relayed;  // both parties keep their calls to relays (else the call goes direct)
};

class RelayReleaseTest : public RelayCallTest {
protected:
    // The TURN server's quota of allocations per user name (0: none).
    virtual int quota() const { return 0; }

    void SetUp() override {
        RelayCallTest::SetUp();
        kx::sim::turn_options_t t;
        t.user_quota = quota();
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(t));
        startOwnServer([this](kx::sim::prosody_options_t& o) { turn->announce_in(o); });
    }
    void TearDown() override {
        if (carol && carol->service) carol->service->callManager().removeDelegate(&carolCalls);
        carol.reset();
        RelayCallTest::TearDown();
    }

    // `quickNoWay`: a call that finds no way fails soon (a call meant to talk keeps the
    // product's limit: a relayed call's way takes a loaded machine several seconds).
    app::ImServiceOptions partyOptions(bool relayed, bool quickNoWay = false) const {
        app::ImServiceOptions o = options(0);
        o.relayedCallsOnly = relayed;
        if (quickNoWay) o.callTiming.mediaTimeout = std::chrono::milliseconds(3000);
        return o;
    }
    // A party signed in, knowing the TURN server the chat server announces.
    std::unique_ptr<ChatPeer> party(const char* role, RelayCallRecorder& recorder,
                                    const app::ImServiceOptions& o) {
        auto peer = makePeer(QLatin1String(role), o);
        EXPECT_TRUE(peer->signIn());
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls(*peer).callServers().hasTurn(); },
                                    waitMs(requestBound(options(0)))));
        peer->service->callManager().addDelegate(&recorder);
        return peer;
    }
    // `from` calls `to`, whose phone rings; the session id, empty when it did not ring.
    QString ring(ChatPeer& from, ChatPeer& to, std::optional<app::ImError>* refusal = nullptr) {
        QString sid;
        bool done = false;
        calls(from).makeVoiceCall(to.user, std::chrono::seconds(50),
                                  [&](const std::shared_ptr<app::ImCallSession>& s,
                                      const std::optional<app::ImError>& e) {
                                      done = true;
                                      if (s) sid = s->sessionId;
                                      if (refusal) *refusal = e;
                                  });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; },
                                    waitMs(callPlacedBound(from.service->options()))));
        if (sid.isEmpty()) return {};
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls(to).callCount() == 1; },
                                    waitMs(callPlacedBound(from.service->options()))));
        return sid;
    }
    // Both parties talk: within the time the call gives its sound to find its way.
    bool talk(const QString& sid) {
        EXPECT_FALSE(calls(*bob).answerCall(sid));
        const auto bound = callTalkingBound(options(0));
        return QTest::qWaitFor([&] { return aliceCalls.talking && bobCalls.talking; },
                               int(bound.count()));
    }
    void signOut(ChatPeer& p) {
        bool off = false;
        p.chat().asyncLogoff(false, [&](const app::ImLoginInfo&, const auto&) { off = true; });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return off; }, waitMs(signOutBound(p.service->options()))));
    }
    // Whether the TURN server holds none of the allocations of the calls made: what a release
    // takes (its limit), and the server's deleting what was released at its next second.
    bool nothingHeld() const {
        const std::chrono::milliseconds bound = callOverBound(app::ImServiceOptions{});
        return QTest::qWaitFor([&] { return turn->held_allocations() == 0; }, int(bound.count()));
    }

    std::unique_ptr<ChatPeer> carol;
    RelayCallRecorder carolCalls;
};

class RelayReleaseEndTest : public RelayReleaseTest,
                            public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(RelayReleaseEndTest, TheServerHoldsNoneOfTheCallsAllocationsOnceItEnded) {
    const ReleaseCase& k = GetParam();
    const app::ImServiceOptions o = partyOptions(k.relayed, k.ending == Ending::noWay);
    alice = party("alice", aliceCalls, o);
    bob = party("bob", bobCalls, o);
    ASSERT_FALSE(HasFailure());
    const int before = turn->allocations();

    const QString sid = ring(*alice, *bob);
    ASSERT_FALSE(sid.isEmpty());
    // Each party's sound has two components, each with its relay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return turn->allocations() >= before + 4; },
                                waitMs(callTalkingBound(options(0)))))
        << "the call's relays were granted";
    const bool talks = k.ending != Ending::calleeRejects && k.ending != Ending::callerCancels &&
                       k.ending != Ending::noWay && k.ending != Ending::callerSignsOut;
    if (talks) {
        ASSERT_TRUE(talk(sid));
        EXPECT_EQ(aliceCalls.connectType,
                  k.relayed ? app::ImCallConnectType::relayed : app::ImCallConnectType::direct);
    }
    switch (k.ending) {
        case Ending::callerHangsUp:
            EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
            break;
        case Ending::calleeHangsUp:
            EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::hangup));
            break;
        case Ending::calleeRejects:
            EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::rejected));
            break;
        case Ending::callerCancels:
            EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
            break;
        case Ending::noWay:
            // Each side's ways for the sound closed: the answered call finds none.
            for (ChatPeer* p : {alice.get(), bob.get()}) {
                QXmppCall* call = calls(*p).xmppCallOf(sid);
                ASSERT_TRUE(call && call->audioStream());
                auto* ice = call->audioStream()->findChild<QXmppIceConnection*>();
                ASSERT_TRUE(ice);
                ice->close();
            }
            EXPECT_FALSE(calls(*bob).answerCall(sid));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !aliceCalls.failures.isEmpty() && !bobCalls.failures.isEmpty(); },
                waitMs(callTalkingBound(options(0)))));
            break;
        case Ending::callerQuits:
            alice->service->callManager().removeDelegate(&aliceCalls);
            alice->quit();
            break;
        case Ending::calleeSignsOut:
            signOut(*bob);
            break;
        case Ending::callerSignsOut:
            signOut(*alice);
            break;
        case Ending::secondCallBusy: {
            carol = party("carol", carolCalls, o);
            std::optional<app::ImError> refusal;
            // Refused as the callee's device answers the request, or right after it rang.
            if (ring(*carol, *bob, &refusal).isEmpty()) {
                ASSERT_TRUE(refusal);
                EXPECT_EQ(refusal->description, QStringLiteral("对方正在通话中"));
            } else {
                EXPECT_TRUE(QTest::qWaitFor([&] { return carolCalls.over(); },
                                            waitMs(callOverBound(options(0)))));
            }
            EXPECT_EQ(bobCalls.ended + bobCalls.failures.size(), 0) << "the first call goes on";
            EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
            break;
        }
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return bobCalls.over(); }, waitMs(callOverBound(options(0)))))
        << "the callee's call ended";
    EXPECT_TRUE(nothingHeld()) << turn->held_allocations() << " allocations still held";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RelayReleaseEndTest,
    ::testing::Values(ReleaseCase{"CallerHangsUpDirect", Ending::callerHangsUp, false},
                      ReleaseCase{"CallerHangsUpRelayed", Ending::callerHangsUp, true},
                      ReleaseCase{"CalleeHangsUpDirect", Ending::calleeHangsUp, false},
                      ReleaseCase{"CalleeHangsUpRelayed", Ending::calleeHangsUp, true},
                      ReleaseCase{"CalleeRejects", Ending::calleeRejects, true},
                      ReleaseCase{"CallerCancels", Ending::callerCancels, false},
                      ReleaseCase{"NoWayForTheSound", Ending::noWay, false},
                      ReleaseCase{"CallerQuits", Ending::callerQuits, true},
                      ReleaseCase{"CalleeSignsOut", Ending::calleeSignsOut, false},
                      ReleaseCase{"CallerSignsOutWhileItRings", Ending::callerSignsOut, true},
                      ReleaseCase{"SecondCallRefusedBusy", Ending::secondCallBusy, false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// A TURN server that lets each user name hold eight allocations at a time (the chat server's
// credentials share one name per second of their expiry): without the releases the fifth
// relayed call in a row (two allocations a side) would find the quota full.
class RelayQuotaTest : public RelayReleaseTest {
protected:
    int quota() const override { return 8; }
};

TEST_F(RelayQuotaTest, RelayedCallsInARowAllTalk) {
    const app::ImServiceOptions o = partyOptions(true);
    alice = party("alice", aliceCalls, o);
    bob = party("bob", bobCalls, o);
    ASSERT_FALSE(HasFailure());
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        aliceCalls = {};
        bobCalls = {};
        const QString sid = ring(*alice, *bob);
        ASSERT_FALSE(sid.isEmpty());
        ASSERT_TRUE(talk(sid)) << aliceCalls.failures.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(aliceCalls.connectType, app::ImCallConnectType::relayed);
        // Each party in turn hangs up.
        ChatPeer& ends = round % 2 ? *alice : *bob;
        EXPECT_FALSE(calls(ends).endCall(sid, ImCallEndReason::hangup));
        ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.over() && bobCalls.over(); },
                                    waitMs(callOverBound(options(0)))));
        EXPECT_TRUE(aliceCalls.failures.isEmpty() && bobCalls.failures.isEmpty());
    }
    EXPECT_TRUE(nothingHeld());
}

// A quota of one allocation: a call kept to relays gets its sound's first component's relay and
// is refused the second's. It fails at once, telling the user the relays are used up.
class RelayQuotaFullTest : public RelayReleaseTest {
protected:
    int quota() const override { return 1; }
};

TEST_F(RelayQuotaFullTest, ACallKeptToRelaysSaysTheQuotaIsFull) {
    app::ImServiceOptions o = partyOptions(true);
    o.callTiming.mediaTimeout = std::chrono::minutes(1);
    alice = party("alice", aliceCalls, o);
    bob = party("bob", bobCalls, partyOptions(false));
    ASSERT_FALSE(HasFailure());
    std::optional<app::ImError> refusal;
    const QString sid = ring(*alice, *bob, &refusal);
    const QString full = QStringLiteral("通话无法接通：通话服务器的中转名额已满，请稍后再试");
    if (sid.isEmpty()) {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->description, full);
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !aliceCalls.failures.isEmpty(); },
                                    waitMs(callTalkingBound(options(0)))));
        EXPECT_EQ(aliceCalls.failures, QStringList{full});
    }
    EXPECT_EQ(aliceCalls.talking, 0);
    EXPECT_TRUE(nothingHeld());
}

// What the user reads and the log adds for a TURN server's refusal, by its code.
TEST(RelayRefusalTexts, EachCodeIsSaidAsWhatItIs) {
    namespace text = app::im::call_text;
    const struct {
        int code;
        const app::im::CallText* said;
        const char* noteHas;  // empty: no note
    } cases[] = {
        {401, &text::relayRefused, "credentials"},
        {403, &text::relayRefused, ""},
        {437, &text::relayAddressHeld, "437"},
        {486, &text::relayQuota, "quota"},
        {508, &text::relayRefused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(&app::im::relayRefusal(c.code), c.said);
        const std::string note = app::im::relayRefusalNote(c.code);
        if (*c.noteHas) {
            EXPECT_NE(note.find(c.noteHas), std::string::npos) << note;
        } else {
            EXPECT_TRUE(note.empty()) << note;
        }
        if (c.code != 401) {
            EXPECT_EQ(note.find("credentials"), std::string::npos) << note;
        }
    }
    EXPECT_EQ(app::im::userText(text::relayQuota),
              QStringLiteral("通话无法接通：通话服务器的中转名额已满，请稍后再试"));
    EXPECT_EQ(app::im::userText(text::relayAddressHeld),
              QStringLiteral("通话无法接通：通话服务器仍占用着本机之前的中转，请稍后再试"));
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// A Jingle request a bare client writes by hand, naming the session `sid`: `action` with an audio
// content offering PCMU over ICE, and `relays` relay candidates of the sender's.
QByteArray jingleRequest(const QString& action, const QString& to, const QString& id,
                         const QString& sid, int relays) {
    QString candidates;
    for (int i = 0; i < relays; ++i)
        candidates += QStringLiteral(
                          "<candidate component='1' foundation='%1' generation='0' "
                          "id='c%1' ip='192.0.2.%2' network='0' port='%3' "
                          "priority='10' protocol='udp' type='relay'/>")
                          .arg(i)
                          .arg(1 + i % 250)
                          .arg(40000 + i);
    return QStringLiteral(
               "<iq type='set' id='%1' to='%2'><jingle xmlns='urn:xmpp:jingle:1' action='%3' "
               "sid='%4'><content creator='initiator' name='voice' senders='both'><description "
               "xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='0' name='PCMU' "
               "clockrate='8000' channels='1'/></description><transport "
               "xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='fl00' "
               "pwd='floodfloodfloodflood00'>%5</transport></content></jingle></iq>")
        .arg(id, to, action, sid, candidates)
        .toUtf8();
}

// Someone else on the server (a bare client writing stanzas by hand) sends a party whose calls
// are kept to relays requests naming sessions it never had, each with relay candidates: what a
// call kept to relays holds of the other party's relays until its own relay is granted is kept
// only for a session on here, never past the request that brought it. Kept, the strangers' lists
// filled what the party holds, and each further one pushed out a call's own list while it waited
// for its relay (the call then had nothing to reach the other party by). The calls that follow
// talk.
TEST_F(RelayReleaseTest, RelaysNamedForSessionsNotOnHereAreNotKept) {
    const app::ImServiceOptions o = partyOptions(true);
    alice = party("alice", aliceCalls, o);
    bob = party("bob", bobCalls, o);
    ASSERT_FALSE(HasFailure());
    const QString domain = QString::fromStdString(server->domain());
    BareXmppPeer stranger(server->port(), domain, account(QStringLiteral("stranger")));
    ASSERT_TRUE(stranger.waitConnected());
    const QString to = alice->user + QLatin1Char('@') + domain + QStringLiteral("/mobile");
    // Session ids that sort after any QXmpp makes: the first a bound would push out is a call's.
    constexpr int kRequests = 100;
    for (int i = 0; i < kRequests; ++i) {
        const QString action =
            i % 2 ? QStringLiteral("transport-info") : QStringLiteral("session-accept");
        ASSERT_TRUE(stranger.sendRaw(jingleRequest(action, to, QStringLiteral("r%1").arg(i),
                                                   QStringLiteral("~stranger%1").arg(i), 3)));
    }
    // A message after them: alice has read them all once she has it (one route, in order).
    ASSERT_TRUE(
        stranger.sendText(alice->user, QStringLiteral("after-requests"), QStringLiteral("after")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(alice->events.received.begin(), alice->events.received.end(),
                               [](const app::ImMessagePtr& m) {
                                   return m->messageId == QLatin1String("after-requests");
                               });
        },
        int(serverWorkFor(kRequests).count()) + 10000));
    EXPECT_EQ(calls(*alice).relayCandidatesHeld(), 0);
    // Alice's call kept to relays still finds bob's relay, and bob's call hers.
    for (ChatPeer* caller : {alice.get(), bob.get()}) {
        ChatPeer& callee = caller == alice.get() ? *bob : *alice;
        aliceCalls = {};
        bobCalls = {};
        const QString sid = ring(*caller, callee);
        ASSERT_FALSE(sid.isEmpty());
        EXPECT_FALSE(calls(callee).answerCall(sid));
        const auto bound = o.callTiming.mediaTimeout + std::chrono::seconds(5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.talking && bobCalls.talking; },
                                    int(bound.count())))
            << aliceCalls.failures.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(calls(*caller).endCall(sid, ImCallEndReason::hangup));
        ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.over() && bobCalls.over(); }, 15000));
        EXPECT_EQ(calls(*alice).relayCandidatesHeld(), 0) << "the call's own went with it";
    }
    EXPECT_TRUE(nothingHeld());
}

}  // namespace
}  // namespace kx::test
