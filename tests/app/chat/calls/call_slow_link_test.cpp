// A chat link that is slow, not cut: everything one party's connection carries arrives seconds
// late each way (a proxy that delays), the link working throughout. A call over it rings on as
// long as the caller asked, on both sides, is answered and talks, and talks on; against a bare
// QXmpp client on the other end, whichever side is slowed and whichever calls, slow before the
// call or slowed down while it rings. A slowed link cut
// while the call rings (nothing passes any more) is still said, on both sides, each with its own
// text: the phone cut off says its own connection went, the other that the other party's did,
// within the silence limit beyond the time the link's answers took. The app's own time limits
// throughout (the checks every second, the silence limit of five seconds).
#include <QElapsedTimer>
#include <QtTest/QTest>
#include <cstdio>

#include "bare_call_process.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "heard_tone.h"
#include "tcp_proxy.h"

namespace kx::test {
namespace {

using app::ImCallSessionStatus;
using namespace std::chrono_literals;

const QString kGoneText = QStringLiteral("通话结束：对方的连接已断开");
const QString kOwnLostText = QStringLiteral("通话结束：本机的网络连接已断开");
constexpr int kBareTone = 1000;  // the bare client's microphone, in Hz
// How long QXmpp 1.4's ICE connection keeps checking once it has the other party's addresses
// (fixed in the library).
constexpr std::chrono::milliseconds kCalleeIceLimit = 30s;

struct SlowEvents : app::ImCallManagerDelegate {
    QString sid;  // the call's, once it rings here
    bool ringing = false;
    bool talking = false;
    bool ended = false;
    QStringList failures;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (error) {
            failures << error->description;
            return;
        }
        if (s->status == ImCallSessionStatus::incomingReady) {
            sid = s->sessionId;
            ringing = true;
        }
        if (s->status == ImCallSessionStatus::accepted) talking = true;
        if (s->status == ImCallSessionStatus::disconnected) ended = true;
    }
    bool over() const { return ended || !failures.isEmpty(); }
};

// Who calls, whose link is slow, and how slow.
struct SlowCase {
    const char* name;
    bool appCalls;  // the app's side calls the bare client (else the bare client calls it)
    bool appSlow;   // the app's link is the slow one (else the bare client's)
    std::chrono::milliseconds delay;  // each way
    bool slowsWhileRinging = false;   // the link slows down once the call rings (else before it)
};

class SlowLinkTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        proxy = std::make_unique<TcpProxy>(server->port());
    }
    void TearDown() override {
        for (auto [p, e] : {std::pair{app.get(), &appEvents}, std::pair{other.get(), &otherEvents}})
            if (p && p->service) p->service->callManager().removeDelegate(e);
        bare.reset();
        other.reset();
        app.reset();
        proxy.reset();
        ChatTest::TearDown();
    }

    // The app's party, its connection through the proxy when `slow`, with the app's own call time
    // limits.
    std::unique_ptr<ChatPeer> appParty(const QString& role, bool slow, SlowEvents& events) {
        auto peer = makePeer(role, options(slow ? proxy->port() : 0));
        EXPECT_TRUE(peer->signIn());
        peer->service->callManager().addDelegate(&events);
        return peer;
    }
    void startBare(const QString& user, const QString& callee, bool slow) {
        QStringList a{
            QStringLiteral("--host"),       QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"),       QString::number(slow ? proxy->port() : server->port()),
            QStringLiteral("--domain"),     QString::fromStdString(server->domain()),
            QStringLiteral("--ca"),         QString::fromStdString(server->ca_file()),
            QStringLiteral("--user"),       user,
            QStringLiteral("--password"),   user + QStringLiteral("-pass"),
            QStringLiteral("--tone"),       QString::number(kBareTone),
            QStringLiteral("--hear"),       QStringLiteral("440"),
            QStringLiteral("--give-up-ms"), QStringLiteral("300000"),
            QStringLiteral("--on-input")};
        if (!callee.isEmpty()) a << QStringLiteral("--call") << callee;
        bare = std::make_unique<BareCallProcess>(a);
    }
    static app::XmppCallManager& calls(ChatPeer& p) {
        return static_cast<app::XmppCallManager&>(p.service->callManager());
    }
    // The app places a call to `callee`; false when it did not ring within `within`.
    bool placeCall(ChatPeer& from, const QString& callee, SlowEvents& events,
                   std::chrono::milliseconds within) {
        bool done = false;
        calls(from).makeVoiceCall(callee, std::chrono::seconds(50),
                                  [&](const std::shared_ptr<app::ImCallSession>& s,
                                      const std::optional<app::ImError>& e) {
                                      done = true;
                                      if (s) events.sid = s->sessionId;
                                      if (e) events.failures << e->description;
                                  });
        return QTest::qWaitFor([&] { return done; }, int(within.count())) && !events.sid.isEmpty();
    }

    // Whether the other party's tone reaches the app's loudspeaker (read as a speaker reads it,
    // as much as the time gone by plays), within `within`.
    static bool hearsTheBareTone(ChatPeer& p, std::chrono::milliseconds within) {
        QByteArray played;
        QElapsedTimer clock;
        clock.start();
        qint64 read = 0;  // samples
        return QTest::qWaitFor(
            [&] {
                const qint64 due = clock.elapsed() * app::kCallSoundRate / 1000;
                QByteArray piece(int(2 * (due - read)), '\0');
                read = due;
                p.service->callManager().readPlaybackAudio(piece.data(), piece.size());
                played = (played + piece).right(app::kCallSoundRate * 2);
                return hearsTone(played, kBareTone, app::kCallSoundRate);
            },
            int(within.count()));
    }

    // The app's time limits: a link's first answer may take the call request's limit; once
    // heard, the silence limit beyond its answers' time.
    static app::ImCallTiming timing() { return app::ImCallTiming{}; }

    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<ChatPeer> app, other;
    std::unique_ptr<BareCallProcess> bare;
    SlowEvents appEvents, otherEvents;
};

