// The app's chat service in a process of its own (chat_app_process) against a peer made with
// QXmpp alone, through a proxy that cuts, holds and blackholes the app's connection, while the
// process is killed and started again on its store: 1,000 messages each way arrive once each,
// and every message the app wrote ends delivered in its store; one-to-one, and in a chat room and
// a group at once. A kill right after the app announced messages never has them announced again.
#include <QXmppUtils.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <map>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "room_admin.h"
#include "store_file.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kDomain = QStringLiteral("store.kxinspect");

// The bounds of the waits on the app's process, against a hang, derived from its service's own
// time limits (it runs with the defaults): a sign-in may take one try that runs out and the try
// after it, a pause between them (the process pauses a second at most); a catch-up after it, each
// of its archive queries within the request limit; a quit within the sign-out's limit, and the
// process's end (its leak check on a crowded machine) besides. A loaded machine takes longer for
// the same work, never longer than the service lets a step take.
const ImServiceOptions kProcessTiming;
const int kSignInBoundMs = int(2 * kProcessTiming.loginTimeout.count() + 1000);
const int kCatchUpBoundMs = kSignInBoundMs + int(2 * kProcessTiming.requestTimeout.count());
const int kEndBoundMs = int(kProcessTiming.logoffTimeout.count() + 60000);

// The app's process; "queued <n>" lines tell what is in its store, "announced <id>" what it
// showed. With `killAfter`, it kills itself at that many announced unread changes.
class AppProcess {
public:
    // `killAfter` > 0: it kills itself at that many unread changes; < 0: right after its first
    // announcement.
    AppProcess(quint16 port, const QString& data, const QString& account, const QString& peer,
               int from, int to, const QString& caFile, const QString& log,
               const QStringList& rooms = {}, int killAfter = 0) {
        process_.setProgram(QStringLiteral(KX_CHAT_APP_PROCESS));
        process_.setArguments(QStringList{QString::number(port), data, account, peer,
                                          QString::number(from), QString::number(to), caFile} +
                              rooms);
        if (killAfter != 0) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (killAfter > 0)
                environment.insert(QStringLiteral("KX_CHAT_KILL_AFTER"),
                                   QString::number(killAfter));
            else
                environment.insert(QStringLiteral("KX_CHAT_KILL_ON_ANNOUNCING"),
                                   QStringLiteral("1"));
            process_.setProcessEnvironment(environment);
        }
        process_.setStandardErrorFile(log, QIODevice::Append);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("queued ")) queued_ = std::max(queued_, line.mid(7).toInt());
                if (line.startsWith("announced ")) {
                    ++announced_[QString::fromUtf8(line.mid(10))];
                    announcedInOrder_ << QString::fromUtf8(line.mid(10));
                }
                if (line == "caught-up") ++caughtUp_;
                if (line == "signed-in") signedIn_ = true;
                if (line.startsWith("group ")) group_ = QString::fromUtf8(line.mid(6));
            }
        });
        process_.start();
    }
    ~AppProcess() {
        if (process_.state() != QProcess::NotRunning) kill();
    }
    bool started() { return process_.waitForStarted(10000); }
    int queued() const { return queued_; }           // the highest number stored, -1 for none
    const QString& group() const { return group_; }  // the group it made, once made
    // How often each message was announced, and how many catch-ups ended.
    const std::map<QString, int>& announced() const { return announced_; }
    const QStringList& announcedInOrder() const { return announcedInOrder_; }
    int caughtUp() const { return caughtUp_; }
    bool waitSignedIn() {
        return QTest::qWaitFor([&] { return signedIn_; }, kSignInBoundMs);
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(kEndBoundMs);
    }
    // Ended by itself (killed by its own hand within its first catch-up, or as it announces what
    // came), with everything it printed read.
    bool waitEnded() {
        return QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; },
                               kCatchUpBoundMs + kEndBoundMs);
    }
    bool quit() {
        process_.write("quit\n");
        return QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; },
                               kEndBoundMs) &&
               process_.exitCode() == 0;
    }

