// The app's start after its end, on a prosody server on loopback, for an account in 1,000 groups
// (rooms a stranger made and the account lists in its bookmarks, all joined), beside the same for
// an account in none, in the same run, alternating which goes first.
//
// StartAfterQuit: the app ends as it quits (the session ended as the protocol says), a contact
// writes to the account, and the app starts again. StartAfterKill: the same, the app ended as a
// kill ends it (nothing written; the server keeps the session). Each is timed from the start until
// the user's own conversations are current: signed in, the one-to-one catch-up ended and the
// contact's message announced; the server's work on the way (taking an ended session out of its
// groups, or resuming a kept one) is in it. Before the next iteration the account is back in
// every group (not timed: the background). Counters: median and slowest of both,
// `ratio_to_reference` (our median over the reference's): what the groups add to the start; the
// time another account's message took to reach its receiver while each start ran
// (`other_account_ms` and its reference), and the share of starts that resumed the session.
#include <QXmppMessage.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "chat_sign_in.h"
#include "core/im_service.h"
#include "crowd_rooms.h"
#include "event_loop_wait.h"
#include "im/stream_guard.h"
#include "loopback_chat_service.h"
#include "plain_xmpp_session.h"
#include "sim/prosody_server.h"
#include "xmpp_bench_parts.h"
#include "xmpp_chat_manager.h"

using namespace kx::app;

