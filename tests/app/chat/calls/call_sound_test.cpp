// The sound of a call between two accounts signed in on prosody: each side's microphone (a
// virtual audio device's input) arrives at the other side's audio output through the call's
// media, silencing stops it, and a call on loopback, where no relay is offered, runs direct; the
// statistics of a video call measure what arrives; the sound exchange's queue stays short. Calls
// kept to relays go through the announced TURN server, or fail without one. Every packet of a
// call leaves from the call library's thread, also when the call was answered late.
#include "calls/call_sound.h"

#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>

#include <QElapsedTimer>
#include <QUdpSocket>
#include <QtTest/QTest>
#include <thread>

#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat/ui/vk_call_sound.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "core/im_service.h"
#include "datagram_writers.h"
#include "heard_tone.h"
#include "platform/virtual_audio_device.h"
#include "sim/turn_server.h"

// GStreamer and glib carry no frame pointers: their allocations get full stacks, so that the
// leak suppressions can name the library function that keeps a block (QXmpp's pad handler).
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace kx::test {
namespace {

using app::ImCallSessionStatus;

struct SoundCallRecorder : app::ImCallManagerDelegate {
    std::vector<app::ImCallSession> events;  // copies, as each event saw the session
    QStringList errors;                      // the failures' texts
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        events.push_back(*s);
        if (error) errors << error->description;
    }
    const app::ImCallSession* last(ImCallSessionStatus status) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->status == status) return &*it;
        return nullptr;
    }
};

HeardTone loudestTone(const QByteArray& pcm, double seconds) {
    return kx::test::loudestTone(pcm, seconds, app::kCallSoundRate);
}

class CallSoundTest : public ChatTest {
protected:
    // Before the peers are made: a case may start a server of its own.
    virtual void prepareServer() {}
    // Before the peers sign in; `callee`: bob's.
    virtual void adjust(app::ImServiceOptions&, bool /*callee*/) {}
    void SetUp() override {
        ChatTest::SetUp();
        prepareServer();
        if (HasFatalFailure()) return;
        alice = makePeer(QStringLiteral("alice"));
        bob = makePeer(QStringLiteral("bob"));
        for (ChatPeer* p : {alice.get(), bob.get()}) {
            app::ImServiceOptions o = p->service->options();
            // The sign-in is not what these cases look at: its limit only catches a server that
            // hangs (a crowded machine took the shared server past 10 s).
            o.loginTimeout = kSignInLimit;
            adjust(o, p == bob.get());
            p->service->setOptions(o);
        }
        ASSERT_TRUE(alice->signIn());
        ASSERT_TRUE(bob->signIn());
        alice->service->callManager().addDelegate(&aliceCalls);
        bob->service->callManager().addDelegate(&bobCalls);
    }
    void TearDown() override {
        aliceSound.reset();
        bobSound.reset();
        for (ChatPeer* p : {alice.get(), bob.get()})
            if (p && p->service) {
                p->service->callManager().removeDelegate(&aliceCalls);
                p->service->callManager().removeDelegate(&bobCalls);
            }
        bob.reset();
        alice.reset();
        ChatTest::TearDown();
    }
    app::ImCallManager& calls(ChatPeer& p) { return p.service->callManager(); }

