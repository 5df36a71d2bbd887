// Call requests from a peer written by hand (a bare QXmpp client sending raw stanzas), against the
// app's calls on prosody: a stranger's burst of call requests while a call talks is answered busy
// up to the sender's share and dropped past it, with nothing built for any of them (no socket, no
// pipeline), and the call talks on; an answer from the callee's device counts only for the request
// it answers, so that one to an earlier call's end never ends the call just asked for; two phones
// calling each other at once keep the call of the lower session id.
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <QXmppOutgoingClient.h>
#include <QXmppStun.h>
#include <gst/gst.h>

#include <QDir>
#include <QDomElement>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest/QTest>
#include <algorithm>

#include "bare_xmpp_peer.h"
#include "calls/call_media_hints.h"
#include "calls/call_request_gate.h"
#include "calls/jingle_reason_reader.h"
#include "calls/remote_sources.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "flood_waits.h"
#include "sim/turn_server.h"
#include "sound_arrivals.h"
#include "test_support/heap_peak.h"

namespace kx::test {
namespace {

using app::ImCallEndReason;
using app::ImCallSessionStatus;

// A bare client signs in as the app does: within the sign-in limit, however busy the machine.
const std::chrono::milliseconds kBareSignIn = app::ImServiceOptions{}.loginTimeout + kAnswerGrace;

struct Events : app::ImCallManagerDelegate {
    std::vector<std::pair<ImCallSessionStatus, bool>> seen;  // status, error
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        seen.emplace_back(s->status, error.has_value());
    }
    bool has(ImCallSessionStatus status) const {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const auto& e) { return !e.second && e.first == status; });
    }
    bool ended() const {
        return std::any_of(seen.begin(), seen.end(), [](const auto& e) {
            return e.second || e.first == ImCallSessionStatus::disconnected;
        });
    }
};

// What the hand-written peer receives of Jingle and of answers: each Jingle request is swallowed
// (its answers are the test's to write), each answer noted.
struct JingleSeen {
    QString type, id, action, sid, reason, content;  // the first content's name
};

class JingleRecorder : public QXmppClientExtension {
public:
    std::vector<JingleSeen> seen;
    bool handleStanza(const QDomElement& element) override {
        if (element.tagName() != QLatin1String("iq")) return false;
        const QDomElement jingle = element.firstChildElement(QStringLiteral("jingle"));
        const QString type = element.attribute(QStringLiteral("type"));
        if (jingle.isNull() && type != QLatin1String("result") && type != QLatin1String("error"))
            return false;
        const QDomElement reason =
            jingle.firstChildElement(QStringLiteral("reason")).firstChildElement();
        seen.push_back({type, element.attribute(QStringLiteral("id")),
                        jingle.attribute(QStringLiteral("action")),
                        jingle.attribute(QStringLiteral("sid")), reason.tagName(),
                        jingle.firstChildElement(QStringLiteral("content"))
                            .attribute(QStringLiteral("name"))});
        // Answers go on to the session (its own requests' among them).
        return !jingle.isNull();
    }
    int count(const QString& action, const QString& reason = {}) const {
        return int(std::count_if(seen.begin(), seen.end(), [&](const JingleSeen& s) {
            return s.action == action && (reason.isEmpty() || s.reason == reason);
        }));
    }
    // Answers to the requests whose ids start with `prefix`.
    int answers(const QString& type, const QString& prefix) const {
        return int(std::count_if(seen.begin(), seen.end(), [&](const JingleSeen& s) {
            return s.action.isEmpty() && s.type == type && s.id.startsWith(prefix);
        }));
    }
};

// A bare QXmpp session that writes raw stanzas and records what Jingle reaches it.
struct HandWritten {
    QXmppClient client;
    JingleRecorder* jingle = new JingleRecorder;
    explicit HandWritten(const BareXmppAccount& account) {
        client.addExtension(jingle);
        client.connectToServer(bareXmppConfiguration(account));
    }
    bool send(const QString& xml) {
        auto* stream = client.findChild<QXmppOutgoingClient*>();
        return stream && client.isConnected() && stream->sendData(xml.toUtf8());
    }
};

// A voice call request as a device writes it, with one candidate of its own.
QString callRequest(const QString& id, const QString& to, const QString& from, const QString& sid) {
    return QStringLiteral(
               "<iq type='set' id='%1' to='%2'><jingle xmlns='urn:xmpp:jingle:1' "
               "action='session-initiate' initiator='%3' sid='%4'><content creator='initiator' "
               "name='voice' senders='both'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
               "media='audio'><payload-type id='0' name='PCMU' clockrate='8000' channels='1'/>"
               "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' "
               "ufrag='zz00' pwd='zzzzzzzzzzzzzzzzzzzz00'><candidate component='1' "
               "foundation='1' generation='0' id='k1' ip='192.0.2.7' network='0' port='40000' "
               "priority='2130706431' protocol='udp' type='host'/></transport></content>"
               "</jingle></iq>")
        .arg(id, to, from, sid);
}

// The process's open descriptors (its sockets among them).
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

class CallRequestsTest : public ChatTest {
protected:
    std::unique_ptr<ChatPeer> callPeer(const QString& role, std::size_t burst = 0) {
        auto peer = makePeer(role);
        app::ImServiceOptions o = peer->service->options();
        if (burst > 0) allowServerWorkOnChecks(o, burst);
        o.callTiming.requestTimeout = std::chrono::milliseconds(5000);
        // One window for the whole case: the shares are counted exactly.
        o.callTiming.callRequestWindow = std::chrono::hours(1);
        o.callTiming.unknownSessionWindow = std::chrono::hours(1);
        peer->service->setOptions(o);
        EXPECT_TRUE(peer->signIn());
        return peer;
    }
    void TearDown() override {
        if (alice && alice->service) alice->service->callManager().removeDelegate(&aliceCalls);
        if (bob && bob->service) bob->service->callManager().removeDelegate(&bobCalls);
        bob.reset();
        alice.reset();
        ChatTest::TearDown();
    }
    QString domain() const { return QString::fromStdString(server->domain()); }
    QString fullAddress(const QString& role) const {
        return const_cast<CallRequestsTest*>(this)->account(role) + QLatin1Char('@') + domain() +
               QLatin1Char('/') + alice->service->options().resource;
    }
    app::XmppCallManager& calls(ChatPeer& p) {
        return static_cast<app::XmppCallManager&>(p.service->callManager());
    }
    // Alice asks for a call to bob: the session, or the error, once the completion ran.
    std::pair<QString, std::optional<app::ImError>> place() {
        auto out = std::make_shared<std::pair<QString, std::optional<app::ImError>>>();
        auto done = std::make_shared<bool>(false);
        calls(*alice).makeVoiceCall(account(QStringLiteral("bob")), std::chrono::seconds(50),
                                    [out, done](const std::shared_ptr<app::ImCallSession>& s,
                                                const std::optional<app::ImError>& e) {
                                        *done = true;
                                        if (s) out->first = s->sessionId;
                                        out->second = e;
                                    });
        EXPECT_TRUE(QTest::qWaitFor([&] { return *done; },
                                    waitMs(callPlacedBound(alice->service->options()))));
        return *out;
    }

    std::unique_ptr<ChatPeer> alice, bob;
    Events aliceCalls, bobCalls;
};

