// Calls between two (or three) accounts signed in on prosody: what each side hears, with which
// end reason, and that the sessions of one call never leak into another.
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppOutgoingClient.h>
#include <QXmppStun.h>
#include <gst/gst.h>

#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <QtXml/QDomDocument>
#include <functional>
#include <optional>

#include "bare_xmpp_peer.h"
#include "calls/call_servers.h"
#include "calls/call_texts.h"
#include "calls/gst_walk.h"
#include "calls/jingle_reason_reader.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "flood_waits.h"
#include "sim/turn_server.h"

// GStreamer and glib carry no frame pointers: their allocations get full stacks, so that the
// leak suppressions can name the library function that keeps a block (QXmpp's pad handler, a
// few frames above the allocation). Unwinding that way costs at every allocation of the
// program, so the stacks kept are short: eight frames reach the pad handler.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=8";
}

namespace kx::test {
namespace {

using app::ImCallEndReason;
using app::ImCallSessionStatus;
using app::ImCallType;

struct CallEvent {
    QString sessionId;
    QString remote;
    ImCallType type = ImCallType::voice;
    ImCallSessionStatus status = ImCallSessionStatus::disconnected;
    ImCallEndReason reason = ImCallEndReason::failed;
    app::ImCallConnectType connectType = app::ImCallConnectType::unknown;
    bool error = false;
    QString text;  // the error's, as the user reads it
};

struct CallRecorder : app::ImCallManagerDelegate {
    std::vector<CallEvent> events;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, ImCallEndReason reason,
                       const std::optional<app::ImError>& error) override {
        CallEvent e;
        e.sessionId = s->sessionId;
        e.remote = s->remoteUsername;
        e.type = s->type;
        e.status = s->status;
        e.reason = reason;
        e.connectType = s->connectType;
        e.error = error.has_value();
        if (error) e.text = error->description;
        events.push_back(e);
    }
    bool has(ImCallSessionStatus status) const {
        for (const CallEvent& e : events)
            if (e.status == status) return true;
        return false;
    }
    int errors() const {
        return int(std::count_if(events.begin(), events.end(),
                                 [](const CallEvent& e) { return e.error; }));
    }
    const CallEvent* last(ImCallSessionStatus status) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->status == status) return &*it;
        return nullptr;
    }
};

// The bit rate (kbit/s) the video encoder of the pipeline is set to; -1 while it has none.
int videoEncoderKbps(GstElement* pipeline) {
    int kbps = -1;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        const gchar* klass =
            factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : "";
        if (klass && strstr(klass, "Encoder") && strstr(klass, "Video")) {
            const std::string kind = GST_OBJECT_NAME(factory);
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "target-bitrate")) {
                gint bps = 0;
                g_object_get(element, "target-bitrate", &bps, nullptr);
                kbps = bps / 1000;
            } else {
                guint rate = 0;
                g_object_get(element, "bitrate", &rate, nullptr);
                kbps = kind == "x264enc" || kind == "theoraenc" ? int(rate) : int(rate / 1000);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return kbps;
}

struct Outcome {
    bool done = false;
    std::shared_ptr<app::ImCallSession> session;
    std::optional<app::ImError> error;
};

class CallServiceTest : public ChatTest {
protected:
    std::unique_ptr<ChatPeer> callPeer(const QString& role, std::chrono::milliseconds ringUnit) {
        auto peer = makePeer(role);
        app::ImServiceOptions o = peer->service->options();
        o.callTiming.ringUnit = ringUnit;
        o.callTiming.requestTimeout = std::chrono::milliseconds(5000);
        // A callee whose device is not there is asked again this long (it may be reconnecting).
        o.callTiming.calleeReconnectWait = std::chrono::milliseconds(1000);
        adjust(o);
        peer->service->setOptions(o);
        return peer;
    }
    // Before the peers are made: a case may start a server of its own.
    virtual void prepareServer() {}
    // A suite's own changes to the peers' options, before they sign in.
    virtual void adjust(app::ImServiceOptions&) {}
    void SetUp() override {
        ChatTest::SetUp();
        prepareServer();
        if (HasFatalFailure()) return;
        alice = callPeer(QStringLiteral("alice"), std::chrono::milliseconds(1000));
        bob = callPeer(QStringLiteral("bob"), std::chrono::milliseconds(1000));
        ASSERT_TRUE(alice->signIn());
        ASSERT_TRUE(bob->signIn());
        alice->service->callManager().addDelegate(&aliceCalls);
        bob->service->callManager().addDelegate(&bobCalls);
    }
    void TearDown() override {
        for (ChatPeer* p : {alice.get(), bob.get(), carol.get()})
            if (p && p->service) {
                p->service->callManager().removeDelegate(&aliceCalls);
                p->service->callManager().removeDelegate(&bobCalls);
                p->service->callManager().removeDelegate(&carolCalls);
            }
        carol.reset();
        bob.reset();
        alice.reset();
        ChatTest::TearDown();
    }
    Outcome call(ChatPeer& from, const QString& to, ImCallType type = ImCallType::voice,
                 std::chrono::seconds ring = std::chrono::seconds(50)) {
        auto out = std::make_shared<Outcome>();
        auto done = [out](const std::shared_ptr<app::ImCallSession>& s,
                          const std::optional<app::ImError>& e) {
            out->done = true;
            out->session = s;
            out->error = e;
        };
        if (type == ImCallType::video)
            from.service->callManager().makeVideoCall(to, ring, done);
        else
            from.service->callManager().makeVoiceCall(to, ring, done);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out->done; },
                                    waitMs(callPlacedBound(from.service->options()))));
        return *out;
    }
    // Alice calls bob, who hears it ringing; the session ids of both ends are the same.
    QString ring(ImCallType type = ImCallType::voice) {
        const Outcome out = call(*alice, account("bob"), type);
        EXPECT_FALSE(out.error) << (out.error ? out.error->description.toStdString() : "");
        if (!out.session) return {};
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                            waitMs(callPlacedBound(alice->service->options()))));
        const CallEvent* incoming = bobCalls.last(ImCallSessionStatus::incomingReady);
        if (!incoming) return {};
        EXPECT_EQ(incoming->sessionId, out.session->sessionId);
        EXPECT_EQ(incoming->remote, account("alice"));
        EXPECT_EQ(incoming->type, type);
        return out.session->sessionId;
    }
    // Both ends report the call talking (each once its own sound path is up).
    bool bothTalk() {
        return QTest::qWaitFor(
            [&] {
                return aliceCalls.has(ImCallSessionStatus::accepted) &&
                       bobCalls.has(ImCallSessionStatus::accepted);
            },
            waitMs(callTalkingBound(alice->service->options())));
    }
    bool ended(CallRecorder& r) {
        return QTest::qWaitFor([&] { return r.has(ImCallSessionStatus::disconnected); },
                               waitMs(callOverBound(alice->service->options())));
    }
    app::ImCallManager& calls(ChatPeer& p) { return p.service->callManager(); }

    std::unique_ptr<ChatPeer> alice, bob, carol;
    CallRecorder aliceCalls, bobCalls, carolCalls;
};

