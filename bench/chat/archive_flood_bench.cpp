// What the app's start costs when a contact flooded the account while it was away, and how soon a
// group's live message is shown while the group's archive answers slowly, on a prosody server on
// loopback (archives in its memory: a page costs what it holds).
//
// FloodPeakHeap: a contact wrote 4,000 messages of 250 KB while the app was off; each iteration
// starts the app's chat service on a fresh store (the whole archive is new to it) and reads the
// peak of the heap the program holds (counted as blocks are handed out and come back,
// live_heap.h) from the sign-in's start until the catch-up ended. Beside it, alternating, the same
// for another account flooded with 4,000 messages of 100 bytes: the reference. Counters:
// `peak_mib` and `ref_peak_mib` (medians), `ratio_to_reference` (ours over the reference's).
// Goal: at most 2 (what the service holds follows its budget, not what peers send).
//
// LiveGroupMessageDuringJoin: the app's account is in a group a bare QXmpp member writes to; each
// iteration the app quits, the member writes while it is away, the app starts, and once it is in
// the room again (its join reads the room's archive) the member writes once more: the time from
// that write until the app shows the message, while the room's archive answers every query 5 s
// late; beside it, alternating, the same with an archive that answers at once (the reference).
// Counters: medians of both, `ratio_to_reference`.
#include <QXmppMessage.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "chat_sign_in.h"
#include "core/im_service.h"
#include "event_loop_wait.h"
#include "live_heap.h"
#include "loopback_chat_service.h"
#include "plain_xmpp_session.h"
#include "sim/prosody_server.h"
#include "xmpp_bench_parts.h"

using namespace kx::app;

namespace {

constexpr int kFlood = 4000;
constexpr int kLarge = 250 * 1000;
constexpr int kSmall = 100;
constexpr int kArchiveDelaySeconds = 5;

using kx::bench::chatJid;
using kx::bench::kChatDomain;
using kx::bench::loopbackService;
using kx::bench::median;
using kx::bench::PlainSession;
using kx::bench::run_until;

// Delays every answer of a room's archive by `prosody.kx_archive_delay` seconds (0: none).
const char* const kDelayModule = R"lua(
local name = "iq-set/bare/urn:xmpp:mam:2:query";
module:hook(name, function(event)
    local delay = prosody.kx_archive_delay or 0;
    if event.kx_delayed or delay <= 0 then return; end
    event.kx_delayed = true;
    module:add_timer(delay, function() module:fire_event(name, event); end);
    return true;
end, 1000);
)lua";

QXmppMessage chatTo(const QString& user, const QString& id, const QString& body) {
    QXmppMessage m;
    m.setTo(chatJid(user));
    m.setType(QXmppMessage::Chat);
    m.setId(id);
    m.setBody(body);
    return m;
}

// Shows what the app tells.
struct Shown : ImChatManagerDelegate {
    QStringList texts;
    void didReceiveMessage(const ImMessagePtr& m) override {
        if (m->firstBody()) texts << m->firstBody()->text.left(64);
    }
};

struct Site {
    std::unique_ptr<kx::sim::prosody_server_t> server;
    QString failure;  // the server did not start
    QString groupId;

    static Site& get() {
        static Site site;
        return site;
    }

    ImServiceOptions options(const QString& folder) const {
        return kx::bench::loopbackServiceOptions(*server, folder);
    }

    // The two accounts' floods, written once, by the first benchmark that reads them (the join's
    // benchmark does not wait for them); empty once written, else what failed.
    QString flooded() {
        if (!failure.isEmpty()) return failure;
        if (floodWritten_ || !floodFailure_.isEmpty()) return floodFailure_;
        PlainSession writer(server->port(), QLatin1String(kChatDomain), QStringLiteral("writer"),
                            QStringLiteral("writer"));
        if (!writer.connected(30))
            return floodFailure_ = QStringLiteral("the writer did not connect");
        for (int i = 0; i < kFlood; ++i) {
            const QString id = QString::number(i);
            writer.send(chatTo(QStringLiteral("large"), id,
                               id + QLatin1Char(' ') + QString(kLarge, QLatin1Char('l'))));
            writer.send(chatTo(QStringLiteral("small"), id,
                               id + QLatin1Char(' ') + QString(kSmall, QLatin1Char('s'))));
            if (i % 20 == 19 && !writer.handled())
                return floodFailure_ = QStringLiteral("the flood was not taken");
        }
        if (!writer.handled()) return floodFailure_ = QStringLiteral("the flood was not taken");
        floodWritten_ = true;
        return floodFailure_;
    }

private:
    bool floodWritten_ = false;
    QString floodFailure_;

    Site() {
        kx::sim::prosody_options_t o;
        o.domain = kChatDomain;
        o.archives_in_memory = true;
        o.room_extra_module = kDelayModule;
        for (const char* user : {"large", "small", "writer", "joiner"})
            o.accounts.push_back({user, std::string(user) + "-pass"});
        try {
            server = std::make_unique<kx::sim::prosody_server_t>(o);
        } catch (const std::exception& e) {
            failure = QString::fromStdString(e.what());
        }
    }
};

// The peak heap of a start of `user`'s account on a fresh store, until caught up.
double startPeak(Site& site, const QString& user, bool& ok) {
    QTemporaryDir folder;
    auto service = loopbackService(site.options(folder.path()));
    malloc_trim(0);
    live_heap_reset_peak();
    const int64_t before = live_heap_bytes();
    ok = ok && kx::bench::signInAndCatchUp(*service, user, 30, 3600);
    const double peak = double(live_heap_peak_bytes() - before);
    service->applicationWillTerminate();
    service.reset();
    return peak;
}