// Someone on the server (not a party of the call) sends the callee of a talking call two thousand
// call requests with fresh session ids, as fast as it can. QXmpp builds a whole call for each
// request it reads (sockets, relays, a pipeline) before the app can answer it busy: unguarded,
// the burst held the phone for minutes and its call dropped. Each request of the sender's share is
// answered busy at once, the rest are dropped unanswered; nothing is built for any: the process's
// descriptors do not grow (a call's sockets would be a few each), its heap grows by no more than
// reading the requests takes (a bounded few megabytes, where a built call holds hundreds of
// kilobytes), and the call talks on (its sound keeps arriving at both ends) and ends as its
// parties end it.
TEST_F(CallRequestsTest, ABurstOfCallRequestsDuringACallBuildsNothingAndTheCallTalksOn) {
    constexpr int kRequests = 2000;
    alice = callPeer(QStringLiteral("alice"), kRequests);
    bob = callPeer(QStringLiteral("bob"), kRequests);
    // The media loss limit is put out of the wait's reach: both ends and the server share this
    // machine, and the one thread that reads the burst also sends the other end's sound, so a
    // crowded machine could leave the call silent for the limit. That the call talks on is told
    // by its sound arriving at both ends after the burst and by nothing ending it before its
    // parties do.
    for (ChatPeer* p : {alice.get(), bob.get()}) {
        app::ImServiceOptions o = p->service->options();
        o.callTiming.mediaLossTimeout = std::chrono::hours(1);
        p->service->setOptions(o);
    }
    calls(*alice).addDelegate(&aliceCalls);
    calls(*bob).addDelegate(&bobCalls);
    const auto placed = place();
    const QString sid = placed.first;
    ASSERT_FALSE(placed.second) << placed.second->description.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(callPlacedBound(alice->service->options()))));
    EXPECT_FALSE(calls(*bob).answerCall(sid));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return aliceCalls.has(ImCallSessionStatus::accepted) &&
                   bobCalls.has(ImCallSessionStatus::accepted);
        },
        waitMs(callTalkingBound(alice->service->options()))));

    // Both microphones speak for the whole call (20 ms pieces, as a phone's microphone gives
    // them): the sound of each end keeps arriving at the other.
    QTimer speaking;
    speaking.setInterval(20);
    const QByteArray piece(app::kCallSoundRate / 50 * 2, char(0x10));
    QObject::connect(&speaking, &QTimer::timeout, [&] {
        for (ChatPeer* p : {alice.get(), bob.get()})
            p->service->callManager().processCaptureAudio(piece.constData(), piece.size());
    });
    speaking.start();

    const QString stranger = account(QStringLiteral("stranger"));
    HandWritten caller(BareXmppAccount(server->port(), domain(), stranger));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString to = fullAddress(QStringLiteral("bob"));
    const QString from = stranger + QLatin1Char('@') + domain() + QStringLiteral("/bare");

    const int descriptorsBefore = openDescriptors();
    int descriptorsPeak = descriptorsBefore;
    const bool heapCounted = heap_peak::available();
    const heap_peak heap;
    for (int i = 0; i < kRequests; ++i)
        ASSERT_TRUE(caller.send(callRequest(QStringLiteral("burst%1").arg(i), to, from,
                                            QStringLiteral("burst-%1").arg(i))));
    // A message after them: bob has read them all once he has it (one route, in order).
    ASSERT_TRUE(caller.send(
        QStringLiteral("<message type='chat' id='after-burst' to='%1'><body>after</body>"
                       "<origin-id xmlns='urn:xmpp:sid:0' id='after-burst'/></message>")
            .arg(account(QStringLiteral("bob")) + QLatin1Char('@') + domain())));
    const bool read = waitWhileReading(
        account(QStringLiteral("bob")) + QLatin1Char('@') + domain(),
        [&] {
            descriptorsPeak = std::max(descriptorsPeak, openDescriptors());
            return std::any_of(bob->events.received.begin(), bob->events.received.end(),
                               [](const app::ImMessagePtr& m) {
                                   return m->messageId == QLatin1String("after-burst");
                               });
        },
        deliveryBound(bob->service->options()));
    ASSERT_TRUE(read) << "the phone did not read on past the burst";
    // The answers written before the message reach the stranger before an answer to a ping
    // written after it.
    ASSERT_TRUE(caller.send(QStringLiteral("<iq type='get' id='after' to='%1'><ping "
                                           "xmlns='urn:xmpp:ping'/></iq>")
                                .arg(to)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(caller.jingle->seen.begin(), caller.jingle->seen.end(),
                               [](const JingleSeen& s) { return s.id == QLatin1String("after"); });
        },
        waitMs(deliveryBound(bob->service->options()))));

    // The sender's share answered busy, each request acknowledged first; the rest unanswered.
    constexpr int kShare = app::im::CallRequestGate::kPerSender;
    EXPECT_EQ(caller.jingle->count(QStringLiteral("session-terminate"), QStringLiteral("busy")),
              kShare);
    EXPECT_EQ(caller.jingle->count(QStringLiteral("session-terminate")), kShare);
    EXPECT_EQ(caller.jingle->answers(QStringLiteral("result"), QStringLiteral("burst")), kShare);
    EXPECT_EQ(caller.jingle->answers(QStringLiteral("error"), QStringLiteral("burst")), 0);
    // Nothing was built: no socket, and no more heap than reading the requests takes.
    EXPECT_LE(descriptorsPeak - descriptorsBefore, 4)
        << descriptorsBefore << " descriptors before the burst, " << descriptorsPeak << " at most";
    constexpr std::int64_t kReadingBound = 32 << 20;
    if (heapCounted) {
        EXPECT_LT(heap.peak(), kReadingBound) << heap.peak() << " bytes";
    }
    EXPECT_EQ(calls(*bob).callCount(), 1);

    // The call talks on: its sound keeps arriving at both ends, and it ends as its parties end it.
    QXmppCall* bobs = calls(*bob).xmppCallOf(sid);
    QXmppCall* alices = calls(*alice).xmppCallOf(sid);
    ASSERT_TRUE(bobs && alices);
    EXPECT_TRUE(soundArrivesAtBoth(*bobs, "bob", *alices, "alice",
                                   callTalkingBound(bob->service->options())));
    EXPECT_FALSE(aliceCalls.ended());
    EXPECT_FALSE(bobCalls.ended());
    EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
    EXPECT_TRUE(QTest::qWaitFor([&] { return aliceCalls.ended() && bobCalls.ended(); },
                                waitMs(callOverBound(alice->service->options()))));
    EXPECT_TRUE(std::none_of(bobCalls.seen.begin(), bobCalls.seen.end(), [](const auto& e) {
        return e.second;
    })) << "the call ended as its parties ended it, not as a failure";
}

// The callee's device (written by hand) answers an earlier request of the caller's, one to a call
// that ended a moment ago (item-not-found: the session was gone there already), just as the new
// call's request arrives, and then answers the request itself. The stale answer is not the
// device's word on the new request: the call rings, with the session the callee was asked for,
// which is asked only once.
TEST_F(CallRequestsTest, AStaleAnswerOfTheCalleesDeviceNeverEndsTheNewCall) {
    alice = callPeer(QStringLiteral("alice"));
    calls(*alice).addDelegate(&aliceCalls);
    HandWritten callee(BareXmppAccount(server->port(), domain(), account(QStringLiteral("bob")),
                                       alice->service->options().resource));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callee.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString caller = fullAddress(QStringLiteral("alice"));
    // The device answers as each request arrives: first the stale error, then its acknowledgement.
    QObject context;
    QTimer answering;
    answering.setInterval(5);
    std::size_t answered = 0;
    QObject::connect(&answering, &QTimer::timeout, &context, [&] {
        for (; answered < callee.jingle->seen.size(); ++answered) {
            const JingleSeen& s = callee.jingle->seen[answered];
            if (s.action != QLatin1String("session-initiate")) continue;
            callee.send(
                QStringLiteral("<iq type='error' id='stale-end' to='%1'><error type='cancel'>"
                               "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                               "</error></iq>")
                    .arg(caller));
            callee.send(QStringLiteral("<iq type='result' id='%1' to='%2'/>").arg(s.id, caller));
        }
    });
    answering.start();
    const auto placed = place();
    answering.stop();
    const QString sid = placed.first;
    EXPECT_FALSE(placed.second) << (placed.second ? placed.second->description.toStdString()
                                                  : std::string());
    ASSERT_EQ(callee.jingle->count(QStringLiteral("session-initiate")), 1);
    const auto request =
        std::find_if(callee.jingle->seen.begin(), callee.jingle->seen.end(),
                     [](const auto& s) { return s.action == QLatin1String("session-initiate"); });
    EXPECT_EQ(sid, request->sid) << "the call rings with the session the callee was asked for";
    EXPECT_FALSE(aliceCalls.ended());
    if (!sid.isEmpty()) {
        EXPECT_FALSE(calls(*alice).endCall(sid, ImCallEndReason::hangup));
    }
}

// Requests naming the session of a ringing call, from its caller (its call request again, as a
// resumed connection sends it anew) and from someone else on the server (a call request, an end,
// an answer, candidates), two hundred of each kind. Unguarded, each of the caller's built a second
// call of the same id and was answered busy with that id: the caller's own call ended busy. None
// is a new call, and none of the stranger's is taken for the caller's word: nothing is built for
// any, none ends the call, the answers are a few per sender (the caller's requests acknowledged
// as the first was, never refused: a refusal reads as "not there"; the stranger's refused), and
// the call rings on.
TEST_F(CallRequestsTest, RequestsNamingARingingCallsSessionBuildNothingAndAreAnsweredAFew) {
    constexpr int kRequests = 200;
    bob = callPeer(QStringLiteral("bob"), kRequests);
    calls(*bob).addDelegate(&bobCalls);
    const QString to = account(QStringLiteral("bob")) + QLatin1Char('@') + domain() +
                       QLatin1Char('/') + bob->service->options().resource;
    HandWritten caller(BareXmppAccount(server->port(), domain(), account(QStringLiteral("alice")),
                                       QStringLiteral("bare")));
    HandWritten stranger(BareXmppAccount(
        server->port(), domain(), account(QStringLiteral("stranger")), QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return caller.client.isConnected() && stranger.client.isConnected(); },
        waitMs(kBareSignIn)));
    const QString callerAddress =
        account(QStringLiteral("alice")) + QLatin1Char('@') + domain() + QStringLiteral("/bare");
    const QString strangerAddress =
        account(QStringLiteral("stranger")) + QLatin1Char('@') + domain() + QStringLiteral("/bare");
    const QString sid = QStringLiteral("ringing-1");
    ASSERT_TRUE(caller.send(callRequest(QStringLiteral("start"), to, callerAddress, sid)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));

    struct Case {
        const char* name;
        HandWritten* sender;
        QString from;
        QString action;
        QString answered;  // how its answers are (those past the sender's share aside)
    };
    const QString taken = QStringLiteral("result"), refused = QStringLiteral("error");
    const Case cases[] = {
        {"the caller asking for the call again", &caller, callerAddress,
         QStringLiteral("session-initiate"), taken},
        {"a stranger asking for the call", &stranger, strangerAddress,
         QStringLiteral("session-initiate"), refused},
        {"a stranger ending the call", &stranger, strangerAddress,
         QStringLiteral("session-terminate"), refused},
        {"a stranger answering the call", &stranger, strangerAddress,
         QStringLiteral("session-accept"), refused},
        {"a stranger offering candidates", &stranger, strangerAddress,
         QStringLiteral("transport-info"), refused},
    };
    const int descriptorsBefore = openDescriptors();
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prefix = QStringLiteral("c%1-").arg(++caseNumber);
        const auto terminatesBefore = c.sender->jingle->count(QStringLiteral("session-terminate"));
        for (int i = 0; i < kRequests; ++i) {
            QString request = callRequest(prefix + QString::number(i), to, c.from, sid);
            request.replace(QStringLiteral("action='session-initiate'"),
                            QStringLiteral("action='%1'").arg(c.action));
            ASSERT_TRUE(c.sender->send(request));
        }
        // The answers written as the requests were read reach the sender before the answer to a
        // ping sent after them (one route, in order).
        const QString ping = QStringLiteral("after-%1").arg(caseNumber);
        ASSERT_TRUE(c.sender->send(
            QStringLiteral("<iq type='get' id='%1' to='%2'><ping xmlns='urn:xmpp:ping'/></iq>")
                .arg(ping, to)));
        // The phone reads the requests at its own pace (see flood_waits.h).
        int descriptorsPeak = descriptorsBefore;
        ASSERT_TRUE(waitWhileReading(
            account(QStringLiteral("bob")) + QLatin1Char('@') + domain(),
            [&] {
                descriptorsPeak = std::max(descriptorsPeak, openDescriptors());
                return std::any_of(c.sender->jingle->seen.begin(), c.sender->jingle->seen.end(),
                                   [&](const JingleSeen& s) { return s.id == ping; });
            },
            deliveryBound(bob->service->options())))
            << "the phone did not read on past the requests";
        EXPECT_LE(c.sender->jingle->answers(c.answered, prefix),
                  app::im::JingleReasonReader::kUnknownSessionAnswers);
        EXPECT_EQ(c.sender->jingle->answers(c.answered == taken ? refused : taken, prefix), 0);
        EXPECT_EQ(c.sender->jingle->count(QStringLiteral("session-terminate")), terminatesBefore)
            << "no request was taken for a call and ended";
        EXPECT_LE(descriptorsPeak - descriptorsBefore, 4)
            << descriptorsBefore << " descriptors before, " << descriptorsPeak << " at most";
        EXPECT_EQ(calls(*bob).callCount(), 1);
        EXPECT_FALSE(bobCalls.ended());
    }
    EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::rejected));
}

