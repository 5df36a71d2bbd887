// The chat server's answers to the app's renewal of its TURN credentials, as a server module of the
// test's own makes them: a phone whose credentials near their end asks again, and the server
// answers with an error (busy for a moment) or with something that lists nothing the app can read
// (no list, an empty one, one of malformed services alone).
// Neither is the server's word that it has no call servers: the phone keeps the servers and
// credentials it has (still good until their end), asks again a request's time later, and takes
// the new ones once the server lists them again. Unguarded, the first such answer left the phone
// without STUN and TURN servers, never asked again until it signed in anew: its calls between
// homes that need a relay found no way.
#include <QDateTime>
#include <QtTest/QTest>
#include <string>

#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"

namespace kx::test {
namespace {

// Answers the listing of the host's call servers as `prosody.kx_services.answer` says ("error",
// "unreadable", "empty", "malformed", "silent"; a table: a STUN and a TURN server whose credentials
// end `expires_in` seconds from the server's now; nil: the host's own answer), counting its
// answers.
const char* const kServicesAnswerModule = R"lua(
local st = require "util.stanza";
local now = require "util.time".now;
prosody.kx_services = prosody.kx_services or { count = 0 };
local function stamp(t)
    return os.date("!%Y-%m-%dT%H:%M:%S", math.floor(t)) ..
        string.format(".%03dZ", math.floor((t % 1) * 1000));
end
module:hook("iq-get/host/urn:xmpp:extdisco:2:services", function(event)
    local how = prosody.kx_services.answer;
    if not how then return; end
    prosody.kx_services.count = prosody.kx_services.count + 1;
    if type(how) == "table" then
        event.origin.send(st.reply(event.stanza)
            :tag("services", { xmlns = "urn:xmpp:extdisco:2" })
            :tag("service", { type = "stun", host = "127.0.0.1", port = "3478",
                              transport = "udp" }):up()
            :tag("service", { type = "turn", host = "127.0.0.1", port = "3478", transport = "udp",
                              username = "kx", password = "kx",
                              expires = stamp(now() + how.expires_in) }));
    elseif how == "error" then
        event.origin.send(st.error_reply(event.stanza, "wait", "internal-server-error"));
    elseif how == "silent" then
        return true;
    elseif how == "empty" then
        event.origin.send(st.reply(event.stanza):tag("services", { xmlns = "urn:xmpp:extdisco:2" }));
    elseif how == "malformed" then
        event.origin.send(st.reply(event.stanza)
            :tag("services", { xmlns = "urn:xmpp:extdisco:2" })
            :tag("service", { type = "stun", port = "3478", transport = "udp" }):up()
            :tag("service", { type = "turn", host = "127.0.0.1", port = "0", transport = "udp",
                              username = "kx", password = "kx" }):up()
            :tag("service", { type = "turn", host = "127.0.0.1", port = "3478", transport = "udp",
                              username = "kx", password = "kx", expires = "tomorrow" }));
    else
        event.origin.send(st.reply(event.stanza):tag("list", { xmlns = "urn:kxinspect:other" }));
    end
    return true;
end, 1000);
)lua";

// How long the chat server's TURN credentials stay good: renewed half-way through.
constexpr int kCredentialSeconds = 6;

class CallServersFixture : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        startOwnServer([](kx::sim::prosody_options_t& o) {
            // Announced only: nothing here asks the TURN server itself.
            o.turn_host = "127.0.0.1";
            o.turn_port = 3478;
            o.turn_secret = "kx-secret";
            o.turn_credential_seconds = kCredentialSeconds;
            o.extra_module = kServicesAnswerModule;
        });
    }
    void TearDown() override {
        app.reset();
        ChatTest::TearDown();
    }
    app::XmppCallManager& calls() {
        return static_cast<app::XmppCallManager&>(app->service->callManager());
    }
    void answer(const std::string& how) {
        server->run_lua("prosody.kx_services.answer = " + how + "; return \"answer set\"",
                        "answer set");
    }
    int answered() {
        const std::string said = server->run_lua(
            "return \"answered:\" .. prosody.kx_services.count .. \":\"", "answered:");
        return std::stoi(said.substr(said.find("answered:") + 9));
    }

    std::unique_ptr<ChatPeer> app;
};

class CallServersAnswerTest : public CallServersFixture,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(CallServersAnswerTest, ARenewalTheServerDoesNotAnswerWithAListKeepsTheServersKnown) {
    app = makePeer(QStringLiteral("app"));
    app::ImServiceOptions o = app->service->options();
    // A request's time: the pause before a renewal not answered with a list is asked again.
    o.requestTimeout = std::chrono::seconds(4);
    app->service->setOptions(o);
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().hasTurn(); }, waitMs(requestBound(o))));
    const app::im::CallServers first = calls().callServers();
    ASSERT_TRUE(first.turnExpires.isValid());

    answer(std::string("\"") + GetParam() + "\"");
    // The renewal half-way through the credentials' life, then, once the phone read that answer,
    // its renewal asked again a request's time later.
    const auto renewals = std::chrono::seconds(kCredentialSeconds) + 2 * o.requestTimeout;
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered() >= 2; }, waitMs(renewals + kAnswerGrace)))
        << answered() << " renewals answered so";
    EXPECT_TRUE(calls().callServers().hasTurn()) << "the TURN server known is kept";
    EXPECT_EQ(calls().callServers().turnHost, first.turnHost);
    EXPECT_EQ(calls().callServers().turnUser, first.turnUser);
    EXPECT_FALSE(calls().callServers().stunHost.isNull()) << "the STUN server known is kept";

    // The server lists them again: the phone takes the new credentials by itself.
    answer("nil");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().turnExpires > first.turnExpires; },
                        waitMs(o.requestTimeout + requestBound(o))));
    EXPECT_TRUE(calls().callServers().hasTurn());
}

