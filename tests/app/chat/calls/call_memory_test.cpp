// A hundred calls in a row keep nothing: the app's side of each call (its QXmpp call, the
// GStreamer pipeline, the ICE connection and its relays, the records of the call manager, the
// chat service's own traces of it) is all given back once the call ended. The other party is the
// bare QXmpp call client in a process of its own, taking call after call; the calls go every way
// a call goes: placed and talked, answered and talked, hung up while ringing on either side,
// refused. Relayed through the TURN server (forty calls), between two phones of the app that keep
// their calls to relays (each gives its relays back as a call ends, so that the server holds none
// of a call that ended; QXmpp alone never does, and the server would take a later relay from the
// same port for one it still holds). Each way a call goes runs several times first, so that what
// the process sets up once (plugins loaded, types registered) is done before the calls measured.
// The heap is counted by the sanitizer (every allocation of every thread, whatever library makes
// it) once the call is over and what it left to go later went: the least it held over the first
// ten measured calls against the least over the last ten (what one moment holds in passing counts
// for nothing), over one span. GLib's slice allocator keeps what was freed for reuse: the program
// runs with G_SLICE=always-malloc (CTest sets it), else the cases skip. KX_CALL_MEMORY_PROFILE=1
// has the sanitizer print the heap by allocating stack at the first and the last measured call.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "sim/turn_server.h"
#include "test_support/heap_peak.h"

#if defined(KX_TEST_HEAP_HOOKS)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace kx::test {
namespace {

using app::ImCallSessionStatus;
using namespace std::chrono_literals;

// How a call goes.
enum class Way {
    placedAndTalked,     // the app calls, the other party answers, the app hangs up
    answeredAndTalked,   // the other party calls, the app answers, the other party hangs up
    placedAndCancelled,  // the app calls and hangs up while it rings
    cancelledByCaller,   // the other party calls and hangs up while the app's phone rings
    refused,             // the other party calls, the app refuses
};

struct CallEvents : app::ImCallManagerDelegate {
    QString sid;
    int rang = 0;
    int talked = 0;
    int ended = 0;
    QStringList failures;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (error) {
            failures << error->description;
            return;
        }
        if (s->status == ImCallSessionStatus::incomingReady) {
            sid = s->sessionId;
            ++rang;
        }
        if (s->status == ImCallSessionStatus::accepted) ++talked;
        if (s->status == ImCallSessionStatus::disconnected) ++ended;
    }
};

// The bare client taking call after call; of its lines it keeps only how many began with each
// first word (its own output must not be what grows).
class KeptPeer {
public:
    explicit KeptPeer(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine()) {
                last_ = QString::fromUtf8(process_.readLine()).trimmed();
                ++counts_[last_.section(QLatin1Char(' '), 0, 0)];
            }
        });
        process_.start(QStringLiteral(KX_BARE_CALL_PEER), arguments);
    }
    ~KeptPeer() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        // It ends within 3 s of "quit"; LeakSanitizer's check after that takes a loaded machine
        // seconds more: the bound only catches a program that hangs.
        if (!process_.waitForFinished(60000)) process_.kill();
        process_.waitForFinished(3000);
    }
    KeptPeer(const KeptPeer&) = delete;
    KeptPeer& operator=(const KeptPeer&) = delete;

    // How many lines began with the word `first`.
    int count(const QString& first) const {
        const auto it = counts_.find(first);
        return it == counts_.end() ? 0 : it->second;
    }
    bool saysFor(const QString& first, int times, std::chrono::milliseconds within) {
        return QTest::qWaitFor([&] { return count(first) >= times; }, int(within.count()));
    }
    void tell(const QByteArray& line) { process_.write(line + '\n'); }
    const QString& last() const { return last_; }

private:
    QProcess process_;
    std::map<QString, int> counts_;
    QString last_;
};