TEST_F(CallServiceTest, AnsweredCallConnectsBothEndsAndHangingUpEndsBoth) {
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::incomingReady));  // the caller hears none
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    // Each end talks once its own sound path is up: on one machine, directly.
    ASSERT_TRUE(bothTalk());
    for (CallRecorder* r : {&aliceCalls, &bobCalls}) {
        EXPECT_EQ(r->last(ImCallSessionStatus::accepted)->connectType,
                  app::ImCallConnectType::direct);
        EXPECT_EQ(r->errors(), 0);
    }
    EXPECT_TRUE(calls(*bob).answerCall(sid)) << "a call is answered once";
    EXPECT_FALSE(calls(*alice).markSilence(sid, true));
    EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(aliceCalls));
    ASSERT_TRUE(ended(bobCalls));
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::disconnected)->reason, ImCallEndReason::hangup);
    EXPECT_EQ(bobCalls.last(ImCallSessionStatus::disconnected)->reason, ImCallEndReason::hangup);
    EXPECT_TRUE(calls(*alice).endCall(sid, ImCallEndReason::hangup)) << "the session is gone";
    EXPECT_EQ(static_cast<app::XmppCallManager&>(calls(*bob)).callCount(), 0);
}

// QXmpp's media threads write each packet straight to the call's sockets, and QXmpp closes those
// sockets as the call finishes: on both ends, whichever ends the call, its pipeline has stopped
// (and with it those threads) by the time the call turns finished.
class CallMediaStopTest : public CallServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallMediaStopTest, MediaStopsBeforeTheCallsSocketsClose) {
    const bool calleeEnds = GetParam();
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.has(ImCallSessionStatus::accepted); },
                                waitMs(callTalkingBound(alice->service->options()))));
    std::vector<GstState> atFinish;
    for (ChatPeer* peer : {alice.get(), bob.get()}) {
        QXmppCall* call = static_cast<app::XmppCallManager&>(calls(*peer)).xmppCallOf(sid);
        ASSERT_TRUE(call);
        GstElement* pipeline = call->pipeline();
        ASSERT_TRUE(pipeline);
        EXPECT_EQ(GST_STATE(pipeline), GST_STATE_PLAYING);
        // The state turns finished right after QXmpp closed the sockets, before `finished`.
        QObject::connect(call, &QXmppCall::stateChanged, [&atFinish, pipeline](QXmppCall::State s) {
            if (s == QXmppCall::FinishedState) atFinish.push_back(GST_STATE(pipeline));
        });
    }
    EXPECT_FALSE(calls(calleeEnds ? *bob : *alice).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(aliceCalls));
    ASSERT_TRUE(ended(bobCalls));
    EXPECT_EQ(atFinish, std::vector<GstState>({GST_STATE_NULL, GST_STATE_NULL}));
}

INSTANTIATE_TEST_SUITE_P(Ends, CallMediaStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "CalleeHangsUp" : "CallerHangsUp");
                         });

// Each element and pad of a call's pipeline, on both ends, goes once the call ended and QXmpp's
// call object went: nothing of a call stays in the process (a few kilobytes a call, over a
// day's calls, would only grow). Voice and video, whichever side ends.
struct MediaGoneCase {
    const char* name;
    ImCallType type;
    bool calleeEnds;
};

class CallMediaGoneTest : public CallServiceTest,
                          public ::testing::WithParamInterface<MediaGoneCase> {
protected:
    // Weak references to every element and pad of the pipeline, recursively.
    static void watchObjects(GstElement* pipeline, std::vector<std::unique_ptr<GWeakRef>>& refs) {
        auto watch = [&refs](gpointer object) {
            refs.push_back(std::make_unique<GWeakRef>());
            g_weak_ref_init(refs.back().get(), object);
        };
        app::im::forEachItem(gst_bin_iterate_recurse(GST_BIN(pipeline)), [&](gpointer element) {
            watch(element);
            app::im::forEachItem(gst_element_iterate_pads(GST_ELEMENT(element)), [&](gpointer pad) {
                watch(pad);
                return true;
            });
            return true;
        });
    }
    static int alive(std::vector<std::unique_ptr<GWeakRef>>& refs) {
        int n = 0;
        for (auto& ref : refs)
            if (gpointer object = g_weak_ref_get(ref.get())) {
                ++n;
                g_object_unref(object);
            }
        return n;
    }
};

