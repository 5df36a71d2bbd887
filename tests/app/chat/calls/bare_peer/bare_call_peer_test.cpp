// The bare call peer against a second copy of itself on loopback, through prosody with a TURN
// server beside it: what the NAT call test relies on (its lines, the tones both ways, pictures
// both ways, TURN credentials the server takes, quitting and giving up), and its refusal of bad
// command lines.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <memory>

#include "sim/cloud_certs.h"
#include "sim/prosody_server.h"
#include "sim/turn_server.h"

namespace kx::test {
namespace {

const QString kDomain = QStringLiteral("store.kxbare");
constexpr int kEndBoundMs = 60000;

// One running peer: its stdout lines as they come, its stderr kept for a failure's message.
class Peer {
public:
    explicit Peer(const QStringList& arguments) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start(QStringLiteral(KX_BARE_CALL_PEER), arguments);
    }
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool waitFor(const QString& line, int ms = 15000) {
        return QTest::qWaitFor([&] { return lines_.contains(line); }, ms);
    }
    void write(const QByteArray& text) { process_.write(text); }
    void closeInput() { process_.closeWriteChannel(); }
    // Waits for the end; its exit code, or -1 when it did not end within `ms`. The program ends
    // within a few seconds; in the sanitized tree LeakSanitizer then checks its heap and a
    // symbolizer names what the libraries keep, which takes seconds more on a loaded machine: the
    // bound only catches a program that hangs.
    int waitForExit(int ms = kEndBoundMs) {
        if (!QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, ms))
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QStringList& lines() const { return lines_; }
    QString report() {
        return lines_.join(QLatin1Char('|')) + QStringLiteral("\n") +
               QString::fromUtf8(process_.readAllStandardError()).right(3000);
    }

private:
    QProcess process_;
    QStringList lines_;
};

class BareCallPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        turn_ = std::make_unique<sim::turn_server_t>(sim::turn_options_t{});
        sim::prosody_options_t o;
        o.domain = kDomain.toStdString();
        turn_->announce_in(o);
        server_ = std::make_unique<sim::prosody_server_t>(o);
    }
    static void TearDownTestSuite() {
        server_.reset();
        turn_.reset();
    }

    // A fresh account for `role` in this case: the cases never share one.
    static QString account(const QString& role) {
        static int made = 0;
        const QString name = role + QString::number(++made);
        server_->add_account({name.toStdString(), (name + QStringLiteral("-pw")).toStdString()});
        return name;
    }
    // The command line of a peer signed in as `user`, with the TURN server unless `turn` is off.
    static QStringList arguments(const QString& user, QStringList more, bool turn = true) {
        QStringList a{QStringLiteral("--host"),       QStringLiteral("127.0.0.1"),
                      QStringLiteral("--port"),       QString::number(server_->port()),
                      QStringLiteral("--domain"),     kDomain,
                      QStringLiteral("--ca"),         QString::fromStdString(server_->ca_file()),
                      QStringLiteral("--user"),       user,
                      QStringLiteral("--password"),   user + QStringLiteral("-pw"),
                      QStringLiteral("--give-up-ms"), QStringLiteral("20000")};
        if (turn)
            a << QStringLiteral("--turn-host") << QString::fromStdString(turn_->address())
              << QStringLiteral("--turn-port") << QString::number(turn_->port())
              << QStringLiteral("--turn-secret") << QString::fromStdString(turn_->secret());
        return a + more;
    }

    static std::unique_ptr<sim::turn_server_t> turn_;
    static std::unique_ptr<sim::prosody_server_t> server_;
};

std::unique_ptr<sim::turn_server_t> BareCallPeerTest::turn_;
std::unique_ptr<sim::prosody_server_t> BareCallPeerTest::server_;

// The caller starts first (its calls meet no one until the callee signs in), adds video once
// connected; both hear the other's tone and see the other's pictures; the TURN server hands out
// relays for the credentials made from its secret; "quit" on one side ends the call on both.
TEST_F(BareCallPeerTest, TwoPeersHearAndSeeEachOtherAndQuitTogether) {
    const QString alice = account(QStringLiteral("alice"));
    const QString bob = account(QStringLiteral("bob"));
    const int allocationsBefore = turn_->allocations();
    Peer caller(arguments(
        alice, {QStringLiteral("--resource"), QStringLiteral("desk"), QStringLiteral("--call"), bob,
                QStringLiteral("--tone"), QStringLiteral("1000"), QStringLiteral("--hear"),
                QStringLiteral("400"), QStringLiteral("--video")}));
    ASSERT_TRUE(caller.waitFor(QStringLiteral("signed-in"))) << caller.report().toStdString();
    Peer callee(
        arguments(bob, {QStringLiteral("--tone"), QStringLiteral("400"), QStringLiteral("--hear"),
                        QStringLiteral("1000"), QStringLiteral("--video")}));

    ASSERT_TRUE(callee.waitFor(QStringLiteral("incoming ") + alice + QLatin1Char('@') + kDomain))
        << callee.report().toStdString();
    for (Peer* peer : {&caller, &callee})
        for (const char* line : {"connected", "ice-connected direct", "video 10"})
            EXPECT_TRUE(peer->waitFor(QString::fromLatin1(line))) << line << "\n"
                                                                  << peer->report().toStdString();
    EXPECT_TRUE(caller.waitFor(QStringLiteral("heard 400"))) << caller.report().toStdString();
    EXPECT_TRUE(callee.waitFor(QStringLiteral("heard 1000"))) << callee.report().toStdString();
    // Ringing comes before the answer, whichever order QXmpp delivers them in.
    EXPECT_LT(caller.lines().indexOf(QStringLiteral("ringing")),
              caller.lines().indexOf(QStringLiteral("connected")));
    EXPECT_GE(turn_->allocations(), allocationsBefore + 2);

    callee.write("quit\n");
    EXPECT_EQ(callee.waitForExit(), 0) << callee.report().toStdString();
    EXPECT_EQ(caller.waitForExit(), 0) << caller.report().toStdString();
    EXPECT_EQ(caller.lines().last(), QStringLiteral("ended"));
    EXPECT_EQ(callee.lines().last(), QStringLiteral("ended"));
}

