// A lost connection resumes the stream the chat server keeps for the account: through a proxy
// that cuts the app's connection (or swallows what goes either way, a dead link found by a missing
// acknowledgement), against a group's owner and a chat room's administrator with clients of their
// own and a colleague in a bare QXmpp session. The rooms stay joined (nobody in them sees the user
// leave or come back), nothing is caught up or joined again, what was said to the user meanwhile
// comes once, and what the user wrote around the loss and during it arrives once. A resumption the
// server refuses (the session's time ran out, the server restarted) signs in afresh and catches up
// as a new session does, writing again only what the catch-up did not find. A read of the group
// list the loss cut short is made again on the resumed session. Leaving a group while the link is
// down is done once it is back, also after the app's end.
#include <QXmppLogger.h>
#include <QXmppMamManager.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QSslSocket>

#include "bare_xmpp_peer.h"
#include "chat_wire.h"
#include "group_service_fixture.h"
#include "tcp_proxy.h"
#include "test_support/log_lines.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kJoin = QStringLiteral("xmlns=\"http://jabber.org/protocol/muc\"");
const QString kArchiveQuery = QStringLiteral("urn:xmpp:mam:2");

// How the link goes: reset (both sides told), or dead (what goes either way is swallowed; the
// app finds out by the server's acknowledgement that does not come).
enum class Loss { reset, deadLink };
// Why the server refuses the resumption.
enum class Refusal { sessionEnded, serverRestarted };
// How the app comes back after a group was left while the link was down.
enum class Back { resumed, afresh, restart };

// The copies of a message among what a bare session received, by id (or origin id).
int copiesOf(const std::vector<QXmppMessage>& received, const QString& id) {
    int n = 0;
    for (const QXmppMessage& m : received) n += (m.id() == id || m.originId() == id) ? 1 : 0;
    return n;
}

// Each of `mine` reaches `peer`, once.
void arrivedOnce(BareXmppPeer& peer, const std::vector<ImMessagePtr>& mine) {
    for (const ImMessagePtr& m : mine)
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return copiesOf(peer.received(), m->messageId) > 0; }, 20000))
            << m->messageId.toStdString();
    ASSERT_TRUE(peer.waitHandled());
    for (const ImMessagePtr& m : mine)
        EXPECT_EQ(copiesOf(peer.received(), m->messageId), 1) << m->messageId.toStdString();
}

// How often the app told of a message (live or in a catch-up's batch), and how often it stored it.
int shown(ChatPeer& peer, const QString& id) {
    int n = 0;
    for (const ImMessagePtr& m : peer.events.received) n += m->messageId == id ? 1 : 0;
    for (const auto& batch : peer.events.offlineBatches)
        for (const ImMessagePtr& m : batch) n += m->messageId == id ? 1 : 0;
    return n;
}
int storedCopies(ChatPeer& peer, const QString& chatter, const QString& id) {
    int n = 0;
    for (const ImMessagePtr& m : stored(peer, chatter)) n += m->messageId == id ? 1 : 0;
    return n;
}

ImMessagePtr roomMessage(const QString& to, ImMessageType type, const QString& id,
                         const QString& text) {
    ImMessagePtr m = textMessage(to, text);
    m->messageType = type;
    m->messageId = id;
    return m;
}

class StreamResumptionTest : public GroupServiceTest {
protected:
    // The account's service through `proxy`; `quick`: it finds a dead link soon (a loaded
    // server may then be found dead too, and the session is resumed once more).
    std::unique_ptr<ChatPeer> bobThrough(TcpProxy& proxy, bool quick = false) {
        ImServiceOptions o = options(proxy.port());
        if (quick) o.connectionTiming.ackTimeout = std::chrono::milliseconds(2000);
        return makePeer("bob", o);
    }
    // Waits until the app has found its connection lost.
    static bool lost(ChatPeer& peer) {
        return QTest::qWaitFor([&] { return !peer.chat().isLoggedIn(); }, 20000);
    }
    // Waits until the app has made a connection after `connections` and its catch-up (if any)
    // ended.
    static bool back(ChatPeer& peer, int connections) {
        return QTest::qWaitFor(
            [&] {
                return peer.xmpp().connections() > connections && peer.chat().isLoggedIn() &&
                       peer.xmpp().isCaughtUp();
            },
            30000);
    }
    static bool delivered(const std::vector<ImMessagePtr>& messages) {
        return QTest::qWaitFor(
            [&] {
                return std::all_of(messages.begin(), messages.end(), [](const ImMessagePtr& m) {
                    return m->deliveryState == ImMessageDeliveryState::delivered;
                });
            },
            20000);
    }
};

