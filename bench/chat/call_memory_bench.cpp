// The memory a call keeps once it ended: the app's chat service places a hundred voice calls in a
// row; the heap and the resident memory of this process are read once each call is over and what
// it left to go later went (QXmpp's call object, the relays given back). Beside it, in the same
// run, the same hundred calls placed by a bare QXmpp client in this process (QXmpp's call
// manager, a tone on its pads as the tests' bare call peer sends one): the reference, what the
// call library itself keeps.
//
// The ways a call goes (the first argument): direct, talking with the tests' bare call peer, a
// bare QXmpp client in a process of its own answering each at once and sending a tone, over
// loopback; relayed, through a TURN server (coturn) announced by the chat server: the app's calls
// go to a second phone of the app in this process, both keeping their calls to relays (each gives
// its relays back as a call ends: the server would take a later relay from the same port for one
// it still holds, and QXmpp alone never gives one back), and what both keep counts; the reference
// calls the bare peer, both given the server; hung up while ringing: the bare peer lets each call
// ring, and the caller hangs up once it rings; hung up while ringing here: the bare peer calls
// the app and hangs up once it rings (the reference, called, signs in as the app once the app's
// service is gone).
// The second argument: 0, the process as the phone runs it (nothing trims the C library's heaps,
// GLib's slice allocator keeps what it freed); 1, trimmed: malloc_trim gives the free pages of
// every heap back before each reading, so that what stays resident is what is held or lies
// between blocks held, and the first figure's excess over it is what the C library keeps for
// reuse (over 400 direct calls, the main heap's resident pages stopped growing at the 75th).
// Counters: `kept_bytes_per_call` (the heap the program holds over the last ten calls less what it
// held over calls 10 to 19, per call between: what the first calls set up once is no call's),
// `rss_kept_bytes_per_call` (the resident memory the same way), where that lies
// (`rss_main_heap_per_call`, `rss_anonymous_per_call`: the C library's heaps of the other
// threads, GStreamer's streaming threads that each call starts among them;
// `rss_other_per_call`), the reference's two, `ratio_to_reference` (the heap kept per call over
// the reference's; the reference's at least a byte) and `rss_ratio_to_reference` (the same of
// the resident memory). Goal: under 1 KB of heap a call; resident memory no more than the
// reference's (what the call library and the media framework keep of each call is theirs).
// Of the app's calls, QXmpp 1.4 keeps the name it reads of each pad added to a call's pipeline
// (never freed: some 16 bytes, three to five a call); what the resident memory gains beyond the
// trimmed figure are pages the C library keeps for reuse (taken back by malloc_trim).
// The heap held is counted as blocks are handed out and come back (live_heap.h): the C library's
// own counts take the blocks its per-thread caches keep for reuse for blocks in use. GLib's slices
// kept for reuse count as held, as they are: G_SLICE=always-malloc counts them as freed.
#include <QXmppCall.h>
#include <QXmppCallManager.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppStun.h>
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "calls/call_servers.h"
#include "calls/xmpp_call_manager.h"
#include "chat_sign_in.h"
#include "core/im_call_manager.h"
#include "core/im_service.h"
#include "event_loop_wait.h"
#include "live_heap.h"
#include "loopback_xmpp.h"
#include "peer_media.h"
#include "sim/prosody_server.h"
#include "sim/turn_server.h"

using namespace kx::app;

namespace {

constexpr const char* kAppKey = "kxinspect#store";
constexpr const char* kDomain = "store.kxinspect";
constexpr int kCalls = 100;
constexpr int kFirstCounted = 10;
constexpr int kCallSeconds = 30;  // a bound on each step of a call, against a hang

using kx::bench::run_until;

// How each call goes: talked over loopback, talked through the TURN server, hung up by the caller
// while it rings, or placed by the other party and hung up while it rings here.
enum class Way { direct, relayed, ringing, ringingHere };

double heapInUse() {
    return double(live_heap_bytes());
}

// The resident memory of the process as the phone runs it (nothing trims the C library's heap),
// and where it lies: the main heap, the anonymous mappings (the C library's heaps of other
// threads, GStreamer's streaming threads among them, and their stacks), and the rest (the
// libraries' own data and what they map).
struct Resident {
    double total = 0;
    double mainHeap = 0;
    double anonymous = 0;
    double other = 0;
};

Resident residentNow() {
    Resident r;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return r;
    double* where = &r.other;
    // A mapping's line names its range, its rights, offset, device, inode and path (none for an
    // anonymous one); its counts follow, one a line.
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QByteArray path = fields.size() > 5 ? fields[5] : QByteArray();
            where = path == "[heap]" ? &r.mainHeap : path.isEmpty() ? &r.anonymous : &r.other;
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            const double bytes = fields[1].toDouble() * 1024;
            *where += bytes;
            r.total += bytes;
        }
    }
    return r;
}