    // How late a call's own limit may be said after it ran out (a crowded machine).
    static constexpr std::chrono::milliseconds kLimitGrace{5000};
    static constexpr std::chrono::milliseconds kSignInLimit{60000};
    // Each step of a call ends within the call's own limits (the peers' timings), so the waits
    // for them are drawn from those: the request is answered by the other party's device or
    // fails within `requestTimeout` (the call's own relay gathered first, within
    // `gatherTimeout`); once answered the sound finds its way or the call fails within
    // `mediaTimeout` (after the other party's candidates, held for a relay at most
    // `gatherTimeout`).
    int requestWithin() const {
        const app::ImCallTiming& t = alice->service->options().callTiming;
        return int((t.gatherTimeout + t.requestTimeout + kLimitGrace).count());
    }
    int talkingWithin() const {
        const app::ImCallTiming& t = alice->service->options().callTiming;
        return int((t.gatherTimeout + t.mediaTimeout + kLimitGrace).count());
    }
    // The call servers the chat server announces are asked for once signed in, under the
    // service's own request limit.
    int serversWithin() const {
        return int((alice->service->options().requestTimeout + kLimitGrace).count());
    }
    // Alice calls bob, bob answers; the session id once both talk, else empty (the failures
    // said, if either end failed).
    QString talk(app::ImCallType type = app::ImCallType::voice) {
        const QString sid = answered(type);
        if (sid.isEmpty()) return {};
        const auto bothAccepted = [&] {
            return aliceCalls.last(ImCallSessionStatus::accepted) &&
                   bobCalls.last(ImCallSessionStatus::accepted);
        };
        (void)QTest::qWaitFor(  // each end talks or fails by its own limit
            [&] {
                return bothAccepted() || aliceCalls.last(ImCallSessionStatus::disconnected) ||
                       bobCalls.last(ImCallSessionStatus::disconnected);
            },
            talkingWithin());
        if (!bothAccepted()) {
            ADD_FAILURE() << "the call did not talk: "
                          << (aliceCalls.errors + bobCalls.errors).join(", ").toStdString();
            return {};
        }
        return sid;
    }
    // Alice calls bob, bob answers (once alice's sound has found its way while it rings, with
    // `late`: a person who takes a few seconds); the session id once bob answered, else empty.
    QString answered(app::ImCallType type = app::ImCallType::voice, bool late = false) {
        bool done = false;
        std::shared_ptr<app::ImCallSession> session;
        auto completion = [&](const std::shared_ptr<app::ImCallSession>& s,
                              const std::optional<app::ImError>&) {
            done = true;
            session = s;
        };
        if (type == app::ImCallType::video)
            calls(*alice).makeVideoCall(account("bob"), std::chrono::seconds(50), completion);
        else
            calls(*alice).makeVoiceCall(account("bob"), std::chrono::seconds(50), completion);
        if (!QTest::qWaitFor([&] { return done; }, requestWithin()) || !session) {
            ADD_FAILURE() << "the call was not placed";
            return {};
        }
        if (!QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::incomingReady); },
                             requestWithin())) {
            ADD_FAILURE() << "the call did not ring at bob's";
            return {};
        }
        if (late && !QTest::qWaitFor([&] { return soundPathUp(*alice, session->sessionId); },
                                     talkingWithin())) {
            ADD_FAILURE() << "the sound found no way while the call rang";
            return {};
        }
        if (calls(*bob).answerCall(session->sessionId)) return {};
        return session->sessionId;
    }
    QXmppCall* xmppCall(ChatPeer& p, const QString& sid) {
        return static_cast<app::XmppCallManager&>(calls(p)).xmppCallOf(sid);
    }
    bool soundPathUp(ChatPeer& p, const QString& sid) {
        QXmppCall* call = xmppCall(p, sid);
        auto* ice = call && call->audioStream()
                        ? call->audioStream()->findChild<QXmppIceConnection*>()
                        : nullptr;
        return ice && ice->isConnected();
    }
    // The call's datagram sockets on both ends (its host sockets and its TURN allocations').
    std::vector<int> callSockets(const QString& sid) {
        std::vector<int> fds;
        for (ChatPeer* p : {alice.get(), bob.get()}) {
            QXmppCall* call = xmppCall(*p, sid);
            for (QXmppCallStream* s :
                 {call ? call->audioStream() : nullptr, call ? call->videoStream() : nullptr})
                if (s)
                    for (QUdpSocket* socket : s->findChildren<QUdpSocket*>())
                        fds.push_back(int(socket->socketDescriptor()));
        }
        return fds;
    }
    // Since watchDatagramWriters: every datagram of the call (sound, pictures, their control
    // reports, ICE's own) left from the GUI thread, where the call library's objects live; at
    // least `streams` streams' sockets on each end.
    void expectSentFromTheCallLibrarysThread(const QString& sid, size_t streams) {
        const std::vector<int> sockets = callSockets(sid);
        EXPECT_GE(sockets.size(), 2 * 2 * streams);  // RTP and RTCP, on each end
        for (int fd : sockets)
            EXPECT_FALSE(writtenFromAnotherThread(fd))
                << "socket " << fd << " written off the GUI thread";
        // The watch sees a datagram written from another thread.
        int other = -1;
        std::thread([&other] {
            QUdpSocket socket;
            if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0)) return;
            other = int(socket.socketDescriptor());
            socket.writeDatagram("x", 1, QHostAddress::LocalHost, socket.localPort());
        }).join();
        EXPECT_TRUE(writtenFromAnotherThread(other));
    }
    // Alice's camera, upright frames as the call page sends them, until bob measures a bit rate
    // (within the call's media limit); bob's statistics then. `shown`: the frames sent.
    app::ImCallVideoStats showCameraUntilMeasured(int& shown) {
        const int w = 288, h = 352;
        QByteArray frame(w * h * 3 / 2, char(0x80));
        app::ImCallVideoStats stats;
        (void)QTest::qWaitFor(  // the statistics say whether it came
            [&] {
                ++shown;
                for (int i = 0; i < w * h; ++i) frame[i] = char((i + shown) & 0xff);
                calls(*alice).processPreviewData(frame, w, h);
                QTest::qWait(60);
                stats = calls(*bob).videoStats();
                return stats.remoteBitrate > 0;
            },
            talkingWithin());
        return stats;
    }
    // Each side's microphone plays a tone into the calls (alice 1000 Hz, bob 400 Hz).
    bool speak() {
        aliceAudio->setInputTone(1000.0, 8000);
        bobAudio->setInputTone(400.0, 8000);
        aliceSound = std::make_unique<app::VKCallSound>(calls(*alice), aliceAudio);
        bobSound = std::make_unique<app::VKCallSound>(calls(*bob), bobAudio);
        return aliceSound->start() && bobSound->start();
    }
    // Waits until `device` has played the tone of `frequency` (within 15 %), clearly heard.
    bool hears(platform::VirtualAudioDevice& device, double frequency) {
        return QTest::qWaitFor(
            [&] { return hearsTone(device.played(), frequency, app::kCallSoundRate); },
            waitMs(callSoundBound(alice->service->options())));
    }

    std::unique_ptr<ChatPeer> alice, bob;
    SoundCallRecorder aliceCalls, bobCalls;
    std::shared_ptr<platform::VirtualAudioDevice> aliceAudio =
        std::make_shared<platform::VirtualAudioDevice>();
    std::shared_ptr<platform::VirtualAudioDevice> bobAudio =
        std::make_shared<platform::VirtualAudioDevice>();
    std::unique_ptr<app::VKCallSound> aliceSound, bobSound;
};