class ResumedTest : public StreamResumptionTest, public ::testing::WithParamInterface<Loss> {};
class RefusedTest : public StreamResumptionTest, public ::testing::WithParamInterface<Refusal> {};
class OfflineLeaveTest : public StreamResumptionTest, public ::testing::WithParamInterface<Back> {};

}  // namespace

TEST_P(ResumedTest, ALostConnectionResumesTheSessionTheServerKept) {
    const bool dead = GetParam() == Loss::deadLink;
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    TcpProxy proxy(server->port());
    auto bob = bobThrough(proxy, dead);
    ChatWire wire(*bob);
    ASSERT_TRUE(bob->signIn());
    BareXmppPeer carol(server->port(), domain(), account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    // A group of alice's with bob and carol its members, and a chat room of the administrator's.
    auto alice = groupClient("alice");
    const QString group = unique("aisle");
    ASSERT_TRUE(makeGroupWith(*alice, group, account("bob")));
    ASSERT_TRUE(alice->affiliate(group, account("carol"), QStringLiteral("member")));
    ASSERT_TRUE(alice->invite(group, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), group); }, 20000));
    RoomAdmin admin(server->port(), domain(), account("admin"));
    ASSERT_TRUE(admin.connected());
    const QString room = unique("yard");
    ASSERT_TRUE(admin.makeRoom(room, QStringLiteral("Yard"), QString()));
    ASSERT_FALSE(joinChatroom(*bob, room));
    ASSERT_TRUE(carol.enterRoom(groupJid(group), account("carol")));
    ASSERT_TRUE(carol.enterRoom(admin.roomJid(room), account("carol")));
    std::vector<ImMessagePtr> mine;
    const auto write = [&](const QString& id) {
        mine.push_back(bob->chat().sendMessage(
            roomMessage(account("carol"), ImMessageType::chat, id + "-1", id), nullptr));
        mine.push_back(bob->chat().sendMessage(
            roomMessage(group, ImMessageType::groupChat, id + "-g", id), nullptr));
        mine.push_back(bob->chat().sendMessage(
            roomMessage(room, ImMessageType::chatRoom, id + "-r", id), nullptr));
    };
    write(QStringLiteral("before"));
    ASSERT_TRUE(delivered(mine));
    const int groupPresences = alice->presencesOf(group, account("bob"));
    const int roomPresences = admin.presencesOf(room, account("bob"));
    const int connections = bob->xmpp().connections();
    const int resumed = bob->xmpp().resumedConnections();
    const int catchUps = bob->events.offlineStarts;

    // Written as the link goes: it does not reach the server on this connection.
    proxy.setMode(dead ? TcpProxy::Mode::blackhole : TcpProxy::Mode::hold);
    write(QStringLiteral("around"));
    if (dead) {
        ASSERT_TRUE(lost(*bob));
        // The connection it tries next gets nowhere either until the link is back.
        proxy.setMode(TcpProxy::Mode::hold);
        ASSERT_GT(proxy.cut(), 0);
    } else {
        ASSERT_GT(proxy.cut(), 0);
        ASSERT_TRUE(lost(*bob));
    }
    const int writtenFrom = wire.written.size();
    // Said to the user, and written by the user, while the link is down.
    ASSERT_TRUE(carol.sendText(account("bob"), QStringLiteral("to-bob-1"), QStringLiteral("one")));
    ASSERT_TRUE(alice->say(group, QStringLiteral("to-bob-g"), QStringLiteral("group")));
    ASSERT_TRUE(admin.say(room, QStringLiteral("to-bob-r"), QStringLiteral("room")));
    ASSERT_TRUE(carol.waitHandled());
    write(QStringLiteral("during"));
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(back(*bob, connections));
    write(QStringLiteral("after"));
    ASSERT_TRUE(delivered(mine));

    // Everything the user wrote arrived once (a room's copy of the user's message reaches carol
    // after whatever the room told of the user before it).
    ASSERT_NO_FATAL_FAILURE(arrivedOnce(carol, mine));
    // In the order written.
    QStringList order;
    for (const QXmppMessage& m : carol.received())
        if (m.type() == QXmppMessage::Chat && !m.body().isEmpty() &&
            QXmppUtils::jidToUser(m.from()) == account("bob"))
            order << m.id();
    EXPECT_EQ(order.join(QLatin1Char(' ')).toStdString(), "before-1 around-1 during-1 after-1");
    // What was said to the user meanwhile came once, and is stored once.
    const std::vector<std::pair<QString, QString>> toBob{
        {account("carol"), QStringLiteral("to-bob-1")},
        {group, QStringLiteral("to-bob-g")},
        {room, QStringLiteral("to-bob-r")}};
    for (const auto& [chatter, messageId] : toBob) {
        const QString id = messageId;
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*bob, id) > 0; }, 20000))
            << id.toStdString();
        EXPECT_EQ(shown(*bob, id), 1) << id.toStdString();
        EXPECT_EQ(storedCopies(*bob, chatter, id), 1) << id.toStdString();
    }
    // The session went on: every connection since resumed it; nothing caught up, no room joined
    // again, and nobody in the rooms saw the user leave or come back.
    EXPECT_GT(bob->xmpp().connections(), connections);
    EXPECT_EQ(bob->xmpp().connections() - connections, bob->xmpp().resumedConnections() - resumed);
    EXPECT_EQ(bob->events.offlineStarts, catchUps);
    EXPECT_EQ(wire.writtenWith(kJoin, writtenFrom), 0);
    EXPECT_EQ(wire.writtenWith(kArchiveQuery, writtenFrom), 0);
    EXPECT_EQ(alice->presencesOf(group, account("bob")), groupPresences);
    EXPECT_EQ(admin.presencesOf(room, account("bob")), roomPresences);
}

