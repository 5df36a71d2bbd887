// The TURN server is out of reach for one call (what goes to it is dropped on the way) and back
// for the next: the next call takes its relay and talks as any call does, whatever the phone met
// of the server before. The phone keeps its calls to relays; the gather limit is made far longer
// than the call's own media limit, so that a wait for a relay out of a remembered failure would
// be a call that never talks. The other party is a bare QXmpp client calling.
#include <QUdpSocket>
#include <QtTest/QTest>
#include <map>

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

// A way to the TURN server that drops everything while shut: each sender's datagrams go on from a
// socket of their own, and what comes back to it goes to that sender.
class RelayServerGate {
public:
    RelayServerGate(const QHostAddress& server, quint16 port) : server_(server), port_(port) {
        front_.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&front_, &QUdpSocket::readyRead, &front_, [this] { fromSenders(); });
    }
    quint16 port() const { return front_.localPort(); }
    void open() { open_ = true; }

private:
    void fromSenders() {
        while (front_.hasPendingDatagrams()) {
            QByteArray data(int(front_.pendingDatagramSize()), '\0');
            QHostAddress from;
            quint16 fromPort = 0;
            front_.readDatagram(data.data(), data.size(), &from, &fromPort);
            if (!open_) continue;
            auto& back = backs_[{from.toString(), fromPort}];
            if (!back) {
                back = std::make_unique<QUdpSocket>();
                back->bind(QHostAddress(QHostAddress::LocalHost), 0);
                QUdpSocket* socket = back.get();
                QObject::connect(
                    socket, &QUdpSocket::readyRead, socket, [this, socket, from, fromPort] {
                        while (socket->hasPendingDatagrams()) {
                            QByteArray answer(int(socket->pendingDatagramSize()), '\0');
                            socket->readDatagram(answer.data(), answer.size());
                            front_.writeDatagram(answer, from, fromPort);
                        }
                    });
            }
            back->writeDatagram(data, server_, port_);
        }
    }

    QHostAddress server_;
    quint16 port_;
    QUdpSocket front_;
    bool open_ = false;
    std::map<std::pair<QString, quint16>, std::unique_ptr<QUdpSocket>> backs_;
};

struct IncomingCalls : app::ImCallManagerDelegate {
    QString sid;
    int rang = 0;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (!error && s->status == app::ImCallSessionStatus::incomingReady) {
            sid = s->sessionId;
            ++rang;
        }
    }
};

class RelayBackTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{}));
        gate = std::make_unique<RelayServerGate>(
            QHostAddress(QString::fromStdString(turn->address())), turn->port());
        startOwnServer([this](kx::sim::prosody_options_t& o) {
            o.turn_host = turn->address();
            o.turn_port = gate->port();
            o.turn_secret = turn->secret();
        });
    }
    void TearDown() override {
        if (app && app->service) {
            app->service->callManager().removeDelegate(&events);
            app->service->callManager().removeDelegate(&ringing);
        }
        bare.reset();
        app.reset();
        ChatTest::TearDown();
        gate.reset();
        turn.reset();
    }
    app::XmppCallManager& calls() {
        return static_cast<app::XmppCallManager&>(app->service->callManager());
    }

    std::unique_ptr<kx::sim::turn_server_t> turn;
    std::unique_ptr<RelayServerGate> gate;
    std::unique_ptr<ChatPeer> app;
    std::unique_ptr<BareCallProcess> bare;
    RelayCallRecorder events;
    IncomingCalls ringing;
};

TEST_F(RelayBackTest, TheCallAfterOneWhoseRelayServerWasOutOfReachTakesItsRelay) {
    app::ImServiceOptions o = options(0);
    o.relayedCallsOnly = true;
    o.callTiming.gatherTimeout = std::chrono::minutes(10);
    app = makePeer(QStringLiteral("app"), o);
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().hasTurn(); }, waitMs(requestBound(o))));
    calls().addDelegate(&events);
    calls().addDelegate(&ringing);
    const QString bareUser = account(QStringLiteral("bare"));
    bare = std::make_unique<BareCallProcess>(bareRelayedPeerArguments(*server, *turn, bareUser)
                                             << QStringList{QStringLiteral("--keep-going"),
                                                            QStringLiteral("--call-on-input"),
                                                            QStringLiteral("--call"), app->user});
    ASSERT_TRUE(bare->says(QStringLiteral("signed-in"), o.loginTimeout + kAnswerGrace));

    // The first call: answered while the server is out of reach, it finds no way and fails.
    bare->tell("call");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ringing.rang == 1; }, waitMs(callPlacedBound(o))));
    EXPECT_FALSE(calls().answerCall(ringing.sid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.over(); }, waitMs(callTalkingBound(o))));
    EXPECT_EQ(events.talking, 0);
    ASSERT_TRUE(bare->says(QStringLiteral("ended"), callOverBound(o)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callCount() == 0; }, waitMs(callOverBound(o))));

    // The server is back: the next call talks through its relay.
    gate->open();
    const QStringList failuresBefore = events.failures;
    bare->tell("call");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ringing.rang == 2; }, waitMs(callPlacedBound(o))));
    EXPECT_FALSE(calls().answerCall(ringing.sid));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return events.talking > 0 || events.failures.size() > failuresBefore.size(); },
        waitMs(callTalkingBound(o))));
    EXPECT_EQ(events.talking, 1) << events.failures.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(events.connectType, app::ImCallConnectType::relayed);
    EXPECT_FALSE(calls().endCall(ringing.sid, app::ImCallEndReason::hangup));
    EXPECT_TRUE(bare->says(QStringLiteral("ended"), callOverBound(o)));
}

}  // namespace
}  // namespace kx::test
