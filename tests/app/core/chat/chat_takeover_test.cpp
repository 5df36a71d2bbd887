// A session of the account's that another connection takes: the server ends the old one with a
// conflict when another binds the same resource, and merely closes it when another resumes its
// session (nothing is said on it). Either way the client that lost it is told it is signed in
// elsewhere and never takes the session back; a second client of the account on the same store
// signs in afresh instead of taking the first one's session with the record the store keeps. A
// lock file that cannot be a lock is said for what it is, not taken for another client's.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "raw_xmpp_stream.h"
#include "tcp_relay.h"
#include "test_support/log_lines.h"

namespace kx::test {
namespace {

class ChatTakeoverTest : public ChatTest {
protected:
    RawXmppStream rawStream(const QString& role) {
        return RawXmppStream(server->port(), QString::fromStdString(server->domain()),
                             account(role),
                             QSslCertificate::fromPath(QString::fromStdString(server->ca_file())));
    }
    // The app's connection is cut without a word from the server (the relay drops it and holds
    // its next ones); while it is away, another client binds the app's resource, which ends the
    // session the server kept for the app. The app then resumes, in vain, once let through.
    void loseSessionToAnotherBinding(ChatPeer& app, TcpRelay& relay, RawXmppStream& other) {
        relay.setHolding(true);
        ASSERT_GT(relay.dropAll(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.xmpp().isReconnecting(); },
                                    waitMs(lossNoticedBound(app.service->options()))));
        ASSERT_TRUE(other.signIn());
        ASSERT_FALSE(other.bindAndEnable(app.service->options().resource).isEmpty())
            << other.received().toStdString();
        ASSERT_TRUE(other.write("<presence/>"));
    }
};

// The start tag of the first ping in `xml` (what came on a raw stream), or nothing.
QByteArray pingTag(const QByteArray& xml) {
    const int ping = xml.indexOf("urn:xmpp:ping");
    const int start = ping < 0 ? -1 : xml.lastIndexOf("<iq", ping);
    const int end = start < 0 ? -1 : xml.indexOf('>', start);
    return end < 0 ? QByteArray() : xml.mid(start, end - start + 1);
}
QByteArray attributeOf(const QByteArray& tag, const QByteArray& name) {
    const QRegularExpression re(
        QStringLiteral("\\s%1=['\"]([^'\"]*)['\"]").arg(QString::fromLatin1(name)));
    return re.match(QString::fromUtf8(tag)).captured(1).toUtf8();
}

// The app's connection ended with no stream error and its session cannot be resumed, because
// another client of the account bound its resource meanwhile (the conflict the server sent may
// be lost with a connection that fails as it closes). That newer client holds the resource and
// answers for it: the app is signed in elsewhere and leaves it, never binding the resource
// (which would push the newer client out).
TEST_F(ChatTakeoverTest, AClientHoldingTheResourceAfterAFailedResumptionKeepsItAndTheAppIsOut) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    ASSERT_FALSE(alice->xmpp().resumableStream().isEmpty());
    RawXmppStream other = rawStream("alice");
    loseSessionToAnotherBinding(*alice, relay, other);
    if (HasFatalFailure()) return;
    relay.setHolding(false);