TEST_P(CallMediaGoneTest, NothingOfTheCallsPipelineStays) {
    const MediaGoneCase& k = GetParam();
    const QString sid = ring(k.type);
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(bothTalk());
    std::vector<std::unique_ptr<GWeakRef>> objects;
    std::vector<QPointer<QXmppCall>> xmppCalls;
    for (ChatPeer* peer : {alice.get(), bob.get()}) {
        QXmppCall* call = static_cast<app::XmppCallManager&>(calls(*peer)).xmppCallOf(sid);
        ASSERT_TRUE(call && call->pipeline());
        if (k.type == ImCallType::video) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return call->videoStream() != nullptr; },
                                        waitMs(callTalkingBound(alice->service->options()))));
        }
        watchObjects(call->pipeline(), objects);
        xmppCalls.emplace_back(call);
    }
    ASSERT_GT(objects.size(), 20u);
    EXPECT_FALSE(calls(k.calleeEnds ? *bob : *alice).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(aliceCalls));
    ASSERT_TRUE(ended(bobCalls));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !xmppCalls[0] && !xmppCalls[1]; },
                                waitMs(callOverBound(alice->service->options()))))
        << "QXmpp's calls went";
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive(objects) == 0; },
                                waitMs(callOverBound(alice->service->options()))))
        << alive(objects) << " of the calls' " << objects.size() << " elements and pads stay";
    for (auto& ref : objects) g_weak_ref_clear(ref.get());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CallMediaGoneTest,
    ::testing::Values(MediaGoneCase{"VoiceCallerHangsUp", ImCallType::voice, false},
                      MediaGoneCase{"VoiceCalleeHangsUp", ImCallType::voice, true},
                      MediaGoneCase{"VideoCallerHangsUp", ImCallType::video, false}),
    [](const ::testing::TestParamInfo<MediaGoneCase>& info) {
        return std::string(info.param.name);
    });

// Who ends an unanswered call, with what, and the reason each end hears.
struct EndCase {
    const char* name;
    bool calleeEnds;
    ImCallEndReason given;
    ImCallEndReason callerHears;
    ImCallEndReason calleeHears;
};

class CallEndTest : public CallServiceTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CallEndTest, EachEndHearsTheReason) {
    const EndCase& c = GetParam();
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    ChatPeer& ender = c.calleeEnds ? *bob : *alice;
    EXPECT_FALSE(calls(ender).endCall(sid, c.given));
    ASSERT_TRUE(ended(aliceCalls));
    ASSERT_TRUE(ended(bobCalls));
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::disconnected)->reason, c.callerHears);
    EXPECT_EQ(bobCalls.last(ImCallSessionStatus::disconnected)->reason, c.calleeHears);
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::accepted));
}

INSTANTIATE_TEST_SUITE_P(
    Unanswered, CallEndTest,
    ::testing::Values(EndCase{"CalleeRejects", true, ImCallEndReason::rejected,
                              ImCallEndReason::rejected, ImCallEndReason::rejected},
                      EndCase{"CallerCancels", false, ImCallEndReason::hangup,
                              ImCallEndReason::hangup, ImCallEndReason::hangup},
                      EndCase{"CalleeRefusesBusy", true, ImCallEndReason::busy,
                              ImCallEndReason::busy, ImCallEndReason::busy}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// An answered call whose sound finds no way (the ICE sockets of both ends closed as the callee
// answers) never talks: within the media limit both ends hear of a failure, once, and no
// ordinary end; each names the cause (no way for the sound), the side whose limit ran out
// second too, never a failure on the other side.
TEST_F(CallServiceTest, AnsweredCallWhoseSoundNeverConnectsFailsOnBothEnds) {
    for (ChatPeer* p : {alice.get(), bob.get()}) {
        app::ImServiceOptions o = p->service->options();
        o.callTiming.mediaTimeout = std::chrono::milliseconds(1500);
        p->service->setOptions(o);
    }
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    std::vector<QXmppIceConnection*> paths;
    for (ChatPeer* p : {alice.get(), bob.get()}) {
        QXmppCall* call = static_cast<app::XmppCallManager&>(calls(*p)).xmppCallOf(sid);
        ASSERT_TRUE(call && call->audioStream());
        auto* ice = call->audioStream()->findChild<QXmppIceConnection*>();
        ASSERT_TRUE(ice);
        paths.push_back(ice);
    }
    // Neither fails before its media limit: a timer of the test's due at two thirds of it,
    // started before the answer starts the calls' own, comes first (a thread's timers come in
    // the order they are due, a coarse one at most a twentieth early) and finds no failure.
    std::optional<int> errorsBeforeTheLimit;
    QTimer beforeTheLimit;
    beforeTheLimit.setSingleShot(true);
    beforeTheLimit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beforeTheLimit, &QTimer::timeout,
                     [&] { errorsBeforeTheLimit = aliceCalls.errors() + bobCalls.errors(); });
    beforeTheLimit.start(std::chrono::milliseconds(1000));
    paths[0]->close();
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    paths[1]->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.errors() && bobCalls.errors(); },
                                waitMs(callTalkingBound(alice->service->options()))));
    ASSERT_TRUE(errorsBeforeTheLimit.has_value()) << "a failure before the media limit";
    EXPECT_EQ(*errorsBeforeTheLimit, 0) << "a failure before the media limit";
    // Room for a second failure or an ordinary end, which must not come.
    QTest::qWait(500);
    for (CallRecorder* r : {&aliceCalls, &bobCalls}) {
        EXPECT_EQ(r->errors(), 1);
        EXPECT_FALSE(r->has(ImCallSessionStatus::accepted));
        for (const CallEvent& e : r->events) {
            EXPECT_TRUE(e.error || e.status == ImCallSessionStatus::incomingReady);
            if (e.error) {
                EXPECT_EQ(e.text, QStringLiteral("通话无法接通：没有找到传送声音的通路"))
                    << e.text.toStdString();
            }
        }
    }
    EXPECT_EQ(static_cast<app::XmppCallManager&>(calls(*alice)).callCount(), 0);
    EXPECT_EQ(static_cast<app::XmppCallManager&>(calls(*bob)).callCount(), 0);
}

