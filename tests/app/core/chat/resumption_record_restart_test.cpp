// A start after a kill reads the record of the stream the earlier run left from the account's
// store. The record is a file on the phone like any other: cut short, grown past any name a server
// gives, with fields that are not what they say, a count the server never reached or one below what
// was acknowledged, a stream of another resource, of no session, or another account's record put
// in this account's store. Whatever it holds, the app signs in within its own limits (never into a
// session that is not the account's: the other account's session is still there for it to
// resume), nothing crashes, and what was written to the user while the app was gone comes once.
#include <QXmppClient.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "im/stream_guard.h"
#include "store_file.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kRestartDomain = QStringLiteral("store.kxinspect");
const QString kResumeMark = QStringLiteral("stream.resume");

QString markOf(const QString& store, const QString& key) {
    QString value;
    onStoreFile(store, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT value FROM marks WHERE key = ?"));
        q.addBindValue(key);
        if (q.exec() && q.next()) value = q.value(0).toString();
    });
    return value;
}

void setMark(const QString& store, const QString& key, const QString& value) {
    onStoreFile(store, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO marks (key, value) VALUES (?, ?)"));
        q.addBindValue(key);
        q.addBindValue(value);
        q.exec();
    });
}

// The record's lines with line `at` replaced by `with`.
QString withLine(const QString& record, int at, const QString& with) {
    QStringList lines = record.split(QLatin1Char('\n'));
    if (at < lines.size()) lines[at] = with;
    return lines.join(QLatin1Char('\n'));
}

struct Tampering {
    const char* name;
    // The record the app reads, from the one its earlier run left and another account's.
    std::function<QString(const QString& own, const QString& others)> make;
};

class ResumptionRecordRestartTest : public ChatTest,
                                    public ::testing::WithParamInterface<Tampering> {};

int copies(const std::vector<ImMessagePtr>& list, const QString& id) {
    int n = 0;
    for (const ImMessagePtr& m : list) n += m->messageId == id ? 1 : 0;
    return n;
}

int shown(ChatPeer& peer, const QString& id) {
    int n = copies(peer.events.received, id);
    for (const auto& batch : peer.events.offlineBatches) n += copies(batch, id);
    return n;
}

}  // namespace

