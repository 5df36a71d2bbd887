// Calls between two phones on different networks, as they meet in the field: each party in a home
// of its own behind a NAT that maps every new destination to a fresh port (so the two can never
// reach each other directly), prosody and coturn on the public network between them. The app's
// chat service (its own process) talks with a bare QXmpp client or with another of itself; the
// chat server announces the TURN server. Through it both hear each other's tone and see each
// other's pictures; without it the call fails with its failure text and never says "talking".
// A relay that stops mid-call ends the call on both sides within the media loss limit; sound lost
// one way ends it with each side saying what it saw; a phone whose network lets no UDP out fails
// its calls naming that, and its other party names the missing way for the sound, never a
// failure on the other side, and where neither home lets UDP out each phone says its network
// lets none; a relay server that does not answer is named as such. Between two ordinary home
// routers a chat server that announces only a STUN server is enough: the two punch through at
// once. When a party's app is killed or its home cut off while the phone rings, the other party
// is told so within a few seconds, directly and relayed, and a call answered after its caller
// went never talks. A TURN server that refuses the credentials keeps no call waiting, and
// where the call then finds no way the users are told the call server refused it. Needs root
// (network namespaces); skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "nat_lab.h"
#include "netns.h"
#include "sim/prosody_server.h"
#include "sim/turn_server.h"