// QXmpp's call and what it left for the next turns go.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// What a run of calls kept, per call, from the 10th on.
struct Kept {
    double heap = 0;
    Resident resident;
};

// Reads the memory after each call; what calls 10 to 100 kept, per call: the least of each
// figure over the first ten readings against the least over the last ten (what one moment holds
// in passing counts for nothing). Trimmed, the C library gives the free pages of every heap back
// before each reading: what stays resident is then what is held, or lies between blocks held.
class KeptMeter {
public:
    explicit KeptMeter(bool trimmed) : trimmed_(trimmed) {}
    void afterCall(int n) {
        if (trimmed_) malloc_trim(0);
        if (n >= kFirstCounted) readings_.push_back(Kept{heapInUse(), residentNow()});
    }
    Kept perCall() const {
        constexpr std::size_t kWindow = 10;
        if (readings_.size() < 2 * kWindow) return Kept{};
        const double calls = double(readings_.size() - kWindow);
        const auto kept = [&](double (*figure)(const Kept&)) {
            const auto least = [&](std::size_t from) {
                double low = figure(readings_[from]);
                for (std::size_t i = from; i < from + kWindow; ++i)
                    low = std::min(low, figure(readings_[i]));
                return low;
            };
            return (least(readings_.size() - kWindow) - least(0)) / calls;
        };
        return Kept{kept([](const Kept& k) { return k.heap; }),
                    Resident{kept([](const Kept& k) { return k.resident.total; }),
                             kept([](const Kept& k) { return k.resident.mainHeap; }),
                             kept([](const Kept& k) { return k.resident.anonymous; }),
                             kept([](const Kept& k) { return k.resident.other; })}};
    }

private:
    bool trimmed_;
    std::vector<Kept> readings_;
};

// The bare call peer: answers every call at once, sends a tone, takes the next.
class AnsweringPeer {
public:
    AnsweringPeer(const kx::sim::prosody_server_t& server, const QString& user,
                  const kx::sim::turn_server_t* turn, Way way) {
        QStringList a{QStringLiteral("--host"),       QStringLiteral("127.0.0.1"),
                      QStringLiteral("--port"),       QString::number(server.port()),
                      QStringLiteral("--domain"),     QLatin1String(kDomain),
                      QStringLiteral("--ca"),         QString::fromStdString(server.ca_file()),
                      QStringLiteral("--user"),       user,
                      QStringLiteral("--password"),   user + QStringLiteral("-pass"),
                      QStringLiteral("--tone"),       QStringLiteral("1000"),
                      QStringLiteral("--give-up-ms"), QStringLiteral("3600000"),
                      QStringLiteral("--keep-going")};
        if (way == Way::ringing) a << QStringLiteral("--answer-on-input");
        if (way == Way::ringingHere)
            a << QStringLiteral("--call") << QStringLiteral("app")
              << QStringLiteral("--call-on-input");
        if (turn)
            a << QStringLiteral("--turn-host") << QString::fromStdString(turn->address())
              << QStringLiteral("--turn-port") << QString::number(turn->port())
              << QStringLiteral("--turn-secret") << QString::fromStdString(turn->secret());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                ++counts_[line.split(' ').value(0)];
            }
        });
        process_.start(QStringLiteral(KX_BARE_CALL_PEER), a);
    }
    ~AnsweringPeer() {
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(3000);
    }
    void tell(const QByteArray& line) { process_.write(line + '\n'); }
    int count(const QByteArray& first) const {
        const auto it = counts_.find(first);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    QProcess process_;
    std::map<QByteArray, int> counts_;
};

