// The chat service against what other accounts (and the server) send it, written by a bare QXmpp
// session that is not the app's service: messages nested deeper or wider than any stanza needs
// (live, from a group and its history, from the archive) beside a company's contact list that
// the server's answer carries whole, errors and archive results naming the
// app's messages or its archive, texts longer than the server passes on, a stream ended by the
// server, and a connection that dies without the socket noticing.
#include <QXmppPresence.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "core/localized_strings.h"
#include "im/message_delivery.h"
#include "im/stream_guard.h"
#include "tcp_relay.h"

using namespace kx::app;
using namespace kx::test;
using namespace std::chrono_literals;

namespace {

const QString kHostileDomain = QStringLiteral("store.kxinspect");

class ChatHostileTest : public ChatTest {
protected:
    std::unique_ptr<BareXmppPeer> rawPeer(const QString& role, const QString& resource = "raw") {
        BareXmppAccount a(server->port(), kHostileDomain, account(role), resource);
        a.trusted = QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
        auto peer = std::make_unique<BareXmppPeer>(a);
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer->connected(); }, 10000));
        return peer;
    }

    // Waits until `peer` connected again after a loss: a connection made after `connections`,
    // and its catch-up (if it began a new session) ended.
    static bool reconnected(ChatPeer& peer, int connections) {
        return QTest::qWaitFor(
            [&] {
                return peer.xmpp().connections() > connections && peer.xmpp().isCaughtUp() &&
                       peer.chat().isLoggedIn();
            },
            20000);
    }

    static bool receivedId(const std::vector<ImMessagePtr>& list, const QString& id) {
        for (const ImMessagePtr& m : list)
            if (m->messageId == id) return true;
        return false;
    }
};

// The connections a peer's service makes and the stanzas their guards skip. Made before the
// peer signs in.
class Connections {
public:
    explicit Connections(ChatPeer& peer) {
        peer.xmpp().setClientHook([this](QXmppClient& client) {
            ++made_;
            client_ = &client;
            if (auto* guard = client.findChild<im::StreamGuard*>())
                QObject::connect(guard, &im::StreamGuard::skipped, &client, [this] { ++skipped_; });
        });
    }
    int made() const { return made_; }
    int skipped() const { return skipped_; }
    // Stanzas handled on the current stream: as QXmpp counts them for the server's
    // acknowledgement requests, and as the guard received them from the socket.
    std::pair<qint64, qint64> handled() const {
        auto* guard = client_ ? client_->findChild<im::StreamGuard*>() : nullptr;
        if (!guard) return {-1, -2};
        return {guard->handledStanzas(), guard->receivedStanzas()};
    }

private:
    int made_ = 0;
    int skipped_ = 0;
    QPointer<QXmppClient> client_;
};

// The longest time the event loop went without running a 5 ms timer while the watch lived.
class LoopWatch {
public:
    LoopWatch() {
        clock_.start();
        QObject::connect(&tick_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
        tick_.start(5);
    }
    qint64 longestMs() const { return longest_; }

private:
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 longest_ = 0;
};

ImMessagePtr findId(const std::vector<ImMessagePtr>& list, const QString& id) {
    for (const ImMessagePtr& m : list)
        if (m->messageId == id) return m;
    return nullptr;
}

bool isUnshown(const ImMessagePtr& m) {
    return m && m->bodyType() == ImMessageBodyType::text &&
           m->firstBody()->text == localizedString(QStringLiteral("message.unshown"));
}

QByteArray deeplyNested(const QString& to, const QString& id, int depth, bool stored = false,
                        const QByteArray& type = "chat") {
    QByteArray open, close;
    open.reserve(depth * 3);
    close.reserve(depth * 4);
    for (int i = 0; i < depth; ++i) {
        open += "<x>";
        close += "</x>";
    }
    // Unless asked, not stored by the server, as the one that crashed the app was.
    return "<message type='" + type + "' to='" + to.toUtf8() + "' id='" + id.toUtf8() +
           "'><body>deep</body>" +
           (stored ? QByteArray() : QByteArray("<no-store xmlns='urn:xmpp:hints'/>")) + open +
           close + "</message>";
}

int copiesOf(const std::vector<QXmppMessage>& list, const QString& id) {
    int n = 0;
    for (const QXmppMessage& m : list)
        if (m.id() == id) ++n;
    return n;
}

struct DeepCase {
    const char* name;
    int depth;
    bool skipped;  // over the nesting limit: shown as a message that could not be shown
};

class DeepNestingTest : public ChatHostileTest, public ::testing::WithParamInterface<DeepCase> {};

// A stanza over a limit costs one skipped stanza: the connection stays, the server's count of
// what the app handled stays true (it would send the stanza again otherwise), the message shows
// as one that could not be shown, and later messages arrive.
TEST_P(DeepNestingTest, AStanzaOverALimitIsSkippedAloneAndTheConnectionStays) {
    const DeepCase& c = GetParam();
    auto alice = makePeer("alice");
    Connections connections(*alice);
    ASSERT_TRUE(alice->signIn());
    auto carol = rawPeer("carol");
    const int starts = alice->events.offlineStarts;
    const auto [handled, received] = connections.handled();
    ASSERT_TRUE(carol->sendRaw(deeplyNested(carol->jidOf(account("alice")), "deep", c.depth)));
    ASSERT_TRUE(carol->sendText(account("alice"), "after", "still here"));
    // The server reads and passes on the deep one first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedId(alice->events.received, "after"); },
                                int((15000ms + serverWorkFor(std::size_t(c.depth))).count())));
    const ImMessagePtr deep = findId(alice->events.received, "deep");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->from, account("carol"));
    EXPECT_EQ(isUnshown(deep), c.skipped);
    EXPECT_EQ(connections.skipped(), c.skipped ? 1 : 0);
    EXPECT_EQ(connections.made(), 1) << "the connection stayed";
    EXPECT_EQ(alice->events.offlineStarts, starts);
    const auto [handledAfter, receivedAfter] = connections.handled();
    EXPECT_GE(receivedAfter - received, 2);
    EXPECT_EQ(handledAfter - handled, receivedAfter - received)
        << "every stanza received, the skipped one too, counts as handled";
    ASSERT_EQ(stored(*alice, account("carol")).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Chat, DeepNestingTest,
                         ::testing::Values(DeepCase{"TwentyLevels", 20, false},
                                           DeepCase{"FortyLevels", 40, true},
                                           DeepCase{"ThreeThousandLevels", 3000, true},
                                           DeepCase{"TenThousandLevels", 10000, true}),
                         [](const ::testing::TestParamInfo<DeepCase>& info) {
                             return std::string(info.param.name);
                         });