INSTANTIATE_TEST_SUITE_P(ResetAndDeadLink, ResumedTest,
                         ::testing::Values(Loss::reset, Loss::deadLink),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                             return info.param == Loss::reset ? "Reset" : "DeadLink";
                         });

// The contacts hear the user's presence once, when the session starts: a resumed session keeps
// the presence the server had for it, after a lost connection as after the app was killed and
// started again (QXmpp writes a presence at every start of a stream; it goes to the account
// itself). A contact whose list lets it hear the user's presence counts them.
TEST_F(StreamResumptionTest, AResumedSessionShowsTheContactsItsPresenceNoMoreThanOnce) {
    server->set_contacts(account("bob").toStdString(),
                         {{account("carol").toStdString(), "Carol", "", "from"}});
    server->set_contacts(account("carol").toStdString(),
                         {{account("bob").toStdString(), "Bob", "", "to"}});
    BareXmppPeer carol(server->port(), domain(), account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    const auto heard = [&] {
        int n = 0;
        for (const QXmppPresence& p : carol.presences())
            n += QXmppUtils::jidToUser(p.from()) == account("bob") &&
                 p.type() == QXmppPresence::Available;
        return n;
    };
    // A message of the user's reaches carol after whatever the session wrote before it.
    int said = 0;
    const auto sayAndWait = [&](ChatPeer& bob) {
        const QString id = QStringLiteral("said-%1").arg(++said);
        bob.chat().sendMessage(roomMessage(account("carol"), ImMessageType::chat, id, id), nullptr);
        return QTest::qWaitFor([&] { return copiesOf(carol.received(), id) > 0; }, 20000);
    };
    TcpProxy proxy(server->port());
    auto bob = bobThrough(proxy);
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard() == 1; }, 20000));

    // Lost, and resumed.
    const int connections = bob->xmpp().connections();
    ASSERT_GT(proxy.cut(), 0);
    ASSERT_TRUE(back(*bob, connections));
    ASSERT_EQ(bob->xmpp().resumedConnections(), 1);
    ASSERT_TRUE(sayAndWait(*bob));
    EXPECT_EQ(heard(), 1) << "after a resumption";

    // Killed, and started again: the session the server kept is resumed.
    bob->kill();
    bob = bobThrough(proxy);
    ASSERT_TRUE(bob->signIn());
    EXPECT_EQ(bob->xmpp().resumedConnections(), 1);
    ASSERT_TRUE(sayAndWait(*bob));
    EXPECT_EQ(heard(), 1) << "after the app's restart";
}