// The chat server (and the TURN server for relayed calls), the peer, the accounts.
struct Site {
    std::unique_ptr<kx::sim::turn_server_t> turn;
    std::unique_ptr<kx::sim::prosody_server_t> server;
    std::unique_ptr<AnsweringPeer> peer;
    QString peerUser = QStringLiteral("peer");

    explicit Site(Way way) {
        kx::sim::prosody_options_t o;
        o.domain = kDomain;
        if (way == Way::relayed) {
            turn = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{});
            turn->announce_in(o);
        }
        server = std::make_unique<kx::sim::prosody_server_t>(o);
        for (const char* user : {"app", "callee", "reference", "peer"})
            server->add_account({user, std::string(user) + "-pass"});
        peer = std::make_unique<AnsweringPeer>(*server, peerUser, turn.get(), way);
    }
    bool peerReady() {
        return run_until([&] { return peer->count("signed-in") > 0; }, kCallSeconds);
    }
    QString peerJid() const {
        return peerUser + QLatin1Char('@') + QLatin1String(kDomain) + QStringLiteral("/mobile");
    }
};

struct CallEvents : ImCallManagerDelegate {
    int rang = 0;
    int talked = 0;
    int over = 0;
    void statusChanged(const std::shared_ptr<ImCallSession>& s, ImCallEndReason,
                       const std::optional<ImError>& error) override {
        if (!error && s->status == ImCallSessionStatus::incomingReady) ++rang;
        if (!error && s->status == ImCallSessionStatus::accepted) ++talked;
        if (error || s->status == ImCallSessionStatus::disconnected) ++over;
    }
};

// A phone of the app signed in on the site's chat server, its calls kept to relays when
// `relayed`; null, with the reason, when it did not sign in.
std::unique_ptr<ImService> appPhone(Site& site, const QString& data, const QString& user,
                                    bool relayed, std::string& why) {
    ImServiceOptions o;
    o.port = site.server->port();
    o.dataFolder = data + QLatin1Char('/') + user;
    QDir().mkpath(o.dataFolder);
    o.trustedCertificates =
        QSslCertificate::fromPath(QString::fromStdString(site.server->ca_file()));
    o.relayedCallsOnly = relayed;
    // The bare client calls again as soon as a call is over, on loopback many times a second:
    // faster than the phone takes one person's call requests. The requests are not what is
    // measured here; every one of them is taken.
    o.callTiming.callRequestWindow = std::chrono::milliseconds(0);
    auto service = std::make_unique<ImService>(o);
    service->registerSDK(kAppKey, QString());
    if (!kx::bench::signInAndCatchUp(*service, user, 60, 120)) {
        why = "a phone of the app did not sign in";
        return nullptr;
    }
    auto& calls = static_cast<XmppCallManager&>(service->callManager());
    if (relayed && !run_until([&] { return calls.callServers().hasTurn(); }, kCallSeconds)) {
        why = "a phone of the app was not told of the TURN server";
        return nullptr;
    }
    return service;
}

// The second phone of the relayed calls: answers each call as it rings.
struct Answering : CallEvents {
    ImCallManager* calls = nullptr;
    void statusChanged(const std::shared_ptr<ImCallSession>& s, ImCallEndReason reason,
                       const std::optional<ImError>& error) override {
        CallEvents::statusChanged(s, reason, error);
        if (!error && s->status == ImCallSessionStatus::incomingReady && calls)
            calls->answerCall(s->sessionId);
    }
};

// The other party calls the app and hangs up once it rings; null, or what went wrong.
const char* ringHere(Site& site, const CallEvents& events) {
    const int rang = events.rang;
    site.peer->tell("call");
    if (!run_until([&] { return events.rang > rang; }, kCallSeconds))
        return "a call to the app did not ring";
    site.peer->tell("hangup");
    return nullptr;
}