// QXmpp ending a talking call on its own (as when its ICE gives up or its connection goes) is a
// failure on both ends, not an ordinary end.
TEST_F(CallServiceTest, QXmppsOwnEndOfATalkingCallIsAFailure) {
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(bothTalk());
    QXmppCall* call = static_cast<app::XmppCallManager&>(calls(*bob)).xmppCallOf(sid);
    ASSERT_TRUE(call);
    call->hangup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.errors() && bobCalls.errors(); },
                                waitMs(callOverBound(alice->service->options()))));
    // Room for a second failure or an ordinary end, which must not come.
    QTest::qWait(300);
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::disconnected) &&
                 !aliceCalls.last(ImCallSessionStatus::disconnected)->error);
    EXPECT_EQ(aliceCalls.errors(), 1);
    EXPECT_EQ(bobCalls.errors(), 1);
}

// The callee's own limit: a call it leaves ringing ends on its side, and the caller hears it
// end, long before the caller's ring time.
TEST_F(CallServiceTest, UnansweredIncomingCallRingsOutOnTheCalleesSide) {
    app::ImServiceOptions o = bob->service->options();
    o.callTiming.incomingRingTimeout = std::chrono::milliseconds(800);
    bob->service->setOptions(o);
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(ended(bobCalls));
    ASSERT_TRUE(ended(aliceCalls));
    EXPECT_EQ(bobCalls.errors() + aliceCalls.errors(), 0);
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::accepted));
}

// The chat server announces a TURN server (coturn, with credentials made from a shared secret):
// the calls of a client that uses what is announced gather a relayed candidate there, and still
// talk; a client told not to use them gathers none.
class CallRelayTest : public CallServiceTest, public ::testing::WithParamInterface<bool> {
protected:
    void prepareServer() override {
        kx::sim::turn_options_t t;
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(t));
        startOwnServer([this](kx::sim::prosody_options_t& o) { turn->announce_in(o); });
    }
    void TearDown() override {
        CallServiceTest::TearDown();
        turn.reset();
    }
    static bool hasRelayed(QXmppCall* call) {
        auto* ice = call && call->audioStream()
                        ? call->audioStream()->findChild<QXmppIceConnection*>()
                        : nullptr;
        if (!ice) return false;
        const auto candidates = ice->localCandidates();
        return std::any_of(candidates.begin(), candidates.end(), [](const auto& c) {
            return c.type() == QXmppJingleCandidate::RelayedType;
        });
    }
    std::unique_ptr<kx::sim::turn_server_t> turn;
};

TEST_P(CallRelayTest, CallsUseTheAnnouncedTurnServerOnlyWhenAllowed) {
    const bool use = GetParam();
    if (!use) {
        app::ImServiceOptions o = alice->service->options();
        o.useAnnouncedCallServers = false;
        alice->service->setOptions(o);
    }
    auto& manager = static_cast<app::XmppCallManager&>(calls(*alice));
    // The announcement arrives after the sign-in, and is known whether used or not.
    auto& other = static_cast<app::XmppCallManager&>(calls(*bob));
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.callServers().hasTurn(); },
                                waitMs(requestBound(options(0)))));
    EXPECT_EQ(other.callServers().turnHost.toString().toStdString(), turn->address());
    EXPECT_EQ(other.callServers().turnPort, turn->port());
    EXPECT_EQ(other.callServers().stunPort, turn->port());
    EXPECT_FALSE(other.callServers().turnUser.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.callServers().hasTurn(); },
                                waitMs(requestBound(options(0)))));

    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    QXmppCall* outgoing = manager.xmppCallOf(sid);
    ASSERT_TRUE(outgoing);
    if (use) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return hasRelayed(outgoing); },
                                    waitMs(callTalkingBound(alice->service->options()))));
        EXPECT_TRUE(QTest::qWaitFor([&] { return turn->allocations() >= 1; },
                                    waitMs(callTalkingBound(alice->service->options()))));
    } else {
        // Room for a relay the call must not ask for.
        QTest::qWait(1000);
        EXPECT_FALSE(hasRelayed(outgoing));
    }
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(bothTalk());
    EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(bobCalls));
}

INSTANTIATE_TEST_SUITE_P(Relays, CallRelayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Used" : "NotUsed");
                         });

// What the chat server lists is read with bounds: a service without a host, with a port out of
// range or not a number, or with an overlong text is left out; at most 32 are read.
TEST(AnnouncedServices, MalformedEntriesAreLeftOutAndTheListIsBounded) {
    const QString overlong(2000, QChar('x'));
    QString xml = QStringLiteral(
        "<services xmlns='urn:xmpp:extdisco:2'>"
        "<service type='stun' host='192.0.2.1' port='3478' transport='udp'/>"
        "<service type='turn' host='192.0.2.1' port='3478' transport='udp' username='u' "
        "password='p' expires='2030-01-01T00:00:00Z'/>"
        "<service type='turn' port='3478'/>"
        "<service type='turn' host='192.0.2.1' port='0'/>"
        "<service type='turn' host='192.0.2.1' port='70000'/>"
        "<service type='turn' host='192.0.2.1' port='x'/>"
        "<service type='turn' host='192.0.2.1' port='3478' username='%1'/>");
    xml = xml.arg(overlong);
    for (int i = 0; i < 100; ++i) xml += QStringLiteral("<service type='stun' host='h' port='1'/>");
    xml += QStringLiteral("</services>");
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(xml, true));
    const auto services = app::im::readAnnouncedServices(doc.documentElement());
    ASSERT_LE(services.size(), 32u);
    ASSERT_GE(services.size(), 2u);
    EXPECT_EQ(services[0].type, "stun");
    EXPECT_EQ(services[0].port, 3478);
    EXPECT_EQ(services[1].type, "turn");
    EXPECT_EQ(services[1].username, "u");
    EXPECT_EQ(services[1].password, "p");
    EXPECT_TRUE(services[1].expires.isValid());
    // Everything after the two good ones is one of the hundred small STUN entries.
    for (size_t i = 2; i < services.size(); ++i) EXPECT_EQ(services[i].host, "h") << i;
}