// The user's own messages written on another device come as copies (carbons), the contact's
// answers to them as messages, both sent again after a resumption with the server's stamps of
// whole seconds: each copy stays before the answer written to it, as in the conversation.
TEST_F(StreamResumptionTest,
       CopiesOfTheUsersMessagesFromAnotherDeviceKeepTheirPlaceAfterAResumption) {
    constexpr int kExchanges = 5;
    TcpProxy proxy(server->port());
    auto bob = bobThrough(proxy);
    ASSERT_TRUE(bob->signIn());
    BareXmppPeer otherDevice(server->port(), domain(), account("bob"), QStringLiteral("desk"));
    ASSERT_TRUE(otherDevice.waitConnected());
    BareXmppPeer carol(server->port(), domain(), account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    const int connections = bob->xmpp().connections();

    // While the app's link holds what the server sends: each of the user's messages from the
    // other device, and carol's answer once she has it.
    proxy.setMode(TcpProxy::Mode::hold);
    for (int i = 0; i < kExchanges; ++i) {
        const QString mine = QStringLiteral("mine-%1").arg(i);
        ASSERT_TRUE(otherDevice.sendText(account("carol"), mine, mine));
        ASSERT_TRUE(QTest::qWaitFor([&] { return copiesOf(carol.received(), mine) > 0; }, 20000));
        const QString reply = QStringLiteral("reply-%1").arg(i);
        ASSERT_TRUE(carol.sendText(account("bob"), reply, reply));
        ASSERT_TRUE(carol.waitHandled());
    }
    ASSERT_GT(proxy.cut(), 0);
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(back(*bob, connections));
    EXPECT_EQ(bob->xmpp().resumedConnections(), 1);
    QStringList order;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            order.clear();
            for (const ImMessagePtr& m : stored(*bob, account("carol"))) order << m->messageId;
            return order.size() >= 2 * kExchanges;
        },
        20000))
        << order.join(QLatin1Char(' ')).toStdString();
    QStringList written;
    for (int i = 0; i < kExchanges; ++i)
        written << QStringLiteral("mine-%1").arg(i) << QStringLiteral("reply-%1").arg(i);
    EXPECT_EQ(order.join(QLatin1Char(' ')).toStdString(),
              written.join(QLatin1Char(' ')).toStdString());
}

// A server that does not answer the sign-in (its answers stall on the way, as a busy server's
// would): the sign-in's completion tells of the time limit, and the account is signed in again
// by itself, after pauses that grow with each try, until the server answers; it is then signed
// in and caught up, and what it is written comes.
TEST_F(StreamResumptionTest, ASignInNotAnsweredInTimeIsTriedAgainAfterGrowingPauses) {
    TcpProxy proxy(server->port());
    proxy.setMode(TcpProxy::Mode::holdDown);
    ImServiceOptions o = options(proxy.port());
    // Long enough for a sign-in through the proxy on a loaded machine, once it carries.
    o.loginTimeout = std::chrono::milliseconds(3000);
    o.reconnectDelay = std::chrono::milliseconds(400);
    auto bob = makePeer("bob", o);
    // The tries that began to connect, and the pauses before them the service's log tells.
    const kx_test::log_lines log;
    int tries = 0;
    bob->xmpp().setClientHook([&](QXmppClient& client) {
        auto was = std::make_shared<QXmppClient::State>(QXmppClient::DisconnectedState);
        QObject::connect(
            &client, &QXmppClient::stateChanged, &client, [&, was](QXmppClient::State state) {
                if (state == QXmppClient::ConnectingState && *was == QXmppClient::DisconnectedState)
                    ++tries;
                *was = state;
            });
    });
    bool done = false;
    std::optional<ImError> error;
    bob->chat().asyncLogin(account("bob"), QStringLiteral("%1-pass").arg(account("bob")),
                           [&](const ImLoginInfo&, const std::optional<ImError>& e) {
                               done = true;
                               error = e;
                           });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ImErrorCode::serverTimeout);
    // Tried again, and again: each after a pause twice the one before, from the first delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tries >= 4; }, 30000)) << tries;
    QStringList pauses;
    for (const QString& line : kx_test::log_lines::containing(QStringLiteral("chat ")))
        if (line.contains(QStringLiteral(" again in "))) pauses << line;
    ASSERT_GE(pauses.size(), 3) << pauses.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < 3; ++i) {
        const QString pause = QStringLiteral(" again in %1 ms").arg(400 << i);
        EXPECT_TRUE(pauses[i].endsWith(pause)) << pauses[i].toStdString();
    }
    // The server answers again: signed in, caught up.
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bob->chat().isLoggedIn() && bob->xmpp().isCaughtUp(); }, 30000));
    BareXmppPeer carol(server->port(), domain(), account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    ASSERT_TRUE(
        carol.sendText(account("bob"), QStringLiteral("after-retry"), QStringLiteral("hi")));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("after-retry")) == 1; }, 20000));
}