// A caller whose candidates nothing answers on (a device whose way is not found yet): QXmpp's ICE
// gives up on its own after a fixed time, far below the phone's ring limit, and a crowded phone
// (a case that floods it, say) reaches that time while the call still rings. That time is run out
// at once here: the call rings on, ended by nothing but the user or the call's own limits.
TEST_F(CallRequestsTest, AnIncomingCallRingsOnWhenTheCallLibrarysIceGivesUp) {
    bob = callPeer(QStringLiteral("bob"));
    calls(*bob).addDelegate(&bobCalls);
    const QString bobBare = account(QStringLiteral("bob")) + QLatin1Char('@') + domain();
    const QString to = bobBare + QLatin1Char('/') + bob->service->options().resource;
    HandWritten caller(BareXmppAccount(server->port(), domain(), account(QStringLiteral("alice")),
                                       QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString callerAddress =
        account(QStringLiteral("alice")) + QLatin1Char('@') + domain() + QStringLiteral("/bare");
    const QString sid = QStringLiteral("ringing-ice");
    ASSERT_TRUE(caller.send(callRequest(QStringLiteral("start"), to, callerAddress, sid)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));

    // The ICE connections' own single-shot timers: the time they give their checks.
    std::vector<QPointer<QTimer>> limits;
    for (QXmppClient* client : QCoreApplication::instance()->findChildren<QXmppClient*>(
             QString(), Qt::FindDirectChildrenOnly)) {
        if (client->configuration().jidBare().compare(bobBare, Qt::CaseInsensitive) != 0) continue;
        for (QXmppCall* call : client->findChildren<QXmppCall*>()) {
            QXmppCallStream* sound = call->audioStream();
            auto* ice = sound ? sound->findChild<QXmppIceConnection*>() : nullptr;
            if (!ice) continue;
            for (QTimer* timer : ice->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
                if (timer->isSingleShot() && timer->isActive()) limits.emplace_back(timer);
        }
    }
    ASSERT_FALSE(limits.empty()) << "the ringing call's ICE checks are not running";
    for (const QPointer<QTimer>& timer : limits) timer->start(0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::none_of(limits.begin(), limits.end(),
                                [](const QPointer<QTimer>& t) { return t && t->isActive(); });
        },
        waitMs(deliveryBound(bob->service->options()))));
    // A hang-up would be written as the time ran out: it reaches the caller before the answer to
    // a ping sent after it (one route, in order).
    ASSERT_TRUE(caller.send(
        QStringLiteral("<iq type='get' id='after-ice' to='%1'><ping xmlns='urn:xmpp:ping'/></iq>")
            .arg(to)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(
                caller.jingle->seen.begin(), caller.jingle->seen.end(),
                [](const JingleSeen& s) { return s.id == QLatin1String("after-ice"); });
        },
        waitMs(deliveryBound(bob->service->options()))));
    EXPECT_EQ(caller.jingle->count(QStringLiteral("session-terminate")), 0)
        << "the call was hung up as its ICE gave up";
    EXPECT_FALSE(bobCalls.ended());
    EXPECT_EQ(calls(*bob).callCount(), 1);
    // The user still ends it, as declined.
    EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::rejected));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return caller.jingle->count(QStringLiteral("session-terminate"),
                                        QStringLiteral("decline")) == 1;
        },
        waitMs(deliveryBound(bob->service->options()))));
}

// While a call rings, call requests come from three devices of one account and from six other
// accounts, ten from each device. Each account's devices share its share, and all of them share
// the phone's: the busy answers are the phone's share in all (the ringing call's request took one
// of it), at most the account's share for any account, the rest dropped unanswered; the call
// rings on.
TEST_F(CallRequestsTest, CallRequestsOfManyDevicesAndAccountsAreAnsweredWithinTheShares) {
    bob = callPeer(QStringLiteral("bob"));
    calls(*bob).addDelegate(&bobCalls);
    const QString to = account(QStringLiteral("bob")) + QLatin1Char('@') + domain() +
                       QLatin1Char('/') + bob->service->options().resource;
    const QString aliceUser = account(QStringLiteral("alice"));
    HandWritten caller(
        BareXmppAccount(server->port(), domain(), aliceUser, QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    ASSERT_TRUE(
        caller.send(callRequest(QStringLiteral("start"), to,
                                aliceUser + QLatin1Char('@') + domain() + QStringLiteral("/bare"),
                                QStringLiteral("ringing-2"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));

    struct Device {
        QString user, address;
        std::unique_ptr<HandWritten> session;
    };
    std::vector<Device> devices;
    for (int i = 0; i < 3; ++i) {
        const QString user = account(QStringLiteral("many"));
        const QString resource = QStringLiteral("device%1").arg(i);
        devices.push_back({user, user + QLatin1Char('@') + domain() + QLatin1Char('/') + resource,
                           std::make_unique<HandWritten>(
                               BareXmppAccount(server->port(), domain(), user, resource))});
    }
    for (int i = 0; i < 6; ++i) {
        const QString user = account(QStringLiteral("other%1").arg(i));
        devices.push_back({user, user + QLatin1Char('@') + domain() + QStringLiteral("/bare"),
                           std::make_unique<HandWritten>(BareXmppAccount(
                               server->port(), domain(), user, QStringLiteral("bare")))});
    }
    // Each signs in within its own grace (the server makes their sessions one after another).
    for (const Device& d : devices)
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return d.session->client.isConnected(); }, waitMs(kBareSignIn)));
    constexpr int kEach = 10;
    for (std::size_t d = 0; d < devices.size(); ++d)
        for (int i = 0; i < kEach; ++i)
            ASSERT_TRUE(devices[d].session->send(
                callRequest(QStringLiteral("many%1-%2").arg(d).arg(i), to, devices[d].address,
                            QStringLiteral("many-%1-%2").arg(d).arg(i))));
    // Each device's answers reach it before the answer to its ping sent after its requests.
    for (const Device& d : devices)
        ASSERT_TRUE(d.session->send(
            QStringLiteral("<iq type='get' id='after' to='%1'><ping xmlns='urn:xmpp:ping'/></iq>")
                .arg(to)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(devices.begin(), devices.end(), [](const Device& d) {
                const auto& seen = d.session->jingle->seen;
                return std::any_of(seen.begin(), seen.end(), [](const JingleSeen& s) {
                    return s.id == QLatin1String("after");
                });
            });
        },
        waitMs(serverWorkFor(devices.size() * kEach) + deliveryBound(bob->service->options()))));

    using app::im::CallRequestGate;
    std::map<QString, int> busyOfAccount;
    int busy = 0;
    for (const Device& d : devices) {
        const int answered =
            d.session->jingle->count(QStringLiteral("session-terminate"), QStringLiteral("busy"));
        EXPECT_EQ(d.session->jingle->answers(QStringLiteral("result"), QStringLiteral("many")),
                  answered)
            << "each request answered busy was acknowledged first, and no other";
        busyOfAccount[d.user] += answered;
        busy += answered;
    }
    for (const auto& [user, answered] : busyOfAccount)
        EXPECT_LE(answered, CallRequestGate::kPerSender) << user.toStdString();
    EXPECT_EQ(busy, CallRequestGate::kInAll - 1);
    EXPECT_EQ(calls(*bob).callCount(), 1);
    EXPECT_FALSE(bobCalls.ended());
    EXPECT_FALSE(calls(*bob).endCall(QStringLiteral("ringing-2"), ImCallEndReason::rejected));
}