// The app calls `to`, waits until the call talks (rings, for `Way::ringing`) and hangs up; null,
// or what went wrong.
const char* placeAndEnd(XmppCallManager& calls, const QString& to, Way way, Site& site,
                        const CallEvents& events) {
    const int incoming = site.peer->count("incoming");
    const CallEvents before = events;
    QString sid;
    bool placed = false;
    calls.makeVoiceCall(
        to, std::chrono::seconds(50),
        [&](const std::shared_ptr<ImCallSession>& s, const std::optional<ImError>&) {
            placed = true;
            if (s) sid = s->sessionId;
        });
    if (!run_until([&] { return placed; }, kCallSeconds) || sid.isEmpty())
        return "a call of the app was not placed";
    if (way == Way::ringing) {
        if (!run_until([&] { return site.peer->count("incoming") > incoming; }, kCallSeconds))
            return "a call of the app did not ring";
    } else if (!run_until(
                   [&] { return events.talked > before.talked || events.over > before.over; },
                   kCallSeconds) ||
               events.talked == before.talked) {
        return "a call of the app did not talk";
    }
    calls.endCall(sid, ImCallEndReason::hangup);
    return nullptr;
}

// Ours: the app's chat service places the calls. False, with the reason, when a call went wrong.
bool runOurs(Site& site, const QString& data, Way way, bool trimmed, Kept& kept, std::string& why) {
    const bool relayed = way == Way::relayed;
    std::unique_ptr<ImService> service = appPhone(site, data, QStringLiteral("app"), relayed, why);
    std::unique_ptr<ImService> callee;
    if (service && relayed) callee = appPhone(site, data, QStringLiteral("callee"), true, why);
    if (!service || (relayed && !callee)) return false;
    auto& calls = static_cast<XmppCallManager&>(service->callManager());
    auto* calleeCalls = callee ? &static_cast<XmppCallManager&>(callee->callManager()) : nullptr;
    CallEvents events;
    Answering answering;
    answering.calls = calleeCalls;
    calls.addDelegate(&events);
    if (calleeCalls) calleeCalls->addDelegate(&answering);
    const QString to = relayed ? QStringLiteral("callee") : site.peerUser;
    KeptMeter meter(trimmed);
    for (int n = 1; n <= kCalls; ++n) {
        const int ended = site.peer->count("ended");
        const CallEvents before = events;
        const int answeredOver = answering.over;
        if (const char* failed = way == Way::ringingHere
                                     ? ringHere(site, events)
                                     : placeAndEnd(calls, to, way, site, events);
            failed) {
            why = failed;
            break;
        }
        const bool over = run_until(
            [&] {
                const bool otherSide = calleeCalls ? answering.over > answeredOver &&
                                                         calleeCalls->callCount() == 0 &&
                                                         calleeCalls->relaysBeingReleased() == 0
                                                   : site.peer->count("ended") > ended;
                return otherSide && events.over > before.over && calls.callCount() == 0 &&
                       calls.relaysBeingReleased() == 0;
            },
            kCallSeconds);
        // The TURN server deletes what was given back at its next second.
        if (!over || (relayed && !run_until([&] { return site.turn->held_allocations() == 0; },
                                            kCallSeconds))) {
            why = "a call of the app did not end";
            break;
        }
        settle();
        meter.afterCall(n);
    }
    calls.removeDelegate(&events);
    if (calleeCalls) calleeCalls->removeDelegate(&answering);
    if (!why.empty()) return false;
    kept = meter.perCall();
    return true;
}