// What the server keeps of the session after a lost connection: all of it (resumed: it sends again
// what it had sent), or nothing (a new session joins the groups again).
enum class AfterLoss { resumed, sessionLost };

class AfterLossHostileTest : public ChatHostileTest,
                             public ::testing::WithParamInterface<AfterLoss> {};

// A member's message too deep for the app, in a group: skipped when it comes, and one written
// while the app was away skipped alike when it comes again on the resumed session, or when the
// group gives what it missed at the join of a new session; each shown once as a message that
// could not be shown; the group stays joined and its later messages arrive.
TEST_P(AfterLossHostileTest, AGroupMessageOverALimitIsSkippedAloneAlsoInTheGroupsHistory) {
    const bool sessionLost = GetParam() == AfterLoss::sessionLost;
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    Connections connections(*alice);
    ASSERT_TRUE(alice->signIn());
    const std::shared_ptr<ImGroup> group = makeGroup(*alice, "Night shift", {account("carol")});
    ASSERT_TRUE(group);
    const QString id = group->groupId;
    const QString room = id + QStringLiteral("@conference.") + kHostileDomain;
    auto carol = rawPeer("carol");
    QXmppPresence join;
    join.setTo(room + QLatin1Char('/') + account("carol"));
    join.setMucSupported(true);
    ASSERT_TRUE(carol->send(join));
    // The room's subject ends the join.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !carol->received().empty(); }, 10000));
    const auto groupMessage = [&](const QString& messageId, const QString& text) {
        QXmppMessage m(QString(), room, text);
        m.setType(QXmppMessage::GroupChat);
        m.setId(messageId);
        return carol->send(m);
    };
    const auto arrived = [&](const QString& messageId) {
        return QTest::qWaitFor([&] { return receivedId(alice->events.received, messageId); },
                               15000);
    };

    ASSERT_TRUE(carol->sendRaw(deeplyNested(room, "deep", 40, true, "groupchat")));
    ASSERT_TRUE(groupMessage("live-1", "after the deep one"));
    ASSERT_TRUE(arrived("live-1"));
    EXPECT_TRUE(isUnshown(findId(alice->events.received, "deep")));
    EXPECT_EQ(connections.skipped(), 1);
    EXPECT_EQ(connections.made(), 1);

    // A lost connection, and the server out of reach for a while: meanwhile another deep one.
    // The session comes back with what was said meanwhile, or a new one joins the group again,
    // which gives it, that deep one in it.
    const int before = alice->xmpp().connections();
    relay.setHolding(true);
    ASSERT_GT(relay.dropAll(), 0);
    if (sessionLost) server->end_sessions(account("alice").toStdString());
    ASSERT_TRUE(carol->sendRaw(deeplyNested(room, "deep-away", 40, true, "groupchat")));
    ASSERT_TRUE(groupMessage("away-1", "after the one written while away"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesOf(carol->received(), "away-1") == 1; }, 15000));
    relay.setHolding(false);
    ASSERT_TRUE(reconnected(*alice, before));
    EXPECT_EQ(alice->xmpp().resumedConnections(), sessionLost ? 0 : 1);
    const int made = connections.made();
    ASSERT_TRUE(arrived("away-1"));
    EXPECT_EQ(connections.skipped(), 2);
    EXPECT_TRUE(isUnshown(findId(alice->events.received, "deep-away")));
    ASSERT_TRUE(groupMessage("live-2", "the group is still live"));
    ASSERT_TRUE(arrived("live-2"));
    EXPECT_EQ(connections.skipped(), 2);
    EXPECT_EQ(connections.made(), made) << "no connection after the one that joined again";
    std::vector<QString> ids;
    for (const ImMessagePtr& m : stored(*alice, id)) ids.push_back(m->messageId);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<QString>{"away-1", "deep", "deep-away", "live-1", "live-2"}))
        << "each stored once";
}

INSTANTIATE_TEST_SUITE_P(ResumedAndSessionLost, AfterLossHostileTest,
                         ::testing::Values(AfterLoss::resumed, AfterLoss::sessionLost),
                         [](const ::testing::TestParamInfo<AfterLoss>& info) {
                             return info.param == AfterLoss::resumed ? "Resumed" : "SessionLost";
                         });