// Strangers spend the phone's share of call requests with requests it takes but cannot ring for
// (a codec it has none of: the call library ends each at once, the phone stays free), four
// accounts at four each. Unguarded, a contact's call within that time was dropped unanswered as
// theirs were: a few strangers could keep every contact from calling. The strangers' next request
// is still dropped, but the contact's call rings.
TEST_F(CallRequestsTest, StrangersSpendingTheirShareNeverKeepAContactsCallFromRinging) {
    const QString contact = account(QStringLiteral("alice"));
    server->set_contacts(account(QStringLiteral("bob")).toStdString(),
                         {kx::sim::prosody_contact_t{contact.toStdString(), "Alice", "", "both"}});
    bob = callPeer(QStringLiteral("bob"));
    calls(*bob).addDelegate(&bobCalls);
    const QString to = account(QStringLiteral("bob")) + QLatin1Char('@') + domain() +
                       QLatin1Char('/') + bob->service->options().resource;
    using app::im::CallRequestGate;
    struct Sender {
        QString address;
        std::unique_ptr<HandWritten> session;
    };
    std::vector<Sender> strangers;
    for (int i = 0; i <= CallRequestGate::kInAll / CallRequestGate::kPerSender; ++i) {
        const QString user = account(QStringLiteral("stranger%1").arg(i));
        strangers.push_back({user + QLatin1Char('@') + domain() + QStringLiteral("/bare"),
                             std::make_unique<HandWritten>(BareXmppAccount(
                                 server->port(), domain(), user, QStringLiteral("bare")))});
    }
    HandWritten caller(BareXmppAccount(server->port(), domain(), contact, QStringLiteral("bare")));
    // Each signs in within its own grace (the server makes their sessions one after another).
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    for (const Sender& s : strangers)
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return s.session->client.isConnected(); }, waitMs(kBareSignIn)));
    // Sent, then waited for: the answer to a ping sent after them comes after theirs.
    const auto settled = [&](Sender& s, const QString& ping) {
        EXPECT_TRUE(s.session->send(
            QStringLiteral("<iq type='get' id='%1' to='%2'><ping xmlns='urn:xmpp:ping'/></iq>")
                .arg(ping, to)));
        return QTest::qWaitFor(
            [&] {
                const auto& seen = s.session->jingle->seen;
                return std::any_of(seen.begin(), seen.end(),
                                   [&](const JingleSeen& j) { return j.id == ping; });
            },
            waitMs(deliveryBound(bob->service->options())));
    };
    for (std::size_t k = 0; k + 1 < strangers.size(); ++k) {
        for (int i = 0; i < CallRequestGate::kPerSender; ++i) {
            QString request =
                callRequest(QStringLiteral("spent%1-%2").arg(k).arg(i), to, strangers[k].address,
                            QStringLiteral("spent-%1-%2").arg(k).arg(i));
            request.replace(QStringLiteral("id='0' name='PCMU'"),
                            QStringLiteral("id='120' name='X-NONE'"));
            ASSERT_TRUE(strangers[k].session->send(request));
        }
        ASSERT_TRUE(settled(strangers[k], QStringLiteral("settled")));
    }
    EXPECT_EQ(calls(*bob).callCount(), 0);
    // One more stranger's call: past the strangers' share, dropped unanswered.
    Sender& last = strangers.back();
    ASSERT_TRUE(last.session->send(
        callRequest(QStringLiteral("past"), to, last.address, QStringLiteral("past-1"))));
    ASSERT_TRUE(settled(last, QStringLiteral("settled")));
    EXPECT_EQ(last.session->jingle->answers(QStringLiteral("result"), QStringLiteral("past")) +
                  last.session->jingle->answers(QStringLiteral("error"), QStringLiteral("past")),
              0);
    EXPECT_EQ(calls(*bob).callCount(), 0);
    // The contact's call rings.
    ASSERT_TRUE(
        caller.send(callRequest(QStringLiteral("contact"), to,
                                contact + QLatin1Char('@') + domain() + QStringLiteral("/bare"),
                                QStringLiteral("contact-1"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));
    EXPECT_EQ(calls(*bob).callCount(), 1);
    if (calls(*bob).callCount() == 1) {
        EXPECT_FALSE(calls(*bob).endCall(QStringLiteral("contact-1"), ImCallEndReason::rejected));
    }
}

// A phone with no call on gets call requests whose session ids no device writes: sixty thousand
// characters (the session's name in everything kept of it: its candidates, its reasons, its
// call), one past the longest taken, and none at all. None rings or is kept: each is refused as a
// bad request, and a call whose id is the longest taken, from the same sender, rings after them.
TEST_F(CallRequestsTest, RequestsWithSessionIdsNoDeviceWritesAreRefused) {
    bob = callPeer(QStringLiteral("bob"));
    calls(*bob).addDelegate(&bobCalls);
    const QString to = account(QStringLiteral("bob")) + QLatin1Char('@') + domain() +
                       QLatin1Char('/') + bob->service->options().resource;
    const QString user = account(QStringLiteral("stranger"));
    HandWritten caller(BareXmppAccount(server->port(), domain(), user, QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString from = user + QLatin1Char('@') + domain() + QStringLiteral("/bare");
    constexpr int kLongest = app::im::CallRequestGate::kMaxSessionId;
    const QString ids[] = {QString(60000, QLatin1Char('s')),
                           QString(kLongest + 1, QLatin1Char('s')), QString()};
    int n = 0;
    for (const QString& sid : ids) {
        SCOPED_TRACE(sid.size());
        const QString id = QStringLiteral("odd%1").arg(++n);
        ASSERT_TRUE(caller.send(callRequest(id, to, from, sid)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return caller.jingle->answers(QStringLiteral("result"), id) +
                           caller.jingle->answers(QStringLiteral("error"), id) >
                       0;
            },
            waitMs(deliveryBound(bob->service->options()))));
        EXPECT_EQ(caller.jingle->answers(QStringLiteral("error"), id), 1);
        EXPECT_EQ(calls(*bob).callCount(), 0);
    }
    const QString longest(kLongest, QLatin1Char('p'));
    ASSERT_TRUE(caller.send(callRequest(QStringLiteral("plain"), to, from, longest)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));
    EXPECT_EQ(calls(*bob).callCount(), 1);
    EXPECT_FALSE(calls(*bob).endCall(longest, ImCallEndReason::rejected));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return caller.jingle->count(QStringLiteral("session-terminate")) > 0; },
        waitMs(deliveryBound(bob->service->options()))));
    EXPECT_EQ(caller.jingle->count(QStringLiteral("session-terminate")), 1)
        << "only the ordinary call was taken, and then refused";
}

