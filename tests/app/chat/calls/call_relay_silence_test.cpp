// The chat server announces a TURN server that answers nothing (its address takes every datagram
// and answers none: the relay server down, or its UDP blocked on the way). The phone calls a device
// written by hand (a bare QXmpp session answering with raw stanzas, whose one candidate is a socket
// of the test's that never checks back, as a device behind a NAT that lets nothing in unasked), and
// calls it again. The first call's candidates wait for the relay until the gather limit; the phone
// then remembers the server answered nothing, and the next call's wait for nothing: the phone's
// first check reaches the device while the call's own relay is still being asked for, though the
// phone signed in again with a gather limit far longer than the case (the call library gives up
// on a silent server only after a minute, and so would a wait for it).
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <QXmppOutgoingClient.h>
#include <QXmppStun.h>

#include <QDomElement>
#include <QUdpSocket>
#include <QtTest/QTest>

#include "bare_xmpp_peer.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "test_support/log_lines.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// The device's side of each call request: acknowledged at once, its session and offer noted; every
// other Jingle request acknowledged.
class HandAnswering : public QXmppClientExtension {
public:
    struct Request {
        QString from, sid, content, creator, payload;
    };
    std::vector<Request> requests;
    bool handleStanza(const QDomElement& element) override {
        if (element.tagName() != QLatin1String("iq") ||
            element.attribute(QStringLiteral("type")) != QLatin1String("set"))
            return false;
        const QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
        if (jingle.isNull()) return false;
        const QString from = element.attribute(QStringLiteral("from"));
        write(QStringLiteral("<iq type='result' id='%1' to='%2'/>")
                  .arg(element.attribute(QStringLiteral("id")), from));
        if (jingle.attribute(QStringLiteral("action")) != QLatin1String("session-initiate"))
            return true;
        const QDomElement content = jingle.firstChildElement(QStringLiteral("content"));
        const QDomElement payload = content.firstChildElement(QStringLiteral("description"))
                                        .firstChildElement(QStringLiteral("payload-type"));
        requests.push_back(
            {from, jingle.attribute(QStringLiteral("sid")),
             content.attribute(QStringLiteral("name")),
             content.attribute(QStringLiteral("creator")),
             QStringLiteral("<payload-type id='%1' name='%2' clockrate='%3' "
                            "channels='%4'/>")
                 .arg(payload.attribute(QStringLiteral("id")),
                      payload.attribute(QStringLiteral("name")),
                      payload.attribute(QStringLiteral("clockrate")),
                      payload.attribute(QStringLiteral("channels"), QStringLiteral("1")))});
        return true;
    }
    bool write(const QString& xml) {
        auto* stream = client()->findChild<QXmppOutgoingClient*>();
        return stream && client()->isConnected() && stream->sendData(xml.toUtf8());
    }
    // Accepts the request with one candidate: `port` on the loopback address.
    bool accept(const Request& r, const QString& self, quint16 port) {
        return write(
            QStringLiteral(
                "<iq type='set' id='accept-%1' to='%2'><jingle xmlns='urn:xmpp:jingle:1' "
                "action='session-accept' responder='%3' sid='%1'><content creator='%4' name='%5' "
                "senders='both'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>%6"
                "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' "
                "ufrag='hand' pwd='handhandhandhandhand00'><candidate component='1' "
                "foundation='1' generation='0' id='h1' ip='127.0.0.1' network='0' port='%7' "
                "priority='2130706431' protocol='udp' type='host'/></transport></content>"
                "</jingle></iq>")
                .arg(r.sid, r.from, self, r.creator, r.content, r.payload)
                .arg(port));
    }
};

// A socket of the device's: counts the connectivity checks (STUN binding requests) that reach it.
struct CheckedAddress {
    QUdpSocket socket;
    int checks = 0;
    CheckedAddress() {
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray d(int(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(d.data(), d.size());
                if (d.size() >= 20 && d.at(0) == '\0' && d.at(1) == '\1') ++checks;
            }
        });
    }
};