TEST_F(CallSoundTest, EachMicrophoneReachesTheOtherSidesOutputUntilSilenced) {
    ASSERT_TRUE(speak());
    // Before any call the outputs play silence.
    QTest::qWait(200);
    EXPECT_LT(loudestTone(bobAudio->played(), 1.0).rms, 1.0);

    const QString sid = talk();
    ASSERT_FALSE(sid.isEmpty());
    // On loopback no relay is offered: both ends run direct.
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::accepted)->connectType,
              app::ImCallConnectType::direct);
    EXPECT_EQ(bobCalls.last(ImCallSessionStatus::accepted)->connectType,
              app::ImCallConnectType::direct);

    EXPECT_TRUE(hears(*bobAudio, 1000.0)) << "bob hears alice's microphone";
    EXPECT_TRUE(hears(*aliceAudio, 400.0)) << "alice hears bob's microphone";

    // Alice silenced: bob's output falls quiet.
    EXPECT_FALSE(calls(*alice).markSilence(sid, true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return loudestTone(bobAudio->played(), 0.3).rms < 100; },
                                waitMs(callSoundBound(alice->service->options()))))
        << "silencing stops the own sound";

    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::disconnected) != nullptr; },
                        waitMs(callOverBound(alice->service->options()))));
    // After the end nothing more is played.
    QTest::qWait(300);
    EXPECT_LT(loudestTone(aliceAudio->played(), 0.2).rms, 1.0);
}