// The caller's ring time runs out with nobody answering: both ends end the call as unanswered,
// which their notes tell apart from the caller's hang-up.
TEST_F(CallServiceTest, RingTimeRunsOutAndEndsTheCallUnansweredOnBothEnds) {
    // Fifty seconds of ring time, each 20 ms here.
    app::ImServiceOptions o = alice->service->options();
    o.callTiming.ringUnit = std::chrono::milliseconds(20);
    alice->service->setOptions(o);
    // A timer of the test's for the whole ring time, started before the call's own, comes first
    // (a thread's timers come in the order they are due) and finds the call still ringing.
    std::optional<bool> endedBeforeTheRingTime;
    QTimer ringTime;
    ringTime.setSingleShot(true);
    ringTime.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ringTime, &QTimer::timeout, [&] {
        endedBeforeTheRingTime = aliceCalls.has(ImCallSessionStatus::disconnected);
    });
    ringTime.start(50 * o.callTiming.ringUnit);
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(ended(aliceCalls));
    ASSERT_TRUE(endedBeforeTheRingTime.has_value()) << "ended before the ring time was up";
    EXPECT_FALSE(*endedBeforeTheRingTime) << "ended before the ring time was up";
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::disconnected)->reason,
              ImCallEndReason::noResponse);
    ASSERT_TRUE(ended(bobCalls));
    EXPECT_EQ(bobCalls.last(ImCallSessionStatus::disconnected)->reason,
              ImCallEndReason::noResponse);
    EXPECT_EQ(bobCalls.errors() + aliceCalls.errors(), 0);
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::accepted));
}

TEST_F(CallServiceTest, SecondCallMeetsBusyAndLeavesTheFirstAlone) {
    carol = callPeer(QStringLiteral("carol"), std::chrono::milliseconds(1000));
    ASSERT_TRUE(carol->signIn());
    calls(*carol).addDelegate(&carolCalls);
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.has(ImCallSessionStatus::accepted); },
                                waitMs(callTalkingBound(alice->service->options()))));

    const Outcome second = call(*carol, account("bob"));
    if (second.session) {
        ASSERT_TRUE(ended(carolCalls));
        EXPECT_EQ(carolCalls.last(ImCallSessionStatus::disconnected)->reason,
                  ImCallEndReason::busy);
        EXPECT_EQ(carolCalls.last(ImCallSessionStatus::disconnected)->sessionId,
                  second.session->sessionId);
    } else {
        EXPECT_TRUE(second.error);
    }
    // Room for a late end of alice's call or a ring at bob, which must not come.
    QTest::qWait(300);
    // Bob heard nothing of carol's call, and alice's call goes on.
    for (const CallEvent& e : bobCalls.events) EXPECT_EQ(e.sessionId, sid);
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::disconnected));
    EXPECT_FALSE(bobCalls.has(ImCallSessionStatus::disconnected));
    EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(bobCalls));
}

TEST_F(CallServiceTest, CallerAlreadyInACallIsRefusedAtOnce) {
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    const Outcome second = call(*alice, account("carol"));
    EXPECT_FALSE(second.session);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->description, QStringLiteral("正在通话中，无法再发起通话"));
}

TEST_F(CallServiceTest, OfflineOrUnknownPeersFailAtOnce) {
    // The request time-out is put out of the wait's reach: a call that waited for it would not
    // end here at all. The callee is asked again for its reconnect wait, no longer.
    app::ImServiceOptions o = alice->service->options();
    o.callTiming.requestTimeout = std::chrono::hours(1);
    alice->service->setOptions(o);
    Outcome offline;
    calls(*alice).makeVoiceCall(
        account("carol"), std::chrono::seconds(50),  // not signed in
        [&](const std::shared_ptr<app::ImCallSession>& s, const std::optional<app::ImError>& e) {
            offline = {true, s, e};
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return offline.done; },
                                waitMs(o.callTiming.calleeReconnectWait + std::chrono::minutes(1))))
        << "it waited for the request time-out";
    EXPECT_FALSE(offline.session);
    ASSERT_TRUE(offline.error);
    EXPECT_EQ(offline.error->description, QStringLiteral("对方不在线"));
    const std::pair<QString, QString> refusals[] = {
        {QString(), QStringLiteral("没有可以呼叫的对象")},
        {QStringLiteral("bob@elsewhere"), QStringLiteral("没有可以呼叫的对象")},
        {account("alice"), QStringLiteral("不能呼叫自己")},
    };
    for (const auto& [name, text] : refusals) {
        const Outcome bad = call(*alice, name);
        EXPECT_FALSE(bad.session) << name.toStdString();
        ASSERT_TRUE(bad.error) << name.toStdString();
        EXPECT_EQ(bad.error->description, text) << name.toStdString();
    }
    EXPECT_EQ(static_cast<app::XmppCallManager&>(calls(*alice)).callCount(), 0);
    EXPECT_TRUE(bobCalls.events.empty());
}

// Whatever the call service tells the user is the app's Chinese text, never the key itself.
TEST(CallTexts, EachHasAChineseTextInTheStringTable) {
    for (const app::im::CallText* text : app::im::call_text::all) {
        const QString shown = app::im::userText(*text);
        EXPECT_NE(shown, QLatin1String(text->key)) << text->key;
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](QChar ch) {
            return ch.unicode() >= 0x4e00 && ch.unicode() <= 0x9fff;
        })) << text->key;
    }
}

