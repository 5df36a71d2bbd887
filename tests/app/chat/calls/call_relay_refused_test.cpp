// The chat server announces a TURN server whose shared secret is not the one the chat server makes
// the credentials with: the TURN server answers every relay allocation with 401. Neither party
// waits for a relay that was refused (each would hold the other's candidates, and its own, for
// the whole gather limit, made far longer here than any wait of the case): the call talks at
// once, and each side's log names the refusal. A call that then finds no way for its sound tells
// each user that the call server refused it, not that the network has no way; a call kept to
// relays, which has no way without one, fails so at once.
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>

#include <QElapsedTimer>
#include <QtTest/QTest>

#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "relay_call_test.h"
#include "sim/turn_server.h"
#include "test_support/log_lines.h"

namespace kx::test {
namespace {

class RelayRefusedTest : public RelayCallTest {
protected:
    void SetUp() override {
        RelayCallTest::SetUp();
        kx::sim::turn_options_t t;
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(t));
        startOwnServer([this](kx::sim::prosody_options_t& o) {
            o.turn_host = turn->address();
            o.turn_port = turn->port();
            o.turn_secret = "not-" + turn->secret();
        });
        for (auto [peer, role, recorder] :
             {std::tuple{&alice, "alice", &aliceCalls}, std::tuple{&bob, "bob", &bobCalls}}) {
            app::ImServiceOptions o = options(0);
            o.callTiming.gatherTimeout = std::chrono::minutes(10);
            o.callTiming.mediaTimeout = std::chrono::milliseconds(1500);
            adjust(o, role);
            *peer = makePeer(QLatin1String(role), o);
            ASSERT_TRUE((*peer)->signIn());
            auto& manager = static_cast<app::XmppCallManager&>((*peer)->service->callManager());
            ASSERT_TRUE(QTest::qWaitFor([&] { return manager.callServers().hasTurn(); },
                                        waitMs(requestBound(options(0)))));
            manager.addDelegate(recorder);
        }
    }
    // A case's own options of a party, before it signs in.
    virtual void adjust(app::ImServiceOptions&, const std::string& /*role*/) {}
    QString ring() {
        QString sid;
        bool done = false;
        calls(*alice).makeVoiceCall(bob->user, std::chrono::seconds(50),
                                    [&](const std::shared_ptr<app::ImCallSession>& s,
                                        const std::optional<app::ImError>& e) {
                                        done = true;
                                        if (s) sid = s->sessionId;
                                        if (e) placing = e->description;
                                    });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; },
                                    waitMs(callPlacedBound(alice->service->options()))));
        return sid;
    }
    QString placing;  // why the call could not be placed, if it could not
    // The log lines that name the refusal (each side writes one per call).
    static QStringList refusals() {
        return kx_test::log_lines::containing(QStringLiteral("refused this phone's relay"));
    }

    kx_test::log_lines log;
};

TEST_F(RelayRefusedTest, TheCallTalksAtOnceAndTheLogNamesTheRefusal) {
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.talking && bobCalls.talking; },
                                waitMs(callTalkingBound(alice->service->options()))))
        << "a wait for a refused relay: " << refusals().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(aliceCalls.failures.isEmpty());
    EXPECT_TRUE(bobCalls.failures.isEmpty());
    const QStringList named = refusals();
    ASSERT_EQ(named.size(), 2) << "each side names it once: "
                               << named.join(QLatin1Char('\n')).toStdString();
    for (const QString& line : named) {
        EXPECT_TRUE(line.contains(QStringLiteral("401"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QString::fromStdString(turn->address()))) << line.toStdString();
    }
    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
}

// The refusal known on both sides, the sound's paths closed as the callee answers: the call finds
// no way, and each side says the call server refused it.
TEST_F(RelayRefusedTest, ACallThatFindsNoWayIsToldTheCallServerRefusedIt) {
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusals().size() == 2; },
                                waitMs(callTalkingBound(alice->service->options()))));
    std::vector<QXmppIceConnection*> paths;
    for (ChatPeer* p : {alice.get(), bob.get()}) {
        QXmppCall* call = calls(*p).xmppCallOf(sid);
        ASSERT_TRUE(call && call->audioStream());
        auto* ice = call->audioStream()->findChild<QXmppIceConnection*>();
        ASSERT_TRUE(ice);
        paths.push_back(ice);
    }
    paths[0]->close();
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    paths[1]->close();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !aliceCalls.failures.isEmpty() && !bobCalls.failures.isEmpty(); },
        waitMs(callTalkingBound(alice->service->options()))));
    const QString refused = app::XmppCallManager::relayRefusedText();
    EXPECT_EQ(refused, QStringLiteral("通话无法接通：通话服务器拒绝了本机的中转请求"));
    EXPECT_EQ(aliceCalls.failures, QStringList{refused});
    EXPECT_EQ(bobCalls.failures, QStringList{refused});
    EXPECT_EQ(aliceCalls.talking + bobCalls.talking, 0);
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// The caller keeps its calls to relays: without a relay its call has no way at all, and it fails
// as soon as the refusal is known (not after the media limit, made long here), telling the user
// that the call server refused it; the callee's call ends too.
class RelayOnlyRefusedTest : public RelayRefusedTest {
protected:
    void adjust(app::ImServiceOptions& o, const std::string& role) override {
        o.callTiming.mediaTimeout = std::chrono::minutes(1);
        if (role == "alice") o.relayedCallsOnly = true;
    }
};

TEST_F(RelayOnlyRefusedTest, TheCallFailsAtOnceSayingTheCallServerRefusedIt) {
    const QString sid = ring();
    const QString refused = QStringLiteral("通话无法接通：通话服务器拒绝了本机的中转请求");
    // Refused before the callee's device answered the request, or after: either way by the
    // refusal's words, where the media limit would have said the call never got through.
    if (!sid.isEmpty()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !aliceCalls.failures.isEmpty(); },
                                    waitMs(callTalkingBound(alice->service->options()))));
        EXPECT_EQ(aliceCalls.failures, QStringList{refused});
    } else {
        EXPECT_EQ(placing, refused);
    }
    EXPECT_EQ(aliceCalls.talking, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls(*bob).callCount() == 0; },
                                waitMs(callOverBound(bob->service->options()))))
        << "the callee's call ends too";
}

}  // namespace
}  // namespace kx::test