private:
    QProcess process_;
    int queued_ = -1;
    std::map<QString, int> announced_;
    QStringList announcedInOrder_;
    int caughtUp_ = 0;
    bool signedIn_ = false;
    QString group_;
};

std::map<QString, int> storedOutgoingStates(const QString& path) {
    std::map<QString, int> states;
    onStoreFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT msg_id, state FROM messages WHERE outgoing = 1")))
            while (q.next()) states[q.value(0).toString()] = q.value(1).toInt();
    });
    return states;
}

// "n stored: k in state s, ..., not delivered: the first few ids with their states", for a
// failure's message.
std::string describeStates(const std::map<QString, int>& states) {
    std::map<int, int> byState;
    QStringList undelivered;
    for (const auto& [id, state] : states) {
        ++byState[state];
        if (state != 2 && undelivered.size() < 12)
            undelivered << id + QLatin1Char(':') + QString::number(state);
    }
    std::string text = std::to_string(states.size()) + " stored:";
    for (const auto& [state, count] : byState)
        text += " " + std::to_string(count) + " in state " + std::to_string(state);
    return text + ", not delivered: " + undelivered.join(QLatin1Char(' ')).toStdString();
}

// The ids of the conversation's messages in the order the store keeps them (what a chat shows).
QStringList storedInOrder(const QString& path, const QString& chatter) {
    QStringList ids;
    onStoreFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT msg_id FROM messages WHERE chatter = ? ORDER BY ts, seq"));
        q.addBindValue(chatter);
        if (q.exec())
            while (q.next()) ids << q.value(0).toString();
    });
    return ids;
}

// How many of the messages "<prefix><n>" in `ids` come after one with a higher n (each written
// after the one before it), with the first few of them named in `which`.
int outOfOrder(const QStringList& ids, const QString& prefix, QStringList* which = nullptr) {
    int highest = -1, out = 0;
    for (const QString& id : ids) {
        if (!id.startsWith(prefix)) continue;
        bool ok = false;
        const int n = id.mid(prefix.size()).toInt(&ok);
        if (!ok) continue;
        if (n < highest) {
            ++out;
            if (which && which->size() < 8)
                *which << id + QStringLiteral(" after ") + prefix + QString::number(highest);
        }
        highest = std::max(highest, n);
    }
    return out;
}

// The highest n of the "app-<n>" messages in the store, -1 for none.
int highestStored(const QString& path) {
    int n = -1;
    onStoreFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT msg_id FROM messages WHERE outgoing = 1")))
            while (q.next()) n = std::max(n, q.value(0).toString().mid(4).toInt());
    });
    return n;
}

// The peer's messages stored in the conversation; with a sender, only those named by it.
int storedIncoming(const QString& path, const QString& chatter, const QString& sender = {}) {
    int n = -1;
    onStoreFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT count(*) FROM messages WHERE outgoing = 0 AND chatter = ? "
                                 "AND msg_id LIKE 'peer-%'") +
                  (sender.isEmpty() ? QString() : QStringLiteral(" AND sender = ?")));
        q.addBindValue(chatter);
        if (!sender.isEmpty()) q.addBindValue(sender);
        if (q.exec() && q.next()) n = q.value(0).toInt();
    });
    return n;
}

// The peer's messages in the store, each with whether it is stored as announced.
std::map<QString, bool> storedIncomingAnnounced(const QString& path) {
    std::map<QString, bool> stored;
    onStoreFile(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT msg_id, announced FROM messages WHERE outgoing = 0 AND "
                                  "msg_id LIKE 'peer-%'")))
            while (q.next()) stored[q.value(0).toString()] = q.value(1).toInt() != 0;
    });
    return stored;
}