// A call answered only once its sound found its way while it rang (a person takes a few seconds):
// the send path of each stream comes into being with the answer, after the ICE connection, and
// still every packet of the call (sound and pictures, their control reports) leaves from the
// call library's thread on both ends; the call talks both ways. The chat server announces a STUN
// server (the TURN server's), so that the callee has candidates to name while it rings, and the
// caller's sound connects then.
class LateAnswerTest : public CallSoundTest, public ::testing::WithParamInterface<app::ImCallType> {
protected:
    void prepareServer() override {
        ASSERT_NO_THROW(stun = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{}));
        startOwnServer([this](kx::sim::prosody_options_t& o) {
            o.turn_host = stun->address();
            o.turn_port = stun->port();
            o.turn_relay = false;
        });
    }
    void TearDown() override {
        CallSoundTest::TearDown();
        stun.reset();
    }
    bool knowTheStunServer() {
        return QTest::qWaitFor(
            [&] {
                for (ChatPeer* p : {alice.get(), bob.get()}) {
                    const auto& known = static_cast<app::XmppCallManager&>(calls(*p)).callServers();
                    if (known.stunHost.isNull() || known.hasTurn()) return false;
                }
                return true;
            },
            serversWithin());
    }
    std::unique_ptr<kx::sim::turn_server_t> stun;
};

TEST_P(LateAnswerTest, EveryPacketLeavesFromTheCallLibrarysThread) {
    const app::ImCallType type = GetParam();
    watchDatagramWriters();
    ASSERT_TRUE(speak());
    ASSERT_TRUE(knowTheStunServer());
    const QString sid = answered(type, true);
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return aliceCalls.last(ImCallSessionStatus::accepted) &&
                   bobCalls.last(ImCallSessionStatus::accepted);
        },
        talkingWithin()));
    EXPECT_TRUE(hears(*bobAudio, 1000.0)) << "bob hears alice's microphone";
    EXPECT_TRUE(hears(*aliceAudio, 400.0)) << "alice hears bob's microphone";
    size_t streams = 1;
    if (type == app::ImCallType::video) {
        int shown = 0;
        EXPECT_GT(showCameraUntilMeasured(shown).remoteBitrate, 0)
            << "no remote bit rate after " << shown << " frames";
        streams = 2;
    }
    expectSentFromTheCallLibrarysThread(sid, streams);
    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::disconnected) != nullptr; },
                        waitMs(callOverBound(alice->service->options()))));
}

INSTANTIATE_TEST_SUITE_P(Calls, LateAnswerTest,
                         ::testing::Values(app::ImCallType::voice, app::ImCallType::video),
                         [](const ::testing::TestParamInfo<app::ImCallType>& info) {
                             return std::string(info.param == app::ImCallType::video ? "Video"
                                                                                     : "Voice");
                         });

// The chat server announces a STUN server and no TURN server, and the STUN server does not
// answer (a socket that takes every datagram and answers none): no relay can come, so neither
// side holds the other party's candidates for one, nor its own; the call talks direct at once.
// The gather limit is made far longer than the waits here: a hold would be a call that never
// talks.
class SilentStunServerTest : public CallSoundTest {
protected:
    void prepareServer() override {
        ASSERT_TRUE(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
        startOwnServer([this](kx::sim::prosody_options_t& o) {
            o.turn_host = "127.0.0.1";
            o.turn_port = silent.localPort();
            o.turn_relay = false;
        });
    }
    void adjust(app::ImServiceOptions& o, bool) override {
        o.callTiming.gatherTimeout = std::chrono::minutes(10);
    }
    QUdpSocket silent;
};

TEST_F(SilentStunServerTest, TheCallWaitsForNoRelay) {
    ASSERT_TRUE(speak());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (ChatPeer* p : {alice.get(), bob.get()})
                if (static_cast<app::XmppCallManager&>(calls(*p)).callServers().stunHost.isNull())
                    return false;
            return true;
        },
        serversWithin()));
    const QString sid = talk();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::accepted)->connectType,
              app::ImCallConnectType::direct);
    EXPECT_TRUE(hears(*bobAudio, 1000.0)) << "bob hears alice's microphone";
    EXPECT_TRUE(hears(*aliceAudio, 400.0)) << "alice hears bob's microphone";
    EXPECT_GT(silent.pendingDatagramSize(), 0) << "the STUN server was asked";
    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::disconnected) != nullptr; },
                        waitMs(callOverBound(alice->service->options()))));
}

