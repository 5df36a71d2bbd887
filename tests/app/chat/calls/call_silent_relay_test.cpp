// The chat server announces a TURN server that does not answer (its address takes every datagram
// and answers none: the relay server down, or its UDP blocked on the way), and the two parties
// reach each other directly. A direct way that works waits for no relay: the call talks at once,
// direct, whichever side calls, against a bare QXmpp client given the same silent server. The
// gather limit is made far longer than the call's own media limit: a wait for the relay would be
// a call that never talks.
#include <QProcess>
#include <QUdpSocket>
#include <QtTest/QTest>
#include <cstdio>

#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"

namespace kx::test {
namespace {

using app::ImCallSessionStatus;
using namespace std::chrono_literals;

struct Events : app::ImCallManagerDelegate {
    QString sid;
    bool talking = false;
    std::optional<app::ImCallConnectType> connectType;
    QStringList failures;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (error) failures << error->description;
        if (!error && s->status == ImCallSessionStatus::incomingReady) sid = s->sessionId;
        if (!error && s->status == ImCallSessionStatus::accepted) {
            talking = true;
            connectType = s->connectType;
        }
    }
};

class SilentRelayTest : public ChatTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        ASSERT_TRUE(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
        startOwnServer([this](kx::sim::prosody_options_t& o) {
            o.turn_host = "127.0.0.1";
            o.turn_port = silent.localPort();
            o.turn_secret = "silent-secret";
        });
    }
    void TearDown() override {
        if (app && app->service) app->service->callManager().removeDelegate(&events);
        if (bare.state() != QProcess::NotRunning) {
            bare.write("quit\n");
            bare.closeWriteChannel();
            // It ends within 3 s of "quit"; LeakSanitizer's check after that takes a loaded
            // machine seconds more: the bound only catches a program that hangs.
            if (!bare.waitForFinished(60000)) bare.kill();
            bare.waitForFinished(3000);
        }
        app.reset();
        ChatTest::TearDown();
    }
    bool bareSays(const QString& start, std::chrono::milliseconds within) {
        return QTest::qWaitFor(
            [&] {
                for (const QString& l : bareLines)
                    if (l.startsWith(start)) return true;
                return false;
            },
            int(within.count()));
    }
    app::XmppCallManager& calls() {
        return static_cast<app::XmppCallManager&>(app->service->callManager());
    }

    QUdpSocket silent;
    std::unique_ptr<ChatPeer> app;
    QProcess bare;
    QStringList bareLines;
    Events events;
};

TEST_P(SilentRelayTest, ADirectWayThatWorksWaitsForNoRelay) {
    const bool appCalls = GetParam();
    app::ImServiceOptions o = options(0);
    o.callTiming.gatherTimeout = std::chrono::minutes(10);
    app = makePeer(QStringLiteral("app"), o);
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls().callServers().hasTurn(); },
                                waitMs(requestBound(options(0)))))
        << "the silent TURN server is announced";
    calls().addDelegate(&events);

    const QString bareUser = account(QStringLiteral("bare"));
    QStringList a{QStringLiteral("--host"),        QStringLiteral("127.0.0.1"),
                  QStringLiteral("--port"),        QString::number(server->port()),
                  QStringLiteral("--domain"),      QString::fromStdString(server->domain()),
                  QStringLiteral("--ca"),          QString::fromStdString(server->ca_file()),
                  QStringLiteral("--user"),        bareUser,
                  QStringLiteral("--password"),    bareUser + QStringLiteral("-pass"),
                  QStringLiteral("--turn-host"),   QStringLiteral("127.0.0.1"),
                  QStringLiteral("--turn-port"),   QString::number(silent.localPort()),
                  QStringLiteral("--turn-secret"), QStringLiteral("silent-secret"),
                  QStringLiteral("--give-up-ms"),  QStringLiteral("120000")};
    if (!appCalls) a << QStringLiteral("--call") << app->user;
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&bare, &QProcess::readyReadStandardOutput, &bare, [this] {
        while (bare.canReadLine()) {
            bareLines << QString::fromUtf8(bare.readLine()).trimmed();
            std::fprintf(stderr, "[bare] %s\n", qPrintable(bareLines.last()));
        }
    });
    bare.start(QStringLiteral(KX_BARE_CALL_PEER), a);
    ASSERT_TRUE(bareSays(QStringLiteral("signed-in"), o.loginTimeout + kAnswerGrace));

    if (appCalls) {
        bool rang = false;
        calls().makeVoiceCall(bareUser, std::chrono::seconds(50),
                              [&](const std::shared_ptr<app::ImCallSession>& s,
                                  const std::optional<app::ImError>& e) {
                                  rang = true;
                                  if (s) events.sid = s->sessionId;
                                  if (e) events.failures << e->description;
                              });
        ASSERT_TRUE(QTest::qWaitFor([&] { return rang; }, waitMs(callPlacedBound(o))));
        ASSERT_FALSE(events.sid.isEmpty()) << events.failures.join(' ').toStdString();
    } else {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !events.sid.isEmpty(); }, waitMs(callPlacedBound(o))));
        EXPECT_FALSE(calls().answerCall(events.sid));
    }
    // Talking, direct, before the call's own media limit could say anything: a wait for the
    // relay (its gather limit far beyond the media limit) would be that limit's failure instead.
    const auto limit = o.callTiming.mediaTimeout + 5s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.talking || !events.failures.isEmpty(); },
                                int(limit.count())));
    ASSERT_TRUE(events.talking) << events.failures.join(' ').toStdString();
    EXPECT_EQ(events.connectType, app::ImCallConnectType::direct);
    EXPECT_GT(silent.pendingDatagramSize(), 0) << "the TURN server was asked";
    EXPECT_FALSE(calls().endCall(events.sid, app::ImCallEndReason::hangup));
    EXPECT_TRUE(bareSays(QStringLiteral("ended"), 15s));
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentRelayTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AppCalls" : "AppIsCalled");
                         });

}  // namespace
}  // namespace kx::test