// Each of the peer's messages "<prefix><n>" (n below `messages`, for each prefix) was announced
// by some life of the app, and by none more than once. The service stores a message as announced
// before it announces it, so a kill between the two costs that announcement and nothing else:
// the one exception allowed is a message the store holds as announced that was first stored by
// a life that was then killed (`storedBy`: the life that stored each, where known; the last
// life, which quits, announces everything it stores).
void expectAnnouncedOnce(const std::vector<std::map<QString, int>>& lives, int messages,
                         const QStringList& prefixes = {QStringLiteral("peer-")},
                         const std::map<QString, bool>& stored = {},
                         const std::map<QString, int>& storedBy = {}) {
    int never = 0, repeated = 0, costByAKill = 0;
    QStringList lost;
    const int lastLife = int(lives.size()) - 1;
    for (const QString& prefix : prefixes)
        for (int n = 0; n < messages; ++n) {
            const QString id = prefix + QString::number(n);
            int total = 0;
            for (const auto& life : lives) {
                const auto it = life.find(id);
                const int times = it == life.end() ? 0 : it->second;
                total += times;
                repeated += times > 1;
            }
            if (total > 0) continue;
            const auto s = stored.find(id);
            const auto by = storedBy.find(id);
            if (s != stored.end() && s->second && by != storedBy.end() && by->second < lastLife) {
                ++costByAKill;
                continue;
            }
            ++never;
            if (lost.size() < 8)
                lost << id + QString::fromLatin1(s == stored.end() ? " (not stored)"
                                                 : s->second
                                                     ? " (stored as announced, life %1)"
                                                     : " (stored as not yet announced, life %1)")
                                 .arg(by == storedBy.end() ? -1 : by->second);
        }
    EXPECT_EQ(never, 0) << "of " << messages * prefixes.size()
                        << " never announced: " << lost.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(repeated, 0) << "announced twice by one life";
    // A kill lands between storing and announcing now and then, never for most of them.
    EXPECT_LT(costByAKill, messages) << "announcements a kill cost";
}

// Waits until `count` reaches `target`, checking twice a second, for as long as it keeps changing:
// a loaded machine takes longer for the same work, while a stall (no change for two minutes,
// longer than any time limit of the service) fails. Ten minutes end it in any case (a bound
// against a hang: a test with a twelfth of a core took seven).
// A failure's message says which of the two it was.
::testing::AssertionResult waitWhileProgressing(const std::function<int()>& count, int target) {
    constexpr qint64 kStallMs = 120000;
    constexpr qint64 kLimitMs = 600000;
    QElapsedTimer whole, still;
    whole.start();
    still.start();
    int last = count();
    while (last != target) {
        if (still.elapsed() > kStallMs)
            return ::testing::AssertionFailure() << "no change for " << still.elapsed() / 1000
                                                 << " s at " << last << " of " << target << "; ";
        if (whole.elapsed() > kLimitMs)
            return ::testing::AssertionFailure() << "still changing after " << kLimitMs / 1000
                                                 << " s, at " << last << " of " << target << "; ";
        QTest::qWait(500);
        const int now = count();
        if (now != last) still.restart();
        last = now;
    }
    return ::testing::AssertionSuccess();
}

// How many lines of the processes' log say that a reading of an archive (the account's, or a
// room's at its join) outlasted the bound on holding live messages, which were shown before its
// pages: the pages' messages are then told after them, though stored before them.
int liveShownBeforePages(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    int count = 0;
    while (!f.atEnd())
        count += f.readLine().contains("live messages are shown before its pages") ? 1 : 0;
    return count;
}

// The end of the processes' log, for a failure's message.
QString tail(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return QString::fromUtf8(all.right(4000));
}

// A copy of the app's log beside the test's temporary folder, which ends with the test: a
// failure that shows itself once in many runs is looked into from it. Its path, or why not.
QString keepLog(const QString& path) {
    const QString kept = QDir::temp().filePath(
        QStringLiteral("kx-chat-restarts-%1-%2.log")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss")))
            .arg(QCoreApplication::applicationPid()));
    return QFile::copy(path, kept) ? kept : QStringLiteral("(the log could not be kept)");
}

// The lines of the app's log about its connections, sessions and catch-ups (not each message),
// the last `count` of them.
QString connectionLines(const QString& path, int count = 150) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.contains(QLatin1String("session")) || line.contains(QLatin1String("connect")) ||
            line.contains(QLatin1String("catch")) || line.contains(QLatin1String("resum")) ||
            line.contains(QLatin1String("sign")) || line.contains(QLatin1String("archive")))
            lines << line;
    }
    return lines.mid(std::max(0, int(lines.size()) - count)).join(QLatin1Char('\n'));
}

}  // namespace

