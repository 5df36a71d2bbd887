// An account in many groups (rooms a stranger made and listed the account in) through a cut of
// its connection after which the server no longer keeps its session (one it keeps is resumed with
// its rooms, and nothing is caught up): the new session catches up the user's own conversations
// first (the one-to-one
// catch-up, and the group the user has open) and joins the other groups only after that, a few at
// a time, each until its catch-up has ended; a contact's message written during the cut is stored
// by then. What the app writes and reads is taken from its connection (the wire); the groups'
// maker is a client of its own, the contact a bare QXmpp session.
#include <QRegularExpression>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "chat_wire.h"
#include "room_admin.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Joins at once after the one-to-one catch-up, as the service bounds them.
constexpr int kJoinsAtOnce = 4;

// Hears where the wire stood when each catch-up ended.
struct CatchUpEnds : ImChatManagerDelegate {
    const ChatWire* wire = nullptr;
    std::vector<int> writtenAt;
    void didFinishedReceiveOfflineMessages() override {
        writtenAt.push_back(int(wire->written.size()));
    }
};

class ManyGroupsTest : public ChatTest {
protected:
    QString domain() const { return QString::fromStdString(server->domain()); }
    QString groupJid(const QString& id) const {
        return id + QStringLiteral("@conference.") + domain();
    }

    // The group a written stanza joins (a presence to it carrying the join's element), or none.
    static QString joinedBy(const QString& stanza) {
        static const QRegularExpression join(
            QStringLiteral("^<presence\\b[^>]*\\bto=[\"']([^@\"']+)@conference\\."));
        if (!stanza.contains(QStringLiteral("http://jabber.org/protocol/muc\"")) &&
            !stanza.contains(QStringLiteral("http://jabber.org/protocol/muc'")))
            return {};
        const auto m = join.match(stanza);
        return m.hasMatch() ? m.captured(1) : QString();
    }
    // Whether a stanza read is the end of a page of a group's archive.
    static bool groupArchivePageEnd(const QString& stanza) {
        static const QRegularExpression fin(
            QStringLiteral("^<iq\\b[^>]*\\bfrom=[\"'][^@\"']+@conference\\."));
        return stanza.contains(QStringLiteral("<fin")) && fin.match(stanza).hasMatch();
    }
    // The account's own presences in groups as the groups tell them (status 110).
    static int selfPresencesRead(const ChatWire& wire) {
        static const QRegularExpression self(QStringLiteral(
            "^<presence\\b[^>]*\\bfrom=[\"'][^@\"']+@conference\\.[\\s\\S]*code=[\"']110[\"']"));
        int n = 0;
        for (const QString& r : wire.read) n += self.match(r).hasMatch();
        return n;
    }
};

}  // namespace

