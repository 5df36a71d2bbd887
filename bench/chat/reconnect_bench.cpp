// A reconnection of the chat service on a prosody server on loopback, for an account in 1,000
// groups (rooms a stranger made and the account lists in its bookmarks, all joined), beside the
// same for an account in none, in the same run, alternating.
//
// ReconnectionToOwnConversationsCurrent: each iteration cuts the account's connection (a proxy
// between the service and the server), a contact writes to the account while it is cut, and the
// proxy carries again. Timed from the cut until the user's own conversations are current: the
// connection is made again (the session the server kept resumed, or a new one whose one-to-one
// catch-up has ended) and the contact's message is stored and announced; the server's work on the
// way (giving up or resuming the lost session) is in it. Before the next iteration every group a
// new session joins again is joined (not timed: the background; a resumed session is still in
// them). Counters: median and slowest of both, the time until the groups were all joined again
// (`background_ms`, the account in groups only), `ratio_to_reference` (our median over the
// reference's): what the groups add before the user's own conversations are current, and the
// share of reconnections that resumed the session (`resumed`, both accounts). Besides, the part
// after the server let the connection in (`after_sign_in_ms` and its reference, and
// `ratio_after_sign_in`).
#include <QXmppClient.h>
#include <QXmppLogger.h>
#include <QXmppMessage.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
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
#include "tcp_proxy.h"
#include "xmpp_bench_parts.h"
#include "xmpp_chat_manager.h"

using namespace kx::app;

namespace {

constexpr int kGroups = 1000;

using kx::bench::kChatDomain;
using kx::bench::median;
using kx::bench::PlainSession;
using kx::bench::run_until;

// The stranger's rooms, lasting, each keeping an archive; the crowded account lists them all.
// What failed, or nothing.
QString makeGroups(quint16 port) {
    return kx::bench::makeCrowdRooms(port, QLatin1String(kChatDomain), QStringLiteral("crowd"),
                                     kGroups, QStringLiteral("stranger"),
                                     QStringLiteral("crowded"));
}

// One account's chat service through a proxy of its own, counting the groups that tell it it is
// in them (its own presence, status 110), the connections the server let in and the contact's
// messages it announced.
struct Account : ImChatManagerDelegate {
    std::unique_ptr<kx::test::TcpProxy> proxy;
    std::unique_ptr<ImService> service;
    int selfPresences = 0;
    int connections = 0;  // connections the server let in
    QElapsedTimer lastConnected;
    QSet<QString> announced;

    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) announced.insert(m->messageId);
    }
    void didReceiveMessage(const ImMessagePtr& m) override { announced.insert(m->messageId); }

    bool signIn(const kx::sim::prosody_server_t& server, const QString& data, const QString& user) {
        proxy = std::make_unique<kx::test::TcpProxy>(server.port());
        ImServiceOptions o = kx::bench::loopbackServiceOptions(server, data);
        o.port = proxy->port();
        o.reconnectDelay = std::chrono::milliseconds(100);
        service = kx::bench::loopbackService(o);
        auto& xmpp = static_cast<XmppChatManager&>(service->chatManager());
        xmpp.setClientHook([this](QXmppClient& client) {
            QObject::connect(&client, &QXmppClient::connected, &client, [this] {
                ++connections;
                lastConnected.start();
            });
            static const QRegularExpression self(
                QStringLiteral("^<presence\\b[^>]*\\bfrom=[\"'][^@\"']+@conference\\.[\\s\\S]*"
                               "code=[\"']110[\"']"));
            if (auto* guard = client.findChild<im::StreamGuard*>())
                QObject::connect(guard, &im::StreamGuard::element, &client,
                                 [this](const QByteArray& xml) {
                                     if (self.match(QString::fromUtf8(xml)).hasMatch())
                                         ++selfPresences;
                                 });
        });
        service->chatManager().addDelegate(this);
        return kx::bench::signInAndCatchUp(*service, user, 60, 120);
    }
    XmppChatManager& xmpp() { return static_cast<XmppChatManager&>(service->chatManager()); }
};

struct Site {
    QTemporaryDir data;
    std::unique_ptr<kx::sim::prosody_server_t> server;
    std::unique_ptr<PlainSession> contact;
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
        failure.clear();
        o.accounts = {{"crowded", "crowded-pass"},
                      {"quiet", "quiet-pass"},
                      {"stranger", "stranger-pass"},
                      {"contact", "contact-pass"}};
        server = std::make_unique<kx::sim::prosody_server_t>(o);
        failure = makeGroups(server->port());
        if (!failure.isEmpty()) return;
        contact = std::make_unique<PlainSession>(server->port(), QLatin1String(kChatDomain),
                                                 QStringLiteral("contact"));
        if (!contact->connected()) {
            failure = QStringLiteral("the contact's session did not connect");
        } else if (!crowded.signIn(*server, data.path(), QStringLiteral("crowded")) ||
                   !quiet.signIn(*server, data.path(), QStringLiteral("quiet"))) {
            failure = QStringLiteral("a sign-in failed");
        } else if (!run_until([&] { return crowded.selfPresences >= kGroups; }, 600)) {
            failure = QStringLiteral("the groups were not joined (%1 of %2)")
                          .arg(crowded.selfPresences)
                          .arg(kGroups);
        }
    }
};

