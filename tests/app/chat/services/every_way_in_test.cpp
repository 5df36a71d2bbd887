// What the chat service acts on besides plain messages (invitations into groups, read markers,
// delivery receipts asked for, the answers to the user's friend requests, a group that lets the
// account in no more or was renamed, applications to the user's group), walked through every way
// it reaches the app: live, while the link is dead (the server sends it again when the session it
// kept is resumed), while the link is dead and the server gives up the session (it comes from the
// archive on the next connection), while the app is not running (the next start), and while the
// user is signed out.
// The other parties are clients the app did not write (bare QXmpp sessions, a group owner's own
// client); the app's link runs through a proxy that swallows and cuts. Where a kind can be forged
// or come from a stranger, one the app must refuse comes beside the real one: it is refused on
// every way in too.
#include <QFile>

#include "bare_xmpp_peer.h"
#include "chat_wire.h"
#include "group_service_fixture.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

enum class Kind { invitations, readMarkers, receipts, friendAnswers, groupsChanged, applications };
enum class Way { live, deadLink, sessionLost, restart, signedOut };

struct WalkCase {
    Kind kind;
    Way way;
};

std::string caseName(const ::testing::TestParamInfo<WalkCase>& info) {
    static const char* kinds[] = {"Invitations",   "ReadMarkers",   "Receipts",
                                  "FriendAnswers", "GroupsChanged", "Applications"};
    static const char* ways[] = {"Live", "DeadLink", "SessionLost", "Restart", "SignedOut"};
    return std::string(kinds[int(info.param.kind)]) + ways[int(info.param.way)];
}

// What the app told its screens, as one screen would hear it.
struct Heard : ImChatManagerDelegate {
    QStringList invitations;
    QStringList readAcks;
    QStringList accepted;
    QStringList rejected;
    std::vector<std::pair<QString, int>> left;
    QStringList updated;
    std::vector<std::tuple<QString, QString, QString>> applications;
    void didReceiveGroupInvitation(const QString& id, const QString&, const QString&) override {
        invitations << id;
    }
    void didReceiveHasReadResponse(const std::shared_ptr<ImReceipt>& r) override {
        readAcks << r->messageId;
    }
    void didAcceptedByBuddy(const QString& who) override { accepted << who; }
    void didRejectedByBuddy(const QString& who) override { rejected << who; }
    void groupDidLeave(const std::shared_ptr<ImGroup>& g, int reason,
                       const std::optional<ImError>&) override {
        left.emplace_back(g->groupId, reason);
    }
    void groupDidUpdateInfo(const std::shared_ptr<ImGroup>& g,
                            const std::optional<ImError>&) override {
        updated << g->groupId;
    }
    void didReceiveJoinGroupApplication(const QString& id, const QString&, const QString& applicant,
                                        const QString& text) override {
        applications.emplace_back(id, applicant, text);
    }
};

const QString kApplyNamespace = QStringLiteral("urn:kx:chat:group-apply");

class EveryWayInTest : public GroupServiceTest, public ::testing::WithParamInterface<WalkCase> {
protected:
    QString jid(const QString& role) { return account(role) + QLatin1Char('@') + domain(); }
    std::unique_ptr<BareXmppPeer> bare(const QString& role) {
        auto peer = std::make_unique<BareXmppPeer>(server->port(), domain(), account(role));
        EXPECT_TRUE(peer->waitConnected());
        return peer;
    }