// Silenced on both ends a call still hears from its other party (the silence goes as sound, the
// control reports go on): it talks on past the media loss limit. The limit is the call's own: a
// shorter one would also end a call whose process a crowded machine left waiting that long.
TEST_F(CallSoundTest, SilencedCallTalksOnPastTheMediaLossLimit) {
    const int pastTheLimit = int(app::ImCallTiming{}.mediaLossTimeout.count()) + 1000;
    ASSERT_TRUE(speak());
    const QString sid = talk();
    ASSERT_FALSE(sid.isEmpty());
    auto anyFailure = [&] { return !aliceCalls.errors.isEmpty() || !bobCalls.errors.isEmpty(); };
    EXPECT_FALSE(calls(*alice).markSilence(sid, true));
    EXPECT_FALSE(QTest::qWaitFor(anyFailure, pastTheLimit));
    EXPECT_FALSE(calls(*bob).markSilence(sid, true));
    EXPECT_FALSE(QTest::qWaitFor(anyFailure, pastTheLimit));
    EXPECT_FALSE(aliceCalls.last(ImCallSessionStatus::disconnected));
    EXPECT_FALSE(bobCalls.last(ImCallSessionStatus::disconnected));
    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::disconnected) != nullptr; },
                        waitMs(callOverBound(alice->service->options()))));
    EXPECT_FALSE(anyFailure());
}

// Calls kept to relays: with a TURN server announced the call talks relayed on both ends and
// each tone crosses the TURN server, also to a callee that does not keep to relays (its own relay
// is granted before it takes up the caller's); every packet of the call leaves from the call
// library's thread (the TURN allocations are its objects); when the TURN server stops, nothing
// arrives any more and both ends fail within the media loss limit, saying the call was cut off.
// Without a TURN server the call fails on both ends, with the failure of a call whose sound found
// no way, and never talks, also when the callee does not keep to relays (it knows the caller's
// own addresses and tries them: the caller does not answer there).
struct RelayOnlyCase {
    const char* name;
    bool turnAnnounced;
    bool calleeRelayOnly;
};

// Both accounts keep their calls to relays (the callee unless told not to), on a server that
// announces a TURN server unless told not to.
class RelayedCallsTest : public CallSoundTest {
protected:
    void prepareServer() override {
        if (!turnAnnounced) return;
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{}));
        startOwnServer([this](kx::sim::prosody_options_t& o) { turn->announce_in(o); });
    }
    void adjust(app::ImServiceOptions& o, bool callee) override {
        o.relayedCallsOnly = !callee || calleeRelayOnly;
        if (!turnAnnounced) o.callTiming.mediaTimeout = std::chrono::milliseconds(1500);
    }
    // The call's own limit: a shorter one would also end a call whose process a crowded machine
    // left waiting that long (a video call before its first pictures, say).
    static constexpr std::chrono::milliseconds kMediaLoss = app::ImCallTiming{}.mediaLossTimeout;
    void TearDown() override {
        CallSoundTest::TearDown();
        turn.reset();
    }
    // Both know the announced TURN server (before a call: a call takes the servers at hand).
    bool knowTheTurnServer() {
        return QTest::qWaitFor(
            [&] {
                for (ChatPeer* p : {alice.get(), bob.get()})
                    if (!static_cast<app::XmppCallManager&>(calls(*p)).callServers().hasTurn())
                        return false;
                return true;
            },
            serversWithin());
    }
    bool bothRelayed() const {
        for (const SoundCallRecorder* r : {&aliceCalls, &bobCalls})
            if (!r->last(ImCallSessionStatus::accepted) ||
                r->last(ImCallSessionStatus::accepted)->connectType !=
                    app::ImCallConnectType::relayed)
                return false;
        return true;
    }
    bool turnAnnounced = true;
    bool calleeRelayOnly = true;
    std::unique_ptr<kx::sim::turn_server_t> turn;
};