// A message that could not be shown in a group, from a member whose nickname is not their
// account's name: the last thing the app heard before a lost connection (after which the server
// gave the session up), and one written while it was away. Each is named by the member's account
// like the member's other messages, shown once and stored once, also after the catch-ups of the
// next connection and of a restart (the stand-in keeps the room's ids of the message it stands
// for, which come after its content).
TEST_F(ChatHostileTest, AGroupPlaceholderIsNamedAndKeptLikeTheMessageItStandsFor) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    const std::shared_ptr<ImGroup> group = makeGroup(*alice, "Night shift", {account("carol")});
    ASSERT_TRUE(group);
    const QString id = group->groupId;
    const QString room = id + QStringLiteral("@conference.") + kHostileDomain;
    const QString nick = QStringLiteral("Night Owl");
    auto carol = rawPeer("carol");
    QXmppPresence join;
    join.setTo(room + QLatin1Char('/') + nick);
    join.setMucSupported(true);
    ASSERT_TRUE(carol->send(join));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !carol->received().empty(); }, 10000));
    const auto copiesShown = [](ChatPeer& peer, const QString& messageId) {
        int n = 0;
        for (const ImMessagePtr& m : peer.events.received) n += m->messageId == messageId;
        for (const auto& batch : peer.events.offlineBatches)
            for (const ImMessagePtr& m : batch) n += m->messageId == messageId;
        return n;
    };
    // What the user writes goes out once the group's catch-up has ended, after every message
    // that catch-up brought was stored.
    const auto caughtUp = [&](ChatPeer& peer, const QString& text) {
        auto mine = textMessage(id, text);
        mine->messageType = ImMessageType::groupChat;
        peer.chat().sendMessage(mine, nullptr);
        return QTest::qWaitFor(
            [&] { return mine->deliveryState == ImMessageDeliveryState::delivered; }, 20000);
    };
    const auto fromCarol = [&](ChatPeer& peer) {
        std::map<QString, std::vector<QString>> senders;
        for (const ImMessagePtr& m : stored(peer, id))
            if (!m->isOutgoing) senders[m->messageId].push_back(m->from);
        return senders;
    };
    const QString carolName = account("carol");
    const std::vector<QString> once{carolName};

    QXmppMessage before(QString(), room, QStringLiteral("written before"));
    before.setType(QXmppMessage::GroupChat);
    before.setId(QStringLiteral("before"));
    ASSERT_TRUE(carol->send(before));
    ASSERT_TRUE(carol->sendRaw(deeplyNested(room, "deep-live", 40, true, "groupchat")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesShown(*alice, "deep-live") == 1; }, 15000));
    const ImMessagePtr live = findId(alice->events.received, "deep-live");
    EXPECT_TRUE(isUnshown(live));
    EXPECT_EQ(live->from.toStdString(), carolName.toStdString());
    EXPECT_EQ(findId(alice->events.received, "before")->from.toStdString(),
              carolName.toStdString());

    // The connection is lost right after it, and the session with it; meanwhile carol writes
    // another.
    const int connectionsBefore = alice->xmpp().connections();
    relay.setHolding(true);
    ASSERT_GT(relay.dropAll(), 0);
    server->end_sessions(account("alice").toStdString());
    ASSERT_TRUE(carol->sendRaw(deeplyNested(room, "deep-away", 40, true, "groupchat")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return copiesOf(carol->received(), "deep-away") == 1; }, 15000));
    relay.setHolding(false);
    ASSERT_TRUE(reconnected(*alice, connectionsBefore));
    ASSERT_TRUE(caughtUp(*alice, "after the connection"));
    EXPECT_EQ(copiesShown(*alice, "deep-live"), 1) << "not again after the connection";
    EXPECT_EQ(copiesShown(*alice, "deep-away"), 1);
    const ImMessagePtr away = findId(alice->events.received, "deep-away");
    ASSERT_TRUE(away);
    EXPECT_TRUE(isUnshown(away));
    EXPECT_EQ(away->from.toStdString(), carolName.toStdString()) << "from the archive";
    auto senders = fromCarol(*alice);
    EXPECT_EQ(senders["deep-live"], once);
    EXPECT_EQ(senders["deep-away"], once);
    EXPECT_EQ(senders["before"], once);

    // A restart on the same store finds nothing new.
    alice->quit();
    auto again = makePeer("alice");
    ASSERT_TRUE(again->signIn());
    ASSERT_TRUE(caughtUp(*again, "after the restart"));
    EXPECT_EQ(copiesShown(*again, "deep-live"), 0);
    EXPECT_EQ(copiesShown(*again, "deep-away"), 0);
    senders = fromCarol(*again);
    EXPECT_EQ(senders.size(), 3u);
    EXPECT_EQ(senders["deep-live"], once);
    EXPECT_EQ(senders["deep-away"], once);
}

// However long a skipped message's opening tag, its stand-in keeps what the tag tells: the
// message shows as one that could not be shown, from its sender and under its id.
TEST_F(ChatHostileTest, ASkippedMessageWithALongOpeningTagShowsUnderItsId) {
    auto alice = makePeer("alice");
    Connections connections(*alice);
    ASSERT_TRUE(alice->signIn());
    auto carol = rawPeer("carol");
    const QByteArray to = carol->jidOf(account("alice")).toUtf8();
    const int pads[] = {1100, 4000, 100000};
    for (const int pad : pads) {
        const QByteArray deep = deeplyNested(account("alice"), "x", 40);
        const QByteArray open = "<message type='chat' to='" + to + "' x-pad='" +
                                QByteArray(pad, 'p') + "' id='long-" + QByteArray::number(pad) +
                                "'>";
        ASSERT_TRUE(carol->sendRaw(open + deep.mid(deep.indexOf("<body>"))));
    }
    ASSERT_TRUE(carol->sendText(account("alice"), "after", "still here"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receivedId(alice->events.received, "after"); }, 15000));
    for (const int pad : pads) {
        SCOPED_TRACE(pad);
        const ImMessagePtr m = findId(alice->events.received, QStringLiteral("long-%1").arg(pad));
        ASSERT_TRUE(m);
        EXPECT_TRUE(isUnshown(m));
        EXPECT_EQ(m->from, account("carol"));
    }
    EXPECT_EQ(connections.skipped(), 3);
    EXPECT_EQ(connections.made(), 1);
    EXPECT_EQ(stored(*alice, account("carol")).size(), 4u);
}