    // The app (bob) through the proxy, with a fresh ear.
    void startApp() {
        if (bob && bob->service) bob->chat().removeDelegate(&heard);
        heard = Heard{};
        bob = makePeer("bob", proxy->port());
        bob->chat().addDelegate(&heard);
        ASSERT_TRUE(bob->signIn());
    }
    // The app goes away as the case says; `back` brings it back.
    void away(Way way) {
        switch (way) {
            case Way::live:
                break;
            case Way::deadLink:
            case Way::sessionLost:
                // What reaches the server for the app from now on goes into a dead connection.
                catchUpsBefore = bob->events.offlineEnds;
                connectionsBefore = bob->xmpp().connections();
                proxy->setMode(TcpProxy::Mode::blackhole);
                break;
            case Way::restart:
                bob->chat().removeDelegate(&heard);
                bob->quit();
                break;
            case Way::signedOut: {
                bool off = false;
                bob->chat().asyncLogoff(false,
                                        [&](const ImLoginInfo&, const auto&) { off = true; });
                ASSERT_TRUE(QTest::qWaitFor([&] { return off; }, 10000));
                break;
            }
        }
    }
    void back(Way way) {
        switch (way) {
            case Way::live:
                break;
            case Way::deadLink:
                // The session the server kept is resumed: it sends again what it had sent.
                ASSERT_GT(proxy->cut(), 0);
                proxy->setMode(TcpProxy::Mode::pass);
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return bob->xmpp().resumedConnections() > 0 &&
                               bob->xmpp().connections() > connectionsBefore &&
                               bob->chat().isLoggedIn();
                    },
                    20000));
                break;
            case Way::sessionLost:
                // The server no longer keeps the session: a new one catches up from the archive.
                server->end_sessions(account("bob").toStdString());
                ASSERT_GT(proxy->cut(), 0);
                proxy->setMode(TcpProxy::Mode::pass);
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return bob->events.offlineEnds > catchUpsBefore && bob->xmpp().isCaughtUp();
                    },
                    20000));
                break;
            case Way::restart:
                startApp();
                break;
            case Way::signedOut:
                ASSERT_TRUE(bob->signIn());
                break;
        }
    }

    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<ChatPeer> bob;
    Heard heard;
    int catchUpsBefore = 0;
    int connectionsBefore = 0;
};

}  // namespace