QString missingRanges(const std::map<QString, bool>& stored, int messages) {
    QStringList out;
    for (const QString& prefix : {QStringLiteral("peer-room-"), QStringLiteral("peer-group-")}) {
        int start = -1;
        for (int n = 0; n <= messages; ++n) {
            const bool missing = n < messages && !stored.count(prefix + QString::number(n));
            if (missing && start < 0) start = n;
            if (!missing && start >= 0) {
                out << prefix + QStringLiteral("%1..%2").arg(start).arg(n - 1);
                start = -1;
            }
        }
    }
    return out.join(QLatin1Char(' '));
}

// One run: the app's process through cuts and kills, 1,000 messages each way in every
// conversation of the run, the peer's written while the cuts go on.
class ChatRestartsTest : public ChatTest {
protected:
    static constexpr int kMessages = 1000;
    static constexpr int kCuts = 20;
    static constexpr int kKills = 5;

    // One-to-one (no chat room), or a chat room and a group the app makes in its first life.
    void run(const QString& chatroom) {
        const bool rooms = !chatroom.isEmpty();
        const QString app = account("app");
        const QString peerName = account("peer");
        const QString roomJid = chatroom + QStringLiteral("@chatrooms.") + kDomain;
        std::unique_ptr<RoomAdmin> admin;
        if (rooms) {
            admin = std::make_unique<RoomAdmin>(server->port(), kDomain, account("admin"));
            ASSERT_TRUE(admin->makeRoom(chatroom, "Shift", ""));
        }
        TcpProxy proxy(server->port());
        BareXmppPeer peer(server->port(), kDomain, peerName);
        ASSERT_TRUE(peer.waitConnected());
        if (rooms) {
            ASSERT_TRUE(peer.enterRoom(roomJid, peerName));
        }
        const QString log = data.filePath(QStringLiteral("app-process.log"));
        const QString store = data.path() + QStringLiteral("/") + kDomain + QStringLiteral("/") +
                              QString::fromLatin1(app.toUtf8().toHex()) +
                              QStringLiteral("/store.sqlite");
        QString group = rooms ? QStringLiteral("new") : QString();
        QString groupJid;
        // The conversations and what the app writes to each: one-to-one, or the chat room (even
        // numbers) and the group (odd ones).
        auto chatters = [&] {
            return rooms ? QStringList{chatroom, group} : QStringList{peerName};
        };

        QRandomGenerator random(20261215);
        int peerSent = 0;  // per conversation
        // The proxy and the peer share this thread: a long burst lets the proxy pass on what
        // the app sends meanwhile (a sign-in would otherwise wait out its time limit).
        auto peerSends = [&](int n) {
            for (int i = 0; i < n && peerSent < kMessages; ++i, ++peerSent) {
                if (i % 20 == 19) QCoreApplication::processEvents();
                if (!rooms) {
                    ASSERT_TRUE(peer.send(peer.chat(app, QStringLiteral("peer-%1").arg(peerSent),
                                                    QStringLiteral("peer %1").arg(peerSent))));
                    continue;
                }
                const QString room = QStringLiteral("peer-room-%1").arg(peerSent);
                const QString inGroup = QStringLiteral("peer-group-%1").arg(peerSent);
                ASSERT_TRUE(peer.sendToRoom(roomJid, room, room));
                ASSERT_TRUE(peer.sendToRoom(groupJid, inGroup, inGroup));
            }
        };
        const int appMessages = rooms ? 2 * kMessages : kMessages;
        // Each life of the process: a few cuts (some after a hold or a blackhole), then a kill.
        int next = 0, cuts = 0;
        std::vector<std::map<QString, int>> announcedByLife;
        std::vector<QStringList> lifeOrders;  // what each life announced, in order
        // Whether each life showed live messages before an archive's pages.
        std::vector<bool> shownBeforePages;
        std::map<QString, int> storedBy;  // the life that first stored each of the peer's
        QStringList sentAtKills;
        for (int life = 0; life <= kKills; ++life) {
            QStringList roomArgs;
            if (rooms) roomArgs << chatroom << group;
            const int shownBeforePagesAtStart = liveShownBeforePages(log);
            auto process = std::make_unique<AppProcess>(
                proxy.port(), data.path(), app, peerName, next, appMessages,
                QString::fromStdString(server->ca_file()), log, roomArgs);
            ASSERT_TRUE(process->started());
            // Cuts begin once it is signed in (a sign-in cut short is the app's start to repeat).
            ASSERT_TRUE(process->waitSignedIn()) << tail(log).toStdString();
            if (rooms && group == QLatin1String("new")) {
                // The group the app made, with the peer as its member: the peer enters it.
                ASSERT_TRUE(QTest::qWaitFor([&] { return !process->group().isEmpty(); },
                                            int(kProcessTiming.requestTimeout.count())))
                    << tail(log).toStdString();
                group = process->group();
                groupJid = group + QStringLiteral("@conference.") + kDomain;
                ASSERT_TRUE(peer.enterRoom(groupJid, peerName));
            }
            const bool last = life == kKills;
            const int cutsNow = last ? kCuts - cuts : kCuts / (kKills + 1);
            for (int c = 0; c < cutsNow; ++c) {
                // A cut needs a connection to cut: the app's connection after the last cut may
                // still be on its way (its pause, and a crowded machine's slowness).
                ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.carried() > 0; }, kSignInBoundMs))
                    << tail(log).toStdString();
                peerSends(40);
                QTest::qWait(150 + int(random.bounded(250)));
                switch (c % 3) {
                    case 1:
                        proxy.setMode(TcpProxy::Mode::hold);
                        QTest::qWait(100);
                        break;
                    case 2:
                        proxy.setMode(TcpProxy::Mode::blackhole);
                        QTest::qWait(100);
                        break;
                    default:
                        break;
                }
                cuts += proxy.cut() > 0 ? 1 : 0;
                proxy.setMode(TcpProxy::Mode::pass);
            }
            if (!last) {
                QTest::qWait(100 + int(random.bounded(300)));
                process->kill();
                sentAtKills << QString::number(peerSent);
                announcedByLife.push_back(process->announced());
                lifeOrders.push_back(process->announcedInOrder());
                shownBeforePages.push_back(liveShownBeforePages(log) > shownBeforePagesAtStart);
                for (const auto& [id, announced] : storedIncomingAnnounced(store))
                    storedBy.emplace(id, life);
                // Went on from what the store holds (the last lines may not have been read).
                next = std::max(process->queued(), highestStored(store)) + 1;
                continue;
            }
            // The last life: everything goes, and settles. However slow the machine, the
            // store keeps changing until then (a join, a room's archive read, the messages that
            // waited going out); only a stall fails.
            peerSends(kMessages);
            int delivered = 0, incoming = 0;
            const ::testing::AssertionResult settled = waitWhileProgressing(
                [&] {
                    const auto states = storedOutgoingStates(store);
                    delivered = 0;
                    for (const auto& [id, state] : states) delivered += state == 2;
                    incoming = 0;
                    for (const QString& chatter : chatters())
                        incoming += std::max(0, storedIncoming(store, chatter));
                    return delivered + incoming;
                },
                appMessages + int(chatters().size()) * kMessages);
            ASSERT_TRUE(settled && delivered == appMessages &&
                        incoming == int(chatters().size()) * kMessages)
                << settled.message() << "app stored " << storedIncoming(store, chatters().front())
                << " and " << storedIncoming(store, chatters().back()) << " of the peer's, its own "
                << describeStates(storedOutgoingStates(store)) << "; missing "
                << missingRanges(storedIncomingAnnounced(store), kMessages).toStdString()
                << "; the peer had sent at each kill "
                << sentAtKills.join(QLatin1Char(' ')).toStdString() << "; its log, kept at "
                << keepLog(log).toStdString() << ", ends:\n"
                << tail(log).toStdString();
            EXPECT_TRUE(process->quit());
            announcedByLife.push_back(process->announced());
            lifeOrders.push_back(process->announcedInOrder());
            shownBeforePages.push_back(liveShownBeforePages(log) > shownBeforePagesAtStart);
        }
        EXPECT_GE(cuts, kCuts - 2);

        // The peer's messages are stored once each, named by the peer's account.
        for (const QString& chatter : chatters())
            EXPECT_EQ(storedIncoming(store, chatter, peerName), kMessages) << chatter.toStdString();
        // The app's messages reached the peer once each; every one is stored delivered.
        std::map<QString, int> arrived;
        ASSERT_TRUE(waitWhileProgressing(
            [&] {
                arrived.clear();
                for (const QXmppMessage& m : peer.received())
                    if (m.originId().startsWith("app-") && !m.body().isEmpty() &&
                        (!rooms || QXmppUtils::jidToResource(m.from()) == app))
                        ++arrived[m.originId()];
                return int(arrived.size());
            },
            appMessages))
            << arrived.size();
        int repeated = 0;
        for (const auto& [id, n] : arrived) repeated += n > 1;
        EXPECT_EQ(repeated, 0);
        const auto states = storedOutgoingStates(store);
        EXPECT_EQ(int(states.size()), appMessages);
        for (const auto& [id, state] : states) EXPECT_EQ(state, 2) << id.toStdString();
        // Every message of the peer was shown, and never twice by one life of the app (a kill
        // between showing a message and storing that it was shown shows it once more in the next
        // life).
        const std::map<QString, bool> stored = storedIncomingAnnounced(store);
        for (const auto& [id, announced] : stored) storedBy.emplace(id, kKills);
        expectAnnouncedOnce(
            announcedByLife, kMessages,
            rooms ? QStringList{QStringLiteral("peer-room-"), QStringLiteral("peer-group-")}
                  : QStringList{QStringLiteral("peer-")},
            stored, storedBy);
        // Every conversation holds its messages in the order they were written, each way,
        // however they came (live, again after a resumption, in a catch-up after a kill, read
        // from an archive after what came live was shown); and each life of the app announced
        // them in that order, unless a reading of an archive outlasted the bound on holding live
        // messages, which it then showed before the earlier messages its pages brought.
        const QStringList peerPrefixes =
            rooms ? QStringList{QStringLiteral("peer-room-"), QStringLiteral("peer-group-")}
                  : QStringList{QStringLiteral("peer-")};
        int outOfOrderAll = 0;
        for (const QString& chatter : chatters()) {
            const QStringList inStore = storedInOrder(store, chatter);
            for (const QString& prefix : peerPrefixes + QStringList{QStringLiteral("app-")}) {
                QStringList which;
                const int out = outOfOrder(inStore, prefix, &which);
                outOfOrderAll += out;
                EXPECT_EQ(out, 0) << chatter.toStdString() << " stores " << prefix.toStdString()
                                  << " out of order: "
                                  << which.join(QStringLiteral(", ")).toStdString();
            }
        }
        for (std::size_t life = 0; life < lifeOrders.size(); ++life)
            for (const QString& prefix : peerPrefixes) {
                if (shownBeforePages[life]) continue;
                QStringList which;
                const int out = outOfOrder(lifeOrders[life], prefix, &which);
                outOfOrderAll += out;
                EXPECT_EQ(out, 0) << "life " << life << " announced " << prefix.toStdString()
                                  << " out of order: "
                                  << which.join(QStringLiteral(", ")).toStdString();
            }
        if (outOfOrderAll > 0)
            ADD_FAILURE() << "the app's log, kept at " << keepLog(log).toStdString()
                          << "; its connections:\n"
                          << connectionLines(log).toStdString() << "\nits tail:\n"
                          << tail(log).toStdString();
    }
};