INSTANTIATE_TEST_SUITE_P(Calls, CallServersAnswerTest,
                         ::testing::Values("error", "unreadable", "empty", "malformed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// The connection is lost and made again (the session resumed) while the credentials are still
// good, and the server refuses, or does not answer, the listing the phone asks for as the
// connection comes back. What the phone knows is kept, and it still asks for new credentials
// before these end. Unguarded, the renewal stopped as the connection was lost was never started
// again: the credentials ran out unrenewed, and calls that need a relay failed until the next
// sign-in.
class CallServersComebackTest : public CallServersFixture,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(CallServersComebackTest, AListingRefusedAsTheConnectionComesBackStillRenewsBeforeTheEnd) {
    app = makePeer(QStringLiteral("app"));
    app::ImServiceOptions o = app->service->options();
    o.requestTimeout = std::chrono::seconds(4);
    app->service->setOptions(o);
    // Credentials good long enough for the connection to come back well before their renewal.
    const int life = 20;
    answer("{ expires_in = " + std::to_string(life) + " }");
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().hasTurn(); }, waitMs(requestBound(o))));
    const app::im::CallServers first = calls().callServers();
    ASSERT_TRUE(first.turnExpires.isValid());

    const int before = answered();
    answer(std::string("\"") + GetParam() + "\"");
    app->xmpp().takeConnectionAsLost(QStringLiteral("the test cuts it"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->xmpp().isReconnecting(); }, waitMs(kAnswerGrace)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->chat().isLoggedIn(); }, waitMs(reconnectedBound(o))));
    // The question asked as the connection came back, refused or left unanswered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered() > before; }, waitMs(requestBound(o))));
    EXPECT_TRUE(calls().callServers().hasTurn()) << "the TURN server known is kept";

    // The server lists them again: the phone asks for new credentials before these end.
    answer("{ expires_in = " + std::to_string(life) + " }");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().turnExpires > first.turnExpires; },
                        waitMs(std::chrono::seconds(life) + requestBound(o))))
        << answered() - before << " listings answered since the connection was lost";
}

INSTANTIATE_TEST_SUITE_P(Calls, CallServersComebackTest, ::testing::Values("error", "silent"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Credentials whose life is over as they come, or within moments: a server's clock behind the
// phone's by almost their lifetime (or by more), or a server that gives them none. However short
// their life, the phone asks for new ones no sooner than the renewal's pause after the last came;
// unguarded, it asked again every half of their life, credentials of half a second some ten times
// a second for as long as the connection stayed.
struct LifetimeCase {
    const char* name;
    double expiresIn;  // seconds from the server's now
};

class CallServersLifetimeTest : public CallServersFixture,
                                public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(CallServersLifetimeTest, CredentialsOfAnyLifeAreAskedForAgainNoSoonerThanThePause) {
    app = makePeer(QStringLiteral("app"));
    app::ImServiceOptions o = app->service->options();
    o.callTiming.turnRenewPause = std::chrono::seconds(1);
    // A request's time: credentials over as they come are asked for again that much later.
    o.requestTimeout = std::chrono::seconds(4);
    app->service->setOptions(o);
    answer("{ expires_in = " + std::to_string(GetParam().expiresIn) + " }");
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().hasTurn(); }, waitMs(requestBound(o))));
    ASSERT_EQ(calls().callServers().turnUser, QStringLiteral("kx")) << "the module's answer";

    // Over a window of four pauses, at most one question a pause (and the one in flight as it
    // opened): a slower machine asks fewer, never more.
    const int pauses = 4;
    const int before = answered();
    const int most = before + pauses + 1;
    EXPECT_FALSE(QTest::qWaitFor([&] { return answered() > most; },
                                 waitMs(pauses * o.callTiming.turnRenewPause)))
        << answered() - before << " questions within " << pauses << " pauses";
    // ...and the credentials are still asked for again: a pause, or a request's time, later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered() > before; },
                                waitMs(requestBound(o) + o.callTiming.turnRenewPause)));
    EXPECT_TRUE(calls().callServers().hasTurn());
}

INSTANTIATE_TEST_SUITE_P(Calls, CallServersLifetimeTest,
                         ::testing::Values(LifetimeCase{"EndedAnHourAgo", -3600},
                                           LifetimeCase{"EndingAsTheyCome", 0},
                                           LifetimeCase{"EndingInHalfASecond", 0.5},
                                           LifetimeCase{"EndingInAFifthOfASecond", 0.2}),
                         [](const ::testing::TestParamInfo<LifetimeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kx::test
