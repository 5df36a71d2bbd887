// A party of a ringing call goes: its app killed (its chat connection reset: the chat server keeps
// its session for a resumption, a minute here, and tells nobody meanwhile) or its network gone
// silent (the connection stays open and nothing passes). The other party's call ends on its side
// within a few seconds, saying the other party is gone, never talking, and a party whose network
// went silent says its own connection went; a call the callee answers
// after the caller went never talks, though its sound's ICE connection came up while it rang;
// and where the chat server ends the gone party's session, the other party hears of it at once.
// The going party's connection runs through a TCP proxy on loopback (killed: reset, and nothing
// gets through after; gone silent: nothing passes either way).
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>

#include <QtTest/QTest>

#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "sim/turn_server.h"
#include "tcp_proxy.h"

namespace kx::test {
namespace {

using app::ImCallSessionStatus;

struct GoneEvent {
    QString sessionId;
    ImCallSessionStatus status = ImCallSessionStatus::disconnected;
    bool error = false;
    QString text;
};

struct GoneRecorder : app::ImCallManagerDelegate {
    std::vector<GoneEvent> events;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        events.push_back(
            {s->sessionId, s->status, error.has_value(), error ? error->description : QString()});
    }
    bool has(ImCallSessionStatus status) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const GoneEvent& e) { return !e.error && e.status == status; });
    }
    const GoneEvent* failure() const {
        for (const GoneEvent& e : events)
            if (e.error) return &e;
        return nullptr;
    }
};

// What the party that stayed reads; what the party whose connection went silent reads.
const QString kGoneText = QStringLiteral("通话结束：对方的连接已断开");
const QString kOwnLostText = QStringLiteral("通话结束：本机的网络连接已断开");

// How the going party goes.
enum class Going { killed, silent, signedOffByTheServer };

struct GoneCase {
    const char* name;
    bool callerGoes;
    Going how;
};

class PartyGoneTest : public ChatTest {
protected:
    // Checks of the other party's device, quicker than the app's own but with room for a slow
    // machine (the device's answer is one hop behind the server's).
    static constexpr std::chrono::milliseconds kCheckInterval{500};
    static constexpr std::chrono::milliseconds kSilenceLimit{3000};
    // The call request's limit: no link is judged silent sooner (one may slow down while the
    // phone rings), and the request on loopback is answered well within it.
    static constexpr std::chrono::milliseconds kRequestLimit{4000};

    void SetUp() override {
        ChatTest::SetUp();
        prepareServer();
        if (HasFatalFailure()) return;
        proxy = std::make_unique<TcpProxy>(server->port());
    }
    // Before the proxy and the parties: a case may start a server of its own.
    virtual void prepareServer() {}
    void TearDown() override {
        for (auto* p : {caller.get(), callee.get()})
            if (p && p->service) p->service->callManager().removeDelegate(&events(*p));
        caller.reset();
        callee.reset();
        proxy.reset();
        ChatTest::TearDown();
    }
    // The two parties; the one that will go connects through the proxy. The one that stays
    // judges the other gone after `staysSilenceLimit` of silence.
    void makeParties(bool callerGoes, std::chrono::milliseconds staysSilenceLimit = kSilenceLimit) {
        auto make = [&](const QString& role, bool goes) {
            app::ImServiceOptions o = options(goes ? proxy->port() : 0);
            o.callTiming.peerCheckInterval = kCheckInterval;
            o.callTiming.peerSilenceTimeout = goes ? kSilenceLimit : staysSilenceLimit;
            o.callTiming.requestTimeout = kRequestLimit;
            auto peer = makePeer(role, o);
            EXPECT_TRUE(peer->signIn());
            return peer;
        };
        caller = make(QStringLiteral("alice"), callerGoes);
        callee = make(QStringLiteral("bob"), !callerGoes);
        calls(*caller).addDelegate(&callerEvents);
        calls(*callee).addDelegate(&calleeEvents);
    }
    // The caller rings the callee; the session id, empty when it did not ring.
    QString ring() {
        QString sid;
        bool done = false;
        calls(*caller).makeVoiceCall(
            callee->user, std::chrono::seconds(50),
            [&](const std::shared_ptr<app::ImCallSession>& s, const std::optional<app::ImError>&) {
                done = true;
                if (s) sid = s->sessionId;
            });
        if (!QTest::qWaitFor([&] { return done; },
                             waitMs(callPlacedBound(caller->service->options()))) ||
            sid.isEmpty())
            return {};
        if (!QTest::qWaitFor([&] { return calleeEvents.has(ImCallSessionStatus::incomingReady); },
                             waitMs(callPlacedBound(caller->service->options()))))
            return {};
        return sid;
    }
    void go(ChatPeer& party, Going how) {
        switch (how) {
            case Going::killed:
                // Reset at once, and no new connection gets through: the app is no more.
                proxy->setMode(TcpProxy::Mode::blackhole);
                proxy->cut();
                return;
            case Going::silent:
                proxy->setMode(TcpProxy::Mode::blackhole);
                return;
            case Going::signedOffByTheServer:
                server->remove_account(party.user.toStdString());
                return;
        }
    }
    app::ImCallManager& calls(ChatPeer& p) { return p.service->callManager(); }
    GoneRecorder& events(ChatPeer& p) { return &p == caller.get() ? callerEvents : calleeEvents; }
    // The other party's device stops answering at the earliest one check interval before it
    // goes: judged gone within the limit (the call request's at least) and one interval more; the
    // rest is a loaded machine.
    static int goneBoundMs() {
        return int((std::max(kSilenceLimit, kRequestLimit) + kCheckInterval).count()) + 6000;
    }

    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<ChatPeer> caller, callee;
    GoneRecorder callerEvents, calleeEvents;
};

