// A session of the account's that another connection takes: the server ends the old one with a
// conflict when another binds the same resource, and merely closes it when another resumes its
// session (nothing is said on it). Either way the client that lost it is told it is signed in
// elsewhere and never takes the session back; a second client of the account on the same store
// signs in afresh instead of taking the first one's session with the record the store keeps.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "raw_xmpp_stream.h"
#include "tcp_relay.h"

namespace kx::test {
namespace {

class ChatTakeoverTest : public ChatTest {
protected:
    RawXmppStream rawStream(const QString& role) {
        return RawXmppStream(server->port(), QString::fromStdString(server->domain()),
                             account(role),
                             QSslCertificate::fromPath(QString::fromStdString(server->ca_file())));
    }
};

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

}  // namespace
}  // namespace kx::test