TEST_F(CallServiceTest, SignedOutServiceRefusesCalls) {
    auto dave = makePeer(QStringLiteral("dave"));
    const Outcome out = call(*dave, account("bob"));
    EXPECT_FALSE(out.session);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, app::ImErrorCode::notLoggedIn);
    EXPECT_EQ(out.error->description, QStringLiteral("尚未登录聊天服务"));
    EXPECT_TRUE(calls(*dave).endCall(QString(), ImCallEndReason::hangup));
    EXPECT_TRUE(calls(*dave).answerCall(QStringLiteral("x")));
}

TEST_F(CallServiceTest, VideoCallIsKnownAsVideoOnBothEnds) {
    std::vector<std::pair<int, int>> frames;
    calls(*bob).setRemoteFrameSink(
        [&](const QByteArray&, int w, int h) { frames.emplace_back(w, h); });
    // The stored video bit rate reaches the caller's encoder.
    calls(*alice).setBitrate(321);
    const QString sid = ring(ImCallType::video);
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.has(ImCallSessionStatus::accepted); },
                                waitMs(callTalkingBound(alice->service->options()))));
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::accepted)->type, ImCallType::video);
    QXmppCall* outgoing = static_cast<app::XmppCallManager&>(calls(*alice)).xmppCallOf(sid);
    ASSERT_TRUE(outgoing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return videoEncoderKbps(outgoing->pipeline()) == 321; },
                                waitMs(callTalkingBound(alice->service->options()))))
        << videoEncoderKbps(outgoing->pipeline());
    // Camera frames of the true (rotated) size; whether pictures come through depends on the
    // machine's GStreamer, so they are reported, not required.
    const QByteArray frame(288 * 352 * 3 / 2, char(0x80));
    for (int i = 0; i < 30; ++i) {
        calls(*alice).processPreviewData(frame, 288, 352);
        QTest::qWait(30);
    }
    if (frames.empty())
        qInfo("no remote video pictures came through on this machine");
    else
        EXPECT_EQ(frames.back(), std::make_pair(288, 352));
    EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(aliceCalls));
    calls(*bob).setRemoteFrameSink(nullptr);
}

// A stranger's burst of thousands of requests during a call (see flood_waits.h).
class CallFloodTest : public CallServiceTest {
protected:
    static constexpr int kBurst = 2000;
    void adjust(app::ImServiceOptions& o) override {
        allowServerWorkOnChecks(o, kBurst);
        // One window for the whole case: the phone answers the stranger's requests up to his
        // share once, not once a window for as long as the reading takes. The answers are work
        // for the server the parties' own stanzas wait behind (the hang-up at the end): their
        // number must not grow with the time a crowded machine takes to read the burst.
        o.callTiming.unknownSessionWindow = std::chrono::hours(1);
    }
};

// Someone (another account, a bare client writing stanzas by hand) sends the app thousands of
// Jingle ends naming sessions the app never had, and one naming a session that is on but not
// its own: none of them is kept (an end is remembered only for a call of the app's own, until it
// finishes), the call that is on goes on, and ends as its own parties end it.
TEST_F(CallFloodTest, EndsOfSessionsTheAppNeverHadAreNotKept) {
    // The media loss limit is put out of the wait's reach: both ends and the server share this
    // machine, and the one thread that reads the flood also sends the other end's sound, so a
    // crowded machine could leave the call silent for the limit. What tells the paths apart is
    // whether anything ends the call before its party does, and the records kept; the sound's
    // own continuity under a held thread is the media watch's cases'.
    for (ChatPeer* p : {alice.get(), bob.get()}) {
        app::ImServiceOptions o = p->service->options();
        o.callTiming.mediaLossTimeout = std::chrono::hours(1);
        p->service->setOptions(o);
    }
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(bothTalk());
    BareXmppPeer stranger(server->port(), QString::fromStdString(server->domain()),
                          account(QStringLiteral("stranger")));
    ASSERT_TRUE(stranger.waitConnected());
    const QString to = account(QStringLiteral("alice")) + QLatin1Char('@') +
                       QString::fromStdString(server->domain()) + QStringLiteral("/mobile");
    constexpr int kEnds = kBurst;
    for (int i = 0; i < kEnds; ++i) {
        // The last one names the call that is on: from someone who is not its other party.
        const QString named = i + 1 == kEnds ? sid : QStringLiteral("never-%1").arg(i);
        ASSERT_TRUE(stranger.sendRaw(
            QStringLiteral("<iq type='set' id='end%1' to='%2'><jingle xmlns='urn:xmpp:jingle:1' "
                           "action='session-terminate' sid='%3'><reason><success/></reason>"
                           "</jingle></iq>")
                .arg(i)
                .arg(to, named)
                .toUtf8()));
    }
    // A message after them: alice has read them all once she has it (one route, in order).
    ASSERT_TRUE(stranger.sendText(account(QStringLiteral("alice")), QStringLiteral("after-ends"),
                                  QStringLiteral("after")));
    ASSERT_TRUE(waitWhileReading(
        account(QStringLiteral("alice")) + QLatin1Char('@') +
            QString::fromStdString(server->domain()),
        [&] {
            return std::any_of(alice->events.received.begin(), alice->events.received.end(),
                               [](const app::ImMessagePtr& m) {
                                   return m->messageId == QLatin1String("after-ends");
                               });
        },
        deliveryBound(alice->service->options())))
        << "the phone did not read on past the burst";
    auto& alices = static_cast<app::XmppCallManager&>(calls(*alice));
    EXPECT_EQ(alices.remoteEndsKept(), 0);
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::disconnected)) << "the call goes on";
    EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(aliceCalls));
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::disconnected)->reason, ImCallEndReason::hangup);
    EXPECT_EQ(alices.remoteEndsKept(), 0) << "the call's own end goes with it";
}