class PartyGoneWhileRingingTest : public PartyGoneTest,
                                  public ::testing::WithParamInterface<GoneCase> {};

TEST_P(PartyGoneWhileRingingTest, TheOtherSideEndsSayingSo) {
    const GoneCase& c = GetParam();
    // Where the server ends the gone party's session, the silence that would judge it gone is
    // out of the wait's reach: only the server's word can end the call in time.
    makeParties(c.callerGoes,
                c.how == Going::signedOffByTheServer ? std::chrono::hours(1) : kSilenceLimit);
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    ChatPeer& gone = c.callerGoes ? *caller : *callee;
    ChatPeer& stays = c.callerGoes ? *callee : *caller;
    GoneRecorder& heard = events(stays);
    QTest::qWait(int(kCheckInterval.count()) * 2);  // checks answered while both are there
    EXPECT_FALSE(heard.failure()) << "no end while the other party is there";
    // The side that stays has heard from the other party's device: it knows how long its answers
    // take (one never heard from is given the call request's limit).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return static_cast<app::XmppCallManager&>(calls(stays)).peerHeardFrom(sid); },
        int(kCheckInterval.count()) * 20));

    go(gone, c.how);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.failure() != nullptr; }, goneBoundMs()))
        << "the call rang on";
    EXPECT_EQ(heard.failure()->text, kGoneText) << heard.failure()->text.toStdString();
    EXPECT_EQ(app::XmppCallManager::peerGoneText(), kGoneText);
    EXPECT_EQ(heard.failure()->sessionId, sid);
    EXPECT_FALSE(heard.has(ImCallSessionStatus::accepted));
    EXPECT_FALSE(heard.has(ImCallSessionStatus::disconnected)) << "the failure is the one end";
    // The call is over here: answering or ending it fails at once.
    if (!c.callerGoes) {
        EXPECT_TRUE(calls(stays).endCall(sid, app::ImCallEndReason::hangup));
    }
    if (c.callerGoes) {
        EXPECT_TRUE(calls(stays).answerCall(sid));
    }
    EXPECT_EQ(static_cast<app::XmppCallManager&>(calls(stays)).callCount(), 0);
    if (c.how == Going::silent) {
        // Its own connection went: it says so within the same time, and blames nobody.
        GoneRecorder& own = events(gone);
        ASSERT_TRUE(QTest::qWaitFor([&] { return own.failure() != nullptr; }, goneBoundMs()))
            << "the phone whose connection went rang on";
        EXPECT_EQ(own.failure()->text, kOwnLostText) << own.failure()->text.toStdString();
        EXPECT_EQ(static_cast<app::XmppCallManager&>(calls(gone)).callCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PartyGoneWhileRingingTest,
    ::testing::Values(GoneCase{"CallerKilled", true, Going::killed},
                      GoneCase{"CallerGoneSilent", true, Going::silent},
                      GoneCase{"CallerSignedOffByTheServer", true, Going::signedOffByTheServer},
                      GoneCase{"CalleeKilled", false, Going::killed},
                      GoneCase{"CalleeGoneSilent", false, Going::silent}),
    [](const ::testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

// The callee answers a call whose caller went a moment before: its sound's ICE connection, up
// since the phone rang (both were there then), proves nothing. The call never talks and ends as
// the other party gone, within the same bound. The chat server announces a STUN server, as
// between two homes: what each party learns from it goes to the other while the phone rings,
// and the two connect then.
class AnswerAfterTheCallerWentTest : public PartyGoneTest {
protected:
    void prepareServer() override {
        kx::sim::turn_options_t t;
        ASSERT_NO_THROW(stun = std::make_unique<kx::sim::turn_server_t>(t));
        startOwnServer([this](kx::sim::prosody_options_t& o) {
            o.turn_host = stun->address();
            o.turn_port = stun->port();
            o.turn_relay = false;
        });
    }
    void TearDown() override {
        PartyGoneTest::TearDown();
        stun.reset();
    }
    std::unique_ptr<kx::sim::turn_server_t> stun;
};

TEST_F(AnswerAfterTheCallerWentTest, TheCallNeverTalks) {
    makeParties(true);
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    QXmppCall* incoming = static_cast<app::XmppCallManager&>(calls(*callee)).xmppCallOf(sid);
    ASSERT_TRUE(incoming && incoming->audioStream());
    auto* ice = incoming->audioStream()->findChild<QXmppIceConnection*>();
    ASSERT_TRUE(ice);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ice->isConnected(); },
                                waitMs(callTalkingBound(callee->service->options()))))
        << "the sound's path comes up while the phone rings";
    go(*caller, Going::killed);
    EXPECT_FALSE(calls(*callee).answerCall(sid)) << "the call still rings here";
    ASSERT_TRUE(QTest::qWaitFor([&] { return calleeEvents.failure() != nullptr; }, goneBoundMs()));
    EXPECT_EQ(calleeEvents.failure()->text, kGoneText)
        << calleeEvents.failure()->text.toStdString();
    EXPECT_FALSE(calleeEvents.has(ImCallSessionStatus::accepted)) << "never talking";
}

}  // namespace
}  // namespace kx::test
