// The chat service on a prosody server on loopback.
//
// SendToConfirmed: 1,000 text messages sent one at a time, each timed from the send call to the
// server's stream-management acknowledgement of it (state 2). Beside it, in the same loop and
// alternating with it, a bare QXmpp client of another account sends the same texts in the stanza
// the service writes (an origin id, and a chat marker asked for) and counts the server's
// acknowledgements itself. Counters: median and 99th percentile of both, and
// `ratio_to_reference` (our median over the reference's).
// What the service adds to each message's path: the message stored as it goes out and its
// delivered state stored before it is announced (two transactions, of some five pages and two,
// each a hand-off to the store's thread and an answer back), the stream guard's reading of the
// server's acknowledgement, and its bookkeeping. The machine's other work shares the two cores,
// so what the service spends while the server works on a message delays the server too: what
// counts is all it spends, not only what it waits for. The server's own work on the marker
// request, some 0.1 ms a message, is the same for both (a reference sending plain messages gave
// 1.55 where this one gives 1.25, the service unchanged). Measured on two cores of the 8-core
// build machine, interleaved, ten runs each at load averages of 0 to 6: median 1.16 (1.07 to
// 1.30; against plain messages 1.36) where the service before its store wrote fewer pages, its
// messages went out before the store's thread woke and its acknowledgements were read without
// an XML reader gave 1.25 (1.20 to 1.38; 1.55). What bounds it: the store's thread, some 80 and
// 40 microseconds for the two transactions (a quarter of its instructions SQLite's checksums of
// the pages it logs, and a dozen writes and locks in the kernel), and the server answering later
// for it; the two answers back to the main thread, which when it shares a core with the store's
// thread reads the acknowledgement through QXmpp before the store's thread can start.
//
// OpenConversation: the latest page of ten of a conversation of 100,000 stored messages, as the
// message screen asks it from the chat manager (the store's own thread answers). Beside it the
// same page read with a plain query on the main thread from the same file. Goal: under 20 ms.
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <QXmppMessage.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "bench_main.h"
#include "chat_sign_in.h"
#include "core/im_service.h"
#include "event_loop_wait.h"
#include "im/message_store.h"
#include "loopback_xmpp.h"
#include "sim/prosody_server.h"
#include "xmpp_chat_manager.h"

using namespace kx::app;

namespace {

constexpr const char* kAppKey = "kxinspect#store";
constexpr int kMessages = 1000;
constexpr int kStored = 100000;

using kx::bench::run_until;

double seconds_since(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) * 1e-9;
}

// The value below which `share` of the samples lie (nearest rank).
double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = std::size_t(std::max(0.0, share * double(samples.size()) - 1e-9));
    return samples[std::min(rank, samples.size() - 1)];
}

// Hears which messages the server confirmed.
struct Confirmations : ImChatManagerDelegate {
    std::set<QString> done;
    int failed = 0;
    void didSendMessage(const ImMessagePtr& m, const std::optional<ImError>& e) override {
        if (e) ++failed;
        done.insert(m->messageId);
    }
};

// A bare QXmpp client with stream management, counting the server's acknowledgements from the
// stream as its logger sees it (QXmpp keeps the count to itself).
class BareClient {
public:
    BareClient(quint16 port, const QString& domain, const QString& user) {
        logger_.setLoggingType(QXmppLogger::SignalLogging);
        logger_.setMessageTypes(
            QXmppLogger::MessageTypes(QXmppLogger::SentMessage | QXmppLogger::ReceivedMessage));
        client_.setLogger(&logger_);
        QObject::connect(&logger_, &QXmppLogger::message, &client_,
                         [this](QXmppLogger::MessageType type, const QString& text) {
                             if (type == QXmppLogger::ReceivedMessage)
                                 received(text);
                             else if (type == QXmppLogger::SentMessage)
                                 sent(text);
                         });
        client_.connectToServer(
            kx::bench::loopbackSession(port, domain, user, QStringLiteral("bench")));
        domain_ = domain;
    }
    ~BareClient() { client_.disconnectFromServer(); }