TEST_F(ChatHostileTest, AnArchivedMessageOverALimitIsSkippedAloneByTheCatchUp) {
    auto carol = rawPeer("carol");
    const QString alice = carol->jidOf(account("alice"));
    ASSERT_TRUE(carol->sendText(account("alice"), "before", "first"));
    ASSERT_TRUE(carol->sendRaw(deeplyNested(alice, "deep", 40, true)));
    ASSERT_TRUE(carol->sendText(account("alice"), "after", "last"));
    // Kept for alice by the server: the three reach her only through the catch-up.
    auto bob = rawPeer("bob");
    ASSERT_TRUE(bob->sendText(account("carol"), "flush", "x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesOf(carol->received(), "flush") == 1; }, 15000));
    auto peer = makePeer("alice");
    Connections connections(*peer);
    ASSERT_TRUE(peer->signIn());
    std::map<QString, ImMessagePtr> byId;
    for (const ImMessagePtr& m : stored(*peer, account("carol"))) byId[m->messageId] = m;
    ASSERT_EQ(byId.size(), 3u);
    EXPECT_EQ(byId["before"]->firstBody()->text, "first");
    EXPECT_TRUE(isUnshown(byId["deep"]));
    EXPECT_EQ(byId["after"]->firstBody()->text, "last");
    EXPECT_TRUE(peer->chat().isLoggedIn());
    EXPECT_EQ(connections.made(), 1) << "the catch-up went through on the first connection";
    EXPECT_EQ(peer->events.offlineStarts, 1);
    EXPECT_GE(connections.skipped(), 1);
    // The next sign-in finds nothing new.
    peer->quit();
    auto again = makePeer("alice");
    ASSERT_TRUE(again->signIn());
    EXPECT_EQ(again->events.offlineStarts, 1);
    EXPECT_EQ(stored(*again, account("carol")).size(), 3u);
}

// An element of 25,000 attributes (within the limits of depth and size) is skipped by the
// scanner alone; Qt's DOM, which checks each attribute against the others, never sees it.
TEST_F(ChatHostileTest, AnElementOfTwentyFiveThousandAttributesIsSkippedWithoutParsingIt) {
    constexpr int kAttributes = 25000;
    auto alice = makePeer("alice");
    Connections connections(*alice);
    ASSERT_TRUE(alice->signIn());
    auto carol = rawPeer("carol");
    QByteArray wide = "<x xmlns='urn:example'";
    for (int i = 0; i < kAttributes; ++i) wide += " a" + QByteArray::number(i) + "=''";
    wide += "/>";
    const LoopWatch loop;
    ASSERT_TRUE(carol->sendRaw("<message type='chat' to='" +
                               carol->jidOf(account("alice")).toUtf8() +
                               "' id='wide'><body>wide</body>" + wide + "</message>"));
    ASSERT_TRUE(carol->sendText(account("alice"), "after", "still here"));
    // The server reads and passes on the wide one first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedId(alice->events.received, "after"); },
                                int((15000ms + serverWorkFor(kAttributes)).count())));
    // The loop's longest pause is told, not judged here: the machine's load decides it as much
    // (bench/chat measures the cost).
    RecordProperty("longest_event_loop_pause_ms", int(loop.longestMs()));
    EXPECT_TRUE(isUnshown(findId(alice->events.received, "wide")));
    EXPECT_EQ(connections.skipped(), 1);
    EXPECT_EQ(connections.made(), 1);
}

// A company's contact list (10,000 contacts: some 1.3 MB in one answer of the server, far over
// the weight of elements that another account's stanza may have) loads whole on the first
// connection, and another account's stanza of that weight is still skipped alone on it.
TEST_F(ChatHostileTest, ACompanysContactListLoadsWhileAnotherAccountsHeavyStanzaIsSkipped) {
    constexpr std::size_t kContacts = 10000;
    constexpr int kChildren = 9000;
    std::vector<kx::sim::prosody_contact_t> contacts;
    for (std::size_t i = 0; i < kContacts; ++i)
        contacts.push_back({unique("contact").toStdString() + "x" + std::to_string(i),
                            "\xe5\xbc\xa0\xe4\xb8\x89 " + std::to_string(i),
                            "\xe9\x97\xa8\xe5\xba\x97"});
    server->set_contacts(account("alice").toStdString(), contacts);
    // The server loads the list as the account signs in, and answers the catch-up only after it
    // sent the list: the sign-in's limit (as a company's phone would be given) and the waits
    // grow with it.
    const std::chrono::milliseconds listWork = serverWorkFor(kContacts);
    ImServiceOptions o = options(0);
    o.loginTimeout += listWork;
    auto alice = makePeer("alice", o);
    Connections connections(*alice);
    ASSERT_TRUE(alice->signIn(listWork));
    // The list came before the catch-up's answers.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alice->chat().buddyList().size() == contacts.size(); }, 15000))
        << alice->chat().buddyList().size() << " contacts";
    EXPECT_EQ(connections.skipped(), 0);

    auto carol = rawPeer("carol");
    const QByteArray children = QByteArray(kChildren, 'x').replace("x", "<y/>");
    ASSERT_TRUE(carol->sendRaw(
        "<message type='chat' to='" + carol->jidOf(account("alice")).toUtf8() +
        "' id='heavy'><body>heavy</body><x xmlns='urn:example'>" + children + "</x></message>"));
    ASSERT_TRUE(carol->sendText(account("alice"), "after", "still here"));
    // The server reads, archives and passes on the heavy one first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedId(alice->events.received, "after"); },
                                int((15000ms + serverWorkFor(kChildren)).count())));
    EXPECT_TRUE(isUnshown(findId(alice->events.received, "heavy")));
    EXPECT_EQ(connections.skipped(), 1);
    EXPECT_EQ(connections.made(), 1);
    EXPECT_EQ(alice->chat().buddyList().size(), contacts.size());
}

