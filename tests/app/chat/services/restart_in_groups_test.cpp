// The app's start after its end in an account that is in a thousand groups (rooms a stranger made
// and sits in, a client of his own, listed in the account's group list), against the real server.
// A quit ends the session as the protocol says: the server takes it out of the groups at once (the
// stranger sees the account leave each of them before the app starts again), and the start is a
// fresh session. A kill leaves the session to the server, which keeps it for a resumption: the
// start resumes it, so nobody in the groups sees the account leave or come, and nothing waits for
// the server to take the old session out of every group. Either way the start signs in, and a
// contact's message written while the app was away is announced; what the groups say reaches the
// account afterwards.
#include <QXmppMessage.h>
#include <sys/ioctl.h>

#include <QPointer>
#include <QSslSocket>
#include <chrono>
#include <thread>

#include "bare_xmpp_peer.h"
#include "group_service_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

constexpr int kGroups = 1000;

enum class End { quit, kill };

// The groups, made once for the program on its server by their maker (who stays in them).
struct Crowd {
    std::unique_ptr<RoomAdmin> maker;
    QStringList ids;
};
std::unique_ptr<Crowd>& crowd() {
    static std::unique_ptr<Crowd> c;
    return c;
}

class RestartInGroupsTest : public GroupServiceTest, public ::testing::WithParamInterface<End> {
public:
    static void SetUpTestSuite() {
        GroupServiceTest::SetUpTestSuite();
        auto& server = sharedServer();
        server.add_account({"crowdmaker", "crowdmaker-pass"});
        auto c = std::make_unique<Crowd>();
        c->maker = std::make_unique<RoomAdmin>(
            server.port(), kChatDomain, QStringLiteral("crowdmaker"), RoomAdmin::Service::groups);
        for (int i = 0; i < kGroups; ++i) c->ids << QStringLiteral("restartcrowd%1").arg(i);
        // Open groups: any account enters them (the app's own ids name an owner; these do not,
        // so the room's own rules stand, as for a group of another app).
        if (c->maker->connected() && c->maker->makeGroupsWith(c->ids, QString()))
            crowd() = std::move(c);
    }
    static void TearDownTestSuite() {
        crowd().reset();
        GroupServiceTest::TearDownTestSuite();
    }

protected:
    // The account lists every group (as joining them on invitations would).
    void listGroups(const QString& who) {
        QString bookmarks;
        for (const QString& id : crowd()->ids)
            bookmarks += QStringLiteral(
                             "<conference jid='%1' name='%2' autojoin='true'><nick>%3</nick>"
                             "</conference>")
                             .arg(groupJid(id), id, who);
        BareXmppPeer setup(server->port(), domain(), who, QStringLiteral("setup"));
        ASSERT_TRUE(setup.waitConnected());
        ASSERT_TRUE(setup.sendRaw(QStringLiteral("<iq type='set' id='bookmarks'><query "
                                                 "xmlns='jabber:iq:private'><storage "
                                                 "xmlns='storage:bookmarks'>%1</storage></query>"
                                                 "</iq>")
                                      .arg(bookmarks)
                                      .toUtf8()));
        ASSERT_TRUE(setup.waitHandled());
    }
    // Waits until `done`, for as long as `progress` keeps changing (every group's join, or
    // leave, is the server's work, each a presence: a loaded server takes its time but keeps
    // going). The server takes an account out of all its rooms in one go before it writes the
    // first leave: a bound of that whole work (a crowded machine's server was seen past 10 ms a
    // room) with no change fails.
    static bool waitWhile(const std::function<bool()>& done, const std::function<int()>& progress) {
        const int bound = int(6 * serverWorkFor(kGroups).count());
        for (int before = progress();;) {
            if (QTest::qWaitFor(done, bound)) return true;
            const int now = progress();
            if (now == before) return false;  // no progress for a whole bound
            before = now;
        }
    }
    static bool reaches(const std::function<int()>& count, int target) {
        return waitWhile([&] { return count() >= target; }, count);
    }
    // Waits, handling no event (the app's loop has ended), until the connection `fd` holds
    // bytes the app has not read: as long as the server's answer to a message takes.
    static bool unreadOn(qintptr fd) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(serverWorkFor(100));
        while (std::chrono::steady_clock::now() < end) {
            int unread = 0;
            if (fd < 0 || ::ioctl(int(fd), FIONREAD, &unread) != 0) return false;
            if (unread > 0) return true;
            std::this_thread::yield();
        }
        return false;
    }
    static bool announced(ChatPeer& peer, const QString& id) {
        for (const ImMessagePtr& m : peer.events.received)
            if (m->messageId == id) return true;
        for (const auto& batch : peer.events.offlineBatches)
            for (const ImMessagePtr& m : batch)
                if (m->messageId == id) return true;
        return false;
    }
};

}  // namespace