TEST_P(ResumptionRecordRestartTest, AStartOnATamperedRecordSignsInAsTheAccountAndLosesNothing) {
    BareXmppPeer dave(server->port(), kRestartDomain, account("dave"));
    ASSERT_TRUE(dave.waitConnected());
    // Another account of the phone's company, killed: the server keeps its session.
    auto carol = makePeer("carol");
    ASSERT_TRUE(carol->signIn());
    const QString carolStore = carol->xmpp().storePath();
    carol->kill();
    const QString carolsRecord = markOf(carolStore, kResumeMark);
    ASSERT_FALSE(carolsRecord.isEmpty());

    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    // Something the server counts and bob acknowledges before the kill.
    ASSERT_TRUE(dave.sendText(account("bob"), QStringLiteral("before"), QStringLiteral("b")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("before")) == 1; }, 20000));
    const QString store = bob->xmpp().storePath();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return markOf(store, kResumeMark).section(QLatin1Char('\n'), 2, 2).toUInt() > 0; },
        20000));
    bob->kill();
    const QString own = markOf(store, kResumeMark);
    ASSERT_FALSE(own.isEmpty());
    ASSERT_TRUE(dave.sendText(account("bob"), QStringLiteral("while-away"), QStringLiteral("w")));
    ASSERT_TRUE(dave.waitHandled());

    setMark(store, kResumeMark, GetParam().make(own, carolsRecord));
    bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn()) << "record: " << GetParam().make(own, carolsRecord).toStdString();
    EXPECT_EQ(bob->xmpp().resumedConnections(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("while-away")) >= 1; }, 20000));
    // Written on, both ways.
    ASSERT_TRUE(dave.sendText(account("bob"), QStringLiteral("after"), QStringLiteral("a")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("after")) == 1; }, 20000));
    ImMessagePtr reply = textMessage(account("dave"), QStringLiteral("reply"));
    bob->chat().sendMessage(reply, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QXmppMessage& m : dave.received())
                if (m.body() == QLatin1String("reply")) return true;
            return false;
        },
        20000));
    EXPECT_EQ(shown(*bob, QStringLiteral("while-away")), 1);
    EXPECT_EQ(copies(stored(*bob, account("dave")), QStringLiteral("while-away")), 1);
    EXPECT_EQ(copies(stored(*bob, account("dave")), QStringLiteral("before")), 1);

    // The other account's session is untouched: its own next start resumes it.
    carol = makePeer("carol");
    ASSERT_TRUE(carol->signIn());
    EXPECT_EQ(carol->xmpp().resumedConnections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ResumptionRecordRestartTest,
    ::testing::Values(Tampering{"CutShort",
                                [](const QString& own, const QString&) {
                                    return own.left(own.size() / 2);
                                }},
                      Tampering{"Oversized",
                                [](const QString& own, const QString&) {
                                    return withLine(own, 1, QString(100000, QLatin1Char('s')));
                                }},
                      Tampering{"CountNotANumber",
                                [](const QString& own, const QString&) {
                                    return withLine(own, 2, QStringLiteral("12abc"));
                                }},
                      Tampering{"CountBeyondWhatTheServerSent",
                                [](const QString& own, const QString&) {
                                    return withLine(own, 2, QStringLiteral("4294967295"));
                                }},
                      Tampering{"CountBelowWhatWasAcknowledged",
                                [](const QString& own, const QString&) {
                                    return withLine(own, 2, QStringLiteral("0"));
                                }},
                      Tampering{"AnotherResource",
                                [](const QString& own, const QString&) {
                                    return withLine(own, 0, QStringLiteral("desk"));
                                }},
                      Tampering{"NoSuchSession",
                                [](const QString& own, const QString&) {
                                    return withLine(own, 1, QStringLiteral("no-such-session"));
                                }},
                      Tampering{"AnotherAccountsRecord",
                                [](const QString&, const QString& others) { return others; }}),
    [](const ::testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

// The connection is cut just as the app asks for the session its killed run left (what it wrote
// held on the way, then the link cut): the start resumes it all the same, with no failed sign-in
// told, and what was written meanwhile comes once.
TEST_F(ChatTest, AStartWhoseResumptionIsCutResumesTheSessionAllTheSame) {
    BareXmppPeer dave(server->port(), kRestartDomain, account("dave"));
    ASSERT_TRUE(dave.waitConnected());
    TcpProxy proxy(server->port());
    auto bob = makePeer("bob", proxy.port());
    ASSERT_TRUE(bob->signIn());
    bob->kill();
    ASSERT_TRUE(dave.sendText(account("bob"), QStringLiteral("while-away"), QStringLiteral("w")));
    ASSERT_TRUE(dave.waitHandled());

    bob = makePeer("bob", proxy.port());
    bool cut = false;
    bob->xmpp().setClientHook([&](QXmppClient& client) {
        auto* guard = client.findChild<kx::app::im::StreamGuard*>();
        if (!guard) return;
        // The features after the sign-in's authentication: the app has just written its
        // resumption, which the proxy has not read yet.
        QObject::connect(guard, &kx::app::im::StreamGuard::element, &proxy,
                         [&](const QByteArray& xml) {
                             if (cut || !xml.startsWith("<stream:features") ||
                                 !xml.contains("urn:xmpp:sm:3") || xml.contains("<mechanisms"))
                                 return;
                             cut = true;
                             proxy.setMode(TcpProxy::Mode::holdUp);
                             QTimer::singleShot(0, &proxy, [&] {
                                 proxy.cut();
                                 proxy.setMode(TcpProxy::Mode::pass);
                             });
                         });
    });
    ASSERT_TRUE(bob->signIn());
    EXPECT_TRUE(cut);
    EXPECT_EQ(bob->xmpp().resumedConnections(), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("while-away")) >= 1; }, 20000));
    ASSERT_TRUE(dave.sendText(account("bob"), QStringLiteral("after"), QStringLiteral("a")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("after")) == 1; }, 20000));
    EXPECT_EQ(shown(*bob, QStringLiteral("while-away")), 1);
    EXPECT_EQ(copies(stored(*bob, account("dave")), QStringLiteral("while-away")), 1);
}