// Requests naming no session on here (every kind but a call's start), from an account that is no
// party of anything here: each is answered as for a session not known until the sender's share
// within the window is used, the rest are dropped unanswered; a second device of the same
// account shares the share. Whatever is answered or dropped, the requests sent after them are
// handled as before.
TEST_F(CallServiceTest, RequestsForNoSessionAreAnsweredUpToTheSendersShareThenDropped) {
    carol = callPeer(QStringLiteral("carol"), std::chrono::milliseconds(1000));
    app::ImServiceOptions o = carol->service->options();
    o.callTiming.unknownSessionWindow = std::chrono::hours(1);  // one window for the whole case
    carol->service->setOptions(o);
    ASSERT_TRUE(carol->signIn());
    const QString domain = QString::fromStdString(server->domain());
    const QString to =
        account(QStringLiteral("carol")) + QLatin1Char('@') + domain + QStringLiteral("/mobile");
    struct Stranger {
        QXmppClient client;
        int notFound = 0;
        int otherErrors = 0;
        bool answeredAfter = false;
    };
    Stranger devices[2];
    const auto sendRaw = [](QXmppClient& client, const QString& xml) {
        auto* stream = client.findChild<QXmppOutgoingClient*>();
        return stream && client.isConnected() && stream->sendData(xml.toUtf8());
    };
    const char* resources[] = {"one", "two"};
    for (int d = 0; d < 2; ++d) {
        Stranger& s = devices[d];
        QObject::connect(&s.client, &QXmppClient::iqReceived, [&s](const QXmppIq& iq) {
            if (iq.id() == QLatin1String("after"))
                s.answeredAfter = true;
            else if (iq.type() == QXmppIq::Error && iq.id().startsWith(QLatin1String("x")))
                ++(iq.error().condition() == QXmppStanza::Error::ItemNotFound ? s.notFound
                                                                              : s.otherErrors);
        });
        s.client.connectToServer(bareXmppConfiguration(
            BareXmppAccount(server->port(), domain, account(QStringLiteral("stranger")),
                            QString::fromLatin1(resources[d]))));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return devices[0].client.isConnected() && devices[1].client.isConnected(); },
        // A sign-in, as long as the app's own limit on one (a crowded machine takes a while).
        waitMs(app::ImServiceOptions{}.loginTimeout + kAnswerGrace)));
    const char* actions[] = {"session-terminate", "session-accept", "transport-info", "content-add",
                             "session-info"};
    constexpr int kEach = app::im::JingleReasonReader::kUnknownSessionAnswers;
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kEach; ++i)
            ASSERT_TRUE(sendRaw(
                devices[d].client,
                QStringLiteral("<iq type='set' id='x%1' to='%2'><jingle xmlns='urn:xmpp:jingle:1' "
                               "action='%3' sid='none-%1'/></iq>")
                    .arg(i)
                    .arg(to, QLatin1String(actions[i % std::size(actions)]))));
    // An ordinary request after them: its answer comes after theirs (one route, in order).
    for (Stranger& s : devices)
        ASSERT_TRUE(sendRaw(
            s.client,
            QStringLiteral("<iq type='get' id='after' to='%1'><ping xmlns='urn:xmpp:ping'/></iq>")
                .arg(to)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return devices[0].answeredAfter && devices[1].answeredAfter; },
                        int(serverWorkFor(2 * kEach).count()) + waitMs(kAnswerGrace)));
    EXPECT_EQ(devices[0].notFound + devices[1].notFound, kEach);
    EXPECT_EQ(devices[0].otherErrors + devices[1].otherErrors, 0);
    EXPECT_EQ(static_cast<app::XmppCallManager&>(calls(*carol)).remoteEndsKept(), 0);
}

// Every Jingle request that names the call that is on, sent by someone who is not its other party:
// another account on the server, and the other party's own account from another device (another
// resource). Each is refused before QXmpp sees it: the call keeps its one sound stream (no content
// added, changed or taken away, no transport replaced or candidate taken from them), nobody's end
// ends it, a second request to start it is not a second call, and it ends as its own parties end
// it.
TEST_F(CallServiceTest, RequestsNamingTheCallFromAnyoneButItsOtherPartyAreRefused) {
    const QString sid = ring();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(bothTalk());
    const QString domain = QString::fromStdString(server->domain());
    const QString to =
        account(QStringLiteral("alice")) + QLatin1Char('@') + domain + QStringLiteral("/mobile");
    BareXmppPeer stranger(server->port(), domain, account(QStringLiteral("stranger")));
    BareXmppPeer bobElsewhere(server->port(), domain, account(QStringLiteral("bob")),
                              QStringLiteral("elsewhere"));
    ASSERT_TRUE(stranger.waitConnected());
    ASSERT_TRUE(bobElsewhere.waitConnected());
    const QString content = QStringLiteral(
        "<content creator='%1' name='%2' senders='both'><description "
        "xmlns='urn:xmpp:jingle:apps:rtp:1' media='%3'><payload-type id='0' name='PCMU' "
        "clockrate='8000' channels='1'/></description><transport "
        "xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='zz00' pwd='zzzzzzzzzzzzzzzzzzzz00'>"
        "<candidate component='1' foundation='1' generation='0' id='k1' ip='192.0.2.7' "
        "network='0' port='40000' priority='2130706431' protocol='udp' type='host'/>"
        "</transport></content>");
    const QString voice =
        content.arg(QStringLiteral("initiator"), QStringLiteral("voice"), QStringLiteral("audio"));
    const QString video =
        content.arg(QStringLiteral("initiator"), QStringLiteral("webcam"), QStringLiteral("video"));
    const struct {
        const char* action;
        QString body;
    } requests[] = {
        {"transport-info", voice},
        {"transport-replace", voice},
        {"content-add", video},
        {"content-modify", voice},
        {"content-remove", voice},
        {"content-reject", voice},
        {"description-info", voice},
        {"session-info", QStringLiteral("<ringing xmlns='urn:xmpp:jingle:apps:rtp:info:1'/>")},
        {"session-initiate", voice},
        {"session-accept", voice},
        {"session-terminate", QStringLiteral("<reason><success/></reason>")},
    };
    int n = 0;
    for (BareXmppPeer* sender : {&stranger, &bobElsewhere})
        for (const auto& r : requests)
            ASSERT_TRUE(sender->sendRaw(
                QStringLiteral("<iq type='set' id='q%1' to='%2'><jingle xmlns='urn:xmpp:jingle:1' "
                               "action='%3' initiator='%4' sid='%5'>%6</jingle></iq>")
                    .arg(n++)
                    .arg(to, QLatin1String(r.action), to, sid, r.body)
                    .toUtf8()));
    // A message after them: alice has read them all once she has it (one route, in order).
    ASSERT_TRUE(stranger.sendText(account(QStringLiteral("alice")), QStringLiteral("after-asks"),
                                  QStringLiteral("after")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(alice->events.received.begin(), alice->events.received.end(),
                               [](const app::ImMessagePtr& m) {
                                   return m->messageId == QLatin1String("after-asks");
                               });
        },
        int(serverWorkFor(std::size_t(n)).count()) + 10000));
    auto& alices = static_cast<app::XmppCallManager&>(calls(*alice));
    EXPECT_EQ(alices.callCount(), 1);
    QXmppCall* call = alices.xmppCallOf(sid);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->state(), QXmppCall::ActiveState);
    EXPECT_TRUE(call->audioStream());
    EXPECT_FALSE(call->videoStream()) << "no content added";
    EXPECT_FALSE(aliceCalls.has(ImCallSessionStatus::disconnected)) << "the call goes on";
    EXPECT_FALSE(aliceCalls.errors());
    EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::hangup));
    ASSERT_TRUE(ended(aliceCalls));
    EXPECT_EQ(aliceCalls.last(ImCallSessionStatus::disconnected)->reason, ImCallEndReason::hangup);
}