TEST_F(ChatHostileTest, ATextLongerThanTheServerTakesFailsBeforeSendingAndTheSessionGoesOn) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    auto bob = rawPeer("bob");
    const ImMessagePtr huge =
        alice->chat().sendMessage(textMessage(account("bob"), QString(300000, 'a')), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.sent.empty(); }, 5000));
    EXPECT_EQ(alice->events.sent.front().first, huge);
    ASSERT_TRUE(alice->events.sent.front().second.has_value());
    EXPECT_EQ(huge->deliveryState, ImMessageDeliveryState::failed);
    // Over the server's limit in bytes, though not in characters.
    const ImMessagePtr wide = alice->chat().sendMessage(
        textMessage(account("bob"), QString(100000, QChar(0x4e2d))), nullptr);
    EXPECT_EQ(wide->deliveryState, ImMessageDeliveryState::failed);
    const ImMessagePtr after =
        alice->chat().sendMessage(textMessage(account("bob"), "after"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return after->deliveryState == ImMessageDeliveryState::delivered; }, 15000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return copiesOf(bob->received(), after->messageId) == 1; }, 15000));
    EXPECT_EQ(copiesOf(bob->received(), huge->messageId), 0);
    EXPECT_EQ(copiesOf(bob->received(), wide->messageId), 0);
    EXPECT_TRUE(alice->chat().isLoggedIn());
    EXPECT_EQ(alice->events.offlineStarts, 1) << "never disconnected";
    // Kept as failed.
    std::set<QString> failed;
    for (const ImMessagePtr& m : stored(*alice, account("bob")))
        if (m->deliveryState == ImMessageDeliveryState::failed) failed.insert(m->messageId);
    EXPECT_EQ(failed, (std::set<QString>{huge->messageId, wide->messageId}));
}

// The server takes a text by its size as the app writes it, and passes it on with every
// apostrophe written as an entity of six bytes: the app measures what it sends the way the
// server passes it on, so a text either reaches the other app user or is refused at once.
TEST_F(ChatHostileTest, ALongTextOfApostrophesReachesTheOtherAppUserOrIsRefusedAtTheSender) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    // 250,000 characters, two in five apostrophes: 250,000 bytes as written, 750,000 passed on.
    QString text(250000, QLatin1Char('a'));
    for (int i = 0; i < text.size(); i += 5) text[i] = text[i + 1] = QLatin1Char('\'');
    const ImMessagePtr big = alice->chat().sendMessage(textMessage(account("bob"), text), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.sent.empty(); }, 5000));
    ASSERT_EQ(alice->events.sent.front().first, big);
    const std::optional<ImError> error = alice->events.sent.front().second;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ImErrorCode::messageTooLong);
    EXPECT_EQ(error->description, localizedString(QStringLiteral("message.tooLong")));
    EXPECT_EQ(big->deliveryState, ImMessageDeliveryState::failed);
    // 40,000 apostrophes pass on as 240,000 bytes: they arrive whole.
    const QString fits(40000, QLatin1Char('\''));
    const ImMessagePtr small =
        alice->chat().sendMessage(textMessage(account("bob"), fits), nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receivedId(bob->events.received, small->messageId); }, 15000));
    EXPECT_EQ(findId(bob->events.received, small->messageId)->firstBody()->text, fits);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return small->deliveryState == ImMessageDeliveryState::delivered; }, 15000));
    EXPECT_FALSE(receivedId(bob->events.received, big->messageId));
    EXPECT_EQ(bob->events.offlineStarts, 1) << "bob's connection never ended";
}

TEST_F(ChatHostileTest, AStreamEndedByTheServerForPolicyIsALostConnectionThatIsMadeAgain) {
    // A server that takes less than the app does: what it refuses ends the whole stream.
    startOwnServer(4096);
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    auto bob = rawPeer("bob");
    const int connections = alice->xmpp().connections();
    const ImMessagePtr before =
        alice->chat().sendMessage(textMessage(account("bob"), "before"), nullptr);
    const ImMessagePtr big =
        alice->chat().sendMessage(textMessage(account("bob"), QString(8000, 'b')), nullptr);
    const ImMessagePtr after =
        alice->chat().sendMessage(textMessage(account("bob"), "after"), nullptr);
    ASSERT_TRUE(reconnected(*alice, connections));
    EXPECT_EQ(alice->events.elsewhere, 0);
    // The refused one fails (it would end every connection again); the others arrive once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return big->deliveryState == ImMessageDeliveryState::failed; }, 15000));
    for (const ImMessagePtr& m : {before, after}) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m->deliveryState == ImMessageDeliveryState::delivered; }, 15000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return copiesOf(bob->received(), m->messageId) == 1; }, 15000));
    }
    EXPECT_EQ(copiesOf(bob->received(), big->messageId), 0);
    const int settled = alice->events.offlineStarts;
    const ImMessagePtr later =
        alice->chat().sendMessage(textMessage(account("bob"), "later"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return later->deliveryState == ImMessageDeliveryState::delivered; }, 15000));
    EXPECT_EQ(alice->events.offlineStarts, settled) << "no more connections ended";
    EXPECT_TRUE(alice->chat().isLoggedIn());
}

// The same server, but its word why it ended the stream never reaches the app: a reset overtakes
// it each time (the relay loses what the server says after the message, and resets the
// connection as the server ends it). All the app sees is a connection lost right after the
// message went out, on every connection that writes it again: to a contact, or to a group the
// app joins again on each new session before it writes.
struct LostWordCase {
    const char* name;
    bool group;
};

class LostWordTest : public ChatHostileTest, public ::testing::WithParamInterface<LostWordCase> {};