// The reference: a bare QXmpp client places the same calls, a tone on its pads.
bool runReference(Site& site, Way way, bool trimmed, Kept& kept, std::string& why) {
    const bool relayed = way == Way::relayed;
    QXmppClient client;
    auto* manager = new QXmppCallManager;
    client.addExtension(manager);
    if (relayed) {
        const QString user = QString::number(QDateTime::currentSecsSinceEpoch() + 24 * 3600) +
                             QStringLiteral(":reference");
        const QByteArray password =
            QMessageAuthenticationCode::hash(user.toUtf8(),
                                             QByteArray::fromStdString(site.turn->secret()),
                                             QCryptographicHash::Sha1)
                .toBase64();
        const QHostAddress turn(QString::fromStdString(site.turn->address()));
        manager->setStunServer(turn, site.turn->port());
        manager->setTurnServer(turn, site.turn->port());
        manager->setTurnUser(user);
        manager->setTurnPassword(QString::fromLatin1(password));
    }
    // Called, it takes the app's place (the app's service is gone by now).
    const bool called = way == Way::ringingHere;
    QPointer<QXmppCall> received;
    QObject::connect(manager, &QXmppCallManager::callReceived, manager,
                     [&received](QXmppCall* c) { received = c; });
    client.connectToServer(
        kx::bench::loopbackSession(site.server->port(), QLatin1String(kDomain),
                                   called ? QStringLiteral("app") : QStringLiteral("reference"),
                                   called ? QStringLiteral("mobile") : QStringLiteral("bench")));
    if (!run_until([&] { return client.isConnected(); }, kCallSeconds)) {
        why = "the reference did not sign in";
        return false;
    }
    KeptMeter meter(trimmed);
    for (int n = 1; n <= kCalls; ++n) {
        const int ended = site.peer->count("ended");
        const int incoming = site.peer->count("incoming");
        received = nullptr;
        if (called) site.peer->tell("call");
        QPointer<QXmppCall> call;
        if (!called)
            call = manager->call(site.peerJid());
        else if (run_until([&] { return bool(received); }, kCallSeconds))
            call = received;
        if (!call) {
            why = called ? "a call to the reference did not ring" : "the reference could not call";
            break;
        }
        bool talking = false;
        bool finished = false;
        auto media = [&call](QXmppCallStream* stream) {
            if (stream && call)
                kx::test::attachPeerMedia(*stream, call->pipeline(), {440, 0, false},
                                          [](const QByteArray&) {});
        };
        QObject::connect(call, &QXmppCall::streamCreated, call, media);
        if (call->audioStream()) media(call->audioStream());
        QObject::connect(call, &QXmppCall::finished, call, [&finished] { finished = true; });
        auto* ice =
            call->audioStream() ? call->audioStream()->findChild<QXmppIceConnection*>() : nullptr;
        if (ice)
            QObject::connect(ice, &QXmppIceConnection::connected, call,
                             [&talking] { talking = true; });
        if (way == Way::ringing
                ? !run_until([&] { return site.peer->count("incoming") > incoming; }, kCallSeconds)
                : !called &&
                      (!run_until([&] { return talking || finished; }, kCallSeconds) || !talking)) {
            why = way == Way::ringing ? "a call of the reference did not ring"
                                      : "a call of the reference did not talk";
            break;
        }
        kx::test::stopPeerPipeline(*call);
        if (called)
            site.peer->tell("hangup");
        else
            call->hangup();
        if (!run_until([&] { return finished && site.peer->count("ended") > ended; },
                       kCallSeconds)) {
            why = "a call of the reference did not end";
            break;
        }
        call->deleteLater();
        settle();
        meter.afterCall(n);
    }
    client.disconnectFromServer();
    if (!why.empty()) return false;
    kept = meter.perCall();
    return true;
}

void CallMemory(benchmark::State& state) {
    const Way way = Way(state.range(0));
    const bool trimmed = state.range(1) != 0;
    const char* const names[] = {"direct", "relayed", "hung up ringing", "hung up ringing here"};
    state.SetLabel(std::string(names[state.range(0)]) + (trimmed ? ", trimmed" : ""));
    QTemporaryDir data;
    Site site(way);
    if (!site.peerReady()) {
        state.SkipWithError("the bare call peer did not sign in");
        return;
    }
    Kept ours;
    Kept reference;
    for (auto _ : state) {
        std::string why;
        if (!runOurs(site, data.path(), way, trimmed, ours, why) ||
            !runReference(site, way, trimmed, reference, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.counters["kept_bytes_per_call"] = ours.heap;
    state.counters["rss_kept_bytes_per_call"] = ours.resident.total;
    state.counters["rss_main_heap_per_call"] = ours.resident.mainHeap;
    state.counters["rss_anonymous_per_call"] = ours.resident.anonymous;
    state.counters["rss_other_per_call"] = ours.resident.other;
    state.counters["ref_kept_bytes_per_call"] = reference.heap;
    state.counters["ref_rss_kept_bytes_per_call"] = reference.resident.total;
    state.counters["ratio_to_reference"] = ours.heap / std::max(reference.heap, 1.0);
    state.counters["rss_ratio_to_reference"] =
        ours.resident.total / std::max(reference.resident.total, 1.0);
}
BENCHMARK(CallMemory)
    ->ArgsProduct({{int(Way::direct), int(Way::relayed), int(Way::ringing), int(Way::ringingHere)},
                   {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_counters_tabular=true"});
}