TEST_F(ChatRestartsTest, ThousandEachWayThroughCutsAndKillsArriveOnceWithTrueStates) {
    run(QString());
}

TEST_F(ChatRestartsTest, ThousandEachWayInAChatRoomAndAGroupThroughCutsAndKills) {
    run(unique("shift"));
}

TEST_F(ChatTest, MessagesStoredByACatchUpAKillCutShortAreAnnouncedOnceAfterTheNextOne) {
    constexpr int kAway = 300;
    constexpr int kKilledAfter = 50;
    const QString app = account("app");
    const QString peerName = account("peer");
    BareXmppPeer peer(server->port(), kDomain, peerName);
    ASSERT_TRUE(peer.waitConnected());
    for (int n = 0; n < kAway; ++n)
        ASSERT_TRUE(peer.send(
            peer.chat(app, QStringLiteral("peer-%1").arg(n), QStringLiteral("peer %1").arg(n))));
    ASSERT_TRUE(peer.waitHandled());
    const QString log = data.filePath(QStringLiteral("app-process.log"));
    const QString caFile = QString::fromStdString(server->ca_file());
    const QString store = data.path() + QStringLiteral("/") + kDomain + QStringLiteral("/") +
                          QString::fromLatin1(app.toUtf8().toHex()) +
                          QStringLiteral("/store.sqlite");

    // The first catch-up ends with the app, killed once it has stored some of them.
    AppProcess first(server->port(), data.path(), app, peerName, 0, 0, caFile, log, {},
                     kKilledAfter);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitEnded()) << tail(log).toStdString();
    EXPECT_EQ(first.caughtUp(), 0);
    EXPECT_TRUE(first.announced().empty());
    ASSERT_GE(storedIncoming(store, peerName), kKilledAfter);

    AppProcess second(server->port(), data.path(), app, peerName, 0, 0, caFile, log);
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(waitWhileProgressing(
        [&] { return std::max(0, storedIncoming(store, peerName)) + (second.caughtUp() > 0); },
        kAway + 1))
        << storedIncoming(store, peerName) << " stored; the log:\n"
        << tail(log).toStdString();
    EXPECT_GT(second.caughtUp(), 0);
    EXPECT_EQ(storedIncoming(store, peerName), kAway);
    EXPECT_TRUE(second.quit());
    expectAnnouncedOnce({second.announced()}, kAway);
}