TEST_P(LostWordTest, AMessageEveryConnectionIsLostRightAfterFailsThoughTheServersWordIsLost) {
    startOwnServer(4096);
    TcpRelay relay(server->port());
    // Only the large message makes a record this long: it is the one the server ends the
    // stream for.
    relay.cutAfterRecordsOver(10000);
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    // A contact on a bare session (every copy the server passes on counts), or a group member's
    // app.
    std::unique_ptr<BareXmppPeer> contact;
    std::unique_ptr<ChatPeer> member;
    QString to = account("bob");
    if (GetParam().group) {
        member = makePeer("bob");
        ASSERT_TRUE(member->signIn());
        const std::shared_ptr<ImGroup> group = makeGroup(*alice, "Night shift", {account("bob")});
        ASSERT_TRUE(group);
        to = group->groupId;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& g : member->chat().groupList())
                    if (g->groupId == to) return true;
                return false;
            },
            waitMs(requestBound(member->service->options()))));
    } else {
        contact = rawPeer("bob");
    }
    const auto send = [&](const QString& text) {
        ImMessagePtr m = textMessage(to, text);
        if (GetParam().group) m->messageType = ImMessageType::groupChat;
        return alice->chat().sendMessage(m, nullptr);
    };
    const auto copies = [&](const ImMessagePtr& m) {
        if (contact) return copiesOf(contact->received(), m->messageId);
        return int(
            std::count_if(member->events.received.begin(), member->events.received.end(),
                          [&](const ImMessagePtr& r) { return r->messageId == m->messageId; }));
    };
    const std::chrono::milliseconds arrives = requestBound(alice->service->options());
    const int connections = alice->xmpp().connections();
    const ImMessagePtr before = send("before");
    const ImMessagePtr big = send(QString(12000, 'b'));
    const ImMessagePtr after = send("after");
    ASSERT_TRUE(reconnected(*alice, connections));
    // Refused, as far as the app can tell: it fails once, told in the app's words, and is not
    // written again; the others arrive once.
    const auto told = [&] {
        std::vector<std::optional<ImError>> errors;
        for (const auto& [m, e] : alice->events.sent)
            if (m == big) errors.push_back(e);
        return errors;
    };
    // A bound only: every connection that writes it again is made and caught up before it.
    const int connectionsWritingIt = im::MessageDelivery::kStopsBeforeRefused + 1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !told().empty(); },
        waitMs(connectionsWritingIt * reconnectedBound(alice->service->options()))));
    EXPECT_EQ(big->deliveryState, ImMessageDeliveryState::failed);
    ASSERT_TRUE(told().front());
    EXPECT_EQ(told().front()->code, ImErrorCode::serverError);
    EXPECT_EQ(told().front()->description, localizedString(QStringLiteral("message.refused")));
    for (const ImMessagePtr& m : {before, after}) {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return m->deliveryState == ImMessageDeliveryState::delivered; },
                            waitMs(reconnectedBound(alice->service->options()))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return copies(m) == 1; }, waitMs(arrives)));
    }
    const int settled = alice->events.offlineStarts;
    const int cut = alice->xmpp().connections();
    const ImMessagePtr later = send("later");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return later->deliveryState == ImMessageDeliveryState::delivered; },
                        waitMs(requestBound(alice->service->options()))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return copies(later) == 1; }, waitMs(arrives)));
    EXPECT_EQ(copies(big), 0);
    EXPECT_EQ(copies(before), 1);
    EXPECT_EQ(copies(after), 1);
    EXPECT_EQ(alice->events.offlineStarts, settled) << "no more connections ended";
    EXPECT_EQ(alice->xmpp().connections(), cut);
    EXPECT_EQ(big->deliveryState, ImMessageDeliveryState::failed);
    EXPECT_EQ(told().size(), 1u);
    EXPECT_TRUE(alice->chat().isLoggedIn());
}

INSTANTIATE_TEST_SUITE_P(Chat, LostWordTest,
                         ::testing::Values(LostWordCase{"ToAContact", false},
                                           LostWordCase{"ToAGroup", true}),
                         [](const ::testing::TestParamInfo<LostWordCase>& info) {
                             return std::string(info.param.name);
                         });

// A message whose connection is lost as it goes out (the server never reads it), on three sessions
// in a row, fails. The server keeps the last of those sessions, and QXmpp holds the message among
// what that session's server has not counted: were the session resumed, QXmpp would write it
// again and the contact get it while it shows failed. It never reaches the contact, and sent
// again by the user it arrives once and shows delivered. (Each earlier session is taken over by
// another sign-in of the account while the connections are held off, so that the app begins a
// new one and writes the message on it again.)
TEST_F(ChatHostileTest, AMessageFailedForLostConnectionsIsNotWrittenAgainOnAResumedSession) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    auto bob = rawPeer("bob");
    const ImServiceOptions& o = alice->service->options();
    const int lossesToFail = im::MessageDelivery::kStopsBeforeRefused;
    // Only the large message makes a record this long.
    relay.resetOnRecordsOver(10000, lossesToFail);
    const ImMessagePtr big =
        alice->chat().sendMessage(textMessage(account("bob"), QString(12000, 'b')), nullptr);
    const auto failed = [&] { return big->deliveryState == ImMessageDeliveryState::failed; };
    for (int loss = 1; loss <= lossesToFail; ++loss) {
        SCOPED_TRACE(loss);
        ASSERT_TRUE(QTest::qWaitFor([&] { return relay.resetsDone() == loss; },
                                    waitMs(reconnectedBound(o))));
        if (loss == lossesToFail)
            ASSERT_TRUE(QTest::qWaitFor(failed, waitMs(requestBound(o))));
        else
            EXPECT_FALSE(failed());
        const int connections = alice->xmpp().connections();
        if (loss < lossesToFail) {
            BareXmppAccount a(server->port(), kHostileDomain, account("alice"), o.resource);
            a.trusted = QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
            BareXmppPeer taker(a);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return taker.connected(); }, waitMs(reconnectedBound(o))));
        }
        relay.setHolding(false);
        if (loss == lossesToFail) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return alice->xmpp().connections() > connections &&
                           alice->xmpp().isCaughtUp() && alice->chat().isLoggedIn();
                },
                waitMs(2 * reconnectedBound(o))));
        }
    }
    ASSERT_TRUE(failed());
    // What the user writes next arrives (written after anything QXmpp wrote again).
    const ImMessagePtr after =
        alice->chat().sendMessage(textMessage(account("bob"), QStringLiteral("after")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesOf(bob->received(), after->messageId) == 1; },
                                waitMs(requestBound(o))));
    EXPECT_EQ(copiesOf(bob->received(), big->messageId), 0);
    EXPECT_TRUE(failed());
    // Sent again by the user: once, delivered.
    alice->chat().resendMessage(big, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return big->deliveryState == ImMessageDeliveryState::delivered; },
                        waitMs(requestBound(o))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesOf(bob->received(), big->messageId) == 1; },
                                waitMs(requestBound(o))));
    const ImMessagePtr last =
        alice->chat().sendMessage(textMessage(account("bob"), QStringLiteral("last")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesOf(bob->received(), last->messageId) == 1; },
                                waitMs(requestBound(o))));
    EXPECT_EQ(copiesOf(bob->received(), big->messageId), 1);
}