void FloodPeakHeap(benchmark::State& state) {
    Site& site = Site::get();
    if (const QString failure = site.flooded(); !failure.isEmpty())
        return state.SkipWithError(failure.toStdString().c_str());
    std::vector<double> ours, reference;
    bool ok = true;
    int n = 0;
    for (auto _ : state) {
        const auto runOurs = [&] { ours.push_back(startPeak(site, QStringLiteral("large"), ok)); };
        const auto runReference = [&] {
            reference.push_back(startPeak(site, QStringLiteral("small"), ok));
        };
        if (n++ % 2) {
            runOurs();
            runReference();
        } else {
            runReference();
            runOurs();
        }
        if (!ok) break;
    }
    if (!ok) return state.SkipWithError("a start did not catch up");
    const double m = median(ours), r = median(reference);
    state.counters["peak_mib"] = m / (1024 * 1024);
    state.counters["ref_peak_mib"] = r / (1024 * 1024);
    state.counters["ratio_to_reference"] = r > 0 ? m / r : 0;
}

// The time from the member's write during the app's join until the app shows it, with the room's
// archive answering `delaySeconds` late.
double liveDuringJoin(Site& site, QTemporaryDir& folder, PlainSession& member,
                      const QString& roomJid, int delaySeconds, int round, bool& ok) {
    site.server->run_lua(
        "prosody.kx_archive_delay = " + std::to_string(delaySeconds) + "; return \"delay set\"",
        "delay set");
    const QString away = QStringLiteral("away %1").arg(round);
    QXmppMessage m;
    m.setTo(roomJid);
    m.setType(QXmppMessage::GroupChat);
    m.setBody(away);
    member.send(m);
    ok = ok && member.handled();
    auto service = loopbackService(site.options(folder.path()));
    Shown shown;
    service->chatManager().addDelegate(&shown);
    member.presenceSenders().clear();
    ok = ok && kx::bench::signInAndCatchUp(*service, QStringLiteral("joiner"), 30, 600);
    // In the room again: its presence there came to the member.
    ok = ok && run_until(
                   [&] {
                       const std::vector<QString>& from = member.presenceSenders();
                       return std::any_of(from.begin(), from.end(), [&](const QString& from) {
                           return from.startsWith(roomJid) &&
                                  !from.endsWith(QStringLiteral("/writer"));
                       });
                   },
                   60);
    const QString live = QStringLiteral("live %1").arg(round);
    m.setBody(live);
    QElapsedTimer clock;
    clock.start();
    member.send(m);
    ok = ok && run_until([&] { return shown.texts.contains(live); }, 120);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // The join's reading ends before the next round.
    ok = ok && run_until([&] { return shown.texts.contains(away); }, 120);
    service->chatManager().removeDelegate(&shown);
    service->applicationWillTerminate();
    service.reset();
    return seconds;
}

void LiveGroupMessageDuringJoin(benchmark::State& state) {
    Site& site = Site::get();
    if (!site.failure.isEmpty()) return state.SkipWithError(site.failure.toStdString().c_str());
    QTemporaryDir folder;
    bool ok = true;
    // The app's account makes the group with the member in it, and hears from it once.
    QString roomJid;
    {
        auto service = loopbackService(site.options(folder.path()));
        ok = kx::bench::signInAndCatchUp(*service, QStringLiteral("joiner"), 30, 600);
        bool made = false;
        ImGroupStyleSetting setting;
        setting.groupMaxUsersCount = 50;
        service->chatManager().createGroup(
            QStringLiteral("Late archive"), QString(), {QStringLiteral("writer")}, QString(),
            setting, [&](const std::shared_ptr<ImGroup>& g, const std::optional<ImError>& e) {
                made = true;
                if (g && !e)
                    roomJid = g->groupId + QLatin1Char('@') +
                              QString::fromStdString(site.server->muc_service());
            });
        ok = ok && run_until([&] { return made; }, 60) && !roomJid.isEmpty();
        service->applicationWillTerminate();
    }
    if (!ok) return state.SkipWithError("the group was not made");
    PlainSession member(site.server->port(), QLatin1String(kChatDomain), QStringLiteral("writer"),
                        QStringLiteral("writer"));
    if (!member.connected(30) || !member.enter(roomJid, QStringLiteral("writer")))
        return state.SkipWithError("the member did not enter the group");
    std::vector<double> ours, reference;
    int n = 0;
    for (auto _ : state) {
        const auto runOurs = [&] {
            const double s =
                liveDuringJoin(site, folder, member, roomJid, kArchiveDelaySeconds, n * 2, ok);
            ours.push_back(s);
            state.SetIterationTime(s);
        };
        const auto runReference = [&] {
            reference.push_back(liveDuringJoin(site, folder, member, roomJid, 0, n * 2 + 1, ok));
        };
        if (n++ % 2) {
            runOurs();
            runReference();
        } else {
            runReference();
            runOurs();
        }
        if (!ok) break;
    }
    if (!ok) return state.SkipWithError("a join did not show the live message");
    const double m = median(ours), r = median(reference);
    state.counters["median_ms"] = m * 1e3;
    state.counters["ref_median_ms"] = r * 1e3;
    state.counters["archive_delay_s"] = kArchiveDelaySeconds;
    state.counters["ratio_to_reference"] = r > 0 ? m / r : 0;
}

BENCHMARK(FloodPeakHeap)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LiveGroupMessageDuringJoin)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_counters_tabular=true"});
}