// The account's group list is being read when the link stalls: the answers wait on the way, the
// link is cut, and the read's time runs out while the app is connecting again. The resumed
// session reads the list again and joins the group.
TEST_F(StreamResumptionTest, AGroupListReadCutShortIsReadAgainOnTheResumedSession) {
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    auto alice = groupClient("alice");
    const QString group = unique("till");
    ASSERT_TRUE(makeGroupWith(*alice, group, account("bob")));
    {
        auto first = makePeer("bob");
        ASSERT_TRUE(first->signIn());
        ASSERT_TRUE(alice->invite(group, account("bob")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return savedList(account("bob")).contains(groupJid(group)); }, 20000));
        first->quit();
    }
    TcpProxy proxy(server->port());
    ImServiceOptions o = options(proxy.port());
    // The list's read runs out of time well before an attempt to connect again does (that limit
    // set once signed in, see below).
    o.requestTimeout = std::chrono::milliseconds(500);
    auto bob = makePeer("bob", o);
    int listReads = 0;
    int streams = 0;
    bob->xmpp().setClientHook([&](QXmppClient& client) {
        QObject::connect(
            client.logger(), &QXmppLogger::message, &client,
            [&](QXmppLogger::MessageType type, const QString& text) {
                if (type != QXmppLogger::SentMessage) return;
                streams += text.contains(QStringLiteral("<stream:stream")) ? 1 : 0;
                listReads += text.contains(QStringLiteral("storage:bookmarks")) ? 1 : 0;
                // From the first read of the group's flags on, the server's answers
                // wait in the proxy.
                if (text.contains(QStringLiteral("urn:kx:chat:group-flags")) &&
                    proxy.mode() == TcpProxy::Mode::pass && bob->xmpp().connections() == 1)
                    proxy.setMode(TcpProxy::Mode::holdDown);
            });
    });
    ASSERT_TRUE(bob->signIn());
    o.loginTimeout = std::chrono::milliseconds(1000);
    bob->service->setOptions(o);
    // The flags' read ran out of time; the list's is on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listReads == 1; }, 20000));
    proxy.setMode(TcpProxy::Mode::hold);
    const int streamsBefore = streams;
    ASSERT_GT(proxy.cut(), 0);
    // Two attempts to connect again, the first of them run out of time: the list's read, sent
    // before them with a shorter time limit, has run out too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return streams >= streamsBefore + 2; }, 20000));
    const int presences = alice->presencesOf(group, account("bob"));
    // The attempt through the open link may take as long as the service lets a sign-in take: a
    // crowded machine runs out one of a second every time.
    o.loginTimeout = ImServiceOptions{}.loginTimeout;
    bob->service->setOptions(o);
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->xmpp().resumedConnections() == 1; },
                                int(2 * o.loginTimeout.count())));
    // The group is entered, and what is said in it arrives.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return alice->presencesOf(group, account("bob")) > presences; }, 20000));
    ASSERT_TRUE(alice->say(group, QStringLiteral("till-open"), QStringLiteral("the till is open")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("till-open")) == 1; }, 20000));
}