// Signs `peer` in and returns the error it ended with (none: signed in).
std::optional<ImError> signInError(ChatPeer& peer) {
    bool done = false;
    std::optional<ImError> error;
    peer.chat().asyncLogin(peer.user, peer.password,
                           [&](const ImLoginInfo&, const std::optional<ImError>& e) {
                               done = true;
                               error = e;
                           });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    return error;
}

struct TlsCase {
    const char* name;
    bool serverTls;       // the server offers TLS
    bool trusted;         // the app trusts the server's authority
    const char* clearly;  // what the error says
};

class TlsRefusalTest : public ChatHostileTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(TlsRefusalTest, TheSignInFailsWithAClearError) {
    const TlsCase& c = GetParam();
    if (!c.serverTls) startOwnServer(0, false);
    auto alice = makePeer("alice");
    if (!c.trusted) {
        ImServiceOptions o = alice->service->options();
        o.trustedCertificates.clear();
        alice->service->setOptions(o);
    }
    const auto error = signInError(*alice);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->description.contains(QLatin1String(c.clearly)))
        << error->description.toStdString();
    EXPECT_FALSE(alice->chat().isLoggedIn());
}

INSTANTIATE_TEST_SUITE_P(
    Chat, TlsRefusalTest,
    ::testing::Values(TlsCase{"ServerWithoutTls", false, true, "no encrypted connection"},
                      TlsCase{"CertificateNobodyVouchesFor", true, false,
                              "certificate was refused"}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

TEST_F(ChatHostileTest, AnErrorNamingAMessageCountsOnlyFromItsReceiver) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    auto bob = rawPeer("bob");
    auto carol = rawPeer("carol");
    const ImMessagePtr m = alice->chat().sendMessage(textMessage(account("bob"), "hi"), nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return copiesOf(bob->received(), m->messageId) == 1; }, 15000));
    // Carol saw the id (in a group, say) and sends a refusal naming it to the app's session.
    QXmppMessage forged;
    forged.setType(QXmppMessage::Error);
    forged.setTo(carol->jidOf(account("alice")) + QStringLiteral("/mobile"));
    forged.setId(m->messageId);
    forged.setError(QXmppStanza::Error(QXmppStanza::Error::Modify,
                                       QXmppStanza::Error::PolicyViolation,
                                       QStringLiteral("forbidden words")));
    ASSERT_TRUE(carol->send(forged));
    ASSERT_TRUE(carol->sendText(account("alice"), "marker", "after the error"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receivedId(alice->events.received, "marker"); }, 15000));
    EXPECT_TRUE(alice->events.refused.empty());
    EXPECT_NE(m->deliveryState, ImMessageDeliveryState::failed);
    for (const auto& [message, error] : alice->events.sent) EXPECT_FALSE(error.has_value());
}