class CallMemoryTest : public ChatTest {
protected:
    void TearDown() override {
        if (app && app->service) app->service->callManager().removeDelegate(&events);
        if (other && other->service) other->service->callManager().removeDelegate(&otherEvents);
        peer.reset();
        other.reset();
        app.reset();
        ChatTest::TearDown();
        turn.reset();
    }
    // The app and the bare client (answering at once, or when told to), signed in.
    void start(bool answerOnInput) {
        app::ImServiceOptions o = options(0);
        // The bare client calls again as soon as a call is over, on loopback many times a second
        // on a fast machine: faster than the phone takes one person's call requests. The
        // requests are not what is measured here; every one of them is taken.
        o.callTiming.callRequestWindow = 0ms;
        app = makePeer(QStringLiteral("app"), o);
        ASSERT_TRUE(app->signIn());
        calls().addDelegate(&events);
        bareUser = account(QStringLiteral("bare"));
        QStringList a{QStringLiteral("--host"),
                      QStringLiteral("127.0.0.1"),
                      QStringLiteral("--port"),
                      QString::number(server->port()),
                      QStringLiteral("--domain"),
                      QString::fromStdString(server->domain()),
                      QStringLiteral("--ca"),
                      QString::fromStdString(server->ca_file()),
                      QStringLiteral("--user"),
                      bareUser,
                      QStringLiteral("--password"),
                      bareUser + QStringLiteral("-pass"),
                      QStringLiteral("--give-up-ms"),
                      QStringLiteral("600000"),
                      QStringLiteral("--call"),
                      app->user,
                      QStringLiteral("--call-on-input"),
                      QStringLiteral("--keep-going")};
        // It calls the app only when told to; it answers the app's calls at once unless told to
        // wait for "answer" (which never comes).
        if (answerOnInput) a << QStringLiteral("--answer-on-input");
        peer = std::make_unique<KeptPeer>(a);
        // Its sign-in to the same server takes what the app's does: the app's limit bounds it.
        ASSERT_TRUE(peer->saysFor(QStringLiteral("signed-in"), 1,
                                  app->service->options().loginTimeout + kAnswerGrace));
    }
    // Two phones of the app keeping their calls to relays, on a chat server announcing a TURN
    // server.
    void startRelayed() {
        ASSERT_NO_THROW(turn = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{}));
        startOwnServer([this](kx::sim::prosody_options_t& o) { turn->announce_in(o); });
        app::ImServiceOptions o = options(0);
        o.relayedCallsOnly = true;
        for (auto [p, e, role] :
             {std::tuple{&app, &events, "app"}, std::tuple{&other, &otherEvents, "other"}}) {
            *p = makePeer(QLatin1String(role), o);
            ASSERT_TRUE((*p)->signIn());
            auto& m = static_cast<app::XmppCallManager&>((*p)->service->callManager());
            ASSERT_TRUE(QTest::qWaitFor([&] { return m.callServers().hasTurn(); },
                                        waitMs(requestBound((*p)->service->options()))));
            m.addDelegate(e);
        }
    }
    // One relayed call, placed by each phone in turn, talked and hung up by its caller.
    void oneRelayedCall(int n) {
        ChatPeer& from = n % 2 ? *app : *other;
        ChatPeer& to = n % 2 ? *other : *app;
        const app::ImServiceOptions& limits = from.service->options();
        CallEvents& fromEvents = n % 2 ? events : otherEvents;
        CallEvents& toEvents = n % 2 ? otherEvents : events;
        auto& fromCalls = static_cast<app::XmppCallManager&>(from.service->callManager());
        auto& toCalls = static_cast<app::XmppCallManager&>(to.service->callManager());
        const CallEvents before = fromEvents;
        const CallEvents toBefore = toEvents;
        QString sid;
        fromCalls.makeVoiceCall(
            to.user, std::chrono::seconds(50),
            [&](const std::shared_ptr<app::ImCallSession>& s, const std::optional<app::ImError>&) {
                if (s) sid = s->sessionId;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return toEvents.rang > toBefore.rang; },
                                    waitMs(callPlacedBound(limits))));
        EXPECT_FALSE(toCalls.answerCall(toEvents.sid));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return fromEvents.talked > before.talked && toEvents.talked > toBefore.talked; },
            waitMs(callTalkingBound(limits))))
            << fromEvents.failures.join(' ').toStdString();
        EXPECT_FALSE(fromCalls.endCall(sid, app::ImCallEndReason::hangup));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return fromCalls.callCount() == 0 && toCalls.callCount() == 0 &&
                       fromCalls.relaysBeingReleased() == 0 && toCalls.relaysBeingReleased() == 0;
            },
            waitMs(callOverBound(limits))));
        // The TURN server deletes what was given back at its next second: the next call's relay
        // may come from the same port, which it would still take for the old one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return turn->held_allocations() == 0; },
                                    waitMs(callOverBound(limits))));
        settle();
    }
    app::XmppCallManager& calls() {
        return static_cast<app::XmppCallManager&>(app->service->callManager());
    }

    // One call the way `way` goes.
    void oneCall(Way way) {
        const int ended = peer->count(QStringLiteral("ended"));
        const int incoming = peer->count(QStringLiteral("incoming"));
        const CallEvents before = events;
        const app::ImServiceOptions& limits = app->service->options();
        const std::chrono::milliseconds placed = callPlacedBound(limits);
        const std::chrono::milliseconds talking = callTalkingBound(limits);
        const std::chrono::milliseconds over = callOverBound(limits);
        switch (way) {
            case Way::placedAndTalked:
            case Way::placedAndCancelled: {
                bool done = false;
                calls().makeVoiceCall(bareUser, std::chrono::seconds(50),
                                      [&](const std::shared_ptr<app::ImCallSession>& s,
                                          const std::optional<app::ImError>& e) {
                                          done = true;
                                          events.sid = s ? s->sessionId : QString();
                                          if (e) events.failures << e->description;
                                      });
                ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitMs(placed)));
                ASSERT_FALSE(events.sid.isEmpty()) << events.failures.join(' ').toStdString();
                if (way == Way::placedAndTalked)
                    ASSERT_TRUE(QTest::qWaitFor([&] { return events.talked > before.talked; },
                                                waitMs(talking)))
                        << events.failures.join(' ').toStdString();
                else
                    ASSERT_TRUE(peer->saysFor(QStringLiteral("incoming"), incoming + 1, placed));
                EXPECT_FALSE(calls().endCall(events.sid, app::ImCallEndReason::hangup));
                break;
            }
            case Way::answeredAndTalked:
            case Way::cancelledByCaller:
            case Way::refused:
                peer->tell("call");
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return events.rang > before.rang; }, waitMs(placed)));
                if (way == Way::answeredAndTalked) {
                    EXPECT_FALSE(calls().answerCall(events.sid));
                    ASSERT_TRUE(QTest::qWaitFor([&] { return events.talked > before.talked; },
                                                waitMs(talking)))
                        << events.failures.join(' ').toStdString();
                    peer->tell("hangup");
                } else if (way == Way::cancelledByCaller) {
                    peer->tell("hangup");
                } else {
                    EXPECT_FALSE(calls().endCall(events.sid, app::ImCallEndReason::rejected));
                }
                break;
        }
        // Over on both sides, and what the call left to go later gone: QXmpp's call object, the
        // relays given back to the TURN server.
        ASSERT_TRUE(peer->saysFor(QStringLiteral("ended"), ended + 1, over))
            << peer->last().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return calls().callCount() == 0 && events.ended + events.failures.size() >
                                                       before.ended + before.failures.size();
            },
            waitMs(over)));
        settle();
    }
    // Deferred deletions run (QXmpp's call and what it owns go at the next turns).
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    static std::size_t heapBytes() {
#if defined(KX_TEST_HEAP_HOOKS)
        return __sanitizer_get_current_allocated_bytes();
#else
        return 0;
#endif
    }

    // `warmUp` calls, then `count` calls measured, each made by `oneCall`: the heap kept per
    // measured call. The warm-up goes every way a call goes several times, so that what the
    // process sets up once (a plugin loaded, a type registered, a table grown the first time a
    // path runs) is done before the first measured call; one span is measured, and whatever
    // grows within it counts. The heap is taken once a call is over; the least over the first
    // ten measured calls against the least over the last ten (what one moment holds in passing
    // counts for nothing).
    double keptPerCall(int warmUp, int count, const std::function<void(int)>& oneCall) {
        for (int i = 1; i <= warmUp; ++i) {
            SCOPED_TRACE(i);
            oneCall(i);
            if (HasFatalFailure()) return -1;
        }
        std::vector<double> heap;
        for (int i = warmUp + 1; i <= warmUp + count; ++i) {
            SCOPED_TRACE(i);
            oneCall(i);
            if (HasFatalFailure()) return -1;
            heap.push_back(double(heapBytes()));
            if ((i == warmUp + 1 || i == warmUp + count) && std::getenv("KX_CALL_MEMORY_PROFILE"))
                printHeap();
        }
        constexpr int kWindow = 10;
        const auto least = [&](std::size_t from) {
            return *std::min_element(heap.begin() + std::ptrdiff_t(from),
                                     heap.begin() + std::ptrdiff_t(from + kWindow));
        };
        const double kept =
            (least(heap.size() - kWindow) - least(0)) / double(heap.size() - kWindow);
        qInfo("heap kept per call over %d calls after %d to warm up: %.0f bytes", count, warmUp,
              kept);
        return kept;
    }
    // The calls go each of `ways` in turn.
    std::function<void(int)> inTurn(std::vector<Way> ways) {
        return [this, ways](int i) { oneCall(ways[std::size_t(i) % ways.size()]); };
    }
    static void printHeap() {
#if defined(KX_TEST_HEAP_HOOKS)
        __sanitizer_print_memory_profile(100, 4000);
#endif
    }
    static bool slicesFreed() {
        return qgetenv("G_SLICE").contains("always-malloc");
    }

    std::unique_ptr<kx::sim::turn_server_t> turn;
    std::unique_ptr<ChatPeer> app, other;
    CallEvents otherEvents;
    std::unique_ptr<KeptPeer> peer;
    QString bareUser;
    CallEvents events;
};