// Killed the moment it has announced messages (a catch-up's batch, or one that came live), the
// app does not announce them again after the restart: they are stored as announced before they
// are.
TEST_F(ChatTest, MessagesAnnouncedJustBeforeAKillAreNotAnnouncedAgainAfterTheRestart) {
    const QString caFile = QString::fromStdString(server->ca_file());
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "a message that came live" : "a catch-up's batch");
        const QString app = account(live ? "live-app" : "batch-app");
        const QString peerName = account("peer");
        BareXmppPeer peer(server->port(), kDomain, peerName);
        ASSERT_TRUE(peer.waitConnected());
        const QString log = data.filePath(QStringLiteral("app-process.log"));
        const QString store = data.path() + QStringLiteral("/") + kDomain + QStringLiteral("/") +
                              QString::fromLatin1(app.toUtf8().toHex()) +
                              QStringLiteral("/store.sqlite");
        const int count = live ? 1 : 50;
        const auto peerSends = [&] {
            for (int n = 0; n < count; ++n)
                ASSERT_TRUE(peer.send(peer.chat(app, QStringLiteral("peer-%1").arg(n),
                                                QStringLiteral("peer %1").arg(n))));
        };
        if (!live) {
            peerSends();
            ASSERT_TRUE(peer.waitHandled());
        }
        AppProcess first(server->port(), data.path(), app, peerName, 0, 0, caFile, log, {}, -1);
        ASSERT_TRUE(first.started());
        if (live) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return first.caughtUp() > 0; }, kCatchUpBoundMs))
                << tail(log).toStdString();
            peerSends();
        }
        ASSERT_TRUE(first.waitEnded()) << tail(log).toStdString();
        ASSERT_EQ(int(first.announced().size()), count) << tail(log).toStdString();

        AppProcess second(server->port(), data.path(), app, peerName, 0, 0, caFile, log);
        ASSERT_TRUE(second.started());
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.caughtUp() > 0; }, kCatchUpBoundMs))
            << tail(log).toStdString();
        EXPECT_TRUE(second.quit());
        EXPECT_EQ(storedIncoming(store, peerName), count);
        EXPECT_TRUE(second.announced().empty())
            << second.announced().size() << " announced again, the first "
            << second.announced().begin()->first.toStdString();
    }
}