class RelayOnlyCallTest : public RelayedCallsTest,
                          public ::testing::WithParamInterface<RelayOnlyCase> {
protected:
    RelayOnlyCallTest() {
        turnAnnounced = GetParam().turnAnnounced;
        calleeRelayOnly = GetParam().calleeRelayOnly;
    }
};

TEST_P(RelayOnlyCallTest, TalksOnlyThroughTheTurnServer) {
    watchDatagramWriters();
    ASSERT_TRUE(speak());
    if (turn) {
        ASSERT_TRUE(knowTheTurnServer());
    }
    const QString sid = answered();
    ASSERT_FALSE(sid.isEmpty());
    if (!turn) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !aliceCalls.errors.isEmpty() && !bobCalls.errors.isEmpty(); },
            talkingWithin()));
        // The end whose limit runs out first says why; the other hears of a failure over there.
        QTest::qWait(300);
        for (SoundCallRecorder* r : {&aliceCalls, &bobCalls}) {
            EXPECT_EQ(r->errors.size(), 1) << r->errors.join(", ").toStdString();
            EXPECT_FALSE(r->last(ImCallSessionStatus::accepted));
        }
        EXPECT_TRUE((aliceCalls.errors + bobCalls.errors)
                        .contains(app::XmppCallManager::noMediaPathText()));
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return aliceCalls.last(ImCallSessionStatus::accepted) &&
                   bobCalls.last(ImCallSessionStatus::accepted);
        },
        talkingWithin()));
    EXPECT_TRUE(bothRelayed());
    EXPECT_TRUE(hears(*bobAudio, 1000.0)) << "bob hears alice's microphone";
    EXPECT_TRUE(hears(*aliceAudio, 400.0)) << "alice hears bob's microphone";
    EXPECT_TRUE(aliceCalls.errors.isEmpty() && bobCalls.errors.isEmpty());
    expectSentFromTheCallLibrarysThread(sid, 1);
    // The TURN server carries all of the sound: once it is gone neither side hears the other
    // (the host sockets would still carry a direct path), and both ends fail on their own, each
    // saying its sound was lost: the words only a silence as long as the limit brings.
    turn->stop();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !aliceCalls.errors.isEmpty() && !bobCalls.errors.isEmpty(); },
                        int(kMediaLoss.count()) + 5000));
    QTest::qWait(300);  // nothing follows the failure
    for (SoundCallRecorder* r : {&aliceCalls, &bobCalls}) {
        EXPECT_EQ(r->errors, QStringList{app::XmppCallManager::mediaLostText()});
        EXPECT_EQ(std::count_if(r->events.begin(), r->events.end(),
                                [](const app::ImCallSession& s) {
                                    return s.status == ImCallSessionStatus::disconnected;
                                }),
                  1)
            << "the failure is the call's one end";
    }
    for (platform::VirtualAudioDevice* device : {aliceAudio.get(), bobAudio.get()})
        EXPECT_TRUE(QTest::qWaitFor([&] { return loudestTone(device->played(), 0.3).rms < 100; },
                                    waitMs(callSoundBound(alice->service->options()))));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RelayOnlyCallTest,
    ::testing::Values(RelayOnlyCase{"ThroughTheAnnouncedTurnServer", true, true},
                      RelayOnlyCase{"ToACalleeNotKeptToRelays", true, false},
                      RelayOnlyCase{"WithoutATurnServerFails", false, true},
                      RelayOnlyCase{"WithoutATurnServerNoDirectPathToTheCaller", false, false}),
    [](const ::testing::TestParamInfo<RelayOnlyCase>& info) {
        return std::string(info.param.name);
    });

// Relayed, answered once the sound found its way through the TURN server while it rang: every
// packet leaves from the call library's thread (the TURN allocations are its objects).
TEST_F(RelayedCallsTest, ALateAnswerStillSendsFromTheCallLibrarysThread) {
    watchDatagramWriters();
    ASSERT_TRUE(speak());
    ASSERT_TRUE(knowTheTurnServer());
    const QString sid = answered(app::ImCallType::voice, true);
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bothRelayed(); }, talkingWithin()));
    EXPECT_TRUE(hears(*bobAudio, 1000.0)) << "bob hears alice's microphone";
    EXPECT_TRUE(hears(*aliceAudio, 400.0)) << "alice hears bob's microphone";
    expectSentFromTheCallLibrarysThread(sid, 1);
    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::disconnected) != nullptr; },
                        waitMs(callOverBound(alice->service->options()))));
}