// A caller's media hint (video) waits for its call request; meanwhile strangers send voice hints
// from more sessions than the phone keeps hints of. The caller's call then rings as the video call
// it said it was.
class CallHintsTest : public CallRequestsTest {
protected:
    struct Incoming : app::ImCallManagerDelegate {
        std::optional<app::ImCallType> type;
        void statusChanged(const std::shared_ptr<app::ImCallSession>& s, ImCallEndReason,
                           const std::optional<app::ImError>& error) override {
            if (!error && s->status == ImCallSessionStatus::incomingReady) type = s->type;
        }
    };
    QString bobAddress() {
        return account(QStringLiteral("bob")) + QLatin1Char('@') + domain() + QLatin1Char('/') +
               bob->service->options().resource;
    }
    QString hint(bool video) {
        return QStringLiteral(
                   "<message type='normal' to='%1'><call xmlns='%2' media='%3'/>"
                   "</message>")
            .arg(bobAddress(), QLatin1String(app::im::kCallHintNamespace),
                 video ? QStringLiteral("video") : QStringLiteral("audio"));
    }
    // Sent, then waited for: bob read what a session sent before he answers its ping after it.
    bool read(HandWritten& s) {
        EXPECT_TRUE(s.send(
            QStringLiteral("<iq type='get' id='hinted' to='%1'><ping xmlns='urn:xmpp:ping'/></iq>")
                .arg(bobAddress())));
        return QTest::qWaitFor(
            [&] {
                return std::any_of(s.jingle->seen.begin(), s.jingle->seen.end(),
                                   [](const JingleSeen& j) { return j.id == "hinted"; });
            },
            waitMs(deliveryBound(bob->service->options())));
    }
    // The caller (`callerUser`'s bare session, signed in) sent its video hint and `flood` their
    // voice hints: the caller's call request then rings at bob as a video call.
    void expectVideoAfter(HandWritten& caller, const QString& callerUser,
                          const std::vector<std::unique_ptr<HandWritten>>& flood) {
        Incoming incoming;
        calls(*bob).addDelegate(&incoming);
        for (const auto& r : flood) ASSERT_TRUE(read(*r));
        ASSERT_TRUE(caller.send(
            callRequest(QStringLiteral("hinted-call"), bobAddress(),
                        callerUser + QLatin1Char('@') + domain() + QStringLiteral("/bare"),
                        QStringLiteral("hinted-1"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return incoming.type.has_value(); },
                                    waitMs(deliveryBound(bob->service->options()))));
        EXPECT_EQ(incoming.type, app::ImCallType::video);
        EXPECT_FALSE(calls(*bob).endCall(QStringLiteral("hinted-1"), ImCallEndReason::rejected));
        calls(*bob).removeDelegate(&incoming);
    }
};

// A stranger signed in from more resources than the phone keeps hints of sends a voice hint from
// each. Its flood drops only its own hints (unguarded, the flood cleared every hint, and the call
// showed as a voice call).
TEST_F(CallHintsTest, AStrangersHintsFromManyResourcesNeverDropAnotherCallersVideo) {
    bob = callPeer(QStringLiteral("bob"));
    const QString callerUser = account(QStringLiteral("alice"));
    HandWritten caller(
        BareXmppAccount(server->port(), domain(), callerUser, QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    ASSERT_TRUE(caller.send(hint(true)));
    ASSERT_TRUE(read(caller));

    const QString stranger = account(QStringLiteral("stranger"));
    std::vector<std::unique_ptr<HandWritten>> resources;
    // Signed in one after another, each within its own grace, each sending its hint: more than
    // one account's hints are kept, and more than there are accounts to keep.
    static_assert(app::im::CallMediaHints::kMaxSenders + 1 >
                  app::im::CallMediaHints::kMaxPerSender);
    for (std::size_t i = 0; i <= app::im::CallMediaHints::kMaxSenders; ++i) {
        resources.push_back(std::make_unique<HandWritten>(
            BareXmppAccount(server->port(), domain(), stranger, QStringLiteral("flood%1").arg(i))));
        HandWritten& r = *resources.back();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.client.isConnected(); }, waitMs(kBareSignIn)))
            << "resource " << i;
        ASSERT_TRUE(r.send(hint(false)));
    }
    expectVideoAfter(caller, callerUser, resources);
}

// Strangers of more accounts than the phone keeps hints of send a voice hint each, between a
// contact's video hint and its call request: they drop strangers' hints only, never a contact's
// (unguarded, the account heard from longest ago gave way, the contact's, and its video call
// showed as a voice call).
TEST_F(CallHintsTest, HintsOfManyStrangersAccountsNeverDropAContactsVideo) {
    const QString callerUser = account(QStringLiteral("alice"));
    server->set_contacts(
        account(QStringLiteral("bob")).toStdString(),
        {kx::sim::prosody_contact_t{callerUser.toStdString(), "Alice", "", "both"}});
    bob = callPeer(QStringLiteral("bob"));
    HandWritten caller(
        BareXmppAccount(server->port(), domain(), callerUser, QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    ASSERT_TRUE(caller.send(hint(true)));
    ASSERT_TRUE(read(caller));

    std::vector<std::unique_ptr<HandWritten>> strangers;
    // Signed in one after another, each within its own grace, each sending its hint.
    for (std::size_t i = 0; i <= app::im::CallMediaHints::kMaxSenders; ++i) {
        strangers.push_back(std::make_unique<HandWritten>(
            BareXmppAccount(server->port(), domain(), account(QStringLiteral("stranger%1").arg(i)),
                            QStringLiteral("bare"))));
        HandWritten& s = *strangers.back();
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.client.isConnected(); }, waitMs(kBareSignIn)))
            << "stranger " << i;
        ASSERT_TRUE(s.send(hint(false)));
    }
    expectVideoAfter(caller, callerUser, strangers);
}

// The other party of a ringing call writes RTP to the phone's stream under a hundred and more
// sources (SSRCs), two packets each (a source is taken from its second packet on). The RTP bin
// builds a receiver for the stream's first source only, and that source is still heard after the
// flood (unguarded, QXmpp built a decoder for the second source and aborted the app as it failed to
// put the first away; the RTP bin built a receiver, with threads of its own, for each source).
// Every stream of a call is bounded the same way as it is made.
TEST_F(CallRequestsTest, RtpUnderManySourcesIsHeardUnderItsFirstSourceOnly) {
    bob = callPeer(QStringLiteral("bob"));
    calls(*bob).addDelegate(&bobCalls);
    const QString other = account(QStringLiteral("other"));
    const QString resource = bob->service->options().resource;
    HandWritten device(BareXmppAccount(server->port(), domain(), other, resource));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString bobAddress =
        account(QStringLiteral("bob")) + QLatin1Char('@') + domain() + QLatin1Char('/') + resource;
    const QString sid = QStringLiteral("many-sources-1");
    ASSERT_TRUE(device.send(
        callRequest(QStringLiteral("start"), bobAddress,
                    other + QLatin1Char('@') + domain() + QLatin1Char('/') + resource, sid)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));
    QXmppCall* call = calls(*bob).xmppCallOf(sid);
    ASSERT_TRUE(call && call->audioStream());

    GstElement* rtpbin = nullptr;
    const auto elements = [&](const char* factoryName) {
        int n = 0;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(call->pipeline()));
        GValue item = G_VALUE_INIT;
        for (bool more = true; more;) {
            switch (gst_iterator_next(it, &item)) {
                case GST_ITERATOR_OK: {
                    auto* element = GST_ELEMENT(g_value_get_object(&item));
                    GstElementFactory* factory = gst_element_get_factory(element);
                    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), factoryName) == 0) {
                        ++n;
                        if (!rtpbin && g_strcmp0(factoryName, "rtpbin") == 0)
                            rtpbin = GST_ELEMENT(gst_object_ref(element));
                    }
                    g_value_reset(&item);
                    break;
                }
                case GST_ITERATOR_RESYNC:
                    gst_iterator_resync(it);
                    n = 0;
                    break;
                default:
                    more = false;
            }
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        return n;
    };
    ASSERT_EQ(elements("rtpbin"), 1);
    // The packets of `source` the session of `stream` counted.
    const auto heard = [&](QXmppCallStream& stream, quint32 source) {
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", guint(stream.id()), &session);
        if (!session) return guint64(0);
        GObject* kept = nullptr;
        g_signal_emit_by_name(session, "get-source-by-ssrc", guint(source), &kept);
        guint64 packets = 0;
        if (kept) {
            GstStructure* stats = nullptr;
            g_object_get(kept, "stats", &stats, nullptr);
            if (stats) gst_structure_get_uint64(stats, "packets-received", &packets);
            if (stats) gst_structure_free(stats);
            g_object_unref(kept);
        }
        g_object_unref(session);
        return packets;
    };

    QUdpSocket writer;
    ASSERT_TRUE(writer.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    constexpr int kSources = 128;
    {
        QXmppCallStream* stream = call->audioStream();
        auto* ice = stream->findChild<QXmppIceConnection*>();
        ASSERT_TRUE(ice && ice->component(1));
        QHostAddress host;
        quint16 port = 0;
        for (const QXmppJingleCandidate& k : ice->component(1)->localCandidates())
            if (k.type() == QXmppJingleCandidate::HostType &&
                k.host().protocol() == QAbstractSocket::IPv4Protocol) {
                host = k.host();
                port = k.port();
            }
        ASSERT_NE(port, 0) << "the stream's own address";
        const auto rtp = [](quint32 source, quint16 seq) {
            QByteArray packet(12 + 160, char(0xff));
            packet[0] = char(0x80);
            packet[1] = char(0);  // PCMU
            packet[2] = char(seq >> 8);
            packet[3] = char(seq & 0xff);
            const quint32 stamp = quint32(seq) * 160;
            for (int i = 0; i < 4; ++i) {
                packet[4 + i] = char((stamp >> (24 - 8 * i)) & 0xff);
                packet[8 + i] = char((source >> (24 - 8 * i)) & 0xff);
            }
            return packet;
        };
        // What the stream's sockets hold is read before more is written: nothing is lost on the
        // way.
        const auto readOn = [&] {
            return QTest::qWaitFor(
                [&] {
                    const auto sockets = ice->findChildren<QUdpSocket*>();
                    return std::none_of(sockets.begin(), sockets.end(), [](QUdpSocket* s) {
                        return s->state() == QAbstractSocket::BoundState &&
                               s->hasPendingDatagrams();
                    });
                },
                waitMs(deliveryBound(bob->service->options())));
        };
        constexpr quint32 first = 0x5eed0000;
        for (int n = 0; n < kSources; ++n) {
            for (quint16 seq : {quint16(0), quint16(1)})
                ASSERT_EQ(writer.writeDatagram(rtp(first + quint32(n), seq), host, port), 12 + 160);
            if (n % 8 == 7) {
                ASSERT_TRUE(readOn());
            }
        }
        for (quint16 seq = 2; seq < 10; ++seq)
            ASSERT_EQ(writer.writeDatagram(rtp(first, seq), host, port), 12 + 160);
        ASSERT_TRUE(readOn());
        // The first source's last eight packets reached its session: everything written before
        // them was read. (Counted from its first two on, or, the source gone quiet for the
        // session's time-out during the flood and made again, from its first two after that.)
        EXPECT_TRUE(QTest::qWaitFor([&] { return heard(*stream, first) >= 6; },
                                    waitMs(deliveryBound(bob->service->options()))))
            << heard(*stream, first);
    }
    gst_object_unref(rtpbin);
    EXPECT_LE(elements("rtpjitterbuffer"), int(app::im::kMostRemoteSources));
    EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::rejected));
}

