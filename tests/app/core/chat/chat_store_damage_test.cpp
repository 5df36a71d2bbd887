// The account's store file damaged between two runs (cut to half, its first pages overwritten):
// the next run keeps the damaged file aside byte for byte, tells the user in words, and goes on
// with a new store it writes, what the server's archive still holds read back into it; a
// contact's messages written meanwhile and after are stored, and none of them is acknowledged to
// the server before it is (a third run finds every one of them).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "core/localized_strings.h"
#include "full_disk.h"
#include "store_file.h"
#include "tcp_relay.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kDamagedStoreDomain = QStringLiteral("store.kxinspect");

struct DamagedStoreProblems : ImChatManagerDelegate {
    QStringList told;
    void chatStoreProblem(const QString& text) override { told << text; }
};

QByteArray damagedStoreBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeDamagedStore(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

int storedInDamagedCase(const QString& path, const QString& sender) {
    return storeValue(path, QStringLiteral("SELECT count(*) FROM messages WHERE sender = ?"),
                      {sender})
        .toInt();
}

}  // namespace

TEST_F(ChatTest, ADamagedStoreIsKeptAsideToldAndReplacedByOneThatKeepsEveryMessage) {
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
    };
    const Case cases[] = {
        {"cut-to-half", [](QByteArray& b) { b.truncate(b.size() / 2); }},
        {"head-overwritten",
         [](QByteArray& b) {
             for (int i = 0; i < std::min<int>(4096, b.size()); ++i) b[i] = char(0x5a);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString role = QStringLiteral("alice-") + QLatin1String(c.name);
        const QString bobAccount = account(QStringLiteral("bob-") + QLatin1String(c.name));
        auto app = makePeer(role);
        const ImServiceOptions o = app->service->options();
        ASSERT_TRUE(app->signIn());
        BareXmppPeer bob(server->port(), kDamagedStoreDomain, bobAccount);
        ASSERT_TRUE(bob.waitConnected());
        // Enough to fill the file past its first pages.
        constexpr int kBefore = 40;
        for (int i = 0; i < kBefore; ++i)
            ASSERT_TRUE(bob.send(bob.chat(account(role), QStringLiteral("before-%1").arg(i),
                                          QString(200, QLatin1Char('b')))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return int(app->events.received.size()) == kBefore; },
                                    waitMs(deliveryBound(o)) * 4));
        const QString path = app->xmpp().storePath();
        app->quit();
        app.reset();

        QByteArray damaged = damagedStoreBytes(path);
        ASSERT_GT(damaged.size(), 8192);
        c.damage(damaged);
        ASSERT_TRUE(writeDamagedStore(path, damaged));
        for (const char* side : {"-wal", "-shm"}) QFile::remove(path + QLatin1String(side));

        // Written while the app was away.
        constexpr int kAway = 5;
        for (int i = 0; i < kAway; ++i)
            ASSERT_TRUE(bob.send(
                bob.chat(account(role), QStringLiteral("away-%1").arg(i), QStringLiteral("away"))));

        app = makePeer(role);
        DamagedStoreProblems problems;
        app->chat().addDelegate(&problems);
        ASSERT_TRUE(app->signIn());
        // Told in words, naming where the damaged file was kept.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !problems.told.isEmpty(); }, waitMs(storeReadBound(o))));
        const QDir folder = QFileInfo(path).absoluteDir();
        const QStringList kept = folder.entryList(
            {QFileInfo(path).fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
        ASSERT_EQ(kept.size(), 1) << kept.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(problems.told.front(),
                  localizedString(QStringLiteral("chat.store.damaged")).arg(kept.front()))
            << problems.told.front().toStdString();
        EXPECT_EQ(damagedStoreBytes(folder.filePath(kept.front())), damaged);
        // A store the service writes, at the same place, with what the archive held read back
        // and what came meanwhile.
        EXPECT_EQ(app->xmpp().storePath(), path);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return storedInDamagedCase(path, bobAccount) == kBefore + kAway; },
            waitMs(deliveryBound(o)) * 4));
        // And live messages after it.
        constexpr int kLive = 3;
        const std::size_t shownBefore = app->events.received.size();
        for (int i = 0; i < kLive; ++i)
            ASSERT_TRUE(bob.send(
                bob.chat(account(role), QStringLiteral("live-%1").arg(i), QStringLiteral("live"))));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app->events.received.size() == shownBefore + kLive; },
                            waitMs(deliveryBound(o))));
        EXPECT_EQ(storedInDamagedCase(path, bobAccount), kBefore + kAway + kLive);
        app->chat().removeDelegate(&problems);
        app->quit();
        app.reset();

        // A third run: the store is whole (nothing told), and holds every message.
        app = makePeer(role);
        DamagedStoreProblems later;
        app->chat().addDelegate(&later);
        ASSERT_TRUE(app->signIn());
        EXPECT_EQ(app->chat().conversationFor(bobAccount, ImConversationType::chat) != nullptr,
                  true);
        EXPECT_EQ(stored(*app, bobAccount).size(), std::size_t(kBefore + kAway + kLive));
        EXPECT_TRUE(later.told.isEmpty());
        app->chat().removeDelegate(&later);
    }
}