// The video stream, added once the call talks, keeps to relays as the sound does.
TEST_F(RelayedCallsTest, VideoReachesTheCalleeThroughTheTurnServer) {
    ASSERT_TRUE(knowTheTurnServer());
    const QString sid = talk(app::ImCallType::video);
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_TRUE(bothRelayed());
    int shown = 0;
    EXPECT_GT(showCameraUntilMeasured(shown).remoteBitrate, 0)
        << "no remote bit rate after " << shown << " frames";
    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::disconnected) != nullptr; },
                        waitMs(callOverBound(alice->service->options()))));
}

TEST_F(CallSoundTest, VideoStatisticsMeasureWhatArrives) {
    QElapsedTimer sinceTheCall;
    sinceTheCall.start();
    const QString sid = talk(app::ImCallType::video);
    ASSERT_FALSE(sid.isEmpty());
    int shown = 0;
    const app::ImCallVideoStats stats = showCameraUntilMeasured(shown);
    EXPECT_GT(stats.remoteBitrate, 0) << "no remote bit rate after " << shown << " frames";
    // The count is the RTP session's own (packets its sequence numbers say never came): a crowded
    // machine can drop a packet even on loopback, and the count says so; what it must never say is
    // less than nothing, or more lost than the pictures that did come through.
    EXPECT_GE(stats.lostcnt, 0);
    EXPECT_LT(stats.lostcnt, shown) << "more packets lost than pictures shown";
    // Half the round trip once a control report came (0 before), in milliseconds: a round trip
    // of the call's reports fits in the time the call has lasted.
    EXPECT_GE(stats.timedelay, 0);
    EXPECT_LE(2 * qint64(stats.timedelay), sinceTheCall.elapsed());
    EXPECT_FALSE(calls(*alice).endCall(sid, app::ImCallEndReason::hangup));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bobCalls.last(ImCallSessionStatus::disconnected) != nullptr; },
                        waitMs(callOverBound(alice->service->options()))));
}

TEST(CallSoundExchange, TakesSoundOnlyWhileTalkingAndKeepsAShortQueue) {
    app::im::CallSound sound;
    QByteArray piece(1600, char(1));
    sound.received(piece.constData(), piece.size());
    EXPECT_EQ(sound.queued(), 0) << "nothing is kept while no call talks";
    sound.setTalking(true);
    sound.received(piece.constData(), piece.size());
    EXPECT_EQ(sound.queued(), 1600);
    // Far more than is played: the oldest goes, so the delay stays bounded.
    for (int i = 0; i < 20; ++i) sound.received(piece.constData(), piece.size());
    EXPECT_EQ(sound.queued(), app::im::CallSound::kMaxQueued);
    const QByteArray huge(int(3 * app::im::CallSound::kMaxQueued), char(2));
    sound.received(huge.constData(), huge.size());
    EXPECT_EQ(sound.queued(), app::im::CallSound::kMaxQueued);

    // Playing takes what waits and fills the rest with silence.
    sound.clear();
    sound.received(piece.constData(), 4);
    char out[8];
    std::memset(out, 7, sizeof out);
    sound.play(out, sizeof out);
    EXPECT_EQ(QByteArray(out, 8), QByteArray("\1\1\1\1\0\0\0\0", 8));
    EXPECT_EQ(sound.queued(), 0);

    // The end of the talk forgets what waits; pieces without a source, odd or too long go
    // nowhere and break nothing.
    sound.received(piece.constData(), piece.size());
    sound.setTalking(false);
    EXPECT_EQ(sound.queued(), 0);
    sound.setTalking(true);
    sound.capture(piece.constData(), piece.size());
    sound.capture(piece.constData(), 3);
    sound.capture(nullptr, 2);
    sound.capture(huge.constData(), huge.size());
}

}  // namespace
}  // namespace kx::test