    const app::ImServiceOptions& o = alice->service->options();
    ASSERT_TRUE(other.waitFor("urn:xmpp:ping", waitMs(reconnectedBound(o))))
        << "the app did not ask for the resource; other client's stream: "
        << other.received().toStdString();
    const QByteArray tag = pingTag(other.received());
    const QByteArray id = attributeOf(tag, "id");
    const QByteArray from = attributeOf(tag, "from");
    ASSERT_FALSE(id.isEmpty()) << tag.toStdString();
    ASSERT_FALSE(from.isEmpty()) << tag.toStdString();
    ASSERT_TRUE(other.write("<iq type='result' id='" + id + "' to='" + from + "'/>"));

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alice->events.elsewhere == 1; }, waitMs(deliveryBound(o))));
    EXPECT_FALSE(alice->chat().isLoggedIn());
    // The newer client keeps its session: a message to the account reaches it.
    BareXmppPeer sender(server->port(), QString::fromStdString(server->domain()), account("bob"));
    ASSERT_TRUE(sender.waitConnected());
    ASSERT_TRUE(sender.sendText(account("alice"), QStringLiteral("held-1"),
                                QStringLiteral("still yours?")));
    ASSERT_TRUE(sender.waitHandled());
    EXPECT_TRUE(other.waitFor("still yours?", waitMs(deliveryBound(o))))
        << other.received().toStdString();
    EXPECT_FALSE(other.closed()) << "the app pushed the newer client out";
    EXPECT_FALSE(other.received().contains("conflict")) << other.received().toStdString();
    EXPECT_EQ(alice->events.elsewhere, 1);
    EXPECT_FALSE(alice->chat().isLoggedIn());
}

// The same, but the client that bound the resource has gone: the server answers the app's
// question for nobody there, and the app signs in afresh with its resource at once (not after
// the time it would give a client to answer, here made far longer than the case's bound).
TEST_F(ChatTakeoverTest, NobodyHoldingTheResourceAfterAFailedResumptionTheAppSignsInAtOnce) {
    TcpRelay relay(server->port());
    app::ImServiceOptions o = options(relay.port());
    o.connectionTiming.resourceProbeTimeout = std::chrono::minutes(10);
    auto alice = makePeer("alice", o);
    ASSERT_TRUE(alice->signIn());
    const int connections = alice->xmpp().connections();
    {
        RawXmppStream other = rawStream("alice");
        loseSessionToAnotherBinding(*alice, relay, other);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(other.write("</stream:stream>"));
        ASSERT_TRUE(other.waitClosed());
    }
    relay.setHolding(false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return alice->xmpp().connections() > connections && alice->chat().isLoggedIn(); },
        waitMs(reconnectedBound(o) + 2 * requestBound(o))));
    EXPECT_EQ(alice->events.elsewhere, 0);
}

// A client written apart from the app resumes the app's session and writes on it (as any client
// does once resumed); the server closes the app's connection, if it still has one, without a
// word. When the app resumes, the server's count shows stanzas it never wrote: it leaves the
// session to the other client (which would otherwise take it back in turn, and so on) and is
// signed in elsewhere.
TEST_F(ChatTakeoverTest, ASessionAnotherConnectionResumedIsLeftToItAndTheAppIsSignedInElsewhere) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    const QString stream = alice->xmpp().resumableStream();
    ASSERT_FALSE(stream.isEmpty()) << "the server keeps no session to resume";
    // The app's connection is cut and its next ones refused until the other client has resumed
    // the session and written on it, so that the count it resumes with is one the server takes
    // (no acknowledgement of the app's comes after it is read) and the server's count of the
    // session says what the other wrote, whatever the machine's speed.
    relay.setHolding(true);
    ASSERT_GT(relay.dropAll(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->xmpp().isReconnecting(); },
                                waitMs(lossNoticedBound(alice->service->options()))));
    const quint32 handled = alice->xmpp().handledOnStream();
    RawXmppStream other = rawStream("alice");
    ASSERT_TRUE(other.signIn());
    ASSERT_EQ(other.resume(stream, handled).toStdString(), "resumed")
        << other.received().toStdString();
    // What a client writes as its session begins: its presence, and its first requests (the
    // server has handled them all once it answers the last).
    ASSERT_TRUE(
        other.write("<presence/><iq type='get' id='r1'><query xmlns='jabber:iq:roster'/>"
                    "</iq><iq type='get' id='p1'><ping xmlns='urn:xmpp:ping'/></iq>"));
    ASSERT_TRUE(other.waitFor("id='p1'")) << other.received().toStdString();
    relay.setHolding(false);

    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->events.elsewhere == 1; },
                                waitMs(reconnectedBound(alice->service->options()))));
    EXPECT_FALSE(alice->chat().isLoggedIn());
    // The app's resumption closed the other client's connection (the server does so without a
    // word), but the app wrote nothing and did not end the session: the other client resumes it
    // again, as after any loss, and keeps it; a message to the account reaches it, and the app
    // stays signed out (it makes no connection again).
    const int connections = alice->xmpp().connections();
    RawXmppStream again = rawStream("alice");
    ASSERT_TRUE(again.signIn());
    ASSERT_EQ(again.resume(stream, handled).toStdString(), "resumed")
        << again.received().toStdString();
    BareXmppPeer sender(server->port(), QString::fromStdString(server->domain()), account("bob"));
    ASSERT_TRUE(sender.waitConnected());
    ASSERT_TRUE(sender.sendText(account("alice"), QStringLiteral("after-1"),
                                QStringLiteral("still yours?")));
    ASSERT_TRUE(sender.waitHandled());
    EXPECT_TRUE(again.waitFor("still yours?", waitMs(deliveryBound(alice->service->options()))))
        << again.received().toStdString();
    EXPECT_FALSE(again.closed()) << "the app took the session back";
    EXPECT_EQ(alice->events.elsewhere, 1);
    EXPECT_FALSE(alice->chat().isLoggedIn());
    EXPECT_EQ(alice->xmpp().connections(), connections);
    EXPECT_TRUE(alice->events.received.empty()) << "the app read the other client's message";
}

