// A phone whose TURN credentials from the chat server have a short life (seconds here, for what
// happens after a day on a real server) is called by a bare QXmpp client, well after the
// credentials it got at sign-in ran out. QXmpp asks for an incoming call's relay with the
// credentials it has before the app hears of the call: the app keeps them renewed by themselves,
// so the TURN server (coturn, which refuses credentials past their end) grants the call its relay,
// and the call talks; a phone keeping its calls to relays talks through it.
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>

#include <QDateTime>
#include <QtTest/QTest>
#include <algorithm>

#include "bare_call_process.h"
#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "relay_call_test.h"
#include "sim/turn_server.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// How long the chat server's TURN credentials stay good.
constexpr int kCredentialSeconds = 4;

struct CredentialCase {
    const char* name;
    bool relayedOnly;  // the app keeps its calls to relays
};

class TurnCredentialsTest : public ChatTest, public ::testing::WithParamInterface<CredentialCase> {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{}));
        startOwnServer([this](kx::sim::prosody_options_t& o) {
            turn->announce_in(o);
            o.turn_credential_seconds = kCredentialSeconds;
        });
    }
    void TearDown() override {
        if (app && app->service) app->service->callManager().removeDelegate(&events);
        bare.reset();
        app.reset();
        ChatTest::TearDown();
        turn.reset();
    }
    app::XmppCallManager& calls() {
        return static_cast<app::XmppCallManager&>(app->service->callManager());
    }
    // Whether the app's call `sid` holds a relay the TURN server granted for its sound.
    bool soundHasRelay(const QString& sid) {
        QXmppCall* call = calls().xmppCallOf(sid);
        QXmppCallStream* sound = call ? call->audioStream() : nullptr;
        auto* ice = sound ? sound->findChild<QXmppIceConnection*>() : nullptr;
        if (!ice) return false;
        const auto own = ice->localCandidates();
        return std::any_of(own.begin(), own.end(), [](const QXmppJingleCandidate& k) {
            return k.type() == QXmppJingleCandidate::RelayedType;
        });
    }

    std::unique_ptr<kx::sim::turn_server_t> turn;
    std::unique_ptr<ChatPeer> app;
    std::unique_ptr<BareCallProcess> bare;
    RelayCallRecorder events;
};

// The app's incoming call's session id, once it rings.
struct Ringing : app::ImCallManagerDelegate {
    QString sid;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (!error && s->status == app::ImCallSessionStatus::incomingReady) sid = s->sessionId;
    }
};

TEST_P(TurnCredentialsTest, AnIncomingCallAfterTheCredentialsFirstGivenRanOutTakesItsRelay) {
    app::ImServiceOptions o = options(0);
    o.relayedCallsOnly = GetParam().relayedOnly;
    app = makePeer(QStringLiteral("app"), o);
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().hasTurn(); }, waitMs(requestBound(o))));
    const QDateTime firstEnd = calls().callServers().turnExpires;
    ASSERT_TRUE(firstEnd.isValid()) << "the chat server gives the credentials' end";
    calls().addDelegate(&events);
    Ringing ringing;
    calls().addDelegate(&ringing);

    // The credentials given at sign-in run out (the TURN server takes none past the second
    // written in them).
    const auto life = std::chrono::seconds(kCredentialSeconds) + 2s;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QDateTime::currentDateTimeUtc() > firstEnd.addSecs(1); },
                        waitMs(life + kAnswerGrace)));

    const QString bareUser = account(QStringLiteral("bare"));
    bare = std::make_unique<BareCallProcess>(bareRelayedPeerArguments(*server, *turn, bareUser)
                                             << QStringList{QStringLiteral("--call"), app->user});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ringing.sid.isEmpty(); },
                                waitMs(o.loginTimeout + callPlacedBound(o))));
    EXPECT_FALSE(calls().answerCall(ringing.sid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.talking > 0 || events.over(); },
                                waitMs(callTalkingBound(o))));
    EXPECT_EQ(events.talking, 1) << events.failures.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(soundHasRelay(ringing.sid)) << "the TURN server granted the call's relay";
    if (GetParam().relayedOnly) {
        EXPECT_EQ(events.connectType, app::ImCallConnectType::relayed);
    }
    EXPECT_TRUE(calls().callServers().turnExpires > firstEnd) << "new credentials were asked for";

    EXPECT_FALSE(calls().endCall(ringing.sid, app::ImCallEndReason::hangup));
    EXPECT_TRUE(bare->says(QStringLiteral("ended"), callOverBound(o)));
    calls().removeDelegate(&ringing);
}

INSTANTIATE_TEST_SUITE_P(Calls, TurnCredentialsTest,
                         ::testing::Values(CredentialCase{"Direct", false},
                                           CredentialCase{"RelayedOnly", true}),
                         [](const ::testing::TestParamInfo<CredentialCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kx::test