// The disk full while a contact's message (or a group member's) comes, then room again: the
// message is not lost. The user is told the history could not be written; the server is never
// told it was handled, so it gives it again when the link is cut and the stream resumed, and the
// next run's catch-up (or the group's join) reads it from the archive (no later message moved the
// mark of what was read past it); it is shown once.
TEST_F(ChatTest, AMessageTheFullDiskKeptOutIsToldAndStoredOnceThereIsRoom) {
    enum class Then { linkCut, restart };
    struct Case {
        const char* name;
        Then then;
        bool inGroup;
    };
    const Case cases[] = {
        {"link-cut", Then::linkCut, false},
        {"restart", Then::restart, false},
        {"group-restart", Then::restart, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpRelay relay(server->port());
        DamagedStoreProblems problems;
        const QString role = QStringLiteral("alice-full-") + QLatin1String(c.name);
        const QString bobAccount = account(QStringLiteral("bob-full-") + QLatin1String(c.name));
        auto app = makePeer(role, relay.port());
        const ImServiceOptions o = app->service->options();
        app->chat().addDelegate(&problems);
        ASSERT_TRUE(app->signIn());
        BareXmppPeer bob(server->port(), kDamagedStoreDomain, bobAccount);
        ASSERT_TRUE(bob.waitConnected());
        QString groupJid;
        if (c.inGroup) {
            const auto group = makeGroup(*app, "Full disk", {bobAccount});
            ASSERT_TRUE(group);
            groupJid = group->groupId + QStringLiteral("@conference.") + kDamagedStoreDomain;
            ASSERT_TRUE(bob.enterRoom(groupJid, QStringLiteral("bob")));
        }
        const auto send = [&](const QString& id) {
            return c.inGroup ? bob.sendToRoom(groupJid, id, id)
                             : bob.send(bob.chat(account(role), id, id));
        };
        const auto shown = [&](const QString& id) {
            int n = 0;
            for (const ImMessagePtr& m : app->events.received) n += m->messageId == id;
            for (const auto& batch : app->events.offlineBatches)
                for (const ImMessagePtr& m : batch) n += m->messageId == id;
            return n;
        };
        ASSERT_TRUE(send(QStringLiteral("first")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(QStringLiteral("first")) == 1; },
                                    waitMs(deliveryBound(o))));
        const QString path = app->xmpp().storePath();
        bool sent = false;
        bool told = false;
        {
            // Nothing is checked meanwhile: a check's words would not be written either.
            FullDisk full;
            sent = send(QStringLiteral("kept-out"));
            told = sent && QTest::qWaitFor([&] { return !problems.told.isEmpty(); },
                                           waitMs(deliveryBound(o)));
        }
        ASSERT_TRUE(sent);
        // Told in words.
        EXPECT_TRUE(told);
        if (told) {
            EXPECT_EQ(problems.told.back(),
                      localizedString(QStringLiteral("chat.store.writeFailed")))
                << problems.told.back().toStdString();
        }
        ASSERT_TRUE(send(QStringLiteral("after")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(QStringLiteral("after")) == 1; },
                                    waitMs(deliveryBound(o))));
        if (c.then == Then::linkCut) {
            const int resumed = app->xmpp().resumedConnections();
            ASSERT_GT(relay.dropAll(), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return app->xmpp().resumedConnections() > resumed; },
                                        waitMs(reconnectedBound(o))));
        } else {
            app->chat().removeDelegate(&problems);
            app->quit();
            app.reset();
            app = makePeer(role, relay.port());
            app->chat().addDelegate(&problems);
            ASSERT_TRUE(app->signIn());
        }
        const auto storedOf = [&] {
            return storeValue(path,
                              QStringLiteral("SELECT count(*) FROM messages WHERE outgoing = 0 "
                                             "AND msg_id IN ('first', 'kept-out', 'after')"))
                .toInt();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return storedOf() == 3; },
                                    waitMs(reconnectedBound(o) + deliveryBound(o))))
            << storedOf();
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown(QStringLiteral("kept-out")) == 1; },
                                    waitMs(deliveryBound(o))));
        EXPECT_EQ(shown(QStringLiteral("kept-out")), 1);
        EXPECT_LE(shown(QStringLiteral("after")), 1);
        app->chat().removeDelegate(&problems);
    }
}