namespace kx::test {
namespace {

constexpr const char* kAppKey = "kxinspect#store";  // the domain "store.kxinspect"
constexpr const char* kDomain = "store.kxinspect";

// One party: its program in its home, its printed lines kept.
class Party {
public:
    Party(const nat_lab_t& lab, int home, const QString& program, const QStringList& args)
        : name_(QStringLiteral("home %1").arg(home)) {
        std::vector<std::string> command = {program.toStdString()};
        for (const QString& a : args) command.push_back(a.toStdString());
        const std::vector<std::string> inHome = lab.in_home(home, command);
        QStringList rest;
        for (size_t i = 1; i < inHome.size(); ++i) rest << QString::fromStdString(inHome[i]);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                lines_ << line;
                std::fprintf(stderr, "[%s] %s\n", qPrintable(name_), qPrintable(line));
            }
        });
        process_.start(QString::fromStdString(inHome[0]), rest);
    }
    ~Party() { quit(); }

    // Waits at most `ms` for a line starting with `start`; false when none came. By default the
    // bound of a line that comes within the program's own limits (see `kLineBoundMs`).
    bool says(const QString& start, int ms = kLineBoundMs) {
        return QTest::qWaitFor([&] { return !line(start).isEmpty(); }, ms);
    }
    QString line(const QString& start) const {
        for (const QString& l : lines_)
            if (l.startsWith(start)) return l;
        return {};
    }
    // Sends a line to its input (a command: "answer").
    void tell(const QByteArray& line) { process_.write(line + '\n'); }
    // Ends it at once, as the system ends an app it kills: it says and sends nothing more.
    void kill() {
        process_.kill();
        process_.waitForFinished(kEndBoundMs);
    }
    // Its failure line, as the user reads it after "failed " (empty when none), for messages
    // that print.
    std::string failure() const { return line(QStringLiteral("failed ")).mid(7).toStdString(); }
    // Hangs up, signs out and ends (bounded); its exit code, -1 when it had to be killed or
    // crashed. The program itself ends within 3 s of "quit"; in the sanitized tree LeakSanitizer
    // then checks its heap and names the blocks the libraries keep, which takes a symbolizer
    // several seconds on a loaded machine: the bound only catches a program that hangs.
    int quit() {
        if (process_.state() != QProcess::NotRunning) {
            process_.write("quit\n");
            process_.closeWriteChannel();
            if (!process_.waitForFinished(kEndBoundMs)) {
                process_.kill();
                process_.waitForFinished(3000);
                return -1;
            }
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // What the party says next comes within its program's own limits: it signs in within its
    // sign-in limit (the app's side: 60 s, see app_call_peer), a call it places rings or fails
    // within the call's request limit (15 s, its relay gathered first, 5 s), a call answered
    // talks or fails within the media limit (20 s). A crowded machine adds the program's start
    // (its libraries loaded and the sanitizer's shadow mapped, several seconds with eight
    // builds beside it): the bound only catches a program that hangs.
    static constexpr int kLineBoundMs = 60000 + 30000;

private:
    static constexpr int kEndBoundMs = 60000;
    QString name_;
    QProcess process_;
    QStringList lines_;
};

// The app's sides' call time limits in the lab: short, so that a call that finds no way fails
// soon; and the call's own (the app's defaults), for the cases that keep them.
constexpr int kMediaTimeoutMs = 8000;
constexpr int kMediaLossMs = 3000;
constexpr int kOwnMediaTimeoutMs = 20000;
constexpr int kOwnMediaLossMs = 6000;

// Where an app's side signs in and the time limits of its calls.
struct AppOptions {
    sim::prosody_server_t* server = nullptr;  // null: the lab's chat server
    int mediaTimeoutMs = kMediaTimeoutMs;     // 0: the call's own (each of these)
    int mediaLossMs = kMediaLossMs;
    int gatherTimeoutMs = 0;
    int relayRefreshMs = 0;
    bool noAnswer = false;     // an incoming call rings until the party is told "answer"
    bool relayedOnly = false;  // its calls are kept to relays
};

// Undoes a change to the lab when the case ends, however it ends.
struct AtCaseEnd {
    std::function<void()> undo;
    ~AtCaseEnd() { undo(); }
};

// A parameterised case is named by its `name`.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// What a case runs: who calls whom, by voice or video, with or without the announced TURN
// server.
struct NatCase {
    const char* name;
    bool bareCallee;  // the other party is a bare QXmpp client (else the app again)
    bool appCalls;    // the app's side places the call (else it answers)
    bool video;
    bool turn;
};

// The homes, the chat server and the TURN server, made once for every suite of cases (the
// process's network is the lab's public side) and ended with the program.
class NatLabTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (lab_ || !skip_.empty() || !failure_.empty()) return;
        std::string why;
        if (!enter_private_network(why) || !(lab_ = nat_lab_t::make(why))) {
            skip_ = why;
            return;
        }
        try {
            sim::turn_options_t t;
            t.address = nat_lab_t::public_address();
            turn_ = std::make_unique<sim::turn_server_t>(t);
            server_ = std::make_unique<sim::prosody_server_t>(labServerOptions());
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }

protected:
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(failure_.empty()) << failure_;
        ASSERT_TRUE(data_.isValid());
    }
    void TearDown() override {
        // What the relay saw tells why a call found no way.
        if (!HasFailure() || !turn_) return;
        std::ifstream log(turn_->log_file());
        const std::string text((std::istreambuf_iterator<char>(log)),
                               std::istreambuf_iterator<char>());
        std::fprintf(stderr, "--- end of the TURN server's log ---\n%s\n",
                     text.substr(text.size() > 6000 ? text.size() - 6000 : 0).c_str());
    }

    // The lab's chat server, on the public address, announcing the lab's TURN server.
    static sim::prosody_options_t labServerOptions() {
        sim::prosody_options_t p;
        p.domain = kDomain;
        p.address = nat_lab_t::public_address();
        p.turn_host = turn_->address();
        p.turn_port = turn_->port();
        p.turn_secret = turn_->secret();
        return p;
    }

    // An account for `role` no other case of the program has, on `server` (the lab's chat
    // server unless said).
    static QString account(const char* role, sim::prosody_server_t* server = nullptr) {
        static int made = 0;
        const QString name = QStringLiteral("%1%2").arg(QLatin1String(role)).arg(++made);
        (server ? server : server_.get())
            ->add_account({name.toStdString(), (name + QStringLiteral("-pass")).toStdString()});
        return name;
    }

    static QStringList serverArgs(const sim::prosody_server_t& server) {
        return {QStringLiteral("--host"), QLatin1String(nat_lab_t::public_address()),
                QStringLiteral("--port"), QString::number(server.port()),
                QStringLiteral("--ca"),   QString::fromStdString(server.ca_file())};
    }

    // Each party fails within `bound` saying its text (after "failed "), with no other end, and
    // ends cleanly; `talked`: whether the call talked before (else no party ever said so).
    static void expectEachFails(const std::vector<std::pair<Party*, QString>>& failures, int bound,
                                bool talked) {
        for (const auto& [party, text] : failures)
            ASSERT_TRUE(party->says(QStringLiteral("failed "), bound));
        for (const auto& [party, text] : failures) {
            EXPECT_EQ(party->failure(), text.toStdString());
            EXPECT_TRUE(party->line(QStringLiteral("ended")).isEmpty()) << "the failure is the end";
            EXPECT_TRUE(talked || party->line(QStringLiteral("talking")).isEmpty());
            EXPECT_EQ(party->quit(), 0);
        }
    }

    // The TURN server again where it was, with the same secret (the chat server announces it).
    static void restartTurn() {
        sim::turn_options_t t;
        t.address = turn_->address();
        t.port = turn_->port();
        t.secret = turn_->secret();
        turn_.reset();
        turn_ = std::make_unique<sim::turn_server_t>(t);
    }

    // The app's side: `user` calls `callee`, or answers when `callee` is empty.
    std::unique_ptr<Party> app(int home, const QString& user, const QString& callee, double tone,
                               double hear, const NatCase& c, const AppOptions& o = {}) {
        QStringList args = serverArgs(o.server ? *o.server : *server_);
        args << QStringLiteral("--app-key") << QLatin1String(kAppKey) << QStringLiteral("--user")
             << user << QStringLiteral("--password") << user + QStringLiteral("-pass")
             << QStringLiteral("--data") << data_.filePath(user) << QStringLiteral("--tone")
             << QString::number(tone) << QStringLiteral("--hear") << QString::number(hear);
        for (const auto& [option, ms] : {std::pair{"--media-timeout-ms", o.mediaTimeoutMs},
                                         std::pair{"--media-loss-ms", o.mediaLossMs},
                                         std::pair{"--gather-timeout-ms", o.gatherTimeoutMs},
                                         std::pair{"--relay-refresh-ms", o.relayRefreshMs}})
            if (ms > 0) args << QLatin1String(option) << QString::number(ms);
        if (!callee.isEmpty()) args << QStringLiteral("--call") << callee;
        if (c.video) args << QStringLiteral("--video");
        if (!c.turn) args << QStringLiteral("--no-call-servers");
        if (o.noAnswer) args << QStringLiteral("--no-answer");
        if (o.relayedOnly) args << QStringLiteral("--relayed-only");
        return std::make_unique<Party>(*lab_, home, QStringLiteral(KX_APP_CALL_PEER), args);
    }

    // An app to app call: the callee at `calleeHome` signs in first, so that it is there when
    // the call comes; then the caller at `callerHome` calls it. Both with the options `o`.
    void appCallsApp(int callerHome, const QString& caller, int calleeHome, const QString& callee,
                     const NatCase& c, const AppOptions& o, std::unique_ptr<Party>& me,
                     std::unique_ptr<Party>& them) {
        them = app(calleeHome, callee, {}, 1000, 440, c, o);
        ASSERT_TRUE(them->says(QStringLiteral("signed-in")));
        me = app(callerHome, caller, callee, 440, 1000, c, o);
    }

    // A call that talks direct: each side hears the other's tone, and the caller's hanging up
    // ends it on the callee's side too.
    static void expectDirectCallTalksAndEnds(Party& me, Party& them) {
        EXPECT_EQ(me.line(QStringLiteral("talking")), QStringLiteral("talking direct"));
        EXPECT_TRUE(them.says(QStringLiteral("talking direct"), 15000));
        EXPECT_TRUE(me.says(QStringLiteral("heard 1000"))) << "the caller hears the callee";
        EXPECT_TRUE(them.says(QStringLiteral("heard 440"))) << "the callee hears the caller";
        EXPECT_EQ(me.quit(), 0);
        EXPECT_TRUE(them.says(QStringLiteral("ended"), 15000));
        EXPECT_EQ(them.quit(), 0);
    }

    // The bare QXmpp client: it is given the TURN server itself (it asks the chat server for
    // nothing).
    std::unique_ptr<Party> bare(int home, const QString& user, const QString& callee, double tone,
                                double hear, const NatCase& c) {
        QStringList args = serverArgs(*server_);
        args << QStringLiteral("--domain") << QLatin1String(kDomain) << QStringLiteral("--user")
             << user << QStringLiteral("--password") << user + QStringLiteral("-pass")
             << QStringLiteral("--tone") << QString::number(tone) << QStringLiteral("--hear")
             << QString::number(hear);
        if (!callee.isEmpty()) args << QStringLiteral("--call") << callee;
        if (c.video) args << QStringLiteral("--video");
        if (c.turn)
            args << QStringLiteral("--turn-host") << QString::fromStdString(turn_->address())
                 << QStringLiteral("--turn-port") << QString::number(turn_->port())
                 << QStringLiteral("--turn-secret") << QString::fromStdString(turn_->secret());
        return std::make_unique<Party>(*lab_, home, QStringLiteral(KX_BARE_CALL_PEER), args);
    }

    // The failures as the user reads them.
    static QString noWayText() { return QStringLiteral("通话无法接通：没有找到传送声音的通路"); }
    static QString noUdpText() {
        return QStringLiteral("通话无法接通：本机所在的网络不允许UDP通信，没有找到传送声音的通路");
    }
    static QString serverSilentText() {
        return QStringLiteral("通话无法接通：暂时无法连接通话服务器");
    }
    static QString cutOffText() {
        return QStringLiteral("通话中断：已经有一段时间收不到对方的声音");
    }
    static QString notHeardThereText() {
        return QStringLiteral("通话中断：对方已经有一段时间收不到你的声音");
    }
    static QString goneText() { return QStringLiteral("通话结束：对方的连接已断开"); }
    static QString ownLostText() { return QStringLiteral("通话结束：本机的网络连接已断开"); }
    static QString relayRefusedText() {
        return QStringLiteral("通话无法接通：通话服务器拒绝了本机的中转请求");
    }
    static QString relayQuotaText() {
        return QStringLiteral("通话无法接通：通话服务器的中转名额已满，请稍后再试");
    }
    // A chat server of the lab's own beside the program's, started on first use and kept for
    // the program: one that announces the TURN server as a STUN server only, and one that
    // announces it as a relay with credentials made from a secret the TURN server does not have.
    // Null, with the reason recorded as a failure, when it cannot start.
    static sim::prosody_server_t* stunOnlyServer() {
        return extraServer(stunOnly_, [](sim::prosody_options_t& p) { p.turn_relay = false; });
    }
    static sim::prosody_server_t* wrongSecretServer() {
        return extraServer(wrongSecret_, [](sim::prosody_options_t& p) {
            p.turn_secret = "not-" + turn_->secret();
        });
    }
    static sim::prosody_server_t* extraServer(
        std::unique_ptr<sim::prosody_server_t>& server,
        const std::function<void(sim::prosody_options_t&)>& adjust) {
        if (server) return server.get();
        try {
            sim::prosody_options_t p = labServerOptions();
            adjust(p);
            server = std::make_unique<sim::prosody_server_t>(p);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        return server.get();
    }
    // A chat server of the lab's own announcing a TURN server of its own that lets each user name
    // hold one allocation at a time (the chat server's credentials share one name per second of
    // their expiry): a call's second component finds the quota full. Both started on first use
    // and kept for the program; null, with the reason recorded as a failure, when they cannot.
    static sim::prosody_server_t* quotaOfOneServer() {
        if (!quotaTurn_) {
            try {
                sim::turn_options_t t;
                t.address = nat_lab_t::public_address();
                t.user_quota = 1;
                quotaTurn_ = std::make_unique<sim::turn_server_t>(t);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                return nullptr;
            }
        }
        return extraServer(quotaOfOne_,
                           [](sim::prosody_options_t& p) { quotaTurn_->announce_in(p); });
    }
    // A chat server of the lab's own announcing a TURN server of its own whose nonces go stale
    // after `kShortNonceSeconds`; both started on first use and kept for the program.
    static constexpr int kShortNonceSeconds = 3;
    static sim::turn_server_t* shortNonceTurn() {
        if (!shortNonceTurn_) {
            try {
                sim::turn_options_t t;
                t.address = nat_lab_t::public_address();
                t.stale_nonce_seconds = kShortNonceSeconds;
                shortNonceTurn_ = std::make_unique<sim::turn_server_t>(t);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        return shortNonceTurn_.get();
    }
    static sim::prosody_server_t* shortNonceServer() {
        if (!shortNonceTurn()) return nullptr;
        return extraServer(shortNonce_,
                           [](sim::prosody_options_t& p) { shortNonceTurn_->announce_in(p); });
    }
    // The short-nonce TURN server's log so far, from byte `from` on.
    static std::string shortNonceLog(std::size_t from = 0) {
        std::ifstream log(shortNonceTurn_->log_file());
        const std::string text((std::istreambuf_iterator<char>(log)),
                               std::istreambuf_iterator<char>());
        return from < text.size() ? text.substr(from) : std::string();
    }
    // For each relay session of the short-nonce server's log from byte `from` on, how many times
    // it renewed its nonce: the seconds of the log in which the server answered it "438 Stale
    // Nonce" (the app's refreshes renew it within one).
    static std::map<std::string, std::set<std::string>> nonceRenewals(std::size_t from) {
        std::map<std::string, std::set<std::string>> renewals;
        std::istringstream lines(shortNonceLog(from));
        static const std::string kSession = ": : session ";
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(kSession);
            if (at == std::string::npos || line.find("error 438") == std::string::npos) continue;
            const std::size_t end = line.find(':', at + kSession.size());
            renewals[line.substr(at + kSession.size(), end - at - kSession.size())].insert(
                line.substr(0, at));
        }
        return renewals;
    }
    static inline std::unique_ptr<sim::turn_server_t> quotaTurn_, shortNonceTurn_;
    static inline std::unique_ptr<sim::prosody_server_t> stunOnly_, wrongSecret_, quotaOfOne_,
        shortNonce_;
    static inline std::string skip_, failure_;
    static inline std::unique_ptr<nat_lab_t> lab_;
    static inline std::unique_ptr<sim::turn_server_t> turn_;
    static inline std::unique_ptr<sim::prosody_server_t> server_;
    QTemporaryDir data_;
};

class NatCallTest : public NatLabTest, public ::testing::WithParamInterface<NatCase> {};

TEST_P(NatCallTest, PartiesOnTwoNetworksTalkOnlyThroughTheRelay) {
    const NatCase& c = GetParam();
    const QString mine = account("app");
    const QString theirs = account(c.bareCallee ? "bare" : "other");
    const double myTone = 440, theirTone = 1000;
    const int allocationsBefore = turn_->allocations();
    // Held by the server now (the relays of parties killed in earlier cases run out on it).
    const int heldBefore = turn_->held_allocations();

    // The answering side first, so that it is signed in when the call comes.
    auto other = [&](const QString& callee) {
        return c.bareCallee ? bare(1, theirs, callee, theirTone, myTone, c)
                            : app(1, theirs, callee, theirTone, myTone, c);
    };
    std::unique_ptr<Party> me, them;
    if (c.appCalls) {
        them = other({});
        ASSERT_TRUE(them->says(QStringLiteral("signed-in")));
        me = app(0, mine, theirs, myTone, theirTone, c);
    } else {
        me = app(0, mine, {}, myTone, theirTone, c);
        ASSERT_TRUE(me->says(QStringLiteral("signed-in")));
        them = other(mine);
    }

    if (!c.turn) {
        // No relay: nothing the two can find connects; the app's side says why and never talks.
        ASSERT_TRUE(me->says(QStringLiteral("failed "), kMediaTimeoutMs + 30000));
        EXPECT_EQ(me->line(QStringLiteral("failed ")), QStringLiteral("failed ") + noWayText());
        EXPECT_TRUE(me->line(QStringLiteral("talking")).isEmpty());
        EXPECT_TRUE(me->line(QStringLiteral("heard")).isEmpty());
        EXPECT_TRUE(them->says(QStringLiteral("ended"), 15000)) << "the other side hears the end";
        EXPECT_EQ(me->quit(), 0);
        return;
    }

    ASSERT_TRUE(me->says(QStringLiteral("talking"), 45000));
    EXPECT_EQ(me->line(QStringLiteral("talking")), QStringLiteral("talking relayed"));
    if (!c.bareCallee) {
        EXPECT_TRUE(them->says(QStringLiteral("talking relayed"), 15000));
    }
    EXPECT_TRUE(me->says(QStringLiteral("heard %1").arg(theirTone))) << "the app hears them";
    EXPECT_TRUE(them->says(QStringLiteral("heard %1").arg(myTone))) << "they hear the app";
    if (c.video) {
        EXPECT_TRUE(me->says(QStringLiteral("video 10"))) << "their pictures reach the app";
        EXPECT_TRUE(them->says(QStringLiteral("video 10"))) << "the app's pictures reach them";
    }
    EXPECT_GT(turn_->allocations(), allocationsBefore);

    EXPECT_EQ(me->quit(), 0) << "the app's side ends cleanly";
    EXPECT_TRUE(them->says(QStringLiteral("ended"), 15000));
    EXPECT_EQ(them->quit(), 0);
    if (!c.bareCallee) {
        // Both phones gave their relays back as the call ended (a bare QXmpp client never does):
        // the server holds none of the call's, long before their ten minutes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return turn_->held_allocations() <= heldBefore; }, 10000))
            << turn_->held_allocations() - heldBefore << " of the call's relays still held";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NatCallTest,
    ::testing::Values(NatCase{"AppCallsBareClientByVoice", true, true, false, true},
                      NatCase{"BareClientCallsAppByVoice", true, false, false, true},
                      NatCase{"AppCallsBareClientByVideo", true, true, true, true},
                      NatCase{"AppCallsAppByVoice", false, true, false, true},
                      NatCase{"AppCallsAppByVideo", false, true, true, true},
                      NatCase{"WithoutTurnTheCallFails", true, true, false, false}),
    caseName<NatCase>);

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// A relayed call talking, app to app; the TURN server stops. Nothing arrives on either side any
// more, and each ends the call within the media loss limit, saying it was cut off (whichever
// notices first tells the other, which says the same): the words only a silence as long as the
// limit brings, not a failure at the relay's going.
TEST_F(NatLabTest, ARelayThatStopsMidCallEndsItOnBothSidesWithinTheLimit) {
    const NatCase c{"relayed", false, true, false, true};
    const QString mine = account("app");
    const QString theirs = account("other");
    auto them = app(1, theirs, {}, 1000, 440, c);
    ASSERT_TRUE(them->says(QStringLiteral("signed-in")));
    auto me = app(0, mine, theirs, 440, 1000, c);
    ASSERT_TRUE(me->says(QStringLiteral("talking relayed"), 45000));
    ASSERT_TRUE(them->says(QStringLiteral("talking relayed"), 15000));
    EXPECT_TRUE(me->says(QStringLiteral("heard 1000")));
    EXPECT_TRUE(them->says(QStringLiteral("heard 440")));

    QElapsedTimer clock;
    clock.start();
    turn_->stop();
    const int bound = kMediaLossMs + 5000;  // the limit, its check, and a loaded machine
    EXPECT_TRUE(me->says(QStringLiteral("failed "), bound));
    EXPECT_TRUE(them->says(QStringLiteral("failed "), std::max(1, bound - int(clock.elapsed()))));
    EXPECT_EQ(me->line(QStringLiteral("failed ")), QStringLiteral("failed ") + cutOffText());
    EXPECT_EQ(them->line(QStringLiteral("failed ")), QStringLiteral("failed ") + cutOffText());
    EXPECT_TRUE(me->line(QStringLiteral("ended")).isEmpty());
    EXPECT_EQ(me->quit(), 0);
    EXPECT_EQ(them->quit(), 0);
    ASSERT_NO_THROW(restartTurn());
}

// One phone's network lets no UDP out: it reaches neither the STUN nor the TURN server, and its
// calls find no way for their sound, whichever side calls. That phone says its network lets no
// UDP through (its other party reached the servers, so they answer); its other party says no way
// for the sound was found; neither blames the other side. The calls keep their own media limit:
// the other party's candidates reach a callee a bounded time after its answer (the caller waits
// that long for a relay), and they must be there when the callee's limit runs out, on a crowded
// machine too.
struct NoUdpCase {
    const char* name;
    bool blockedCalls;  // the phone without UDP places the call (else it answers)
};

class NoUdpTest : public NatLabTest, public ::testing::WithParamInterface<NoUdpCase> {};

TEST_P(NoUdpTest, BothSidesNameTheMissingWayAndThePhoneWithoutUdpSaysSo) {
    if (!lab_) GTEST_SKIP() << skip_;
    std::string why;
    ASSERT_TRUE(lab_->block_udp(0, why)) << why;
    const AtCaseEnd unblock{[] { lab_->allow_udp(0); }};
    const NatCase c{"blocked", false, true, false, true};
    const QString blocked = account("noudp");
    const QString open = account("open");
    AppOptions ownLimit;
    ownLimit.mediaTimeoutMs = 0;
    std::unique_ptr<Party> first, second;
    if (GetParam().blockedCalls) {
        second = app(1, open, {}, 1000, 440, c, ownLimit);
        ASSERT_TRUE(second->says(QStringLiteral("signed-in")));
        first = app(0, blocked, open, 440, 1000, c, ownLimit);
    } else {
        first = app(0, blocked, {}, 440, 1000, c, ownLimit);
        ASSERT_TRUE(first->says(QStringLiteral("signed-in")));
        second = app(1, open, blocked, 1000, 440, c, ownLimit);
    }
    Party& noUdp = *first;
    Party& other = *second;
    // The media limit runs from the answer (the callee answers as its phone rings), not from the
    // caller's start: its sign-in takes a crowded machine any time.
    Party& callee = GetParam().blockedCalls ? other : noUdp;
    ASSERT_TRUE(callee.says(QStringLiteral("incoming")));
    expectEachFails({{&noUdp, noUdpText()}, {&other, noWayText()}}, kOwnMediaTimeoutMs + 20000,
                    false);
    EXPECT_TRUE(noUdp.line(QStringLiteral("log call failed:"))
                    .endsWith(QStringLiteral("the other party did")))
        << "the log says how it knows: " << noUdp.line(QStringLiteral("log ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Calls, NoUdpTest,
                         ::testing::Values(NoUdpCase{"ThePhoneWithoutUdpCalls", true},
                                           NoUdpCase{"ThePhoneWithoutUdpAnswers", false}),
                         caseName<NoUdpCase>);

// The TURN (and STUN) server's UDP is down (its host drops what comes to that port; its TCP
// still answers), both homes let UDP through: neither phone reaches the server, neither finds a
// way for the sound, and each says the call server cannot be reached. Neither blames its own
// network: the other party reached no server either, so nothing says UDP is what is missing.
TEST_F(NatLabTest, ARelayServerThatDoesNotAnswerIsNamedNotTheNetwork) {
    if (!lab_) GTEST_SKIP() << skip_;
    std::string why;
    ASSERT_TRUE(lab_->drop_udp_to(turn_->port(), why)) << why;
    const AtCaseEnd pass{[] { lab_->pass_udp_to(); }};
    const NatCase c{"silent relay", false, true, false, true};
    const QString caller = account("app");
    const QString callee = account("other");
    AppOptions ownLimit;
    ownLimit.mediaTimeoutMs = 0;
    std::unique_ptr<Party> me, them;
    ASSERT_NO_FATAL_FAILURE(appCallsApp(0, caller, 1, callee, c, ownLimit, me, them));
    ASSERT_TRUE(them->says(QStringLiteral("incoming")));  // the media limit runs from the answer
    expectEachFails({{me.get(), serverSilentText()}, {them.get(), serverSilentText()}},
                    kOwnMediaTimeoutMs + 20000, false);
}

// Two ordinary home routers (a home keeps its port for every destination; only answers come
// in), fresh (homes 2 and 3 serve no other case: no mapping is left of an earlier call), and a
// chat server that announces a STUN
// server and no TURN server: each side learns its public address from the STUN server, the two
// punch through to each other, and the call talks direct both ways. Neither side waits for a
// relay that none can have: the gather limit is made far longer than any bound here, so a wait
// for a relay would be a call that never talks.
TEST_F(NatLabTest, StunOnlyCallBetweenOrdinaryHomeRoutersWaitsForNoRelay) {
    if (!lab_) GTEST_SKIP() << skip_;
    ASSERT_EQ(nat_lab_t::mapping(2), nat_lab_t::mapping_t::same_for_every_destination);
    ASSERT_EQ(nat_lab_t::mapping(3), nat_lab_t::mapping_t::same_for_every_destination);
    std::unique_ptr<sim::prosody_server_t> stunOnly;
    try {
        sim::prosody_options_t p = labServerOptions();
        p.turn_secret.clear();  // a STUN server needs none
        p.turn_relay = false;
        stunOnly = std::make_unique<sim::prosody_server_t>(p);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    const NatCase c{"stun only", false, true, false, true};
    AppOptions o;
    o.server = stunOnly.get();
    o.mediaTimeoutMs = 0;
    o.gatherTimeoutMs = 10 * 60 * 1000;
    const QString caller = account("app", stunOnly.get());
    const QString callee = account("other", stunOnly.get());
    std::unique_ptr<Party> me, them;
    ASSERT_NO_FATAL_FAILURE(appCallsApp(2, caller, 3, callee, c, o, me, them));
    ASSERT_TRUE(me->says(QStringLiteral("talking"), kOwnMediaTimeoutMs + 30000)) << me->failure();
    expectDirectCallTalksAndEnds(*me, *them);
}

// A relayed call talking, app to app; from then on nothing reaches one of the phones while what
// it sends still arrives. That phone hears nothing and fails, saying it was cut off; the other,
// which heard it to the end, says the other party stopped hearing it, never that it heard
// nothing. The calls keep their own media loss limit (the side that still hears tells so by how
// recently something came, against that limit).
struct OneWayCase {
    const char* name;
    bool callerLoses;  // what reaches the caller is lost (else what reaches the callee)
};

class OneWayLossTest : public NatLabTest, public ::testing::WithParamInterface<OneWayCase> {};

TEST_P(OneWayLossTest, EachSideSaysWhatItSaw) {
    if (!lab_) GTEST_SKIP() << skip_;
    const NatCase c{"relayed", false, true, false, true};
    AppOptions ownLimit;
    ownLimit.mediaLossMs = 0;
    const QString caller = account("app");
    const QString callee = account("other");
    std::unique_ptr<Party> me, them;
    ASSERT_NO_FATAL_FAILURE(appCallsApp(0, caller, 1, callee, c, ownLimit, me, them));
    ASSERT_TRUE(me->says(QStringLiteral("talking relayed"), 45000));
    ASSERT_TRUE(them->says(QStringLiteral("talking relayed"), 15000));
    ASSERT_TRUE(me->says(QStringLiteral("heard 1000")));
    ASSERT_TRUE(them->says(QStringLiteral("heard 440")));

    const int deaf = GetParam().callerLoses ? 0 : 1;
    Party& deafParty = GetParam().callerLoses ? *me : *them;
    Party& hearing = GetParam().callerLoses ? *them : *me;
    std::string why;
    ASSERT_TRUE(lab_->block_udp(deaf, why, nat_lab_t::way_t::in)) << why;
    const AtCaseEnd unblock{[deaf] { lab_->allow_udp(deaf); }};
    expectEachFails({{&deafParty, cutOffText()}, {&hearing, notHeardThereText()}},
                    kOwnMediaLossMs + 20000, true);
}

INSTANTIATE_TEST_SUITE_P(Calls, OneWayLossTest,
                         ::testing::Values(OneWayCase{"TheCallerStopsHearing", true},
                                           OneWayCase{"TheCalleeStopsHearing", false}),
                         caseName<OneWayCase>);

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// A party of a ringing call goes while the other party's phone rings (it does not answer): its
// app killed (the chat server keeps its session for a resumption and tells nobody for a minute)
// or its home cut off (its connections stay open and nothing passes), between two ordinary home
// routers through the STUN server (direct) or between the two homes that meet only through the
// relay (relayed). The other party's call ends on its side within a few seconds, saying the
// other party is gone, never talking; the party cut off blames nobody and says, within the same
// few seconds, that its own connection went. A callee that answers after its caller was killed
// never talks either, though the direct call's sound found its way while the phone rang, and the
// call ends as its other party gone. The app's own checks: at most `peerSilenceTimeout` and one
// `peerCheckInterval` from the going, and no sooner than the call request's limit (a link may
// slow down while the phone rings): 15 s and 1 s.
struct GoneCase {
    const char* name;
    bool callerGoes;
    bool cut;          // its home cut off (else its app killed)
    bool direct;       // homes 4 and 5 with the STUN-only server (else homes 0 and 1, relayed)
    bool answerAfter;  // the callee answers right after the caller went
};

class PartyGoneTest : public NatLabTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(PartyGoneTest, TheOtherPartysCallEndsSayingSo) {
    if (!lab_) GTEST_SKIP() << skip_;
    const GoneCase& g = GetParam();
    const NatCase c{"ringing", false, true, false, true};
    AppOptions o;
    o.mediaTimeoutMs = 0;  // the call's own limits
    o.mediaLossMs = 0;
    if (g.direct) {
        ASSERT_TRUE(o.server = stunOnlyServer());
    }
    const int callerHome = g.direct ? 4 : 0;
    const int calleeHome = g.direct ? 5 : 1;
    const QString callerName = account("caller", o.server);
    const QString calleeName = account("callee", o.server);
    AppOptions calleeOptions = o;
    calleeOptions.noAnswer = true;
    auto callee = app(calleeHome, calleeName, {}, 1000, 440, c, calleeOptions);
    ASSERT_TRUE(callee->says(QStringLiteral("signed-in")));
    auto caller = app(callerHome, callerName, calleeName, 440, 1000, c, o);
    ASSERT_TRUE(caller->says(QStringLiteral("ringing")));
    ASSERT_TRUE(callee->says(QStringLiteral("incoming")));
    if (g.direct && g.answerAfter) {
        ASSERT_TRUE(callee->says(QStringLiteral("path-up-while-ringing")))
            << "the direct call's sound finds its way while the phone rings";
    }

    Party& goes = g.callerGoes ? *caller : *callee;
    Party& stays = g.callerGoes ? *callee : *caller;
    // The phone that stays has heard from the other (so it knows how long that one's answers
    // take), and the phone that goes from its chat server (each answer comes after the server's
    // own).
    ASSERT_TRUE(stays.says(QStringLiteral("peer-answering")));
    ASSERT_TRUE(goes.says(QStringLiteral("peer-answering")));
    const int goingHome = g.callerGoes ? callerHome : calleeHome;
    std::string why;
    const AtCaseEnd reconnect{[&] { lab_->reconnect(goingHome); }};
    QElapsedTimer clock;
    clock.start();
    if (g.cut)
        ASSERT_TRUE(lab_->isolate(goingHome, why)) << why;
    else
        goes.kill();
    if (g.answerAfter) {
        stays.tell("answer");
        EXPECT_TRUE(stays.says(QStringLiteral("answered"), 5000)) << "it still rang here";
    }
    const int bound = 15000 + 1000 + 6000;  // the checks, and a loaded machine
    ASSERT_TRUE(stays.says(QStringLiteral("failed "), bound)) << "the call rang on";
    EXPECT_EQ(stays.failure(), goneText().toStdString());
    EXPECT_TRUE(stays.line(QStringLiteral("talking")).isEmpty()) << "never talking";
    EXPECT_TRUE(stays.line(QStringLiteral("ended")).isEmpty()) << "the failure is the end";
    std::fprintf(stderr, "the other party's call ended %lld ms after it went\n",
                 static_cast<long long>(clock.elapsed()));
    if (g.cut) {
        // It finds its own connection gone within the same bound from the cut as the other party
        // finds it gone.
        EXPECT_TRUE(
            goes.says(QStringLiteral("failed "), int(std::max<qint64>(bound - clock.elapsed(), 0))))
            << "the party cut off rang on";
        std::fprintf(stderr, "the party cut off ended its call within %lld ms of the cut\n",
                     static_cast<long long>(clock.elapsed()));
        EXPECT_NE(goes.failure(), goneText().toStdString()) << "the party cut off blames nobody";
        EXPECT_EQ(goes.failure(), ownLostText().toStdString());
        goes.kill();
    }
    EXPECT_EQ(stays.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PartyGoneTest,
    ::testing::Values(GoneCase{"CallerKilledDirect", true, false, true, false},
                      GoneCase{"CallerCutOffRelayed", true, true, false, false},
                      GoneCase{"CalleeKilledRelayed", false, false, false, false},
                      GoneCase{"CalleeCutOffDirect", false, true, true, false},
                      GoneCase{"AnsweredAfterTheCallerWasKilledDirect", true, false, true, true},
                      GoneCase{"AnsweredAfterTheCallerWasKilledRelayed", true, false, false, true}),
    caseName<GoneCase>);

// A callee whose home is cut off while its phone rings answers then: its answer never leaves, and
// within the few seconds the caller needs to find it gone it says its own connection went (not,
// after the media limit, that no way for the sound was found); it never talks. The caller is told
// the other party is gone.
TEST_F(NatLabTest, ACalleeCutOffThatAnswersSaysItsOwnConnectionWent) {
    if (!lab_) GTEST_SKIP() << skip_;
    const NatCase c{"ringing", false, true, false, true};
    AppOptions o;
    o.mediaTimeoutMs = 0;  // the call's own limits
    o.mediaLossMs = 0;
    const QString callerName = account("caller");
    const QString calleeName = account("callee");
    AppOptions calleeOptions = o;
    calleeOptions.noAnswer = true;
    auto callee = app(1, calleeName, {}, 1000, 440, c, calleeOptions);
    ASSERT_TRUE(callee->says(QStringLiteral("signed-in")));
    auto caller = app(0, callerName, calleeName, 440, 1000, c, o);
    ASSERT_TRUE(caller->says(QStringLiteral("ringing")));
    ASSERT_TRUE(callee->says(QStringLiteral("incoming")));
    // Each has heard from the other, and so from its own chat server (see PartyGoneTest).
    ASSERT_TRUE(caller->says(QStringLiteral("peer-answering")));
    ASSERT_TRUE(callee->says(QStringLiteral("peer-answering")));

    std::string why;
    const AtCaseEnd reconnect{[] { lab_->reconnect(1); }};
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(lab_->isolate(1, why)) << why;
    callee->tell("answer");
    EXPECT_TRUE(callee->says(QStringLiteral("answered"), 5000)) << "it still rang there";
    // The checks (the call request's limit, a check), and a loaded machine.
    const int bound = 15000 + 1000 + 6000;
    ASSERT_TRUE(callee->says(QStringLiteral("failed "), bound)) << "it waited for the sound's way";
    EXPECT_EQ(callee->failure(), ownLostText().toStdString());
    EXPECT_TRUE(callee->line(QStringLiteral("talking")).isEmpty()) << "never talking";
    std::fprintf(stderr, "the phone cut off ended its call %lld ms after it was cut\n",
                 static_cast<long long>(clock.elapsed()));
    ASSERT_TRUE(caller->says(QStringLiteral("failed "), bound));
    EXPECT_EQ(caller->failure(), goneText().toStdString());
    EXPECT_EQ(caller->quit(), 0);
    callee->kill();
}

// The chat server announces the TURN server with credentials it does not accept: every relay
// allocation is answered 401. Between two ordinary home routers the two punch through with what
// the STUN server told them, at once: neither waits for a relay that was refused (the gather
// limit is made far longer than any bound here, so such a wait would be a call that never
// talks).
TEST_F(NatLabTest, ARefusedRelayKeepsNoCallWaiting) {
    if (!lab_) GTEST_SKIP() << skip_;
    const NatCase c{"refused relay", false, true, false, true};
    AppOptions o;
    ASSERT_TRUE(o.server = wrongSecretServer());
    o.mediaTimeoutMs = 0;
    o.gatherTimeoutMs = 10 * 60 * 1000;
    const QString caller = account("app", o.server);
    const QString callee = account("other", o.server);
    std::unique_ptr<Party> me, them;
    ASSERT_NO_FATAL_FAILURE(appCallsApp(4, caller, 5, callee, c, o, me, them));
    ASSERT_TRUE(me->says(QStringLiteral("ringing")));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(me->says(QStringLiteral("talking"), 15000)) << me->failure();
    std::fprintf(stderr, "talking %lld ms after it rang\n",
                 static_cast<long long>(clock.elapsed()));
    expectDirectCallTalksAndEnds(*me, *them);
}

// The same refusing TURN server between the two homes that meet only through a relay: the call
// finds no way, and each user is told that the call server refused it, not that no way was found.
TEST_F(NatLabTest, WhereOnlyARelayWouldDoTheUsersAreToldTheCallServerRefused) {
    if (!lab_) GTEST_SKIP() << skip_;
    const NatCase c{"refused relay", false, true, false, true};
    AppOptions o;
    ASSERT_TRUE(o.server = wrongSecretServer());
    const QString caller = account("app", o.server);
    const QString callee = account("other", o.server);
    std::unique_ptr<Party> me, them;
    ASSERT_NO_FATAL_FAILURE(appCallsApp(0, caller, 1, callee, c, o, me, them));
    ASSERT_TRUE(them->says(QStringLiteral("incoming")));  // the media limit runs from the answer
    expectEachFails({{me.get(), relayRefusedText()}, {them.get(), relayRefusedText()}},
                    kMediaTimeoutMs + 20000, false);
}

// Between the two homes that meet only through a relay, the TURN server refuses the relays every
// way a real one does: the credentials (401), or its quota full (486: each user name may hold one
// allocation, so the sound's second component finds none on either side). Once the call is
// answered, each side knows that no relay can carry the sound and only the direct ways are left;
// when none of them answers within a few seconds, each says the call server refused, long before
// the call's own media limit (twenty seconds), which used to be what said it.
struct EveryWayRefusedCase {
    const char* name;
    bool quota;  // the quota full (else the credentials refused)
};

class EveryWayRefusedTest : public NatLabTest,
                            public ::testing::WithParamInterface<EveryWayRefusedCase> {};

TEST_P(EveryWayRefusedTest, EachSideSaysTheRefusalAsSoonAsNoWayIsLeft) {
    if (!lab_) GTEST_SKIP() << skip_;
    ASSERT_EQ(nat_lab_t::mapping(0), nat_lab_t::mapping_t::per_destination);
    ASSERT_EQ(nat_lab_t::mapping(1), nat_lab_t::mapping_t::per_destination);
    const NatCase c{"refused relay", false, true, false, true};
    const bool quota = GetParam().quota;
    AppOptions o;
    ASSERT_TRUE(o.server = quota ? quotaOfOneServer() : wrongSecretServer());
    o.mediaTimeoutMs = 0;  // the call's own limit: what must not be what tells
    const QString caller = account("app", o.server);
    const QString callee = account("other", o.server);
    std::unique_ptr<Party> me, them;
    ASSERT_NO_FATAL_FAILURE(appCallsApp(0, caller, 1, callee, c, o, me, them));
    // The callee answers as its phone rings: the media limit runs from then.
    ASSERT_TRUE(them->says(QStringLiteral("incoming")));
    const QString said = quota ? relayQuotaText() : relayRefusedText();
    // The refusal's words tell it from the media limit's, which says the call never got through.
    for (Party* p : {me.get(), them.get()})
        ASSERT_TRUE(p->says(QStringLiteral("failed "), 2 * kOwnMediaTimeoutMs)) << "it rang on";
    for (Party* p : {me.get(), them.get()}) {
        EXPECT_EQ(p->failure(), said.toStdString());
        EXPECT_TRUE(p->line(QStringLiteral("talking")).isEmpty());
        EXPECT_TRUE(p->line(QStringLiteral("ended")).isEmpty()) << "the failure is the end";
        EXPECT_EQ(p->quit(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryWayRefusedTest,
                         ::testing::Values(EveryWayRefusedCase{"CredentialsRefused", false},
                                           EveryWayRefusedCase{"QuotaFull", true}),
                         caseName<EveryWayRefusedCase>);

// The same refusing TURN server, the caller keeping its calls to relays: its call has no way at
// all without a relay, and it fails as soon as the refusal comes, saying the call server refused
// it, whichever side is the caller, between ordinary home routers too.
struct RelayOnlyRefusedCase {
    const char* name;
    bool direct;      // homes 4 and 5 (else 0 and 1)
    bool calleeKept;  // the callee keeps its calls to relays (else the caller)
};

class RelayOnlyRefusedTest : public NatLabTest,
                             public ::testing::WithParamInterface<RelayOnlyRefusedCase> {};

TEST_P(RelayOnlyRefusedTest, TheCallKeptToRelaysFailsAtOnce) {
    if (!lab_) GTEST_SKIP() << skip_;
    const NatCase c{"refused relay", false, true, false, true};
    AppOptions o;
    ASSERT_TRUE(o.server = wrongSecretServer());
    o.mediaTimeoutMs = 0;  // the call's own limit: what must not be waited for
    const QString caller = account("app", o.server);
    const QString callee = account("other", o.server);
    AppOptions relayedOnly = o;
    relayedOnly.relayedOnly = true;
    const int callerHome = GetParam().direct ? 4 : 0;
    const int calleeHome = GetParam().direct ? 5 : 1;
    const bool calleeKept = GetParam().calleeKept;
    auto them = app(calleeHome, callee, {}, 1000, 440, c, calleeKept ? relayedOnly : o);
    ASSERT_TRUE(them->says(QStringLiteral("signed-in")));
    auto me = app(callerHome, caller, callee, 440, 1000, c, calleeKept ? o : relayedOnly);
    Party& kept = calleeKept ? *them : *me;
    // From the call's start on the side kept to relays (the caller dials as it has signed in, the
    // callee answers as its phone rings): the media limit runs from the answer, so a failure
    // sooner than that is not the media limit's.
    ASSERT_TRUE(kept.says(calleeKept ? QStringLiteral("incoming") : QStringLiteral("signed-in")));
    // Which failure it is, by its words (the media limit's are others): a clock would tell it
    // only on a machine fast enough.
    ASSERT_TRUE(kept.says(QStringLiteral("failed "), 2 * kOwnMediaTimeoutMs)) << "it rang on";
    EXPECT_EQ(kept.failure(), relayRefusedText().toStdString());
    EXPECT_TRUE(kept.line(QStringLiteral("talking")).isEmpty());
    EXPECT_EQ(me->quit(), 0);
    EXPECT_EQ(them->quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RelayOnlyRefusedTest,
    ::testing::Values(RelayOnlyRefusedCase{"CallerBetweenHomesWithoutAWay", false, false},
                      RelayOnlyRefusedCase{"CallerBetweenHomeRouters", true, false},
                      RelayOnlyRefusedCase{"CalleeBetweenHomesWithoutAWay", false, true},
                      RelayOnlyRefusedCase{"CalleeBetweenHomeRouters", true, true}),
    caseName<RelayOnlyRefusedCase>);

// Neither home lets UDP out: neither phone reaches the STUN or the TURN server, so neither
// learns from the other whether the servers answer. Each tells by itself: its TCP connection to
// the relay server's address succeeds while UDP gets nothing back (where UDP passes, the chat
// server's host answers a stray datagram; see the case of a relay server whose UDP is down).
// Both say their network lets no UDP through.
TEST_F(NatLabTest, WhereNeitherHomeLetsUdpOutEachPhoneSaysItsNetworkDoesNot) {
    if (!lab_) GTEST_SKIP() << skip_;
    std::string why;
    ASSERT_TRUE(lab_->block_udp(0, why)) << why;
    const AtCaseEnd unblock0{[] { lab_->allow_udp(0); }};
    ASSERT_TRUE(lab_->block_udp(1, why)) << why;
    const AtCaseEnd unblock1{[] { lab_->allow_udp(1); }};
    const NatCase c{"blocked", false, true, false, true};
    AppOptions ownLimit;
    ownLimit.mediaTimeoutMs = 0;
    const QString caller = account("noudp");
    const QString callee = account("noudp");
    std::unique_ptr<Party> me, them;
    ASSERT_NO_FATAL_FAILURE(appCallsApp(0, caller, 1, callee, c, ownLimit, me, them));
    expectEachFails({{me.get(), noUdpText()}, {them.get(), noUdpText()}},
                    kOwnMediaTimeoutMs + 20000, false);
    // The log says how each knows, and never that the other party reached a server.
    for (Party* p : {me.get(), them.get()}) {
        const QString logged = p->line(QStringLiteral("log call failed:"));
        EXPECT_TRUE(logged.contains(QStringLiteral("neither party reached")))
            << logged.toStdString();
        EXPECT_FALSE(logged.contains(QStringLiteral("the other party did")))
            << logged.toStdString();
    }
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// A TURN server whose nonces go stale within seconds (as any server's do after its nonce life,
// ten minutes by default), and a callee whose relay comes only after the caller's nonce went
// stale (its network let no UDP out for a while). QXmpp binds the caller's channels to the
// callee's relay with the nonce the caller's allocation started with: answered "438 Stale Nonce",
// the channel was dropped, and the call found no way. The call talks, relayed, on both sides, and
// talks on past three more nonce lives and a media loss limit, with every channel bound again
// with each new nonce: no side fails or ends it. An ordinary call (its direct ways fail between
// the two homes) and one kept to relays.
struct LateRelayCase {
    const char* name;
    bool relayedOnly;
};

class LateRelayTest : public NatLabTest, public ::testing::WithParamInterface<LateRelayCase> {};

TEST_P(LateRelayTest, ACallWhoseCalleesRelayCameAfterTheCallersNonceWentStaleTalksOn) {
    if (!lab_) GTEST_SKIP() << skip_;
    sim::prosody_server_t* server = shortNonceServer();
    ASSERT_TRUE(server);
    const NatCase c{"late relay", false, true, false, true};
    const QString caller = account("early", server);
    const QString callee = account("late", server);
    AppOptions o;
    o.server = server;
    o.relayedOnly = GetParam().relayedOnly;
    o.relayRefreshMs = 1000;  // well within a nonce's life: each life renews the nonce once
    o.mediaTimeoutMs = 0;     // the call's own: the callee's relay comes late
    auto them = app(1, callee, {}, 1000, 440, c, o);
    ASSERT_TRUE(them->says(QStringLiteral("signed-in")));
    std::string why;
    ASSERT_TRUE(lab_->block_udp(1, why)) << why;
    const AtCaseEnd unblock{[] { lab_->allow_udp(1); }};
    const std::size_t before = shortNonceLog().size();
    auto me = app(0, caller, callee, 440, 1000, c, o);
    // The caller's relay, asked as it called, is answered with a stale nonce before the callee
    // can even ask for its own.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !nonceRenewals(before).empty(); }, Party::kLineBoundMs));
    EXPECT_TRUE(me->line(QStringLiteral("talking")).isEmpty());
    lab_->allow_udp(1);

    ASSERT_TRUE(me->says(QStringLiteral("talking"))) << me->failure();
    EXPECT_EQ(me->line(QStringLiteral("talking")), QStringLiteral("talking relayed"));
    ASSERT_TRUE(them->says(QStringLiteral("talking relayed"))) << them->failure();
    EXPECT_TRUE(me->says(QStringLiteral("heard 1000"))) << "the caller hears the callee";
    EXPECT_TRUE(them->says(QStringLiteral("heard 440"))) << "the callee hears the caller";

    // Held until each of the call's relays (a side's at least) renewed its nonce five times: past
    // three lives and a media loss limit (one life) after the first renewal.
    const std::size_t talking = shortNonceLog().size();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto renewals = nonceRenewals(talking);
            return renewals.size() >= 2 &&
                   std::all_of(renewals.begin(), renewals.end(),
                               [](const auto& r) { return r.second.size() >= 5; });
        },
        Party::kLineBoundMs));
    for (Party* party : {me.get(), them.get()}) {
        EXPECT_EQ(party->failure(), "") << "the call talks on";
        EXPECT_TRUE(party->line(QStringLiteral("ended")).isEmpty());
    }
    EXPECT_EQ(me->quit(), 0);
    EXPECT_TRUE(them->says(QStringLiteral("ended")));
    EXPECT_EQ(them->quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, LateRelayTest,
                         ::testing::Values(LateRelayCase{"Ordinary", false},
                                           LateRelayCase{"KeptToRelays", true}),
                         caseName<LateRelayCase>);

}  // namespace
}  // namespace kx::test
