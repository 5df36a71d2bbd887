// The app's start after a stranger's flood, on a prosody server on loopback: while the app was off,
// an account that is not among the user's contacts sent the user 5,000 (9,000) direct invitations
// into groups, and then a contact wrote. Beside it, in the same run, alternating, a bare QXmpp
// client of the same account reads the same archive pages from the same mark with the same page
// size: the reading the start cannot avoid.
//
// StartToContactsMessage/<invitations>/<archives_in_memory>: on a server keeping its archives in
// its files (it reads an account's whole archive for every page asked) or in its memory (a page
// costs about what it holds, which leaves more of the time to the app's own work), each iteration
// puts the app's store back as it was when the app last ended (the archive mark just before the
// flood), starts the chat service on it and times from the sign-in's start until the contact's
// message is announced. The reference times a plain session's sign-in and its read of the archive
// pages after the same mark, to the last. Counters: median and slowest of both,
// `ratio_to_reference` (our median over the reference's), and `settled_ms`: from the start until
// every one of the stranger's invitations was dealt with (checked within his bounds, or dropped),
// the work that goes on behind the user's own conversations.
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppIq.h>
#include <QXmppMamManager.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppResultSet.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "chat_sign_in.h"
#include "core/im_service.h"
#include "event_loop_wait.h"
#include "loopback_chat_service.h"
#include "loopback_xmpp.h"
#include "plain_xmpp_session.h"
#include "sim/prosody_server.h"
#include "xmpp_bench_parts.h"
#include "xmpp_chat_manager.h"

using namespace kx::app;

namespace {

constexpr const char* kContactsMessage = "contacts-message";
// The start's page size (the service's default), for both.
const int kPageSize = ImServiceOptions{}.archivePageSize;

using kx::bench::chatJid;
using kx::bench::kChatDomain;
using kx::bench::median;
using kx::bench::PlainSession;
using kx::bench::run_until;
using kx::bench::xmppElementOf;

// The app's chat service on the account's data folder, hearing what it announces.
struct App : ImChatManagerDelegate {
    std::unique_ptr<ImService> service;
    QSet<QString> announced;

    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) announced.insert(m->messageId);
    }
    void didReceiveMessage(const ImMessagePtr& m) override { announced.insert(m->messageId); }

    App(const kx::sim::prosody_server_t& server, const QString& data) {
        service = kx::bench::loopbackService(kx::bench::loopbackServiceOptions(server, data));
        service->chatManager().addDelegate(this);
    }
    ~App() {
        if (!service) return;
        service->chatManager().removeDelegate(this);
        bool off = false;
        service->chatManager().asyncLogoff(
            false, [&](const ImLoginInfo&, const std::optional<ImError>&) { off = true; });
        run_until([&] { return off; }, 30);
        service.reset();
        // The old client's deferred deletion.
        QCoreApplication::processEvents();
    }
    XmppChatManager& xmpp() { return static_cast<XmppChatManager&>(service->chatManager()); }
};

// The invitations of the stranger still to be dealt with, in the app's store (each waits there
// until it is checked or dropped).
int waitingInStore(const QString& path) {
    int n = -1;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-peek"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral(
                    "SELECT count(*) FROM marks WHERE key LIKE 'groups.invitation.%'")) &&
                q.next())
                n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-peek"));
    return n;
}

QString markIn(const QString& path) {
    QString mark;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-mark"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT value FROM marks WHERE key = 'archive.last'")) &&
                q.next())
                mark = q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-mark"));
    return mark;
}

// One account flooded: its app's store as the app left it before the flood, and the mark in it.
struct Flooded {
    kx::sim::prosody_server_t* server = nullptr;
    QString user;
    QString data;       // the app's data folder
    QString storePath;  // the store in it
    QString snapshot;   // the store as the app left it before the flood
    QString mark;
    QString failure;
};

struct Site {
    QTemporaryDir data;
    // The server keeping its archives in its files, and one keeping them in its memory.
    std::unique_ptr<kx::sim::prosody_server_t> servers[2];
    std::map<std::pair<int, bool>, Flooded> accounts;  // by the flood and where archives are

    static Site& get() {
        static Site site;
        return site;
    }

    kx::sim::prosody_server_t& server(bool inMemory) {
        auto& s = servers[inMemory ? 1 : 0];
        if (!s) {
            kx::sim::prosody_options_t o;
            o.domain = kChatDomain;
            o.accounts = {{"stranger", "stranger-pass"}, {"contact", "contact-pass"}};
            o.archives_in_memory = inMemory;
            s = std::make_unique<kx::sim::prosody_server_t>(o);
        }
        return *s;
    }