class RelaySilenceTest : public ChatTest {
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
        device.reset();
        app.reset();
        ChatTest::TearDown();
    }
    app::XmppCallManager& calls() {
        return static_cast<app::XmppCallManager&>(app->service->callManager());
    }
    // The phone calls the device, which accepts with `address` as its one candidate; the session.
    QString callAndAccept(const CheckedAddress& address) {
        const std::size_t before = answering->requests.size();
        QString sid;
        bool placed = false;
        calls().makeVoiceCall(deviceUser, 50s,
                              [&](const std::shared_ptr<app::ImCallSession>& s,
                                  const std::optional<app::ImError>& e) {
                                  placed = true;
                                  if (s) sid = s->sessionId;
                                  EXPECT_FALSE(e) << e->description.toStdString();
                              });
        const auto& o = app->service->options();
        EXPECT_TRUE(QTest::qWaitFor([&] { return placed; }, waitMs(callPlacedBound(o))));
        if (sid.isEmpty() || answering->requests.size() != before + 1) return {};
        const QString self = deviceUser + QLatin1Char('@') +
                             QString::fromStdString(server->domain()) + QLatin1Char('/') +
                             o.resource;
        EXPECT_TRUE(
            answering->accept(answering->requests.back(), self, address.socket.localPort()));
        return sid;
    }
    // Whether the call's own relays are still being asked for: its sound's gathering goes on.
    bool stillGathering(const QString& sid) {
        QXmppCall* call = calls().xmppCallOf(sid);
        auto* ice = call && call->audioStream()
                        ? call->audioStream()->findChild<QXmppIceConnection*>()
                        : nullptr;
        return ice && ice->gatheringState() != QXmppIceConnection::CompleteGatheringState;
    }
    void hangUp(const QString& sid) {
        EXPECT_FALSE(calls().endCall(sid, app::ImCallEndReason::hangup));
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls().callCount() == 0; },
                                    waitMs(callOverBound(app->service->options()))));
    }

    QUdpSocket silent;
    std::unique_ptr<ChatPeer> app;
    QString deviceUser;
    std::unique_ptr<QXmppClient> device;
    HandAnswering* answering = nullptr;
    kx_test::log_lines log;
};

TEST_F(RelaySilenceTest, TheCallAfterOneWhoseRelayServerAnsweredNothingWaitsForNoRelay) {
    app::ImServiceOptions o = options(0);
    o.callTiming.gatherTimeout = 1s;
    app = makePeer(QStringLiteral("app"), o);
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().hasTurn(); }, waitMs(requestBound(o))))
        << "the silent TURN server is announced";
    deviceUser = account(QStringLiteral("device"));
    device = std::make_unique<QXmppClient>();
    answering = new HandAnswering;
    device->addExtension(answering);
    device->connectToServer(bareXmppConfiguration(BareXmppAccount(
        server->port(), QString::fromStdString(server->domain()), deviceUser, o.resource)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device->isConnected(); },
                                waitMs(o.loginTimeout + kAnswerGrace)));

    // The first call: the device's candidate waits for the relay until the gather limit.
    CheckedAddress first;
    const QString sid1 = callAndAccept(first);
    ASSERT_FALSE(sid1.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.checks > 0; },
                                waitMs(o.callTiming.gatherTimeout + kAnswerGrace)));
    EXPECT_EQ(
        kx_test::log_lines::containing(QStringLiteral("answered none of this call's relay")).size(),
        1);
    hangUp(sid1);

    // Signed in again with a gather limit far beyond the case's reach, the phone calls again. The
    // device's candidate is checked while the call's own relay is still asked for.
    o.callTiming.gatherTimeout = 10min;
    app->service->setOptions(o);
    bool off = false;
    app->chat().asyncLogoff(false, [&](const app::ImLoginInfo&, const auto&) { off = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return off; }, waitMs(signOutBound(o))));
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return calls().callServers().hasTurn(); }, waitMs(requestBound(o))));
    CheckedAddress next;
    const QString sid2 = callAndAccept(next);
    ASSERT_FALSE(sid2.isEmpty());
    bool gatheringAtCheck = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (next.checks == 0) return false;
            gatheringAtCheck = stillGathering(sid2);
            return true;
        },
        waitMs(callTalkingBound(o))))
        << "the device's candidate waited for the relay";
    EXPECT_TRUE(gatheringAtCheck) << "the relay was given up on before the check, not skipped";
    EXPECT_GT(silent.pendingDatagramSize(), 0) << "the TURN server was asked";
    hangUp(sid2);
}

}  // namespace
}  // namespace kx::test