// Someone else on the server (a bare client writing stanzas by hand) calls alice with a request
// naming hundreds of candidates, and sends hundreds more in each of several transport-infos while
// her phone rings. QXmpp pairs each candidate with every local address and sorts all pairs again
// for each one added: unbounded, one request of 200 held the app for minutes. A device names a
// handful: the app takes a bounded number of each content's, the call rings at once and the app
// reads on (a message sent after them arrives), and the call ends as its parties end it.
// Its requests are a burst for the server (see flood_waits.h).
class CallCandidatesFloodTest : public CallServiceTest {
protected:
    static constexpr int kPerRequest = 250;
    static constexpr int kTransportInfos = 6;
    void adjust(app::ImServiceOptions& o) override {
        allowServerWorkOnChecks(o, std::size_t(kPerRequest) * (1 + kTransportInfos));
    }
};

TEST_F(CallCandidatesFloodTest, HundredsOfCandidatesFromTheOtherPartyAreBounded) {
    const QString domain = QString::fromStdString(server->domain());
    const QString to =
        account(QStringLiteral("alice")) + QLatin1Char('@') + domain + QStringLiteral("/mobile");
    const QString stranger = account(QStringLiteral("stranger"));
    BareXmppPeer caller(server->port(), domain, stranger);
    ASSERT_TRUE(caller.waitConnected());
    int next = 0;
    auto request = [&](const QString& action, int id) {
        QString candidates;
        for (int i = 0; i < kPerRequest; ++i, ++next)
            candidates += QStringLiteral(
                              "<candidate component='%1' foundation='%2' "
                              "generation='0' id='k%2' ip='10.%3.%4.1' network='0' "
                              "port='%5' priority='%2' protocol='udp' type='host'/>")
                              .arg(1 + next % 2)
                              .arg(next)
                              .arg((next / 250) % 250)
                              .arg(next % 250)
                              .arg(1024 + next);
        return QStringLiteral(
                   "<iq type='set' id='c%1' to='%2'><jingle xmlns='urn:xmpp:jingle:1' "
                   "action='%3' initiator='%4' sid='many-candidates'><content "
                   "creator='initiator' name='voice' senders='both'><description "
                   "xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='0' "
                   "name='PCMU' clockrate='8000' channels='1'/></description><transport "
                   "xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='zz00' "
                   "pwd='zzzzzzzzzzzzzzzzzzzz00'>%5</transport></content></jingle></iq>")
            .arg(id)
            .arg(to, action, caller.jidOf(stranger) + QStringLiteral("/bare"), candidates)
            .toUtf8();
    };
    ASSERT_TRUE(caller.sendRaw(request(QStringLiteral("session-initiate"), 0)));
    for (int i = 1; i <= kTransportInfos; ++i)
        ASSERT_TRUE(caller.sendRaw(request(QStringLiteral("transport-info"), i)));
    ASSERT_TRUE(caller.sendText(account(QStringLiteral("alice")), QStringLiteral("after-many"),
                                QStringLiteral("after")));
    // The phone reads the requests at its own pace: a crowded machine takes what it takes, and
    // what fails is a phone that stops reading (see flood_waits.h).
    ASSERT_TRUE(waitWhileReading(
        account(QStringLiteral("alice")) + QLatin1Char('@') + domain,
        [&] {
            return std::any_of(alice->events.received.begin(), alice->events.received.end(),
                               [](const app::ImMessagePtr& m) {
                                   return m->messageId == QLatin1String("after-many");
                               });
        },
        deliveryBound(alice->service->options())))
        << "the phone did not read on past the requests";
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(callPlacedBound(alice->service->options()))));
    const CallEvent* incoming = aliceCalls.last(ImCallSessionStatus::incomingReady);
    EXPECT_EQ(incoming->remote, stranger) << "the caller is who sent the request";
    EXPECT_FALSE(calls(*alice).endCall(incoming->sessionId, ImCallEndReason::rejected));
    ASSERT_TRUE(ended(aliceCalls));
}

}  // namespace
}  // namespace kx::test
