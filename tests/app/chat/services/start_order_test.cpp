// A start after a time away puts the user's own conversations first: with a stranger's (mallory's)
// flood of invitations in the account's archive before a contact's (alice's) message, and a group
// of the user's open at once (so that the group list is read beside the catch-up), the contact's
// message is announced before any room the stranger named is asked about; afterwards his
// invitations are checked within his bounds, and a contact's invitation in the same flood is
// joined. The other parties are clients the app did not write (a bare QXmpp session, a client of
// her own on the group service).
#include <QSet>

#include "bare_xmpp_peer.h"
#include "chat_wire.h"
#include "group_service_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kInfoOfARoom = QStringLiteral("http://jabber.org/protocol/disco#info");
const QString kRegistrationWithARoom = QStringLiteral("jabber:iq:register");

// How many stanzas the app had written when the message `id` was announced (-1: not yet).
struct AnnouncedAt : ImChatManagerDelegate {
    AnnouncedAt(const ChatWire& wire, QString id) : wire(wire), id(std::move(id)) {}
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) seen(m);
    }
    void didReceiveMessage(const ImMessagePtr& m) override { seen(m); }
    void seen(const ImMessagePtr& m) {
        if (written < 0 && m->messageId == id) written = int(wire.written.size());
    }
    const ChatWire& wire;
    const QString id;
    int written = -1;
};

class StartOrderTest : public GroupServiceTest {
protected:
    // The rooms whose address begins with `prefix` that the app asked about (their information
    // or its registration), among the stanzas it wrote before `before`.
    static QSet<QString> roomsAsked(const ChatWire& wire, const QString& prefix, int before) {
        QSet<QString> rooms;
        for (int i = 0; i < before && i < wire.written.size(); ++i) {
            const QString& w = wire.written[i];
            if (!w.contains(kInfoOfARoom) && !w.contains(kRegistrationWithARoom)) continue;
            const int at = w.indexOf(QStringLiteral("to=\"") + prefix);
            if (at < 0) continue;
            rooms.insert(w.mid(at + 4, w.indexOf(QLatin1Char('"'), at + 4) - at - 4));
        }
        return rooms;
    }
    static int listedWith(ImChatManager& chat, const QString& prefix) {
        int n = 0;
        for (const auto& g : chat.groupList()) n += g->groupId.startsWith(prefix);
        return n;
    }
};

}  // namespace

TEST_F(StartOrderTest, AContactsMessageIsAnnouncedBeforeAStrangersFloodIsChecked) {
    // Several pages of the archive (the server gives at most 50 results a page), more than one
    // stranger may have waiting.
    constexpr int kFlood = 300;
    const auto limits = ImInvitationLimits{};
    server->set_contacts(account("bob").toStdString(),
                         {{account("alice").toStdString(), "Alice", ""}});
    auto alice = groupClient("alice");
    auto mallory = groupClient("mallory");
    // A group of bob's, which a chat screen has open at the next start.
    const QString home = unique("home");
    ASSERT_TRUE(makeGroupWith(*alice, home, account("bob")));
    {
        auto bob = makePeer("bob");
        ASSERT_TRUE(bob->signIn());
        ASSERT_TRUE(alice->invite(home, account("bob")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), home); }, 30000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return savedList(account("bob")).contains(home); }, 20000));
        bob->quit();
    }

    // While the app is off: his flood, her invitation amid it, then her message.
    const QString ghost = unique("ghost") + QLatin1Char('-');
    const QString hers = unique("hers");
    ASSERT_TRUE(makeGroupWith(*alice, hers, account("bob")));
    const QString his = unique("his");
    ASSERT_TRUE(mallory->makeRoom(his, "His", "", true, true, false));
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(mallory->invite(ghost + QString::number(i), account("bob")));
        if (i == kFlood / 2) {
            ASSERT_TRUE(alice->invite(hers, account("bob")));
        }
    }
    // The server has handled them when it answers him after them.
    ASSERT_TRUE(mallory->affiliated(his, QStringLiteral("owner")));
    BareXmppPeer writer(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(writer.waitConnected());
    ASSERT_TRUE(
        writer.send(writer.chat(account("bob"), "after-the-flood", "the shelves are empty")));
    ASSERT_TRUE(writer.waitHandled());

    auto bob = makePeer("bob");
    ChatWire wire(*bob);
    AnnouncedAt announced(wire, QStringLiteral("after-the-flood"));
    bob->chat().addDelegate(&announced);
    bob->chat().setConversationOpen(home, ImConversationType::groupChat, true);
    ASSERT_TRUE(bob->signIn(serverWorkFor(kFlood)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return announced.written >= 0; }, 20000));
    EXPECT_TRUE(roomsAsked(wire, ghost, announced.written).isEmpty())
        << roomsAsked(wire, ghost, announced.written).size()
        << " of the stranger's rooms asked about before the contact's message was announced";

    // Afterwards: her invitation (behind his in line) is joined, his within his bounds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), hers); }, 60000));
    EXPECT_LE(roomsAsked(wire, ghost, int(wire.written.size())).size(),
              std::size_t(limits.strangerChecks));
    EXPECT_EQ(listedWith(bob->chat(), ghost), 0);
    EXPECT_TRUE(listed(bob->chat(), home));
    bob->chat().removeDelegate(&announced);
}