// The same, with the TURN server the chat server announces: a call's relays are asked of it as
// the call is built.
class CallRequestsRelayTest : public CallRequestsTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{}));
        startOwnServer([this](kx::sim::prosody_options_t& o) { turn->announce_in(o); });
    }
    void TearDown() override {
        CallRequestsTest::TearDown();
        turn.reset();
    }
    std::unique_ptr<kx::sim::turn_server_t> turn;
};

// A phone with no call on gets call requests it cannot take: a codec it has none of, a media it
// does not know, no content at all. Each is answered (its caller hears the
// call ended, not a silence it must wait out) and none is kept: the app is never told of it, none
// leaves a relay on the TURN server (what such a call had begun is given back, or was never asked
// for), and nothing of it stays in the call library (unguarded, QXmpp kept the call it had begun,
// with its pipeline, for each request whose media it has no stream for, as many as a stranger
// sent). The phone rings for none of them, and a call that can be taken still rings after them
// and gives its own relays back as it is refused.
TEST_F(CallRequestsRelayTest, RequestsThePhoneCannotTakeAskForNoRelays) {
    bob = callPeer(QStringLiteral("bob"));
    calls(*bob).addDelegate(&bobCalls);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls(*bob).callServers().hasTurn(); },
                                waitMs(requestBound(bob->service->options()))));
    const QString to = account(QStringLiteral("bob")) + QLatin1Char('@') + domain() +
                       QLatin1Char('/') + bob->service->options().resource;
    const QString user = account(QStringLiteral("alice"));
    HandWritten caller(BareXmppAccount(server->port(), domain(), user, QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString from = user + QLatin1Char('@') + domain() + QStringLiteral("/bare");

    struct Case {
        const char* name;
        QString replace, with;
    };
    const Case cases[] = {
        {"a codec it has none of", QStringLiteral("id='0' name='PCMU'"),
         QStringLiteral("id='120' name='X-NONE'")},
        {"a media it does not know", QStringLiteral("media='audio'"),
         QStringLiteral("media='smell'")},
        {"no content", QStringLiteral("<content "), QStringLiteral("<dropped ")},
    };
    const int allocationsBefore = turn->allocations();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("cannot%1").arg(++n);
        QString request = callRequest(id, to, from, QStringLiteral("cannot-%1").arg(n));
        request.replace(c.replace, c.with);
        if (c.replace.startsWith(QLatin1Char('<')))
            request.replace(QStringLiteral("</content>"), QStringLiteral("</dropped>"));
        ASSERT_TRUE(caller.send(request));
    }
    // A call it can take, after them (one route, in order: they were read first): it rings, and
    // is refused.
    ASSERT_TRUE(caller.send(callRequest(QStringLiteral("can"), to, from, QStringLiteral("can-1"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));
    EXPECT_EQ(calls(*bob).callCount(), 1);
    // Each was answered by the time the call after it rang (one route, in order): taken and
    // ended, or refused.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return caller.jingle->count(QStringLiteral("session-terminate")) +
                       caller.jingle->answers(QStringLiteral("error"), QStringLiteral("cannot")) >=
                   n;
        },
        waitMs(deliveryBound(bob->service->options()))));
    for (int k = 1; k <= n; ++k) {
        const QString id = QStringLiteral("cannot%1").arg(k);
        EXPECT_EQ(caller.jingle->answers(QStringLiteral("result"), id) +
                      caller.jingle->answers(QStringLiteral("error"), id),
                  1)
            << cases[k - 1].name << ": one answer to the request";
    }
    // The call library holds the call that rings, and nothing of those it could not take (one it
    // ended may wait for the event loop to delete it).
    QXmppCall* ringing = calls(*bob).xmppCallOf(QStringLiteral("can-1"));
    ASSERT_TRUE(ringing && ringing->parent());
    const auto held = ringing->parent()->findChildren<QXmppCall*>();
    EXPECT_EQ(std::count_if(held.begin(), held.end(),
                            [](QXmppCall* c) { return c->state() != QXmppCall::FinishedState; }),
              1);
    const int allocationsOfTheCall = turn->allocations() - allocationsBefore;
    EXPECT_FALSE(calls(*bob).endCall(QStringLiteral("can-1"), ImCallEndReason::rejected));
    const std::chrono::milliseconds bound = callOverBound(app::ImServiceOptions{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return turn->held_allocations() == 0; }, int(bound.count())))
        << turn->held_allocations() << " allocations still held, " << allocationsOfTheCall
        << " asked for by the time the call that could be taken rang";
}

// The caller of a ringing call adds contents to it, sixty-four of them, each of a name of its own,
// sound, pictures and a media no one makes in turn: a device adds pictures to its call once, as a
// content of its own.
// Unguarded, the call library built a whole stream for each (its sockets, its relays asked of
// the TURN server, its place in the pipeline) and kept them all, and the relays of those past the
// call's sound and pictures were never given back. The call takes no more than its sound and its
// pictures; what it took is given back as it ends.
TEST_F(CallRequestsRelayTest, ContentsAddedToACallPastItsSoundAndPicturesBuildNothing) {
    bob = callPeer(QStringLiteral("bob"));
    calls(*bob).addDelegate(&bobCalls);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls(*bob).callServers().hasTurn(); },
                                waitMs(requestBound(bob->service->options()))));
    const QString to = account(QStringLiteral("bob")) + QLatin1Char('@') + domain() +
                       QLatin1Char('/') + bob->service->options().resource;
    const QString user = account(QStringLiteral("alice"));
    HandWritten caller(BareXmppAccount(server->port(), domain(), user, QStringLiteral("bare")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString from = user + QLatin1Char('@') + domain() + QStringLiteral("/bare");
    const QString sid = QStringLiteral("contents-1");

    const int allocationsBefore = turn->allocations();
    const int descriptorsBefore = openDescriptors();
    ASSERT_TRUE(caller.send(callRequest(QStringLiteral("start"), to, from, sid)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bobCalls.has(ImCallSessionStatus::incomingReady); },
                                waitMs(deliveryBound(bob->service->options()))));
    // The call's sound: what one content holds (its sockets are bound as it is built).
    const int descriptorsOfOne = openDescriptors() - descriptorsBefore;

    constexpr int kContents = 64;
    for (int i = 0; i < kContents; ++i) {
        QString request = callRequest(QStringLiteral("add%1").arg(i), to, from, sid);
        request.replace(QStringLiteral("action='session-initiate'"),
                        QStringLiteral("action='content-add'"));
        request.replace(QStringLiteral("name='voice'"), QStringLiteral("name='extra-%1'").arg(i));
        if (i % 3 == 1) {
            request.replace(QStringLiteral("media='audio'"), QStringLiteral("media='video'"));
            request.replace(QStringLiteral("id='0' name='PCMU' clockrate='8000'"),
                            QStringLiteral("id='96' name='VP8' clockrate='90000'"));
        } else if (i % 3 == 2) {
            request.replace(QStringLiteral("media='audio'"), QStringLiteral("media='smell'"));
        }
        ASSERT_TRUE(caller.send(request));
    }
    // The answers written as the requests were read reach the caller before the answer to a
    // ping sent after them (one route, in order).
    ASSERT_TRUE(caller.send(
        QStringLiteral("<iq type='get' id='after-adds' to='%1'><ping xmlns='urn:xmpp:ping'/></iq>")
            .arg(to)));
    int descriptorsPeak = descriptorsBefore;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            descriptorsPeak = std::max(descriptorsPeak, openDescriptors());
            return caller.jingle->answers(QStringLiteral("result"), QStringLiteral("after-adds")) +
                       caller.jingle->answers(QStringLiteral("error"),
                                              QStringLiteral("after-adds")) >
                   0;
        },
        waitMs(serverWorkFor(kContents) + deliveryBound(bob->service->options()))));
    EXPECT_LE(caller.jingle->count(QStringLiteral("content-accept")), 1)
        << "contents taken past the call's sound and pictures";
    // Each was taken, and the caller told which were not (none left for its own time-out).
    EXPECT_EQ(caller.jingle->answers(QStringLiteral("result"), QStringLiteral("add")), kContents);
    EXPECT_GE(caller.jingle->count(QStringLiteral("content-reject")), kContents - 1);
    // Its sound and its pictures, and its relays' sockets: a few dozen at most, where each
    // content built holds several.
    EXPECT_LE(descriptorsPeak - descriptorsBefore, 2 * descriptorsOfOne + 16)
        << descriptorsOfOne << " descriptors for the call's sound";
    EXPECT_EQ(calls(*bob).callCount(), 1);
    EXPECT_FALSE(bobCalls.ended());

    // Refused: what it took is given back.
    EXPECT_FALSE(calls(*bob).endCall(sid, ImCallEndReason::rejected));
    const std::chrono::milliseconds bound = callOverBound(app::ImServiceOptions{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return turn->held_allocations() == 0; }, int(bound.count())))
        << turn->held_allocations() << " relays still held, "
        << turn->allocations() - allocationsBefore << " asked for";
}