namespace {

constexpr int kGroups = 1000;

using kx::bench::kChatDomain;
using kx::bench::median;
using kx::bench::PlainSession;
using kx::bench::run_until;

// A contact's message to `to`.
void chat(PlainSession& from, const QString& to, const QString& id) {
    QXmppMessage m(QString(), kx::bench::chatJid(to), QStringLiteral("the shelves are empty"));
    m.setType(QXmppMessage::Chat);
    m.setId(id);
    m.setOriginId(id);
    from.send(m);
}

// The stranger's rooms, lasting (he leaves them); the crowded account lists them all. What
// failed, or nothing.
QString makeGroups(quint16 port) {
    return kx::bench::makeCrowdRooms(port, QLatin1String(kChatDomain), QStringLiteral("restart"),
                                     kGroups, QStringLiteral("stranger"),
                                     QStringLiteral("crowded"));
}

// One account's app, ended and started again on the same store; counts the groups that tell it
// it is in them (its own presence, status 110), the joins that ended (the room's subject, which
// ends a join) and the messages it announced.
struct Account : ImChatManagerDelegate {
    QString user;
    QTemporaryDir data;
    std::unique_ptr<ImService> service;
    int selfPresences = 0;
    int subjects = 0;
    QSet<QString> announced;

    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) announced.insert(m->messageId);
    }
    void didReceiveMessage(const ImMessagePtr& m) override { announced.insert(m->messageId); }

    XmppChatManager& xmpp() { return static_cast<XmppChatManager&>(service->chatManager()); }

    // A new run of the app, signing in (not waited for).
    void start(const kx::sim::prosody_server_t& server) {
        service =
            kx::bench::loopbackService(kx::bench::loopbackServiceOptions(server, data.path()));
        xmpp().setClientHook([this](QXmppClient& client) {
            static const QRegularExpression self(
                QStringLiteral("^<presence\\b[^>]*\\bfrom=[\"'][^@\"']+@conference\\.[\\s\\S]*"
                               "code=[\"']110[\"']"));
            static const QRegularExpression subject(
                QStringLiteral("^<message\\b[^>]*\\btype=[\"']groupchat[\"'][\\s\\S]*<subject\\b"));
            if (auto* guard = client.findChild<im::StreamGuard*>())
                QObject::connect(guard, &im::StreamGuard::element, &client,
                                 [this](const QByteArray& xml) {
                                     const QString text = QString::fromUtf8(xml);
                                     if (self.match(text).hasMatch()) ++selfPresences;
                                     if (subject.match(text).hasMatch()) ++subjects;
                                 });
        });
        service->chatManager().addDelegate(this);
    }
    bool signIn() { return kx::bench::signInAndCatchUp(*service, user, 120, 120); }
    // The app's end: as it quits, or as a kill ends it.
    void end(bool quit) {
        if (!service) return;
        service->chatManager().removeDelegate(this);
        if (quit) service->applicationWillTerminate();
        service.reset();
        // The ended client's deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

struct Site {
    std::unique_ptr<kx::sim::prosody_server_t> server;
    std::unique_ptr<PlainSession> contact, alpha, beta;
    Account crowded, quiet;
    QString failure = QStringLiteral("not set up");

    static Site& get() {
        static Site site;
        return site;
    }

private:
    Site() {
        kx::sim::prosody_options_t o;
        o.domain = kChatDomain;
        o.accounts = {{"crowded", "crowded-pass"},   {"quiet", "quiet-pass"},
                      {"stranger", "stranger-pass"}, {"contact", "contact-pass"},
                      {"alpha", "alpha-pass"},       {"beta", "beta-pass"}};
        server = std::make_unique<kx::sim::prosody_server_t>(o);
        failure = makeGroups(server->port());
        if (!failure.isEmpty()) return;
        contact = std::make_unique<PlainSession>(server->port(), QLatin1String(kChatDomain),
                                                 QStringLiteral("contact"));
        alpha = std::make_unique<PlainSession>(server->port(), QLatin1String(kChatDomain),
                                               QStringLiteral("alpha"));
        beta = std::make_unique<PlainSession>(server->port(), QLatin1String(kChatDomain),
                                              QStringLiteral("beta"));
        crowded.user = QStringLiteral("crowded");
        quiet.user = QStringLiteral("quiet");
        if (!contact->connected() || !alpha->connected() || !beta->connected()) {
            failure = QStringLiteral("a plain session did not connect");
            return;
        }
        crowded.start(*server);
        quiet.start(*server);
        if (!crowded.signIn() || !quiet.signIn()) {
            failure = QStringLiteral("a sign-in failed");
        } else if (!run_until([&] { return crowded.selfPresences >= kGroups; }, 600)) {
            failure = QStringLiteral("the groups were not joined (%1 of %2)")
                          .arg(crowded.selfPresences)
                          .arg(kGroups);
        } else {
            failure.clear();
        }
    }
};

// One start: what it took until the user's own conversations were current, how long another
// account's message took meanwhile, and whether the start resumed the session.
struct Timing {
    double total = -1;
    double other = -1;
    bool resumed = false;
};

Timing restart(Site& site, Account& account, bool quit, int n, QString& why) {
    const QString id = QStringLiteral("while-away-%1-%2").arg(account.user).arg(n);
    const QString otherId = QStringLiteral("other-%1-%2").arg(account.user).arg(n);
    account.end(quit);
    chat(*site.contact, account.user, id);
    account.selfPresences = 0;
    account.subjects = 0;
    QElapsedTimer clock;
    clock.start();
    account.start(*site.server);
    bool done = false;
    std::optional<ImError> error;
    account.service->chatManager().asyncLogin(
        account.user, account.user + QStringLiteral("-pass"),
        [&](const ImLoginInfo&, const std::optional<ImError>& e) {
            done = true;
            error = e;
        });
    // Another account writes as the start begins.
    QElapsedTimer otherClock;
    otherClock.start();
    chat(*site.alpha, QStringLiteral("beta"), otherId);
    Timing t;
    if (!run_until(
            [&] {
                if (t.other < 0 && site.beta->hasReceived(otherId))
                    t.other = double(otherClock.nsecsElapsed()) * 1e-9;
                return done && !error && account.xmpp().isCaughtUp() &&
                       account.announced.contains(id);
            },
            600)) {
        why = QStringLiteral("%1: %2").arg(
            account.user, error ? error->description : QStringLiteral("not current in time"));
        return t;
    }
    t.total = double(clock.nsecsElapsed()) * 1e-9;
    if (t.other < 0 && run_until([&] { return site.beta->hasReceived(otherId); }, 60))
        t.other = double(otherClock.nsecsElapsed()) * 1e-9;
    t.resumed = account.xmpp().resumedConnections() > 0;
    // Back in every group (the background) before anything else is timed.
    const int groups = account.user == QLatin1String("crowded") ? kGroups : 0;
    // After a fresh session, every join ended too (the room's subject came): what the joins
    // brought is not left for the next start to be sent again. A resumed session's groups answer
    // its presence alone.
    const int subjects = t.resumed ? 0 : groups;
    if (!run_until([&] { return account.selfPresences >= groups && account.subjects >= subjects; },
                   600)) {
        why = QStringLiteral("%1: %2 of %3 groups entered again")
                  .arg(account.user)
                  .arg(account.selfPresences)
                  .arg(groups);
        t.total = -1;
    }
    return t;
}

void runStarts(benchmark::State& state, bool quit) {
    Site& site = Site::get();
    if (!site.failure.isEmpty()) return state.SkipWithError(site.failure.toStdString().c_str());
    std::vector<double> ours, reference, oursOther, referenceOther;
    int resumed = 0, starts = 0;
    bool ok = true;
    QString why;
    static int n = 0;
    for (auto _ : state) {
        const auto runOurs = [&] {
            const Timing t = restart(site, site.crowded, quit, n, why);
            ok = ok && t.total >= 0;
            resumed += t.resumed ? 1 : 0;
            ++starts;
            ours.push_back(t.total);
            oursOther.push_back(t.other);
            state.SetIterationTime(std::max(0.0, t.total));
        };
        const auto runReference = [&] {
            const Timing t = restart(site, site.quiet, quit, n, why);
            ok = ok && t.total >= 0;
            resumed += t.resumed ? 1 : 0;
            ++starts;
            reference.push_back(t.total);
            referenceOther.push_back(t.other);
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
    if (!ok) return state.SkipWithError(("a start did not catch up: " + why).toStdString().c_str());
    const double m = median(ours), r = median(reference);
    state.counters["median_ms"] = m * 1e3;
    state.counters["slowest_ms"] = *std::max_element(ours.begin(), ours.end()) * 1e3;
    state.counters["ref_median_ms"] = r * 1e3;
    state.counters["ref_slowest_ms"] = *std::max_element(reference.begin(), reference.end()) * 1e3;
    state.counters["other_account_ms"] = median(oursOther) * 1e3;
    state.counters["ref_other_account_ms"] = median(referenceOther) * 1e3;
    state.counters["groups"] = kGroups;
    state.counters["resumed"] = starts > 0 ? double(resumed) / starts : 0;
    state.counters["ratio_to_reference"] = r > 0 ? m / r : 0;
}

void StartAfterQuit(benchmark::State& state) {
    runStarts(state, true);
}
void StartAfterKill(benchmark::State& state) {
    runStarts(state, false);
}
BENCHMARK(StartAfterQuit)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartAfterKill)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_counters_tabular=true"});
}