    // The account of a flood of `invitations`, made on first use.
    Flooded& flooded(int invitations, bool inMemory) {
        auto found = accounts.find({invitations, inMemory});
        if (found != accounts.end()) return found->second;
        Flooded& f = accounts[{invitations, inMemory}];
        f.server = &server(inMemory);
        f.user = QStringLiteral("user%1").arg(invitations);
        f.server->add_account(
            {f.user.toStdString(), (f.user + QStringLiteral("-pass")).toStdString()});
        f.server->set_contacts(f.user.toStdString(), {{"contact", "Contact", ""}});
        f.failure = flood(f, invitations, inMemory);
        return f;
    }

private:
    Site() = default;

    QString flood(Flooded& f, int invitations, bool inMemory) {
        f.data =
            data.path() + QStringLiteral("/%1-%2").arg(f.user).arg(inMemory ? "memory" : "files");
        const quint16 port = f.server->port();
        PlainSession contact(port, QLatin1String(kChatDomain), QStringLiteral("contact"));
        PlainSession stranger(port, QLatin1String(kChatDomain), QStringLiteral("stranger"));
        if (!contact.connected() || !stranger.connected())
            return QStringLiteral("a setup session did not connect");
        // A conversation the user had before, read once by the app: the mark is after it.
        QXmppMessage hello(QString(), chatJid(f.user), QStringLiteral("good morning"));
        hello.setType(QXmppMessage::Chat);
        contact.send(hello);
        if (!contact.handled(600))
            return QStringLiteral("the contact's first message was not handled");
        {
            App app(*f.server, f.data);
            if (!kx::bench::signInAndCatchUp(*app.service, f.user, 60, 120))
                return QStringLiteral("the first sign-in failed");
            f.storePath = app.xmpp().storePath();
        }
        f.snapshot = f.data + QStringLiteral("/before-the-flood.db");
        QFile::remove(f.snapshot);
        if (!QFile::copy(f.storePath, f.snapshot)) return QStringLiteral("no store to keep");
        f.mark = markIn(f.snapshot);
        if (f.mark.isEmpty()) return QStringLiteral("the app kept no archive mark");
        // The stranger's flood, into groups that do not exist (each one different), then the
        // contact's message.
        for (int i = 0; i < invitations; ++i) {
            QXmppMessage m;
            m.setTo(chatJid(f.user));
            m.setExtensions({xmppElementOf(
                QStringLiteral("<x xmlns='jabber:x:conference' jid='flood%1-%2@conference.%3' "
                               "reason='come in'/>")
                    .arg(invitations)
                    .arg(i)
                    .arg(QLatin1String(kChatDomain)))});
            stranger.send(m);
            if (i % 500 == 499 && !stranger.handled(600))
                return QStringLiteral("the stranger's invitations were not handled");
        }
        if (!stranger.handled(600))
            return QStringLiteral("the stranger's invitations were not handled");
        QXmppMessage m(QString(), chatJid(f.user), QStringLiteral("the shelves are empty"));
        m.setType(QXmppMessage::Chat);
        m.setId(QLatin1String(kContactsMessage));
        m.setOriginId(QLatin1String(kContactsMessage));
        contact.send(m);
        if (!contact.handled(600)) return QStringLiteral("the contact's message was not handled");
        return {};
    }
};