class SlowLinkCallTest : public SlowLinkTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowLinkCallTest, TheCallRingsOnIsAnsweredAndTalks) {
    const SlowCase& c = GetParam();
    const std::chrono::milliseconds roundTrip = 2 * c.delay;
    app = appParty(QStringLiteral("app"), c.appSlow, appEvents);
    const QString bareUser = account(QStringLiteral("bare"));
    startBare(bareUser, c.appCalls ? QString() : app->user, !c.appSlow);
    ASSERT_TRUE(bare->says(QStringLiteral("signed-in"), 30s));
    if (!c.slowsWhileRinging) proxy->setDelay(c.delay);

    // The request crosses the slow link there and back before the phone rings.
    const auto ringsWithin = 2 * roundTrip + 15s;
    if (c.appCalls) {
        ASSERT_TRUE(placeCall(*app, bareUser, appEvents, ringsWithin))
            << appEvents.failures.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(bare->says(QStringLiteral("incoming"), ringsWithin));
    } else {
        bare->tell("call");
        ASSERT_TRUE(QTest::qWaitFor([&] { return appEvents.ringing; }, int(ringsWithin.count())));
    }
    // Both sides ring by now; the link slows down under the ringing call (nothing arrives for a
    // round trip, then everything, late).
    if (c.slowsWhileRinging) {
        EXPECT_TRUE(bare->says(c.appCalls ? QStringLiteral("incoming") : QStringLiteral("ringing"),
                               ringsWithin));
        proxy->setDelay(c.delay);
    }
    // It rings on, on both sides: longer than the silence limit and the link's round trip, by
    // which the earlier judgement had ended it (a pause that leaves room for an end that must not
    // come). No longer: the callee's QXmpp starts its ICE checks as the request arrives (the
    // request carries the caller's addresses) and gives them up `kCalleeIceLimit` later, while
    // the caller, with no call server here to make the callee announce its addresses before it
    // answers, learns them only from the answer. The answer crosses the slow link once more
    // after the pause and must leave the checks a quarter of that limit at least, on a loaded
    // machine (at its edge, an answer a second short of it, a loaded machine failed the call).
    const auto ringing = timing().peerSilenceTimeout + roundTrip;
    // From the request's arrival: its acknowledgement back to the caller, the pause, the answer.
    ASSERT_LE(c.delay + ringing + c.delay, kCalleeIceLimit * 3 / 4) << "a case slower than fits";
    EXPECT_FALSE(QTest::qWaitFor([&] { return appEvents.over(); }, int(ringing.count())))
        << appEvents.failures.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(bare->line(QStringLiteral("ended")).isEmpty()) << "the bare side rang on too";

    // Answered, it talks on both sides.
    if (c.appCalls)
        bare->tell("answer");
    else
        EXPECT_FALSE(calls(*app).answerCall(appEvents.sid));
    const auto talksWithin = timing().mediaTimeout + 3 * roundTrip;
    ASSERT_TRUE(QTest::qWaitFor([&] { return appEvents.talking || appEvents.over(); },
                                int(talksWithin.count())));
    EXPECT_TRUE(appEvents.talking) << appEvents.failures.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(bare->says(QStringLiteral("connected"), talksWithin));
    EXPECT_TRUE(bare->says(QStringLiteral("ice-connected"), talksWithin));
    EXPECT_TRUE(hearsTheBareTone(*app, talksWithin)) << "the app hears the bare client";