TEST_P(EveryWayInTest, WhatTheLivePathActsOnIsActedOnTheSameWay) {
    const Way way = GetParam().way;
    proxy = std::make_unique<TcpProxy>(server->port());
    startApp();
    if (HasFatalFailure()) return;
    const QString me = account("bob");

    switch (GetParam().kind) {
        case Kind::invitations: {
            // Alice's group lists bob; mallory's open room does not (anyone may enter it), and he
            // sits in it to see who comes.
            auto alice = groupClient("alice");
            auto mallory = groupClient("mallory");
            const QString real = unique("night");
            const QString lure = unique("lure");
            ASSERT_TRUE(alice->makeRoom(real, "Night shift", "", true, true, true));
            ASSERT_TRUE(alice->affiliate(real, me, "member"));
            ASSERT_TRUE(mallory->makeRoom(lure, "Lure", "", true, true, false));
            away(way);
            // His first: the server has handled it when it answers him after it.
            ASSERT_TRUE(mallory->invite(lure, me));
            ASSERT_TRUE(mallory->affiliated(lure, QStringLiteral("owner")));
            ASSERT_TRUE(alice->invite(real, me));
            back(way);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(QTest::qWaitFor([&] { return joined(bob->chat(), real); }, 30000));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return savedList(me).contains(alice->roomJid(real)); }, 20000));
            EXPECT_EQ(heard.invitations.count(real), 1);
            // Checked before the real one was joined: refused, and never entered.
            EXPECT_FALSE(listed(bob->chat(), lure));
            EXPECT_FALSE(heard.invitations.contains(lure));
            EXPECT_EQ(mallory->presencesOf(lure, me), 0) << "the app entered a stranger's room";
            break;
        }
        case Kind::readMarkers: {
            auto carol = bare("carol");
            auto mallory = bare("mallory");
            const ImMessagePtr read = bob->chat().sendMessage(
                textMessage(account("carol"), "the tills are counted"), nullptr);
            const ImMessagePtr other =
                bob->chat().sendMessage(textMessage(account("carol"), "and locked"), nullptr);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return read->deliveryState == ImMessageDeliveryState::delivered &&
                           other->deliveryState == ImMessageDeliveryState::delivered;
                },
                20000));
            away(way);
            // Mallory claims to have read what bob wrote to carol; carol read the first.
            for (auto [who, id] : {std::pair{mallory.get(), other->messageId},
                                   std::pair{carol.get(), read->messageId}}) {
                QXmppMessage marker(QString(), jid("bob"));
                marker.setType(QXmppMessage::Chat);
                marker.setMarker(QXmppMessage::Displayed);
                marker.setMarkerId(id);
                ASSERT_TRUE(who->send(marker));
                ASSERT_TRUE(who->waitHandled());
            }
            back(way);
            if (HasFatalFailure()) return;
            const auto acked = [&](const QString& id) {
                for (const ImMessagePtr& m : stored(*bob, account("carol")))
                    if (m->messageId == id) return m->isReadAcked;
                return false;
            };
            ASSERT_TRUE(QTest::qWaitFor([&] { return acked(read->messageId); }, 20000));
            EXPECT_EQ(heard.readAcks.count(read->messageId), 1);
            EXPECT_FALSE(acked(other->messageId));
            EXPECT_FALSE(heard.readAcks.contains(other->messageId));
            break;
        }
        case Kind::receipts: {
            auto carol = bare("carol");
            away(way);
            QXmppMessage asked = carol->chat(me, "receipt-asked", "did it arrive?");
            asked.setOriginId(asked.id());
            asked.setReceiptRequested(true);
            ASSERT_TRUE(carol->send(asked));
            ASSERT_TRUE(carol->waitHandled());
            back(way);
            if (HasFatalFailure()) return;
            const auto answered = [&] {
                int n = 0;
                for (const QXmppMessage& m : carol->received())
                    n += m.receiptId() == QLatin1String("receipt-asked");
                return n;
            };
            ASSERT_TRUE(QTest::qWaitFor([&] { return answered() > 0; }, 20000));
            ASSERT_EQ(stored(*bob, account("carol")).size(), 1u);
            break;
        }
        case Kind::friendAnswers: {
            for (const char* role : {"carol", "dave"}) {
                bool asked = false;
                bob->chat().addBuddy(account(role), "bob: hello",
                                     [&](const std::optional<ImError>& e) {
                                         EXPECT_FALSE(e);
                                         asked = true;
                                     });
                ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, 10000));
            }
            const auto pending = [&](const QString& name) {
                for (const ImBuddy& b : bob->chat().buddyList())
                    if (b.username == name) return b.isPendingApproval;
                return false;
            };
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return pending(account("carol")) && pending(account("dave")); }, 10000));
            // What the app keeps is in its store (which answers in order) before it goes.
            stored(*bob, account("carol"));
            away(way);
            auto carol = bare("carol");
            auto dave = bare("dave");
            ASSERT_TRUE(carol->sendRaw(
                QStringLiteral("<presence to='%1' type='subscribed'/>").arg(jid("bob")).toUtf8()));
            ASSERT_TRUE(dave->sendRaw(QStringLiteral("<presence to='%1' type='unsubscribed'/>")
                                          .arg(jid("bob"))
                                          .toUtf8()));
            ASSERT_TRUE(carol->waitHandled());
            ASSERT_TRUE(dave->waitHandled());
            back(way);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !heard.accepted.isEmpty() && !heard.rejected.isEmpty(); }, 20000));
            EXPECT_EQ(heard.accepted, QStringList{account("carol")});
            EXPECT_EQ(heard.rejected, QStringList{account("dave")});
            break;
        }
        case Kind::groupsChanged: {
            // Bob is in four of alice's groups; while he is away she takes him off the first,
            // dissolves the second and renames the third. The fourth stays as it was.
            auto alice = groupClient("alice");
            const QStringList ids = {unique("off"), unique("gone"), unique("named"),
                                     unique("stays")};
            for (const QString& id : ids) {
                ASSERT_TRUE(alice->makeRoom(id, "Group " + id, "", true, true, true));
                ASSERT_TRUE(alice->affiliate(id, me, "member"));
                ASSERT_TRUE(alice->invite(id, me));
            }
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return std::all_of(ids.begin(), ids.end(),
                                       [&](const QString& id) { return joined(bob->chat(), id); });
                },
                30000));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QString saved = savedList(me);
                    return std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
                        return saved.contains(alice->roomJid(id));
                    });
                },
                20000));
            away(way);
            ASSERT_TRUE(alice->affiliate(ids[0], me, "none"));
            ASSERT_TRUE(alice->destroy(ids[1]));
            ASSERT_TRUE(alice->rename(ids[2], "Day shift"));
            back(way);
            if (HasFatalFailure()) return;
            const auto nameOf = [&](const QString& id) {
                for (const auto& g : bob->chat().groupList())
                    if (g->groupId == id) return g->groupSubject;
                return QString();
            };
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return !listed(bob->chat(), ids[0]) && !listed(bob->chat(), ids[1]) &&
                           nameOf(ids[2]) == QLatin1String("Day shift");
                },
                20000));
            const auto told = [&](const QString& id, ImGroupLeaveReason reason) {
                return std::count(heard.left.begin(), heard.left.end(),
                                  std::make_pair(id, int(reason)));
            };
            EXPECT_EQ(told(ids[0], ImGroupLeaveReason::removed), 1);
            EXPECT_EQ(told(ids[1], ImGroupLeaveReason::destroyed), 1);
            EXPECT_TRUE(heard.updated.contains(ids[2]));
            EXPECT_TRUE(listed(bob->chat(), ids[3]));
            // The list the server keeps follows, so the next connection or start keeps it so.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QString saved = savedList(me);
                    return !saved.contains(alice->roomJid(ids[0])) &&
                           !saved.contains(alice->roomJid(ids[1])) &&
                           saved.contains(QStringLiteral("Day shift")) &&
                           saved.contains(alice->roomJid(ids[3]));
                },
                20000));
            break;
        }
        case Kind::applications: {
            // Bob's own group; dave applies as the app writes an application (kept in the
            // owner's archive); mallory claims to answer one of bob's for a group not his.
            const auto group = makeGroup(*bob, "Tills", {});
            ASSERT_TRUE(group);
            auto dave = bare("dave");
            auto mallory = bare("mallory");
            away(way);
            const auto application = [&](const QString& tag, const QString& groupId) {
                return QStringLiteral(
                           "<message to='%1'><%2 xmlns='%3' group='%4' subject='Tills'>"
                           "let me in</%2><store xmlns='urn:xmpp:hints'/></message>")
                    .arg(jid("bob"), tag, kApplyNamespace, groupId)
                    .toUtf8();
            };
            ASSERT_TRUE(mallory->sendRaw(application("apply", account("alice") + ".0123")));
            ASSERT_TRUE(dave->sendRaw(application("apply", group->groupId)));
            ASSERT_TRUE(mallory->waitHandled());
            ASSERT_TRUE(dave->waitHandled());
            back(way);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.applications.empty(); }, 20000));
            // Once, and only dave's: the catch-up's second round and the live copy are one.
            ASSERT_TRUE(QTest::qWaitFor([&] { return bob->xmpp().isCaughtUp(); }, 20000));
            ASSERT_EQ(heard.applications.size(), 1u);
            EXPECT_EQ(heard.applications[0],
                      std::make_tuple(group->groupId, account("dave"), QString("let me in")));
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKindEveryWay, EveryWayInTest, ::testing::ValuesIn([] {
                             std::vector<WalkCase> cases;
                             for (Kind kind :
                                  {Kind::invitations, Kind::readMarkers, Kind::receipts,
                                   Kind::friendAnswers, Kind::groupsChanged, Kind::applications})
                                 for (Way way : {Way::live, Way::deadLink, Way::sessionLost,
                                                 Way::restart, Way::signedOut})
                                     cases.push_back({kind, way});
                             return cases;
                         }()),
                         caseName);

// The app's own application to a group's owner is written to be kept in the owner's archive, so
// that an owner who is away reads it when back (as the walk above reads dave's).
TEST_F(EveryWayInTest, AnApplicationTheAppWritesIsKeptForAnOwnerAway) {
    auto carol = makePeer("carol");
    ChatWire wire(*carol);
    ASSERT_TRUE(carol->signIn());
    bool done = false;
    carol->chat().applyJoinPublicGroup(account("alice") + ".00112233445566778899aabbccddeeff",
                                       "Tills", "let me in",
                                       [&](const std::optional<ImError>&) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    const int at = wire.firstWritten(kApplyNamespace);
    ASSERT_GE(at, 0);
    EXPECT_TRUE(wire.written[at].contains(QStringLiteral("urn:xmpp:hints")) &&
                wire.written[at].contains(QStringLiteral("<store")))
        << wire.written[at].toStdString();
}