TEST_F(ManyGroupsTest, AReconnectionCatchesUpTheUsersOwnConversationsBeforeTheOtherGroups) {
    constexpr int kGroups = 24;
    // A stranger makes the groups; the account lists them (as joining them on invitations would).
    RoomAdmin stranger(server->port(), domain(), account("stranger"), RoomAdmin::Service::groups);
    ASSERT_TRUE(stranger.connected());
    QStringList ids;
    QString bookmarks;
    for (int i = 0; i < kGroups; ++i) {
        ids << unique(QStringLiteral("crowd%1-").arg(i));
        ASSERT_TRUE(stranger.makeRoom(ids.last(), QStringLiteral("Crowd %1").arg(i), ""));
        bookmarks += QStringLiteral(
                         "<conference jid='%1' name='Crowd %2' autojoin='true'>"
                         "<nick>%3</nick></conference>")
                         .arg(groupJid(ids.last()))
                         .arg(i)
                         .arg(account("alice"));
    }
    {
        BareXmppPeer setup(server->port(), domain(), account("alice"), QStringLiteral("setup"));
        ASSERT_TRUE(setup.waitConnected());
        ASSERT_TRUE(setup.sendRaw(QStringLiteral("<iq type='set' id='bookmarks'><query "
                                                 "xmlns='jabber:iq:private'><storage "
                                                 "xmlns='storage:bookmarks'>%1</storage></query>"
                                                 "</iq>")
                                      .arg(bookmarks)
                                      .toUtf8()));
        ASSERT_TRUE(setup.waitHandled());
    }
    BareXmppPeer bob(server->port(), domain(), account("bob"));
    ASSERT_TRUE(bob.waitConnected());

    TcpProxy proxy(server->port());
    auto alice = makePeer("alice", proxy.port());
    ChatWire wire(*alice);
    CatchUpEnds ends;
    ends.wire = &wire;
    alice->chat().addDelegate(&ends);
    ASSERT_TRUE(alice->signIn());
    // Every group joined (the groups say so), then the user opens one of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return selfPresencesRead(wire) >= kGroups; }, 60000))
        << selfPresencesRead(wire);
    const QString open = ids[kGroups / 2];
    alice->chat().setConversationOpen(open, ImConversationType::groupChat, true);

    // The cut, and the session given up; the contact writes meanwhile.
    const int from = int(wire.written.size());
    const int readFrom = int(wire.read.size());
    proxy.setMode(TcpProxy::Mode::hold);
    ASSERT_GT(proxy.cut(), 0);
    server->end_sessions(account("alice").toStdString());
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), QStringLiteral("during-cut"),
                                  QStringLiteral("written during the cut"))));
    ASSERT_TRUE(bob.waitHandled());
    proxy.setMode(TcpProxy::Mode::pass);
    const std::size_t endsBefore = ends.writtenAt.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.writtenAt.size() > endsBefore; }, 30000));
    const int caughtUpAt = ends.writtenAt.back();
    bool stored = false;
    for (const ImMessagePtr& m : kx::test::stored(*alice, account("bob")))
        stored = stored || m->messageId == QLatin1String("during-cut");
    EXPECT_TRUE(stored) << "the contact's message is stored when the catch-up ends";

    // Every group is joined again, in the end.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QSet<QString> joined;
            for (int i = from; i < wire.written.size(); ++i)
                joined.insert(joinedBy(wire.written[i]));
            joined.remove(QString());
            return joined.size() >= kGroups;
        },
        60000));
    // What the reconnection wrote: the open group's join first of all joins; no other before the
    // one-to-one catch-up ended; then never more than a few under way, each until its archive's
    // page came.
    int firstJoin = -1, othersBeforeCatchUp = 0, mostUnderWay = 0;
    for (int i = from; i < wire.written.size(); ++i) {
        const QString group = joinedBy(wire.written[i]);
        if (group.isEmpty()) continue;
        if (firstJoin < 0) {
            firstJoin = i;
            EXPECT_EQ(group.toStdString(), open.toStdString()) << "joined first";
        }
        if (group != open && i < caughtUpAt) ++othersBeforeCatchUp;
        int joins = 0, ended = 0;
        for (int j = from; j <= i; ++j) joins += !joinedBy(wire.written[j]).isEmpty();
        for (int r = readFrom; r < wire.readBefore[i]; ++r)
            ended += groupArchivePageEnd(wire.read[r]);
        mostUnderWay = std::max(mostUnderWay, joins - ended);
    }
    EXPECT_EQ(othersBeforeCatchUp, 0);
    // The open group's join may be under way beside the line's.
    EXPECT_LE(mostUnderWay, kJoinsAtOnce + 1);

    // No group open: before the one-to-one catch-up has ended, nothing of the groups is asked
    // for, not even the list.
    alice->chat().setConversationOpen(open, ImConversationType::groupChat, false);
    const int again = int(wire.written.size());
    const int presencesBefore = selfPresencesRead(wire);
    proxy.setMode(TcpProxy::Mode::hold);
    ASSERT_GT(proxy.cut(), 0);
    server->end_sessions(account("alice").toStdString());
    proxy.setMode(TcpProxy::Mode::pass);
    const std::size_t endsAgain = ends.writtenAt.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.writtenAt.size() > endsAgain; }, 30000));
    int groupsAsked = 0;
    for (int i = again; i < ends.writtenAt.back(); ++i)
        groupsAsked += !joinedBy(wire.written[i]).isEmpty() ||
                       wire.written[i].contains(QStringLiteral("storage:bookmarks")) ||
                       wire.written[i].contains(QStringLiteral("group-flags"));
    EXPECT_EQ(groupsAsked, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return selfPresencesRead(wire) >= presencesBefore + kGroups; }, 60000));
    alice->chat().removeDelegate(&ends);
}