    bool ready() const { return client_.isConnected() && enabled_; }
    // Sends one message, the stanza the service writes for a one-to-one text (an origin id, and
    // a chat marker asked for: the peer's read acknowledgement); the answer is the sequence
    // number to wait for.
    quint32 send(const QString& to, const QString& text) {
        QXmppMessage m(QString(), to + QLatin1Char('@') + domain_, text);
        m.setType(QXmppMessage::Chat);
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m.setId(id);
        m.setOriginId(id);
        m.setMarkable(true);
        client_.sendPacket(m);
        return sent_;
    }
    bool acknowledged(quint32 n) const { return handled_ >= n; }

private:
    void received(const QString& text) {
        if (text.contains(QLatin1String("<enabled"))) {
            enabled_ = true;
            sent_ = 0;
        }
        static const QRegularExpression ack(
            QStringLiteral("<a\\b[^>]*\\bh=['\"]([0-9]{1,10})['\"]"));
        for (auto it = ack.globalMatch(text); it.hasNext();)
            handled_ = std::max(handled_, quint32(it.next().captured(1).toULongLong()));
    }
    void sent(const QString& text) {
        if (!enabled_) return;
        const QString head = text.left(12).trimmed();
        if (head.startsWith(QLatin1String("<message")) || head.startsWith(QLatin1String("<iq")) ||
            head.startsWith(QLatin1String("<presence")))
            ++sent_;
    }

    QXmppLogger logger_;
    QXmppClient client_;
    QString domain_;
    bool enabled_ = false;
    quint32 sent_ = 0;
    quint32 handled_ = 0;
};

// The server and the data folder, made once for the whole run.
struct Site {
    QTemporaryDir data;
    std::unique_ptr<kx::sim::prosody_server_t> server;

    static Site& get() {
        static Site site;
        return site;
    }
    ImServiceOptions options() const {
        ImServiceOptions o;
        o.port = server->port();
        o.trustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
        o.dataFolder = data.path();
        o.reconnectDelay = std::chrono::milliseconds(100);
        return o;
    }
    std::unique_ptr<ImService> signIn(const QString& user) const {
        auto service = std::make_unique<ImService>(options());
        service->registerSDK(kAppKey, QString());
        if (!kx::bench::signInAndCatchUp(*service, user, 30, 30)) return nullptr;
        return service;
    }

private:
    Site() {
        kx::sim::prosody_options_t o;
        o.domain = "store.kxinspect";
        o.accounts = {{"alice", "alice-pass"},
                      {"bob", "bob-pass"},
                      {"carol", "carol-pass"},
                      {"dave", "dave-pass"}};
        server = std::make_unique<kx::sim::prosody_server_t>(o);
    }
};