    // Talking, it goes on past the media loss limit, twice (the sound goes its own way).
    const auto talking = 2 * timing().mediaLossTimeout;
    EXPECT_FALSE(QTest::qWaitFor([&] { return appEvents.over(); }, int(talking.count())))
        << appEvents.failures.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(calls(*app).endCall(appEvents.sid, app::ImCallEndReason::hangup));
    EXPECT_TRUE(bare->says(QStringLiteral("ended"), 2 * roundTrip + 10s));
    EXPECT_TRUE(appEvents.failures.isEmpty())
        << appEvents.failures.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SlowLinkCallTest,
    ::testing::Values(
        SlowCase{"AppCallsOverItsSlowLink", true, true, 4000ms},
        SlowCase{"AppCallsOverALinkALittleLessSlow", true, true, 2500ms},
        SlowCase{"AppIsCalledOverItsSlowLink", false, true, 4000ms},
        SlowCase{"AppCallsAPartyWhoseLinkIsSlow", true, false, 4000ms},
        SlowCase{"AppIsCalledByAPartyWhoseLinkIsSlow", false, false, 4000ms},
        SlowCase{"AppCallsAndItsLinkSlowsDownWhileRinging", true, true, 4000ms, true},
        SlowCase{"AppIsCalledAndItsLinkSlowsDownWhileRinging", false, true, 4000ms, true},
        SlowCase{"AppCallsAndThePartysLinkSlowsDownWhileRinging", true, false, 4000ms, true}),
    [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

// Two phones of the app, one of them over the slow link; the link is cut (nothing passes any
// more) while the call rings. Each side says it, its own way.
struct CutCase {
    const char* name;
    bool callerSlow;
};

class SlowLinkCutTest : public SlowLinkTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(SlowLinkCutTest, EachSideSaysItsOwnText) {
    const bool callerSlow = GetParam().callerSlow;
    constexpr auto kDelay = 4000ms;
    constexpr auto kRoundTrip = 2 * kDelay;
    app = appParty(QStringLiteral("caller"), callerSlow, appEvents);
    other = appParty(QStringLiteral("callee"), !callerSlow, otherEvents);
    ASSERT_FALSE(HasFailure());
    proxy->setDelay(kDelay);
    const auto ringsWithin = 2 * kRoundTrip + 15s;
    ASSERT_TRUE(placeCall(*app, other->user, appEvents, ringsWithin));
    ASSERT_TRUE(QTest::qWaitFor([&] { return otherEvents.ringing; }, int(ringsWithin.count())));
    // Both have heard from each other over the slow link (so each knows how slow it is), and
    // ring on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return calls(*app).peerHeardFrom(appEvents.sid) &&
                   calls(*other).peerHeardFrom(otherEvents.sid);
        },
        int((2 * kRoundTrip + 10s).count())));
    // And ring on past the silence limit (a pause that leaves room for an end that must not
    // come).
    EXPECT_FALSE(QTest::qWaitFor([&] { return appEvents.over() || otherEvents.over(); },
                                 int(timing().peerSilenceTimeout.count())))
        << appEvents.failures.join(QLatin1Char(' ')).toStdString()
        << otherEvents.failures.join(QLatin1Char(' ')).toStdString();

    QElapsedTimer clock;
    clock.start();
    proxy->setMode(TcpProxy::Mode::blackhole);
    SlowEvents& cutOff = callerSlow ? appEvents : otherEvents;
    SlowEvents& stays = callerSlow ? otherEvents : appEvents;
    // Each within the silence limit beyond the link's round trip, a check interval or two, and a
    // loaded machine.
    const auto bound =
        timing().peerSilenceTimeout + kRoundTrip + 2 * timing().peerCheckInterval + 6s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cutOff.failures.isEmpty(); }, int(bound.count())))
        << "the phone cut off rang on";
    EXPECT_EQ(cutOff.failures.first(), kOwnLostText) << cutOff.failures.first().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stays.failures.isEmpty(); },
                                int(std::max<qint64>(bound.count() - clock.elapsed(), 1))))
        << "the other phone rang on";
    EXPECT_EQ(stays.failures.first(), kGoneText) << stays.failures.first().toStdString();
    std::fprintf(stderr, "both said it within %lld ms of the cut\n",
                 static_cast<long long>(clock.elapsed()));
    EXPECT_FALSE(cutOff.talking || stays.talking);
}

INSTANTIATE_TEST_SUITE_P(Calls, SlowLinkCutTest,
                         ::testing::Values(CutCase{"CallerSlowThenCut", true},
                                           CutCase{"CalleeSlowThenCut", false}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kx::test