// Under a kilobyte a call, over ninety calls: what a call keeps would show as tens of kilobytes.
constexpr double kKeptPerCallBound = 1024;
// Each way a call goes runs this many times before the calls are measured.
constexpr int kWarmUpRounds = 5;

TEST_F(CallMemoryTest, AHundredDirectCallsEveryWayKeepNothing) {
    if (!heap_peak::available()) GTEST_SKIP() << "the heap is counted in the sanitized build";
    if (!slicesFreed()) GTEST_SKIP() << "run with G_SLICE=always-malloc (CTest sets it)";
    ASSERT_NO_FATAL_FAILURE(start(false));
    const double kept = keptPerCall(kWarmUpRounds * 4, 100,
                                    inTurn({Way::placedAndTalked, Way::answeredAndTalked,
                                            Way::cancelledByCaller, Way::refused}));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LT(kept, kKeptPerCallBound);
}

TEST_F(CallMemoryTest, CallsHungUpWhileRingingKeepNothing) {
    if (!heap_peak::available()) GTEST_SKIP() << "the heap is counted in the sanitized build";
    if (!slicesFreed()) GTEST_SKIP() << "run with G_SLICE=always-malloc (CTest sets it)";
    ASSERT_NO_FATAL_FAILURE(start(true));
    const double kept = keptPerCall(kWarmUpRounds * 2, 100,
                                    inTurn({Way::placedAndCancelled, Way::cancelledByCaller}));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LT(kept, kKeptPerCallBound);
}

// Each relayed call waits for the TURN server to delete its relays (a second or more): forty of
// them (the benchmark places a hundred).
constexpr int kRelayedCalls = 40;

TEST_F(CallMemoryTest, RelayedCallsKeepNothing) {
    if (!heap_peak::available()) GTEST_SKIP() << "the heap is counted in the sanitized build";
    if (!slicesFreed()) GTEST_SKIP() << "run with G_SLICE=always-malloc (CTest sets it)";
    ASSERT_NO_FATAL_FAILURE(startRelayed());
    const double kept =
        keptPerCall(kWarmUpRounds * 2, kRelayedCalls, [this](int n) { oneRelayedCall(n); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LT(kept, kKeptPerCallBound);
}

}  // namespace
}  // namespace kx::test