// Two phones of one account, each with a store of its own (the account has one resource for
// every device, so a sign-in ends the other's session): one killed, the other signing in, the
// first started again on the record of the session the second ended, and the second started
// again. Each start that takes the session tells the phone that had it once ("signed in
// elsewhere"), neither phone takes it back by itself, and each phone stores and shows every
// message a contact wrote meanwhile once.
TEST_F(ChatTest, TwoPhonesOfAnAccountWithStoresOfTheirOwnTakeTheSessionInTurnAndLoseNothing) {
    BareXmppPeer dave(server->port(), kRestartDomain, account("dave"));
    ASSERT_TRUE(dave.waitConnected());
    const auto phone = [&](const QString& name) {
        ImServiceOptions o = options(server->port());
        o.dataFolder = data.filePath(name);
        return makePeer("bob", o);
    };
    const auto write = [&](const QString& id) {
        return dave.sendText(account("bob"), id, id) && dave.waitHandled();
    };
    const auto storedOnce = [&](ChatPeer& p, const QString& id) {
        return QTest::qWaitFor([&] { return copies(stored(p, account("dave")), id) >= 1; },
                               20000) &&
               copies(stored(p, account("dave")), id) == 1;
    };
    // Told once the service has the store's answer, which may come after the test reads the
    // message in the file.
    const auto shownOnce = [&](ChatPeer& p, const QString& id) {
        return QTest::qWaitFor([&] { return shown(p, id) >= 1; }, 20000) && shown(p, id) == 1;
    };
    auto a = phone("a");
    ASSERT_TRUE(a->signIn());
    ASSERT_TRUE(write("m1"));
    ASSERT_TRUE(storedOnce(*a, "m1"));
    a->kill();
    ASSERT_TRUE(write("m2"));

    auto b = phone("b");
    ASSERT_TRUE(b->signIn());
    EXPECT_EQ(b->xmpp().resumedConnections(), 0);
    ASSERT_TRUE(storedOnce(*b, "m2"));

    // The first phone again, on the record of the session the second ended.
    a = phone("a");
    ASSERT_TRUE(a->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->events.elsewhere == 1; }, 20000));
    ASSERT_TRUE(write("m3"));
    ASSERT_TRUE(storedOnce(*a, "m2"));
    ASSERT_TRUE(storedOnce(*a, "m3"));
    EXPECT_TRUE(shownOnce(*a, "m2"));
    EXPECT_TRUE(shownOnce(*a, "m3"));
    EXPECT_FALSE(b->chat().isLoggedIn());
    EXPECT_EQ(a->events.elsewhere, 0);

    // The second phone started again: it takes the session, once.
    b->kill();
    b = phone("b");
    ASSERT_TRUE(b->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->events.elsewhere == 1; }, 20000));
    ASSERT_TRUE(write("m4"));
    for (const char* id : {"m2", "m3", "m4"}) EXPECT_TRUE(storedOnce(*b, id)) << id;
    EXPECT_TRUE(shownOnce(*b, "m4"));
    EXPECT_EQ(b->events.elsewhere, 0);
    EXPECT_FALSE(a->chat().isLoggedIn());
    for (const char* id : {"m1", "m2", "m3"})
        EXPECT_EQ(copies(stored(*a, account("dave")), id), 1) << id;
    // The first phone, ended by the other, quits with nothing to end; the second quits.
    a->quit();
    b->quit();
}