// One reconnection: from the cut until the user's own conversations are current, the part of it
// after the server let the connection in, and whether it resumed the session.
struct Timing {
    double total = -1;
    double afterSignIn = -1;
    bool resumed = false;
};

// The cut, the contact's message, and the wait until the account's own conversations are current;
// what it took (negative when it did not come: `why` says what).
Timing reconnect(Site& site, Account& account, const QString& to, int n, QString& why) {
    const int groupsBefore = account.selfPresences;
    const int made = account.xmpp().connections();
    const int resumed = account.xmpp().resumedConnections();
    const int connectionsBefore = account.connections;
    const QString id = QStringLiteral("during-cut-%1-%2").arg(to).arg(n);
    QElapsedTimer clock;
    clock.start();
    account.proxy->setMode(kx::test::TcpProxy::Mode::hold);
    account.proxy->cut();
    QXmppMessage m(QString(), kx::bench::chatJid(to), QStringLiteral("the shelves are empty"));
    m.setType(QXmppMessage::Chat);
    m.setId(id);
    m.setOriginId(id);
    site.contact->send(m);
    account.proxy->setMode(kx::test::TcpProxy::Mode::pass);
    Timing t;
    // Current: connected again, caught up (a resumed session has nothing to catch up), and the
    // contact's message announced.
    if (!run_until(
            [&] {
                return account.xmpp().connections() > made && account.xmpp().isCaughtUp() &&
                       account.announced.contains(id);
            },
            600)) {
        why = QStringLiteral("%1: %2 connections made, the message %3")
                  .arg(to)
                  .arg(account.xmpp().connections() - made)
                  .arg(account.announced.contains(id) ? "announced" : "not announced");
        return t;
    }
    t.total = double(clock.nsecsElapsed()) * 1e-9;
    t.afterSignIn = account.connections > connectionsBefore
                        ? double(account.lastConnected.nsecsElapsed()) * 1e-9
                        : t.total;
    t.resumed = account.xmpp().resumedConnections() > resumed;
    // The groups again (the background), before anything else is timed: a new session joins
    // them all again, a resumed one is in them still.
    const int groups = to == QLatin1String("crowded") && !t.resumed ? kGroups : 0;
    if (!run_until([&] { return account.selfPresences >= groupsBefore + groups; }, 600)) {
        why = QStringLiteral("%1: %2 of %3 groups joined again")
                  .arg(to)
                  .arg(account.selfPresences - groupsBefore)
                  .arg(groups);
        t.total = -1;
    }
    return t;
}

void ReconnectionToOwnConversationsCurrent(benchmark::State& state) {
    Site& site = Site::get();
    if (!site.failure.isEmpty()) return state.SkipWithError(site.failure.toStdString().c_str());
    std::vector<double> ours, reference, oursAfter, referenceAfter, background;
    int resumed = 0, reconnections = 0;
    bool ok = true;
    QString why;
    int n = 0;
    for (auto _ : state) {
        const auto runOurs = [&] {
            QElapsedTimer whole;
            whole.start();
            const Timing t = reconnect(site, site.crowded, QStringLiteral("crowded"), n, why);
            ok = ok && t.total >= 0;
            resumed += t.resumed ? 1 : 0;
            ++reconnections;
            ours.push_back(t.total);
            oursAfter.push_back(t.afterSignIn);
            background.push_back(double(whole.nsecsElapsed()) * 1e-9);
            state.SetIterationTime(std::max(0.0, t.total));
        };
        const auto runReference = [&] {
            const Timing t = reconnect(site, site.quiet, QStringLiteral("quiet"), n, why);
            ok = ok && t.total >= 0;
            resumed += t.resumed ? 1 : 0;
            ++reconnections;
            reference.push_back(t.total);
            referenceAfter.push_back(t.afterSignIn);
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
    if (!ok)
        return state.SkipWithError(
            ("a reconnection did not catch up: " + why).toStdString().c_str());
    const double m = median(ours), r = median(reference);
    const double ma = median(oursAfter), ra = median(referenceAfter);
    state.counters["median_ms"] = m * 1e3;
    state.counters["slowest_ms"] = *std::max_element(ours.begin(), ours.end()) * 1e3;
    state.counters["ref_median_ms"] = r * 1e3;
    state.counters["ref_slowest_ms"] = *std::max_element(reference.begin(), reference.end()) * 1e3;
    // The part after the server let the connection in (before it, a new session waits for the
    // server to take the old one out of every room it was in).
    state.counters["after_sign_in_ms"] = ma * 1e3;
    state.counters["ref_after_sign_in_ms"] = ra * 1e3;
    state.counters["ratio_after_sign_in"] = ra > 0 ? ma / ra : 0;
    state.counters["background_ms"] = median(background) * 1e3;
    state.counters["groups"] = kGroups;
    state.counters["resumed"] = reconnections > 0 ? double(resumed) / reconnections : 0;
    state.counters["ratio_to_reference"] = r > 0 ? m / r : 0;
}
BENCHMARK(ReconnectionToOwnConversationsCurrent)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_counters_tabular=true"});
}