// Puts the app's store back as it was before the flood (the write-ahead files of the last run
// gone with it).
bool restore(const Flooded& f) {
    QFile::remove(f.storePath + QStringLiteral("-wal"));
    QFile::remove(f.storePath + QStringLiteral("-shm"));
    QFile::remove(f.storePath);
    return QFile::copy(f.snapshot, f.storePath) &&
           QFile(f.storePath).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The app's start until the contact's message is announced, and until the stranger's invitations
// were all dealt with; negative when it did not come (`why` says what).
struct Start {
    double announced = -1;
    double settled = -1;
};

Start startApp(const Flooded& f, QString& why) {
    Start s;
    if (!restore(f)) {
        why = QStringLiteral("the store could not be put back");
        return s;
    }
    App app(*f.server, f.data);
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    std::optional<ImError> error;
    app.service->chatManager().asyncLogin(f.user, f.user + QStringLiteral("-pass"),
                                          [&](const ImLoginInfo&, const std::optional<ImError>& e) {
                                              done = true;
                                              error = e;
                                          });
    if (!run_until([&] { return (done && error) || app.announced.contains(kContactsMessage); },
                   600) ||
        error) {
        why = QStringLiteral("the contact's message was not announced%1")
                  .arg(error ? QStringLiteral(": ") + error->description : QString());
        return s;
    }
    s.announced = double(clock.nsecsElapsed()) * 1e-9;
    // The stranger's invitations are dealt with behind it: none waits in the store any more
    // (looked at now and then: the look is a query of its own).
    QElapsedTimer looked;
    looked.start();
    const auto settled = [&] {
        if (looked.elapsed() < 50) return false;
        looked.restart();
        return app.xmpp().isCaughtUp() && waitingInStore(f.storePath) == 0;
    };
    if (!run_until(settled, 600)) {
        why = QStringLiteral("the stranger's invitations were not dealt with (%1 wait)")
                  .arg(waitingInStore(f.storePath));
        s.announced = -1;
        return s;
    }
    s.settled = double(clock.nsecsElapsed()) * 1e-9;
    return s;
}

// A bare QXmpp session of the account: signs in and reads the archive pages after the mark, of
// the same size, to the last; the seconds it took, negative when it did not end (or did not
// bring the contact's message).
double readArchive(const Flooded& f, QString& why) {
    QXmppClient client;
    auto* mam = new QXmppMamManager;
    client.addExtension(mam);
    bool ended = false, sawMessage = false;
    QString query;
    const auto ask = [&](const QString& after) {
        QXmppResultSetQuery page;
        page.setMax(kPageSize);
        page.setAfter(after);
        query = mam->retrieveArchivedMessages({}, {}, {}, {}, {}, page);
    };
    QObject::connect(mam, &QXmppMamManager::archivedMessageReceived, &client,
                     [&](const QString&, const QXmppMessage& m) {
                         if (m.id() == QLatin1String(kContactsMessage)) sawMessage = true;
                     });
    QObject::connect(mam, &QXmppMamManager::resultsRecieved, &client,
                     [&](const QString& id, const QXmppResultSetReply& reply, bool complete) {
                         if (id != query) return;
                         if (complete || reply.last().isEmpty())
                             ended = true;
                         else
                             ask(reply.last());
                     });
    QObject::connect(&client, &QXmppClient::connected, &client, [&] { ask(f.mark); });
    QElapsedTimer clock;
    clock.start();
    // Unavailable, as the app is while it reads: the server holds back what it kept offline.
    client.connectToServer(
        kx::bench::loopbackSession(f.server->port(), QString::fromLatin1(kChatDomain), f.user,
                                   QStringLiteral("reference")),
        QXmppPresence(QXmppPresence::Unavailable));
    const bool ok = run_until([&] { return ended; }, 600);
    const double seconds = double(clock.nsecsElapsed()) * 1e-9;
    client.disconnectFromServer();
    if (!ok || !sawMessage) {
        why = QStringLiteral("the reference's read did not end with the contact's message");
        return -1;
    }
    return seconds;
}

void StartToContactsMessage(benchmark::State& state) {
    Site& site = Site::get();
    const int invitations = int(state.range(0));
    const bool inMemory = state.range(1) != 0;
    const Flooded& f = site.flooded(invitations, inMemory);
    if (!f.failure.isEmpty()) return state.SkipWithError(f.failure.toStdString().c_str());
    std::vector<double> ours, reference, settled;
    QString why;
    bool ok = true;
    int n = 0;
    for (auto _ : state) {
        const auto runOurs = [&] {
            const Start s = startApp(f, why);
            ok = ok && s.announced >= 0;
            ours.push_back(s.announced);
            settled.push_back(s.settled);
            state.SetIterationTime(std::max(0.0, s.announced));
        };
        const auto runReference = [&] {
            const double r = readArchive(f, why);
            ok = ok && r >= 0;
            reference.push_back(r);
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
    if (!ok) return state.SkipWithError(why.toStdString().c_str());
    const double m = median(ours), r = median(reference);
    state.counters["median_ms"] = m * 1e3;
    state.counters["slowest_ms"] = *std::max_element(ours.begin(), ours.end()) * 1e3;
    state.counters["ref_median_ms"] = r * 1e3;
    state.counters["ref_slowest_ms"] = *std::max_element(reference.begin(), reference.end()) * 1e3;
    state.counters["settled_ms"] = median(settled) * 1e3;
    state.counters["ratio_to_reference"] = r > 0 ? m / r : 0;
}
BENCHMARK(StartToContactsMessage)
    ->ArgNames({"invitations", "archives_in_memory"})
    ->Args({5000, 1})
    ->Args({9000, 1})
    ->Args({5000, 0})
    ->Args({9000, 0})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_counters_tabular=true"});
}