TEST_P(RefusedTest, AResumptionTheServerRefusesSignsInAfreshAndCatchesUp) {
    const bool restart = GetParam() == Refusal::serverRestarted;
    if (restart) startOwnServer();
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    TcpProxy proxy(server->port());
    auto bob = bobThrough(proxy);
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    const QString group = unique("dock");
    ASSERT_TRUE(makeGroupWith(*alice, group, account("bob")));
    ASSERT_TRUE(alice->affiliate(group, account("carol"), QStringLiteral("member")));
    ASSERT_TRUE(alice->invite(group, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), group); }, 20000));
    const int connections = bob->xmpp().connections();
    const int resumed = bob->xmpp().resumedConnections();
    const int catchUps = bob->events.offlineStarts;
    std::vector<ImMessagePtr> mine;

    // Written as the link goes, and lost with it: the server never counted it.
    proxy.setMode(TcpProxy::Mode::hold);
    mine.push_back(bob->chat().sendMessage(
        roomMessage(account("carol"), ImMessageType::chat, QStringLiteral("around-1"), "around"),
        nullptr));
    ASSERT_GT(proxy.cut(), 0);
    ASSERT_TRUE(lost(*bob));
    // The server no longer has the session when the app asks for it again.
    if (restart) {
        alice.reset();
        server->restart();
    } else {
        server->end_sessions(account("bob").toStdString());
    }
    BareXmppPeer carol(server->port(), domain(), account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    ASSERT_TRUE(carol.enterRoom(groupJid(group), account("carol")));
    ASSERT_TRUE(carol.sendText(account("bob"), QStringLiteral("to-bob-1"), QStringLiteral("one")));
    ASSERT_TRUE(
        carol.sendToRoom(groupJid(group), QStringLiteral("to-bob-g"), QStringLiteral("group")));
    ASSERT_TRUE(carol.waitHandled());
    mine.push_back(bob->chat().sendMessage(
        roomMessage(account("carol"), ImMessageType::chat, QStringLiteral("during-1"), "during"),
        nullptr));
    mine.push_back(bob->chat().sendMessage(
        roomMessage(group, ImMessageType::groupChat, QStringLiteral("during-g"), "during"),
        nullptr));
    proxy.setMode(TcpProxy::Mode::pass);
    ASSERT_TRUE(back(*bob, connections));
    ASSERT_TRUE(delivered(mine));

    // A new session: caught up, the group joined again; what came meanwhile arrived once.
    EXPECT_EQ(bob->xmpp().resumedConnections(), resumed);
    EXPECT_GT(bob->events.offlineStarts, catchUps);
    for (const auto& [chatter, messageId] : std::vector<std::pair<QString, QString>>{
             {account("carol"), QStringLiteral("to-bob-1")}, {group, QStringLiteral("to-bob-g")}}) {
        const QString id = messageId;
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*bob, id) > 0; }, 20000))
            << id.toStdString();
        EXPECT_EQ(shown(*bob, id), 1) << id.toStdString();
        EXPECT_EQ(storedCopies(*bob, chatter, id), 1) << id.toStdString();
    }
    // What the user wrote arrived once: the one lost with the link was written again on the new
    // session once (never also by the old connection's client).
    ASSERT_NO_FATAL_FAILURE(arrivedOnce(carol, mine));
}

INSTANTIATE_TEST_SUITE_P(SessionEndedAndServerRestarted, RefusedTest,
                         ::testing::Values(Refusal::sessionEnded, Refusal::serverRestarted),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return info.param == Refusal::sessionEnded ? "SessionEnded"
                                                                        : "ServerRestarted";
                         });

// The user leaves a group while the link is down: the app says it left and drops the group at
// once; once it is connected again (the session resumed, or signed in afresh, or the app started
// again), the group's other occupants see the user go, its owner no longer lists the account as
// a member, and the group is out of the list the server keeps, also after the next start.
TEST_P(OfflineLeaveTest, LeavingAGroupWhileTheLinkIsDownIsDoneOnceItIsBack) {
    const Back way = GetParam();
    TcpProxy proxy(server->port());
    auto bob = bobThrough(proxy);
    ASSERT_TRUE(bob->signIn());
    auto alice = groupClient("alice");
    const QString id = unique("leaving");
    const QString bobJid = account("bob") + QLatin1Char('@') + domain();
    ASSERT_TRUE(makeGroupWith(*alice, id, account("bob")));
    ASSERT_TRUE(alice->invite(id, account("bob")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), id); }, 20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return savedList(account("bob")).contains(groupJid(id)); }, 20000));
    const int presences = alice->presencesOf(id, account("bob"));

    proxy.setMode(TcpProxy::Mode::hold);
    ASSERT_GT(proxy.cut(), 0);
    ASSERT_TRUE(lost(*bob));
    bool left = false;
    bob->chat().leaveGroup(id, [&](const auto&, const std::optional<ImError>& e) {
        EXPECT_FALSE(e) << (e ? e->description.toStdString() : std::string());
        left = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return left; }, 10000));
    EXPECT_FALSE(listed(bob->chat(), id));
    if (way == Back::restart) bob->quit();
    if (way != Back::resumed) server->end_sessions(account("bob").toStdString());
    proxy.setMode(TcpProxy::Mode::pass);
    if (way == Back::restart) {
        bob = bobThrough(proxy);
        ASSERT_TRUE(bob->signIn());
    }
    const auto member = [&] {
        const auto members = alice->affiliated(id, QStringLiteral("member"));
        EXPECT_TRUE(members);
        return members && members->contains(bobJid, Qt::CaseInsensitive);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !member(); }, 20000));
    EXPECT_FALSE(listed(bob->chat(), id));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !savedList(account("bob")).contains(groupJid(id)); }, 20000));
    // The room let the user go (a resumed session was still in it).
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alice->presencesOf(id, account("bob")) > presences; }, 20000));

    // The next start neither lists it again nor makes the account a member again.
    bob->quit();
    bob = bobThrough(proxy);
    ASSERT_TRUE(bob->signIn());
    bool read = false;
    bob->chat().fetchMyGroups([&](const auto&, const std::optional<ImError>& e) {
        EXPECT_FALSE(e);
        read = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 20000));
    EXPECT_FALSE(listed(bob->chat(), id));
    EXPECT_FALSE(member());
}