void SendToConfirmed(benchmark::State& state) {
    Site& site = Site::get();
    auto service = site.signIn(QStringLiteral("alice"));
    BareClient bare(site.server->port(), QString::fromStdString(site.server->domain()),
                    QStringLiteral("carol"));
    if (!service || !run_until([&] { return bare.ready(); }, 30))
        return state.SkipWithError("sign-in failed");
    Confirmations heard;
    service->chatManager().addDelegate(&heard);
    std::vector<double> ours, reference;
    bool ok = true;
    for (auto _ : state) {
        ours.clear();
        reference.clear();
        for (int i = 0; i < kMessages && ok; ++i) {
            const QString text = QStringLiteral("inspection note %1: shelf 4 is empty").arg(i);
            auto runOurs = [&] {
                auto m = std::make_shared<ImMessage>();
                m->to = QStringLiteral("bob");
                ImMessageBody b;
                b.type = ImMessageBodyType::text;
                b.text = text;
                m->bodies.push_back(b);
                QElapsedTimer t;
                t.start();
                const QString id = service->chatManager().sendMessage(m, nullptr)->messageId;
                ok = ok && run_until([&] { return heard.done.count(id) > 0; }, 30);
                ours.push_back(seconds_since(t));
            };
            auto runReference = [&] {
                QElapsedTimer t;
                t.start();
                const quint32 n = bare.send(QStringLiteral("dave"), text);
                ok = ok && run_until([&] { return bare.acknowledged(n); }, 30);
                reference.push_back(seconds_since(t));
            };
            if (i % 2) {
                runOurs();
                runReference();
            } else {
                runReference();
                runOurs();
            }
        }
        double total = 0;
        for (double s : ours) total += s;
        state.SetIterationTime(total);
    }
    service->chatManager().removeDelegate(&heard);
    if (!ok || heard.failed) return state.SkipWithError("a message was not confirmed");
    const double median = percentile(ours, 0.5), refMedian = percentile(reference, 0.5);
    state.counters["median_ms"] = median * 1e3;
    state.counters["p99_ms"] = percentile(ours, 0.99) * 1e3;
    state.counters["ref_median_ms"] = refMedian * 1e3;
    state.counters["ref_p99_ms"] = percentile(reference, 0.99) * 1e3;
    state.counters["ratio_to_reference"] = refMedian > 0 ? median / refMedian : 0;
}
BENCHMARK(SendToConfirmed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Fills the account's store with a conversation of `kStored` messages (half each way) once.
QString filledStore(const Site& site) {
    static QString path;
    if (!path.isEmpty()) return path;
    {
        auto service = site.signIn(QStringLiteral("bob"));
        if (!service) return {};
        path = static_cast<XmppChatManager&>(service->chatManager()).storePath();
    }
    im::MessageStore store(path);
    const qint64 start = 1'700'000'000'000;
    QFuture<im::InsertResult> last;
    for (int i = 0; i < kStored; ++i) {
        ImMessage m;
        m.messageId = QStringLiteral("stored-%1").arg(i);
        m.isOutgoing = i % 3 == 0;
        m.from = m.isOutgoing ? QStringLiteral("bob") : QStringLiteral("erin");
        m.to = m.isOutgoing ? QStringLiteral("erin") : QStringLiteral("bob");
        m.conversationChatter = QStringLiteral("erin");
        m.timestamp = m.localTime = start + qint64(i) * 1000;
        m.deliveryState = ImMessageDeliveryState::delivered;
        m.isRead = true;
        ImMessageBody b;
        b.type = ImMessageBodyType::text;
        b.text = QStringLiteral("shelf %1 checked, price tags in order").arg(i);
        m.bodies.push_back(b);
        m.ext = {{"vk_store", i % 97}};
        last = store.insert(m, ImConversationType::chat);
    }
    last.waitForFinished();
    return path;
}

void OpenConversation(benchmark::State& state) {
    Site& site = Site::get();
    const QString path = filledStore(site);
    auto service = path.isEmpty() ? nullptr : site.signIn(QStringLiteral("bob"));
    if (!service) return state.SkipWithError("no store");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bench-reference");
    db.setDatabaseName(path);
    if (!db.open()) return state.SkipWithError("the store cannot be read");
    QSqlQuery count(db);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM messages WHERE chatter = ?"));
    count.addBindValue(QStringLiteral("erin"));
    if (!count.exec() || !count.next() || count.value(0).toInt() < kStored)
        return state.SkipWithError("the conversation is not filled");
    state.counters["stored"] = count.value(0).toDouble();
    double oursTotal = 0, referenceTotal = 0;
    std::size_t page = 0, referencePage = 0;
    std::vector<double> ours;
    int i = 0;
    for (auto _ : state) {
        auto runOurs = [&] {
            QElapsedTimer t;
            t.start();
            auto future = service->chatManager().loadMessagesBefore(
                QStringLiteral("erin"), std::numeric_limits<qint64>::max(), 10, nullptr, nullptr);
            future.waitForFinished();
            const double s = seconds_since(t);
            page = future.result().size();
            ours.push_back(s);
            oursTotal += s;
            state.SetIterationTime(s);
        };
        auto runReference = [&] {
            QElapsedTimer t;
            t.start();
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "SELECT msg_id, sender, receiver, outgoing, state, is_read, ts, bodies, ext FROM "
                "messages WHERE chatter = ? ORDER BY ts DESC, rowid DESC LIMIT 10"));
            q.addBindValue(QStringLiteral("erin"));
            q.exec();
            std::vector<QVariantList> rows;
            while (q.next()) {
                QVariantList row;
                for (int c = 0; c < 9; ++c) row.push_back(q.value(c));
                rows.push_back(std::move(row));
            }
            referencePage = rows.size();
            referenceTotal += seconds_since(t);
        };
        if (i++ % 2) {
            runOurs();
            runReference();
        } else {
            runReference();
            runOurs();
        }
    }
    db.close();
    if (page != 10 || referencePage != 10) state.SkipWithError("the page is not ten messages");
    state.counters["median_ms"] = percentile(ours, 0.5) * 1e3;
    state.counters["p99_ms"] = percentile(ours, 0.99) * 1e3;
    state.counters["ref_mean_ms"] = referenceTotal / std::max(1, i) * 1e3;
    state.counters["ratio_to_reference"] = referenceTotal > 0 ? oursTotal / referenceTotal : 0;
}
BENCHMARK(OpenConversation)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_counters_tabular=true"});
}
