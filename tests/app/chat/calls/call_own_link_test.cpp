// A chat link dies without anyone knowing (an address changed: the connection stays open and
// nothing passes either way, a proxy that swallows everything) and the app places a call to a bare
// QXmpp client. Where the app's own link died, its chat server answers nothing: the call fails
// saying so, in the phone's own words, not blaming the other party's device; where the other
// party's did, the server answers and the other party's device is named. The app's link comes
// back (a new connection, the session resumed, and what the phone wrote meanwhile written again):
// the call given up never reaches the other party as a live one (it is ended there, or never
// arrives), so a call placed afterwards rings there, is answered and talks. The app notices its
// own dead link from the check unanswered and makes its connection again at once, not at the
// next check of an idle link. The app's own time limits, but for its request limit and its idle
// checks.
#include <QtTest/QTest>

#include "bare_call_process.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "tcp_proxy.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

struct Placed {
    bool done = false;
    QString sid;
    QString error;
};

struct CallEvents : app::ImCallManagerDelegate {
    bool talking = false;
    QStringList failures;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (error)
            failures << error->description;
        else if (s->status == app::ImCallSessionStatus::accepted)
            talking = true;
    }
};

struct DeadLinkCase {
    const char* name;
    bool appsLink;  // the app's link dies (else the other party's)
    QString text;   // what the call fails with
};

class OwnLinkTest : public ChatTest, public ::testing::WithParamInterface<DeadLinkCase> {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        proxy = std::make_unique<TcpProxy>(server->port());
    }
    void TearDown() override {
        if (app && app->service) app->service->callManager().removeDelegate(&events);
        bare.reset();
        app.reset();
        proxy.reset();
        ChatTest::TearDown();
    }
    app::XmppCallManager& calls() {
        return static_cast<app::XmppCallManager&>(app->service->callManager());
    }
    void startBare(const QString& user, quint16 port) {
        bare = std::make_unique<BareCallProcess>(QStringList{
            QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(port), QStringLiteral("--domain"),
            QString::fromStdString(server->domain()), QStringLiteral("--ca"),
            QString::fromStdString(server->ca_file()), QStringLiteral("--user"), user,
            QStringLiteral("--password"), user + QStringLiteral("-pass"), QStringLiteral("--tone"),
            QStringLiteral("1000"), QStringLiteral("--give-up-ms"), QStringLiteral("300000"),
            QStringLiteral("--answer-on-input"), QStringLiteral("--keep-going")});
    }
    void dial(const QString& callee, Placed& out) {
        calls().makeVoiceCall(callee, std::chrono::seconds(50),
                              [&out](const std::shared_ptr<app::ImCallSession>& s,
                                     const std::optional<app::ImError>& e) {
                                  out.done = true;
                                  if (s) out.sid = s->sessionId;
                                  if (e) out.error = e->description;
                              });
    }
    int incomingCalls() const { return bare->count(QStringLiteral("incoming")); }
    int endedCalls() const { return bare->count(QStringLiteral("ended")); }

    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<ChatPeer> app;
    std::unique_ptr<BareCallProcess> bare;
    CallEvents events;
};

TEST_P(OwnLinkTest, ACallOverADeadLinkNamesWhoseAndIsNeverDeliveredLaterAsLive) {
    const DeadLinkCase& c = GetParam();
    app::ImServiceOptions o = options(c.appsLink ? proxy->port() : 0);
    o.callTiming.requestTimeout = 6s;
    // The link's idle checks come too late to notice anything within the case: what notices
    // the app's dead link is the check behind the call request.
    o.connectionTiming.keepAliveInterval = std::chrono::hours(1);
    app = makePeer(QStringLiteral("app"), o);
    ASSERT_TRUE(app->signIn());
    calls().addDelegate(&events);
    const QString bareUser = account(QStringLiteral("bare"));
    startBare(bareUser, c.appsLink ? server->port() : proxy->port());
    ASSERT_TRUE(bare->says(QStringLiteral("signed-in"), 30s));

    // The link dies unnoticed; a call is placed over it.
    proxy->setMode(TcpProxy::Mode::blackhole);
    Placed given;
    dial(bareUser, given);
    ASSERT_TRUE(QTest::qWaitFor([&] { return given.done; }, waitMs(callPlacedBound(o))));
    EXPECT_TRUE(given.sid.isEmpty()) << "it rang over a dead link";
    EXPECT_EQ(given.error, c.text) << given.error.toStdString();
    if (!c.appsLink) return;
    // The app takes its link for dead as that check goes unanswered, and makes it again at once
    // (over the dead path, as a phone whose new address is still being set up would).
    const auto checkLimit = std::max<std::chrono::milliseconds>(o.connectionTiming.keepAliveTimeout,
                                                                o.callTiming.requestTimeout);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->xmpp().isReconnecting(); },
                                waitMs(checkLimit + kAnswerGrace)))
        << "the dead link was left for its idle checks";

    // The link comes back: the connection is made again and the session resumed, what was
    // written meanwhile written again.
    proxy->cut();
    proxy->setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy->carried() > 0 && app->chat().isLoggedIn(); },
                                waitMs(reconnectedBound(o))));
    // A new call: it rings at the other party, not turned away there for the call given up (one
    // call at a time), and talks once answered.
    Placed next;
    dial(bareUser, next);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.done; }, waitMs(callPlacedBound(o))));
    ASSERT_TRUE(next.error.isEmpty()) << next.error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return incomingCalls() > 0; }, waitMs(deliveryBound(o))));
    bare->tell("answer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.talking || !events.failures.isEmpty(); },
                                waitMs(callTalkingBound(o))));
    EXPECT_TRUE(events.talking) << events.failures.join(QLatin1Char(' ')).toStdString();
    // Whatever of the call given up reached the other party had ended there: the new call is the
    // one call it has.
    EXPECT_EQ(incomingCalls() - endedCalls(), 1)
        << bare->lines().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(calls().endCall(next.sid, app::ImCallEndReason::hangup));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OwnLinkTest,
    ::testing::Values(
        DeadLinkCase{"TheAppsOwnLink", true,
                     QStringLiteral("通话无法接通：本机收不到聊天服务器的回应，请检查网络")},
        DeadLinkCase{"TheOtherPartysLink", false, QStringLiteral("对方的设备没有响应")}),
    [](const ::testing::TestParamInfo<DeadLinkCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace kx::test