// The app's connection was merely cut (nobody else wrote on the session): it resumes the session
// as before, and is not told anything.
TEST_F(ChatTakeoverTest, ASessionResumedAfterACutWithNobodyElseOnItGoesOn) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    const int resumed = alice->xmpp().resumedConnections();
    ASSERT_GT(relay.dropAll(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return alice->xmpp().resumedConnections() > resumed && alice->chat().isLoggedIn(); },
        waitMs(lossNoticedBound(alice->service->options()) +
               reconnectedBound(alice->service->options()))));
    EXPECT_EQ(alice->events.elsewhere, 0);
}

// Another client of the account binds the app's resource: the server ends the app's session with
// a conflict (the session cannot be resumed after it), and the app is signed in elsewhere.
TEST_F(ChatTakeoverTest, AnotherClientBindingTheResourceSignsTheAppInElsewhere) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    RawXmppStream other = rawStream("alice");
    ASSERT_TRUE(other.signIn());
    ASSERT_FALSE(other.bindAndEnable(alice->service->options().resource).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->events.elsewhere == 1; },
                                waitMs(deliveryBound(alice->service->options()))));
    EXPECT_FALSE(alice->chat().isLoggedIn());
    EXPECT_FALSE(other.closed());
}

// Two clients of the account on one store (a folder two instances of the app share): the record
// of the first one's live session does not let the second take that session without a word. The
// second signs in afresh; the first is told it is signed in elsewhere and stays signed out.
// Whatever the application calls itself: the phone's build names itself apart from its
// executable's name, and a lock that compared the two took a live client's lock for one a dead
// run left.
class ChatStoreSharedTest : public ChatTakeoverTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ChatTakeoverTest::SetUp();
        name_ = QCoreApplication::applicationName();
        if (GetParam()) QCoreApplication::setApplicationName(QStringLiteral("kx_named_otherwise"));
    }
    void TearDown() override {
        QCoreApplication::setApplicationName(name_);
        ChatTakeoverTest::TearDown();
    }

private:
    QString name_;
};

INSTANTIATE_TEST_SUITE_P(ApplicationName, ChatStoreSharedTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "NamedApartFromItsExecutable"
                                               : "NamedAsItsExecutable";
                         });

TEST_P(ChatStoreSharedTest,
       ASecondClientOnTheSameStoreSignsInAfreshAndTheFirstIsSignedInElsewhere) {
    auto first = makePeer("alice");
    ASSERT_TRUE(first->signIn());
    ASSERT_FALSE(first->xmpp().resumableStream().isEmpty());
    auto second = makePeer("alice");  // the same folder, deliberately
    ASSERT_TRUE(second->signIn());
    EXPECT_EQ(second->xmpp().resumedConnections(), 0) << "the live session was taken over";
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->events.elsewhere == 1; },
                                waitMs(deliveryBound(first->service->options()))));
    EXPECT_FALSE(first->chat().isLoggedIn());
    EXPECT_TRUE(second->chat().isLoggedIn());
    EXPECT_EQ(second->events.elsewhere, 0);
}

