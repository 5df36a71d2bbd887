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
#include <QXmppClient.h>
#include <QXmppIq.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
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
#include "event_loop_wait.h"
#include "im/stream_guard.h"
#include "loopback_xmpp.h"
#include "sim/prosody_server.h"
#include "xmpp_bench_parts.h"
#include "xmpp_chat_manager.h"

using namespace kx::app;

namespace {

constexpr const char* kAppKey = "kxinspect#store";
constexpr const char* kDomain = "store.kxinspect";
constexpr int kGroups = 1000;

using kx::bench::median;
using kx::bench::run_until;
using kx::bench::xmppElementOf;

// A plain session of an account: makes rooms, writes bookmarks, sends and counts messages.
class PlainSession {
public:
    PlainSession(quint16 port, const QString& user) {
        QObject::connect(&client_, &QXmppClient::iqReceived, &client_, [this](const QXmppIq& iq) {
            if (iq.type() == QXmppIq::Result || iq.type() == QXmppIq::Error)
                answered_.insert(iq.id());
        });
        QObject::connect(&client_, &QXmppClient::presenceReceived, &client_,
                         [this](const QXmppPresence&) { ++presences_; });
        QObject::connect(&client_, &QXmppClient::messageReceived, &client_,
                         [this](const QXmppMessage& m) { received_.insert(m.id()); });
        client_.connectToServer(kx::bench::loopbackSession(port, QString::fromLatin1(kDomain), user,
                                                           QStringLiteral("setup")));
    }
    ~PlainSession() { client_.disconnectFromServer(); }
    bool connected() {
        return run_until([&] { return client_.isConnected(); }, 300);
    }
    int presences() const { return presences_; }
    bool hasReceived(const QString& id) const { return received_.contains(id); }
    QString send(QXmppIq iq) {
        client_.sendPacket(iq);
        return iq.id();
    }
    void send(const QXmppStanza& stanza) { client_.sendPacket(stanza); }
    void chat(const QString& to, const QString& id) {
        QXmppMessage m(QString(), to + QLatin1Char('@') + QLatin1String(kDomain),
                       QStringLiteral("the shelves are empty"));
        m.setType(QXmppMessage::Chat);
        m.setId(id);
        m.setOriginId(id);
        client_.sendPacket(m);
    }
    bool waitAnswers(const QStringList& ids) {
        return run_until(
            [&] {
                for (const QString& id : ids)
                    if (!answered_.contains(id)) return false;
                return true;
            },
            300);
    }

private:
    QXmppClient client_;
    QSet<QString> answered_;
    QSet<QString> received_;
    int presences_ = 0;
};

QString groupJid(int i) {
    return QStringLiteral("restart%1@conference.%2").arg(i).arg(QLatin1String(kDomain));
}

// The stranger's rooms, lasting (he leaves them); the crowded account lists them all. What
// failed, or nothing.
QString makeGroups(quint16 port) {
    PlainSession stranger(port, QStringLiteral("stranger"));
    if (!stranger.connected()) return QStringLiteral("the stranger's session did not connect");
    for (int i = 0; i < kGroups; ++i) {
        QXmppPresence p(QXmppPresence::Available);
        p.setTo(groupJid(i) + QStringLiteral("/stranger"));
        p.setMucSupported(true);
        stranger.send(p);
    }
    if (!run_until([&] { return stranger.presences() >= kGroups; }, 300))
        return QStringLiteral("the rooms were not made");
    QStringList asked;
    for (int i = 0; i < kGroups; ++i) {
        QXmppIq iq(QXmppIq::Set);
        iq.setTo(groupJid(i));
        iq.setExtensions({xmppElementOf(
            QStringLiteral("<query xmlns='http://jabber.org/protocol/muc#owner'><x "
                           "xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>"
                           "http://jabber.org/protocol/muc#roomconfig</value></field><field "
                           "var='muc#roomconfig_roomname'><value>Crowd %1</value></field><field "
                           "var='muc#roomconfig_persistentroom'><value>1</value></field><field "
                           "var='muc#roomconfig_whois'><value>anyone</value></field></x></query>")
                .arg(i))});
        asked << stranger.send(iq);
    }
    if (!stranger.waitAnswers(asked)) return QStringLiteral("the rooms were not configured");
    PlainSession crowded(port, QStringLiteral("crowded"));
    if (!crowded.connected()) return QStringLiteral("the account's session did not connect");
    QString conferences;
    for (int i = 0; i < kGroups; ++i)
        conferences += QStringLiteral(
                           "<conference jid='%1' name='Crowd %2' autojoin='true'>"
                           "<nick>crowded</nick></conference>")
                           .arg(groupJid(i))
                           .arg(i);
    QXmppIq bookmarks(QXmppIq::Set);
    bookmarks.setExtensions({xmppElementOf(
        QStringLiteral("<query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>%1"
                       "</storage></query>")
            .arg(conferences))});
    if (!crowded.waitAnswers({crowded.send(bookmarks)}))
        return QStringLiteral("the bookmarks were not saved");
    return {};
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
        ImServiceOptions o;
        o.port = server.port();
        o.trustedCertificates = QSslCertificate::fromPath(QString::fromStdString(server.ca_file()));
        o.dataFolder = data.path();
        service = std::make_unique<ImService>(o);
        service->registerSDK(kAppKey, QString());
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
        o.domain = kDomain;
        o.accounts = {{"crowded", "crowded-pass"},   {"quiet", "quiet-pass"},
                      {"stranger", "stranger-pass"}, {"contact", "contact-pass"},
                      {"alpha", "alpha-pass"},       {"beta", "beta-pass"}};
        server = std::make_unique<kx::sim::prosody_server_t>(o);
        failure = makeGroups(server->port());
        if (!failure.isEmpty()) return;
        contact = std::make_unique<PlainSession>(server->port(), QStringLiteral("contact"));
        alpha = std::make_unique<PlainSession>(server->port(), QStringLiteral("alpha"));
        beta = std::make_unique<PlainSession>(server->port(), QStringLiteral("beta"));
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
    site.contact->chat(account.user, id);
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
    site.alpha->chat(QStringLiteral("beta"), otherId);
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