TEST_P(RestartInGroupsTest, TheStartAfterTheAppsEndSignsInWithoutTheServerTakingItOutOfEveryGroup) {
    ASSERT_TRUE(crowd()) << "the groups were not made";
    RoomAdmin& maker = *crowd()->maker;
    const QString me = account("crowded");
    listGroups(me);
    BareXmppPeer contact(server->port(), domain(), account("contact"));
    ASSERT_TRUE(contact.waitConnected());

    auto app = makePeer("crowded");
    QPointer<QSslSocket> socket;
    app->xmpp().setClientHook([&](QXmppClient& client) {
        const auto sockets = client.findChildren<QSslSocket*>();
        if (!sockets.isEmpty()) socket = sockets.first();
    });
    ASSERT_TRUE(app->signIn());
    // In every group (each tells its occupants, the maker among them).
    ASSERT_TRUE(reaches([&] { return maker.presencesInAnyRoom(me); }, kGroups))
        << maker.presencesInAnyRoom(me);
    ASSERT_EQ(maker.leavesInAnyRoom(me), 0);

    if (GetParam() == End::quit) {
        // The app quits as the shell has it quit, its event loop ended (the window closed), while
        // the server talks to the account: what it said is on the connection, still unread.
        ASSERT_TRUE(contact.send(
            contact.chat(me, QStringLiteral("as-it-quits"), QStringLiteral("on the way"))));
        contact.flush();
        ASSERT_TRUE(socket);
        ASSERT_TRUE(unreadOn(socket->socketDescriptor()));
        app->quitAfterTheEventLoop();
        // The server let the session go at once: out of every group before the app is back.
        EXPECT_TRUE(reaches([&] { return maker.leavesInAnyRoom(me); }, kGroups))
            << maker.leavesInAnyRoom(me) << " groups told the account left";
    } else {
        app->kill();
    }
    const int presencesBefore = maker.presencesInAnyRoom(me);
    const int leavesBefore = maker.leavesInAnyRoom(me);

    // Written while the app is away.
    ASSERT_TRUE(contact.send(
        contact.chat(me, QStringLiteral("while-away"), QStringLiteral("the delivery came"))));
    ASSERT_TRUE(contact.waitHandled());

    app = makePeer("crowded");
    ASSERT_TRUE(app->signIn());
    EXPECT_TRUE(QTest::qWaitFor([&] { return announced(*app, QStringLiteral("while-away")); },
                                int(serverWorkFor(100).count())));
    if (GetParam() == End::kill) {
        // The kept session was resumed: nobody in the groups saw the account go or come.
        EXPECT_EQ(app->xmpp().resumedConnections(), 1);
        EXPECT_EQ(maker.leavesInAnyRoom(me), leavesBefore);
        // Still in the groups: what one of them says arrives.
        const QString group = crowd()->ids[kGroups / 2];
        ASSERT_TRUE(maker.say(group, QStringLiteral("after-kill"), QStringLiteral("still here?")));
        // The run enters the groups again in the background (as the same occupant: nobody sees
        // it come), and takes what each says once it has: the wait goes on while it does.
        EXPECT_TRUE(waitWhile(
            [&] {
                for (const ImMessagePtr& m : app->events.received)
                    if (m->messageId == QLatin1String("after-kill")) return true;
                return false;
            },
            [&] { return maker.presencesInAnyRoom(me); }));
    } else {
        // A fresh session: the groups are entered again, in the background.
        EXPECT_EQ(app->xmpp().resumedConnections(), 0);
        EXPECT_TRUE(
            reaches([&] { return maker.presencesInAnyRoom(me); }, presencesBefore + kGroups));
    }
    // The server takes the session out of every group once the app has quit, serving nobody
    // meanwhile: the case ends when it has, so the next one starts on a server at rest.
    const int leavesAtEnd = maker.leavesInAnyRoom(me);
    app->quit();
    EXPECT_TRUE(reaches([&] { return maker.leavesInAnyRoom(me); }, leavesAtEnd + kGroups))
        << maker.leavesInAnyRoom(me) - leavesAtEnd << " groups told the account left";
}

INSTANTIATE_TEST_SUITE_P(QuitAndKill, RestartInGroupsTest, ::testing::Values(End::quit, End::kill),
                         [](const ::testing::TestParamInfo<End>& info) {
                             return info.param == End::quit ? "Quit" : "Kill";
                         });