// The first client is gone without a word (killed): the next one on the store takes its lock and
// resumes the session it left, as a start after a kill does.
TEST_P(ChatStoreSharedTest, AClientAfterOneKilledOnTheStoreStillResumesItsSession) {
    auto first = makePeer("alice");
    ASSERT_TRUE(first->signIn());
    first->kill();
    auto next = makePeer("alice");
    ASSERT_TRUE(next->signIn());
    EXPECT_EQ(next->xmpp().resumedConnections(), 1);
    EXPECT_EQ(next->events.elsewhere, 0);
}

// The lock a killed run left names, as its holder, a process that lives now: the new run itself
// (a process numbered as the killed one was, as every run in a container is), under the same
// name, on the same machine since the same start. Nobody holds the lock: the new run takes it,
// and keeps its session for the run after it.
TEST_P(ChatStoreSharedTest, ALockAKilledRunLeftNamingALiveProcessIsTaken) {
    const app::ImServiceOptions o = options(0);
    const QString folder = o.dataFolder + QLatin1Char('/') +
                           QString::fromStdString(server->domain()) + QLatin1Char('/') +
                           QString::fromLatin1(account("alice").toUtf8().toHex());
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile left(folder + QStringLiteral("/store.lock"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
               QCoreApplication::applicationName().toUtf8() + '\n' +
               QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
               QSysInfo::bootUniqueId() + '\n');
    left.close();
    auto first = makePeer("alice", o);
    ASSERT_TRUE(first->signIn());
    first->kill();
    auto next = makePeer("alice", o);
    ASSERT_TRUE(next->signIn());
    EXPECT_EQ(next->xmpp().resumedConnections(), 1) << "the session was not kept for a later run";
}

// The store's lock file is something no lock can be taken on: a symbolic link (never followed,
// to a file or to nothing) or a folder. The log says what it is, never that another client holds
// the store, and the app still signs in (afresh: nothing tells it that no other client is there).
TEST_F(ChatTakeoverTest, ALockFileThatCannotBeALockIsSaidForWhatItIs) {
    struct Case {
        const char* name;
        const char* said;
        std::function<bool(const QString& lock, const QString& beside)> make;
    };
    const Case cases[] = {
        {"link-to-a-file", "a symbolic link",
         [](const QString& lock, const QString& beside) {
             QFile target(beside);
             return target.open(QIODevice::WriteOnly) && target.write("kept") == 4 &&
                    QFile::link(beside, lock);
         }},
        {"link-to-nothing", "a symbolic link",
         [](const QString& lock, const QString& beside) { return QFile::link(beside, lock); }},
        {"folder", "a folder",
         [](const QString& lock, const QString&) { return QDir().mkpath(lock); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString role = QStringLiteral("alice-") + QLatin1String(c.name);
        const app::ImServiceOptions o = options(0);
        const QString folder = o.dataFolder + QLatin1Char('/') +
                               QString::fromStdString(server->domain()) + QLatin1Char('/') +
                               QString::fromLatin1(account(role).toUtf8().toHex());
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString beside = data.filePath(role + QStringLiteral("-elsewhere"));
        ASSERT_TRUE(c.make(folder + QStringLiteral("/store.lock"), beside));
        kx_test::log_lines log;
        auto app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        EXPECT_FALSE(
            log.containing(QStringLiteral("store.lock cannot be used: ") + QLatin1String(c.said))
                .isEmpty());
        EXPECT_TRUE(log.containing(QStringLiteral("another client")).isEmpty());
        app->quit();
        // A link's target is neither made nor written.
        QFile target(beside);
        if (target.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(target.readAll(), QByteArray("kept"));
        }
    }
}

}  // namespace
}  // namespace kx::test