// Copies of messages (carbons) count only from the account's own bare address, as the server
// sends them: another account's forged copy (of a message the user "sent", of one "received"
// from someone else, a copy nested in a copy, each with a stamp far ahead to jump before
// everything), and one written by another device of the account itself (its full address), store
// and show nothing, change nothing of the conversations they name, and the stream goes on. A
// copy the server makes of what the account's other device writes is stored as the user's own,
// before and after them.
TEST_F(ChatHostileTest, ForgedCopiesOfMessagesStoreNothingAndTheServersOwnAreKept) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    auto bob = rawPeer("bob");
    auto carol = rawPeer("carol");
    auto second = rawPeer("alice", "second");
    const auto sentByTheOtherDevice = [&](const QString& id) {
        for (const ImMessagePtr& m : stored(*alice, account("carol")))
            if (m->messageId == id) return m->isOutgoing;
        return false;
    };
    ASSERT_TRUE(second->sendText(account("carol"), "own-1", "from my other device"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentByTheOtherDevice("own-1"); }, 15000));

    const QString me = bob->jidOf(account("alice"));
    const QString carolJid = bob->jidOf(account("carol"));
    const auto copy = [](const char* kind, const QString& from, const QString& to,
                         const QString& id, const QString& inner) {
        return QStringLiteral(
                   "<message type='chat' id='w-%4'><%1 xmlns='urn:xmpp:carbons:2'>"
                   "<forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
                   "stamp='2100-01-01T00:00:00Z'/><message from='%2' to='%3' "
                   "type='chat' id='%4'>%5</message></forwarded></%1></message>")
            .arg(QLatin1String(kind), from, to, id, inner);
    };
    const auto body = [](const QString& text) {
        return QStringLiteral("<body>%1</body>").arg(text);
    };
    struct Forgery {
        BareXmppPeer* writer;
        QString xml;
    };
    const Forgery forgeries[] = {
        {bob.get(), copy("sent", me + "/phone", carolJid, "f-sent", body("forged sent"))},
        {bob.get(), copy("received", carolJid + "/x", me, "f-received", body("forged received"))},
        {bob.get(), copy("received", carolJid + "/x", me, "f-nested",
                         copy("sent", me + "/phone", carolJid, "f-inner", body("forged nested")))},
        {bob.get(), copy("sent", me + "/phone", bob->jidOf(account("bob")), "f-to-bob",
                         body("forged to bob"))},
        {second.get(), copy("sent", me + "/second", carolJid, "f-own", body("own device forged"))},
    };
    for (const Forgery& f : forgeries) {
        QString xml = f.xml;
        xml.insert(int(std::strlen("<message ")), QStringLiteral("to='%1' ").arg(me));
        ASSERT_TRUE(f.writer->sendRaw(xml.toUtf8()));
    }
    ASSERT_TRUE(bob->sendText(account("alice"), "after", "after the forgeries"));
    ASSERT_TRUE(second->sendText(account("carol"), "own-2", "my other device again"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return receivedId(alice->events.received, "after") && sentByTheOtherDevice("own-2");
        },
        15000));
    QStringList carols;
    for (const ImMessagePtr& m : stored(*alice, account("carol")))
        carols << (m->isOutgoing ? "me: " : "carol: ") + m->firstBody()->text;
    EXPECT_EQ(carols.join('\n').toStdString(),
              "me: from my other device\nme: my other device again");
    QStringList bobs;
    for (const ImMessagePtr& m : stored(*alice, account("bob")))
        bobs << (m->isOutgoing ? "me: " : "bob: ") + m->firstBody()->text;
    EXPECT_EQ(bobs.join('\n').toStdString(), "bob: after the forgeries");
    EXPECT_TRUE(stored(*alice, account("alice")).empty());
    for (const ImMessagePtr& m : alice->events.received)
        EXPECT_EQ(m->messageId.toStdString(), "after");
}

TEST_F(ChatHostileTest, ForgedArchiveResultsSprayedDuringTheCatchUpStoreNothing) {
    auto carol = rawPeer("carol");
    auto alice = makePeer("alice");
    const QString dave = account("dave");
    const QString to = carol->jidOf(account("alice")) + QStringLiteral("/mobile");
    int sprayed = 0;
    QTimer spray;
    QObject::connect(&spray, &QTimer::timeout, [&] {
        // Query ids a client might use, and none.
        for (const QString& queryId :
             {QString::number(sprayed), QStringLiteral("qxmpp%1").arg(sprayed % 8), QString()}) {
            const QString id = QStringLiteral("forged-%1").arg(++sprayed);
            carol->sendRaw(
                QStringLiteral("<message to='%1'><result xmlns='urn:xmpp:mam:2' queryid='%2' "
                               "id='%3'><forwarded xmlns='urn:xmpp:forward:0'><delay "
                               "xmlns='urn:xmpp:delay' stamp='2020-01-01T00:00:00Z'/><message "
                               "xmlns='jabber:client' from='%4@%5/x' to='%6' type='chat' "
                               "id='%3'><body>forged</body></message></forwarded></result>"
                               "<fin xmlns='urn:xmpp:mam:2' complete='true'/></message>")
                    .arg(to, queryId, id, dave, kHostileDomain, to)
                    .toUtf8());
        }
    });
    spray.start(2);
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sprayed > 60; }, 10000));
    spray.stop();
    ASSERT_TRUE(carol->sendText(account("alice"), "marker", "after the spray"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receivedId(alice->events.received, "marker"); }, 15000));
    EXPECT_TRUE(stored(*alice, dave).empty());
    for (const auto& c : alice->chat().conversations()) EXPECT_NE(c->chatter, dave);
    for (const auto& batch : alice->events.offlineBatches)
        for (const ImMessagePtr& m : batch) EXPECT_NE(m->from, dave);
    for (const ImMessagePtr& m : alice->events.received) EXPECT_NE(m->from, dave);
}

TEST_F(ChatHostileTest, ADeadConnectionIsNoticedByAMissingAcknowledgementAndMadeAgain) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    ImServiceOptions o = alice->service->options();
    o.connectionTiming.ackTimeout = std::chrono::milliseconds(1000);
    // The idle checks alone would take far longer than the case waits.
    o.connectionTiming.keepAliveInterval = std::chrono::seconds(120);
    o.connectionTiming.keepAliveTimeout = std::chrono::seconds(60);
    alice->service->setOptions(o);
    ASSERT_TRUE(alice->signIn());
    auto bob = rawPeer("bob");
    ASSERT_EQ(relay.blackholeAll(), 1);
    const ImMessagePtr m =
        alice->chat().sendMessage(textMessage(account("bob"), "through"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m->deliveryState == ImMessageDeliveryState::delivered; }, 15000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return copiesOf(bob->received(), m->messageId) >= 1; }, 15000));
    // A later message may not be needed to flush a second copy: wait for one more round trip.
    const ImMessagePtr next =
        alice->chat().sendMessage(textMessage(account("bob"), "next"), nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return copiesOf(bob->received(), next->messageId) == 1; }, 15000));
    EXPECT_EQ(copiesOf(bob->received(), m->messageId), 1);
    EXPECT_GE(alice->xmpp().connections(), 2);
}

}  // namespace