// The other party of a call answers it, or accepts its sound, more than once: the callee's device
// answers the call twice, or accepts the call's sound after its answer; the caller accepts the
// content of its own request while the phone rings (anyone on the server may call), or the
// pictures it added itself. QXmpp builds
// the sending part of a content again for each such answer, and the pipeline refused the second:
// unguarded, the app aborted. Each is acknowledged as the first was, the call stays on (talking or
// ringing), and it ends as its parties end it.
struct RepeatedAnswerCase {
    const char* name;
    bool appCalls;        // the app is the caller (else the hand-written device calls it)
    const char* actions;  // the other party's requests after the call is on, in order
};

class RepeatedAnswersTest : public CallRequestsTest,
                            public ::testing::WithParamInterface<RepeatedAnswerCase> {};

TEST_P(RepeatedAnswersTest, AnAnswerDescribingAContentAgainIsTakenOnceAndTheCallStaysOn) {
    const RepeatedAnswerCase& c = GetParam();
    std::unique_ptr<ChatPeer>& phone = c.appCalls ? alice : bob;
    phone = callPeer(QStringLiteral("app"));
    Events& phoneCalls = c.appCalls ? aliceCalls : bobCalls;
    calls(*phone).addDelegate(&phoneCalls);
    const QString other = account(QStringLiteral("other"));
    const QString resource = phone->service->options().resource;
    HandWritten device(BareXmppAccount(server->port(), domain(), other, resource));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString phoneAddress =
        account(QStringLiteral("app")) + QLatin1Char('@') + domain() + QLatin1Char('/') + resource;
    const QString deviceAddress = other + QLatin1Char('@') + domain() + QLatin1Char('/') + resource;

    QString sid, content;
    if (c.appCalls) {
        // The device takes the request as it comes.
        QObject context;
        QTimer taking;
        taking.setInterval(5);
        std::size_t taken = 0;
        QObject::connect(&taking, &QTimer::timeout, &context, [&] {
            for (; taken < device.jingle->seen.size(); ++taken) {
                const JingleSeen& s = device.jingle->seen[taken];
                if (s.action != QLatin1String("session-initiate")) continue;
                content = s.content;
                device.send(
                    QStringLiteral("<iq type='result' id='%1' to='%2'/>").arg(s.id, phoneAddress));
            }
        });
        taking.start();
        auto out = std::make_shared<std::optional<app::ImError>>();
        auto done = std::make_shared<bool>(false);
        calls(*phone).makeVoiceCall(other, std::chrono::seconds(50),
                                    [out, done, &sid](const std::shared_ptr<app::ImCallSession>& s,
                                                      const std::optional<app::ImError>& e) {
                                        *done = true;
                                        if (s) sid = s->sessionId;
                                        *out = e;
                                    });
        ASSERT_TRUE(QTest::qWaitFor([&] { return *done; },
                                    waitMs(callPlacedBound(phone->service->options()))));
        taking.stop();
        ASSERT_FALSE(*out) << (*out)->description.toStdString();
    } else {
        sid = QStringLiteral("answered-again-1");
        content = QStringLiteral("voice");
        ASSERT_TRUE(
            device.send(callRequest(QStringLiteral("start"), phoneAddress, deviceAddress, sid)));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return phoneCalls.has(ImCallSessionStatus::incomingReady); },
                            waitMs(deliveryBound(phone->service->options()))));
    }
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_FALSE(content.isEmpty());

    const QStringList actions = QString::fromLatin1(c.actions).split(QLatin1Char(' '));
    int n = 0;
    for (const QString& spoken : actions) {
        // "<action>" of the call's sound, "<action>/video" of the pictures the device adds.
        const QString action = spoken.section(QLatin1Char('/'), 0, 0);
        const bool pictures = spoken.endsWith(QLatin1String("/video"));
        QString request =
            callRequest(QStringLiteral("again%1").arg(n++), phoneAddress, deviceAddress, sid);
        request.replace(QStringLiteral("action='session-initiate'"),
                        QStringLiteral("action='%1'").arg(action));
        request.replace(
            QStringLiteral("name='voice'"),
            QStringLiteral("name='%1'").arg(pictures ? QStringLiteral("webcam") : content));
        if (pictures) {
            request.replace(QStringLiteral("media='audio'"), QStringLiteral("media='video'"));
            request.replace(QStringLiteral("id='0' name='PCMU' clockrate='8000'"),
                            QStringLiteral("id='96' name='VP8' clockrate='90000'"));
        }
        ASSERT_TRUE(device.send(request));
    }
    // The answers written as the requests were read reach the device before the answer to a
    // ping sent after them (one route, in order).
    ASSERT_TRUE(device.send(
        QStringLiteral("<iq type='get' id='after-again' to='%1'><ping xmlns='urn:xmpp:ping'/></iq>")
            .arg(phoneAddress)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return device.jingle->answers(QStringLiteral("result"), QStringLiteral("after-again")) >
                   0;
        },
        waitMs(deliveryBound(phone->service->options()))));
    EXPECT_EQ(device.jingle->answers(QStringLiteral("result"), QStringLiteral("again")), n)
        << "each acknowledged";
    EXPECT_EQ(calls(*phone).callCount(), 1);
    EXPECT_FALSE(phoneCalls.ended());
    EXPECT_FALSE(calls(*phone).endCall(
        sid, c.appCalls ? ImCallEndReason::hangup : ImCallEndReason::rejected));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RepeatedAnswersTest,
    ::testing::Values(RepeatedAnswerCase{"TheCalleeAnswersTwice", true,
                                         "session-accept session-accept"},
                      RepeatedAnswerCase{"TheCalleeAcceptsTheSoundAfterItsAnswer", true,
                                         "session-accept content-accept"},
                      RepeatedAnswerCase{"TheCallerAcceptsItsOwnRequestsSound", false,
                                         "content-accept content-accept"},
                      RepeatedAnswerCase{"TheCallerAcceptsThePicturesItAdded", false,
                                         "content-add/video content-accept/video "
                                         "content-accept/video"}),
    [](const ::testing::TestParamInfo<RepeatedAnswerCase>& info) {
        return std::string(info.param.name);
    });

// Two phones call each other at the same moment: each reads the other's request while its own is
// unanswered. Answered busy on both sides, neither call went on. One of the two goes on, the one of
// the lower session id, as the other phone judges it too: against a bare QXmpp client that writes
// its request while the app's is still unanswered (the app's request in its hands, answered only as
// its own side of the rule says), with a session id below the app's and above it. The lower one
// the app's: the app answers the other's request busy and its own call rings there. The lower one
// the other's: the app ends its own call (told busy: the other party calls it), its phone rings for
// the other's call, and answered, the answer goes to the other phone.
struct CrossingEvents : app::ImCallManagerDelegate {
    QString ringing;  // the session of the call that rings here
    QStringList failures;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (error)
            failures << error->description;
        else if (s->status == ImCallSessionStatus::incomingReady)
            ringing = s->sessionId;
    }
};

struct CrossingCase {
    const char* name;
    bool othersIdLower;  // the other phone's session id is below the app's
};

class CrossingCallsTest : public CallRequestsTest,
                          public ::testing::WithParamInterface<CrossingCase> {};