// Nothing happening after the sign-in: it gives up, says so and exits 1; the end of its input
// without a call: it signs out and exits 0 at once.
TEST_F(BareCallPeerTest, GivesUpWhenNothingHappensAndEndsWithItsInput) {
    const QString carol = account(QStringLiteral("carol"));
    QStringList waiting = arguments(carol, {}, false);
    waiting.replace(waiting.indexOf(QStringLiteral("--give-up-ms")) + 1, QStringLiteral("1500"));
    Peer bored(waiting);
    ASSERT_TRUE(bored.waitFor(QStringLiteral("signed-in"))) << bored.report().toStdString();
    EXPECT_EQ(bored.waitForExit(), 1) << bored.report().toStdString();
    EXPECT_EQ(bored.lines().last(), QStringLiteral("timeout"));

    Peer leaving(arguments(carol, {}, false));
    ASSERT_TRUE(leaving.waitFor(QStringLiteral("signed-in"))) << leaving.report().toStdString();
    // Its give-up time is far off: an end by giving up would say "timeout" and exit 1.
    leaving.closeInput();
    EXPECT_EQ(leaving.waitForExit(), 0) << leaving.report().toStdString();
    EXPECT_NE(leaving.lines().last(), QStringLiteral("timeout"));
}

// A server it cannot trust (a certificate from another authority) or an account it cannot sign
// in to: it never says "signed-in", and exits 1.
TEST_F(BareCallPeerTest, RefusesAnUntrustedServerAndAWrongPassword) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString otherAuthority =
        QString::fromStdString(sim::make_cloud_certs(elsewhere.path().toStdString()).ca_file);
    const QString dave = account(QStringLiteral("dave"));
    const struct {
        const char* what;
        QString key;
        QString value;
    } cases[] = {
        {"another authority", QStringLiteral("--ca"), otherAuthority},
        {"a wrong password", QStringLiteral("--password"), QStringLiteral("not-the-password")},
    };
    for (const auto& c : cases) {
        QStringList a = arguments(dave, {}, false);
        a.replace(a.indexOf(c.key) + 1, c.value);
        Peer refused(a);
        EXPECT_EQ(refused.waitForExit(), 1) << c.what << "\n" << refused.report().toStdString();
        EXPECT_FALSE(refused.lines().contains(QStringLiteral("signed-in"))) << c.what;
    }
}

// A command line it cannot work with is refused with exit code 2 before anything starts.
TEST(BareCallPeerArguments, BadCommandLinesAreRefused) {
    const QStringList base{
        QStringLiteral("--host"), QStringLiteral("127.0.0.1"),        QStringLiteral("--port"),
        QStringLiteral("5222"),   QStringLiteral("--domain"),         QStringLiteral("d"),
        QStringLiteral("--ca"),   QStringLiteral("/nonexistent.pem"), QStringLiteral("--user"),
        QStringLiteral("u"),      QStringLiteral("--password"),       QStringLiteral("p")};
    const struct {
        const char* what;
        QStringList arguments;
    } cases[] = {
        {"nothing", {}},
        {"no password", base.mid(0, 10)},
        {"port out of range",
         QStringList(base).replaceInStrings(QStringLiteral("5222"), QStringLiteral("70000"))},
        {"port not a number",
         QStringList(base).replaceInStrings(QStringLiteral("5222"), QStringLiteral("x"))},
        {"a key without its value", base + QStringList{QStringLiteral("--tone")}},
        {"an unknown key", base + QStringList{QStringLiteral("--colour"), QStringLiteral("red")}},
        {"a tone out of range", base + QStringList{QStringLiteral("--tone"), QStringLiteral("0")}},
        {"TURN without its secret",
         base + QStringList{QStringLiteral("--turn-host"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--turn-port"), QStringLiteral("3478")}},
        {"a give-up time of nothing",
         base + QStringList{QStringLiteral("--give-up-ms"), QStringLiteral("0")}},
    };
    for (const auto& c : cases) {
        QProcess process;
        process.start(QStringLiteral(KX_BARE_CALL_PEER), c.arguments);
        ASSERT_TRUE(process.waitForFinished(kEndBoundMs)) << c.what;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(process.exitCode(), 2) << c.what;
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << c.what;
    }
}

}  // namespace
}  // namespace kx::test
