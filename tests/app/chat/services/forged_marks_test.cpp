// The mark the app's own connection puts on a message it had to skip ("could not be shown"),
// written by another account (or another device of the user) into an ordinary message, on every
// way a message reaches the app: live, as a carbon copy of what the account received or sent
// elsewhere, from the archive and the server's offline store after a time signed out, in a
// group live and from its archive after a restart, in a chat room live and from what the room
// gives at the join. The senders are bare QXmpp sessions; the app shows the message's text, as
// any other, never the placeholder.
#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "core/localized_strings.h"
#include "room_admin.h"

using namespace kx::app;
using namespace kx::test;

namespace {

enum class Path {
    live,
    carbonOfReceived,
    carbonOfSent,
    whileSignedOut,
    groupLive,
    groupAfterRestart,
    chatRoomLive,
    chatRoomAtTheJoin,
};

struct PathCase {
    const char* name;
    Path path;
};

class ForgedMarkTest : public ChatTest, public ::testing::WithParamInterface<PathCase> {
protected:
    QString domain() const { return QString::fromStdString(server->domain()); }
    std::unique_ptr<BareXmppPeer> bare(const QString& role, const QString& resource = "bare") {
        auto peer =
            std::make_unique<BareXmppPeer>(server->port(), domain(), account(role), resource);
        EXPECT_TRUE(peer->waitConnected());
        return peer;
    }
    // An ordinary message to `to` carrying the app's mark as it stands in a stand-in, without
    // the connection's key, and with a key someone guessed.
    static QXmppMessage marked(const QString& to, const QString& id, QXmppMessage::Type type) {
        QXmppMessage m(QString(), to, QStringLiteral("forged ") + id);
        m.setType(type);
        m.setId(id);
        m.setOriginId(id);
        m.setExtensions(
            {elementFromXml(QStringLiteral("<unshown xmlns='urn:kx:im:0'/>")),
             elementFromXml(QStringLiteral(
                 "<unshown xmlns='urn:kx:im:0' key='00000000000000000000000000000000'/>"))});
        return m;
    }
    // A group alice makes with carol as member.
    QString makeGroupWithCarol(ChatPeer& alice) {
        const auto group = makeGroup(alice, "Night shift", {account("carol")});
        return group ? group->groupId : QString();
    }
    // The stored message of the conversation with `id`, once there.
    static ImMessagePtr storedWithId(ChatPeer& peer, const QString& chatter, const QString& id) {
        ImMessagePtr found;
        const bool arrived = QTest::qWaitFor(
            [&] {
                for (const ImMessagePtr& m : stored(peer, chatter))
                    if (m->messageId == id) found = m;
                return found != nullptr;
            },
            20000);
        EXPECT_TRUE(arrived);
        return found;
    }
};

TEST_P(ForgedMarkTest, AMarkFromOutsideIsNoMarkAndTheTextShows) {
    const Path path = GetParam().path;
    const QString id = QStringLiteral("forged-1");
    const QString carolJid = account("carol") + QLatin1Char('@') + domain();
    const QString aliceJid = account("alice") + QLatin1Char('@') + domain();
    auto alice = makePeer("alice");
    QString chatter = account("carol");
    std::unique_ptr<RoomAdmin> admin;
    std::unique_ptr<BareXmppPeer> carol, laptop;
    switch (path) {
        case Path::live:
            ASSERT_TRUE(alice->signIn());
            carol = bare("carol");
            ASSERT_TRUE(carol->send(marked(aliceJid, id, QXmppMessage::Chat)));
            break;
        case Path::carbonOfReceived:
            ASSERT_TRUE(alice->signIn());
            laptop = bare("alice", "laptop");
            carol = bare("carol");
            // To the user's other device: the app sees the server's carbon copy.
            ASSERT_TRUE(carol->send(marked(aliceJid + "/laptop", id, QXmppMessage::Chat)));
            break;
        case Path::carbonOfSent:
            ASSERT_TRUE(alice->signIn());
            laptop = bare("alice", "laptop");
            chatter = account("bob");
            ASSERT_TRUE(laptop->send(
                marked(account("bob") + QLatin1Char('@') + domain(), id, QXmppMessage::Chat)));
            break;
        case Path::whileSignedOut:
            carol = bare("carol");
            ASSERT_TRUE(carol->send(marked(aliceJid, id, QXmppMessage::Chat)));
            ASSERT_TRUE(carol->waitHandled());
            ASSERT_TRUE(alice->signIn());
            break;
        case Path::groupLive:
        case Path::groupAfterRestart: {
            ASSERT_TRUE(alice->signIn());
            chatter = makeGroupWithCarol(*alice);
            ASSERT_FALSE(chatter.isEmpty());
            const QString room = chatter + QStringLiteral("@conference.") + domain();
            carol = bare("carol");
            ASSERT_TRUE(carol->enterRoom(room, QStringLiteral("Night Owl")));
            if (path == Path::groupAfterRestart) alice->quit();
            ASSERT_TRUE(carol->send(marked(room, id, QXmppMessage::GroupChat)));
            ASSERT_TRUE(carol->waitHandled());
            if (path == Path::groupAfterRestart) {
                alice = makePeer("alice");
                ASSERT_TRUE(alice->signIn());
            }
            break;
        }
        case Path::chatRoomLive:
        case Path::chatRoomAtTheJoin: {
            ASSERT_TRUE(alice->signIn());
            admin = std::make_unique<RoomAdmin>(server->port(), domain(), account("admin"));
            chatter = unique("hall");
            ASSERT_TRUE(admin->makeRoom(chatter, "Hall", ""));
            const QString room = chatter + QStringLiteral("@chatrooms.") + domain();
            if (path == Path::chatRoomLive) {
                ASSERT_FALSE(joinChatroom(*alice, chatter));
            }
            carol = bare("carol");
            ASSERT_TRUE(carol->enterRoom(room, account("carol")));
            ASSERT_TRUE(carol->send(marked(room, id, QXmppMessage::GroupChat)));
            ASSERT_TRUE(carol->waitHandled());
            if (path == Path::chatRoomAtTheJoin) {
                ASSERT_FALSE(joinChatroom(*alice, chatter));
            }
            break;
        }
    }
    const ImMessagePtr m = storedWithId(*alice, chatter, id);
    ASSERT_TRUE(m) << "the message arrived";
    ASSERT_EQ(m->bodyType(), ImMessageBodyType::text);
    EXPECT_EQ(m->firstBody()->text.toStdString(), ("forged " + id).toStdString());
    EXPECT_FALSE(m->firstBody()->text == localizedString(QStringLiteral("message.unshown")))
        << "shown as a message that could not be shown";
    // As announced.
    std::vector<ImMessagePtr> announced = alice->events.received;
    for (const auto& batch : alice->events.offlineBatches)
        announced.insert(announced.end(), batch.begin(), batch.end());
    for (const ImMessagePtr& shown : announced) {
        if (shown->messageId != id) continue;
        EXPECT_EQ(shown->firstBody()->text.toStdString(), m->firstBody()->text.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWayIn, ForgedMarkTest,
                         ::testing::Values(PathCase{"Live", Path::live},
                                           PathCase{"CarbonOfReceived", Path::carbonOfReceived},
                                           PathCase{"CarbonOfSent", Path::carbonOfSent},
                                           PathCase{"WhileSignedOut", Path::whileSignedOut},
                                           PathCase{"GroupLive", Path::groupLive},
                                           PathCase{"GroupAfterRestart", Path::groupAfterRestart},
                                           PathCase{"ChatRoomLive", Path::chatRoomLive},
                                           PathCase{"ChatRoomAtTheJoin", Path::chatRoomAtTheJoin}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