INSTANTIATE_TEST_SUITE_P(ResumedAfreshAndRestart, OfflineLeaveTest,
                         ::testing::Values(Back::resumed, Back::afresh, Back::restart),
                         [](const ::testing::TestParamInfo<Back>& info) {
                             switch (info.param) {
                                 case Back::resumed:
                                     return "Resumed";
                                 case Back::afresh:
                                     return "Afresh";
                                 case Back::restart:
                                     break;
                             }
                             return "Restart";
                         });

// The link drops while an answer of the archive is being stored, after the presence went out: the
// next page is asked for (or the round after the page limit begun) in the store's answer, while
// the stream waits for its resumption. The catch-up goes on on the resumed stream and ends: what
// was said to the user while away is stored, in order, and a message said after the resumption
// (which waits for the catch-up's end) is told and stored after it. The drop comes between the
// app's handling of the answer and the store's: the connection is aborted as the answer is told.
TEST_F(StreamResumptionTest, ACatchUpCutWhileAnAnswerIsStoredGoesOnOnTheResumedSession) {
    BareXmppPeer carol(server->port(), domain(), account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    QStringList away;
    for (int i = 1; i <= 8; ++i) {
        away << QStringLiteral("away-%1").arg(i);
        ASSERT_TRUE(carol.sendText(account("bob"), away.back(), away.back()));
    }
    ASSERT_TRUE(carol.waitHandled());
    TcpProxy proxy(server->port());
    ImServiceOptions o = options(proxy.port());
    // Rounds of one page of two: the archive is read on by rounds after the first; the answer
    // that ends the first round after the presence is the one cut.
    o.archivePageSize = 2;
    o.archiveMaxPages = 1;
    o.archiveOwnConversationsFirst = 0;
    auto bob = makePeer("bob", o);
    int answers = 0;
    int connectionsAtCut = -1;
    bob->xmpp().setClientHook([&](QXmppClient& client) {
        auto* mam = client.findExtension<QXmppMamManager>();
        QObject::connect(mam, &QXmppMamManager::resultsRecieved, &client,
                         [&, c = &client](const QString&, const QXmppResultSetReply&, bool) {
                             if (++answers != 2) return;
                             connectionsAtCut = bob->xmpp().connections();
                             for (auto* s : c->findChildren<QSslSocket*>()) s->abort();
                         });
    });
    bob->signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectionsAtCut >= 0; }, 30000));
    ASSERT_TRUE(back(*bob, connectionsAtCut));
    EXPECT_GE(bob->xmpp().resumedConnections(), 1);
    ASSERT_TRUE(carol.sendText(account("bob"), QStringLiteral("live-1"), QStringLiteral("live")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("live-1")) > 0; }, 30000));
    QStringList order;
    for (const ImMessagePtr& m : stored(*bob, account("carol"))) order << m->messageId;
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              away.join(QLatin1Char(' ')) + QStringLiteral(" live-1"));
    for (const QString& id : order) EXPECT_EQ(shown(*bob, id), 1) << id.toStdString();
}