TEST_P(CrossingCallsTest, TheCallOfTheLowerSessionIdGoesOnJudgedAlikeOnBothSides) {
    const bool othersLower = GetParam().othersIdLower;
    alice = callPeer(QStringLiteral("alice"));
    CrossingEvents here;
    // The delegate is removed before it goes, however the case ends.
    struct Watching {
        app::XmppCallManager& calls;
        CrossingEvents& events;
        Watching(app::XmppCallManager& c, CrossingEvents& e) : calls(c), events(e) {
            calls.addDelegate(&events);
        }
        ~Watching() { calls.removeDelegate(&events); }
    } const watching(calls(*alice), here);
    HandWritten other(BareXmppAccount(server->port(), domain(), account(QStringLiteral("bob")),
                                      alice->service->options().resource));
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString app = fullAddress(QStringLiteral("alice"));
    const QString others = fullAddress(QStringLiteral("bob"));
    const app::ImServiceOptions& o = alice->service->options();

    // The app calls; its request reaches the other phone and stays unanswered there.
    bool placed = false;
    QString placedSid;
    QString placedError;
    calls(*alice).makeVoiceCall(
        account(QStringLiteral("bob")), std::chrono::seconds(50),
        [&](const std::shared_ptr<app::ImCallSession>& s, const std::optional<app::ImError>& e) {
            placed = true;
            if (s) placedSid = s->sessionId;
            if (e) placedError = e->description;
        });
    const auto requestOf = [&](const QString& action) -> const JingleSeen* {
        for (const JingleSeen& s : other.jingle->seen)
            if (s.action == action) return &s;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestOf(QStringLiteral("session-initiate")); },
                                waitMs(callPlacedBound(o))));
    const JingleSeen appsRequest = *requestOf(QStringLiteral("session-initiate"));
    const QString appsSid = appsRequest.sid;
    // The other phone's request crosses it: a session id just below the app's (a part of it) or
    // just above it (longer by one).
    const QString othersSid = othersLower ? appsSid.chopped(1) : appsSid + QLatin1Char('0');
    ASSERT_EQ(othersSid < appsSid, othersLower);
    ASSERT_TRUE(other.send(callRequest(QStringLiteral("crossing"), app, others, othersSid)));
    // The other phone judges alike: the lower id's call goes on. Its own the lower, it answers
    // the app's request busy; else it takes the app's request and ends its own.
    ASSERT_TRUE(
        other.send(QStringLiteral("<iq type='result' id='%1' to='%2'/>").arg(appsRequest.id, app)));
    if (othersLower) {
        ASSERT_TRUE(other.send(
            QStringLiteral("<iq type='set' id='busy-end' to='%1'><jingle xmlns='urn:xmpp:jingle:1' "
                           "action='session-terminate' sid='%2'><reason><busy/></reason></jingle>"
                           "</iq>")
                .arg(app, appsSid)));
    }

    const int bound = waitMs(callPlacedBound(o));
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed; }, bound));
    const auto terminated = [&](const QString& sid) {
        return std::any_of(other.jingle->seen.begin(), other.jingle->seen.end(), [&](auto& s) {
            return s.action == QLatin1String("session-terminate") && s.sid == sid;
        });
    };
    const auto answered = [&](const QString& id) {
        return other.jingle->answers(QStringLiteral("result"), id) > 0;
    };
    if (othersLower) {
        // The app gave way: the other's call rings here, the app's own call is over (busy).
        ASSERT_TRUE(QTest::qWaitFor([&] { return !here.ringing.isEmpty(); }, bound))
            << "the other phone's call did not ring here";
        EXPECT_EQ(here.ringing, othersSid);
        EXPECT_TRUE(placedSid.isEmpty());
        EXPECT_EQ(placedError, QStringLiteral("对方正在通话中")) << placedError.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered(QStringLiteral("crossing")); }, bound))
            << "the other phone's request was not taken";
        EXPECT_FALSE(terminated(othersSid)) << "the other phone's call was answered busy";
        // Answered here, the answer reaches the other phone: its call goes on.
        EXPECT_FALSE(calls(*alice).answerCall(othersSid));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return requestOf(QStringLiteral("session-accept")) != nullptr; }, bound));
        EXPECT_EQ(requestOf(QStringLiteral("session-accept"))
                      ? requestOf(QStringLiteral("session-accept"))->sid
                      : QString(),
                  othersSid);
        EXPECT_FALSE(calls(*alice).endCall(othersSid, ImCallEndReason::hangup));
    } else {
        // The app kept its own: it rings at the other phone, whose request was answered busy.
        EXPECT_EQ(placedSid, appsSid) << placedError.toStdString();
        EXPECT_TRUE(placedError.isEmpty()) << placedError.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return terminated(othersSid); }, bound))
            << "the other phone's request was not answered busy";
        EXPECT_EQ(other.jingle->count(QStringLiteral("session-terminate"), QStringLiteral("busy")),
                  1);
        EXPECT_FALSE(terminated(appsSid)) << "the app ended its own call";
        EXPECT_TRUE(here.ringing.isEmpty()) << "the other phone's call rang here too";
        EXPECT_TRUE(here.failures.isEmpty()) << here.failures.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(calls(*alice).callCount(), 1);
        EXPECT_FALSE(calls(*alice).endCall(appsSid, ImCallEndReason::hangup));
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CrossingCallsTest,
                         ::testing::Values(CrossingCase{"TheOtherPhonesIdLower", true},
                                           CrossingCase{"TheAppsIdLower", false}),
                         [](const ::testing::TestParamInfo<CrossingCase>& info) {
                             return std::string(info.param.name);
                         });

// A call request delivered late, as a resumed stream sends again what the caller wrote over a dead
// link: its caller gave the call up meanwhile, and its end follows the request on the same route.
// The server stamps no request (it takes an iq with one child alone, and stamps only other
// stanzas it delivers late), so the end that follows is what ends it: the phone never shows it
// ringing. A request on its own, for comparison, rings.
TEST_F(CallRequestsTest, ACallRequestDeliveredLateNeverRingsForACallGivenUp) {
    bob = callPeer(QStringLiteral("bob"));
    struct Seen : app::ImCallManagerDelegate {
        std::vector<std::pair<QString, ImCallSessionStatus>> events;
        void statusChanged(const std::shared_ptr<app::ImCallSession>& s, ImCallEndReason,
                           const std::optional<app::ImError>&) override {
            events.emplace_back(s->sessionId, s->status);
        }
        bool rang(const QString& sid) const {
            return std::any_of(events.begin(), events.end(), [&](const auto& e) {
                return e.first == sid && e.second == ImCallSessionStatus::incomingReady;
            });
        }
        bool ended(const QString& sid) const {
            return std::any_of(events.begin(), events.end(), [&](const auto& e) {
                return e.first == sid && e.second == ImCallSessionStatus::disconnected;
            });
        }
    } seen;
    calls(*bob).addDelegate(&seen);
    const QString callerAccount = account(QStringLiteral("caller"));
    HandWritten caller(BareXmppAccount(server->port(), domain(), callerAccount));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caller.client.isConnected(); }, waitMs(kBareSignIn)));
    const QString to = account(QStringLiteral("bob")) + QLatin1Char('@') + domain() +
                       QLatin1Char('/') + bob->service->options().resource;
    const QString from = callerAccount + QLatin1Char('@') + domain() + QStringLiteral("/bare");
    struct LateCase {
        const char* name;
        bool endFollows;
        bool rings;
    };
    const LateCase cases[] = {
        {"its-end-behind-it", true, false},
        {"on-its-own", false, true},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sid = QStringLiteral("late-") + QLatin1String(c.name);
        const QString xml =
            callRequest(QStringLiteral("id-") + QLatin1String(c.name), to, from, sid);
        ASSERT_TRUE(caller.send(xml));
        if (c.endFollows) {
            ASSERT_TRUE(caller.send(
                QStringLiteral("<iq type='set' id='end-%1' to='%2'><jingle "
                               "xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='%3'>"
                               "<reason><cancel/></reason></jingle></iq>")
                    .arg(QLatin1String(c.name), to, sid)));
        }
        // Settled: ended by the caller (its end read), or ringing.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return seen.rang(sid) ||
                       (c.endFollows && caller.jingle->answers(QStringLiteral("result"),
                                                               QStringLiteral("end-")) > 0);
            },
            waitMs(deliveryBound(bob->service->options()))));
        if (c.rings) {
            EXPECT_TRUE(seen.rang(sid));
            ASSERT_TRUE(caller.send(
                QStringLiteral("<iq type='set' id='hang-%1' to='%2'><jingle "
                               "xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='%3'>"
                               "<reason><cancel/></reason></jingle></iq>")
                    .arg(QLatin1String(c.name), to, sid)));
            EXPECT_TRUE(QTest::qWaitFor([&] { return seen.ended(sid); },
                                        waitMs(callOverBound(bob->service->options()))));
            continue;
        }
        // A ring the phone would show comes as the request is read: the phone reads on past a
        // message sent after it before anything is judged.
        const QString mark = QStringLiteral("after-") + QLatin1String(c.name);
        ASSERT_TRUE(caller.send(
            QStringLiteral("<message type='chat' id='%1' to='%2'><body>after</body>"
                           "<origin-id xmlns='urn:xmpp:sid:0' id='%1'/></message>")
                .arg(mark, account(QStringLiteral("bob")) + QLatin1Char('@') + domain())));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(
                    bob->events.received.begin(), bob->events.received.end(),
                    [&](const app::ImMessagePtr& m) { return m->messageId == mark; });
            },
            waitMs(deliveryBound(bob->service->options()))));
        EXPECT_FALSE(seen.rang(sid)) << "a call its caller gave up rang";
    }
    EXPECT_EQ(calls(*bob).callCount(), 0);
    calls(*bob).removeDelegate(&seen);
}

}  // namespace
}  // namespace kx::test
