// The id the server gives the account's occupant in a group, as the app's join after a time away
// finds it, through a stand-in of the server (sm_answer_relay.h) that writes it into the group's
// presences: the same id as before is the same group; another id is a room made anew at the
// group's address, left; none at all (a server that no longer gives them) tells nothing, and the
// group is entered on its other checks, as in a server that never gave any.
#include <QRegularExpression>
#include <QUuid>

#include "relayed_group_service_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// `text` with the occupant id the server wrote in each presence from `occupant` (a room's full
// address) replaced by `id`, or taken out when `id` is empty.
QByteArray withOccupantId(const QByteArray& text, const QString& occupant, const QString& id) {
    const QRegularExpression presence(
        QStringLiteral("<presence\\b[^>]*\\bfrom=(['\"])%1\\1[^>]*>.*?</presence>")
            .arg(QRegularExpression::escape(occupant)),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression occupantId(
        QStringLiteral("<occupant-id\\b[^>]*urn:xmpp:occupant-id:0[^>]*/>"));
    const QString replacement =
        id.isEmpty()
            ? QString()
            : QStringLiteral("<occupant-id xmlns='urn:xmpp:occupant-id:0' id='%1'/>").arg(id);
    QString s = QString::fromUtf8(text);
    QString out;
    int at = 0;
    for (auto it = presence.globalMatch(s); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += s.mid(at, m.capturedStart() - at);
        out += m.captured().replace(occupantId, replacement);
        at = m.capturedEnd();
    }
    out += s.mid(at);
    return out.toUtf8();
}

struct GroupsLeft : ImChatManagerDelegate {
    std::vector<std::pair<QString, int>> left;
    void groupDidLeave(const std::shared_ptr<ImGroup>& g, int reason,
                       const std::optional<ImError>&) override {
        left.emplace_back(g->groupId, reason);
    }
};

enum class IdAfterAway { same, other, none };

class GroupOccupantIdsTest : public RelayedGroupServiceTest,
                             public ::testing::WithParamInterface<IdAfterAway> {};

bool storedWith(ChatPeer& peer, const QString& id, const QString& messageId) {
    for (const ImMessagePtr& m : stored(peer, id))
        if (m->messageId == messageId) return true;
    return false;
}

}  // namespace

TEST_P(GroupOccupantIdsTest, TheAccountsOccupantIdAfterATimeAwayTellsAGroupMadeAnewAndNothingElse) {
    const IdAfterAway after = GetParam();
    ImServiceOptions o = options(relay->serverPort());
    o.trustedCertificates << QSslCertificate(QByteArray::fromStdString(ca.pem().cert));
    auto alice = makePeer("alice", o);
    GroupsLeft left;
    alice->chat().addDelegate(&left);
    const QString id =
        account("carol") + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    const QString occupant = groupJid(id) + QLatin1Char('/') + account("alice");
    ASSERT_TRUE(alice->signIn());
    const int bound = waitMs(deliveryBound(o));
    auto carol = groupClient("carol");
    ASSERT_TRUE(makeGroupWith(*carol, id, account("alice")));
    ASSERT_TRUE(carol->invite(id, account("alice")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined(alice->chat(), id); }, bound));
    ASSERT_TRUE(carol->say(id, QStringLiteral("carol-before"), QStringLiteral("before")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedWith(*alice, id, "carol-before"); }, bound));

    // Away: the server gives the session up, and its answer to the next join shows the account
    // by the same id as the group did (the server's own), another, or none.
    if (after != IdAfterAway::same)
        relay->rewrite = [occupant, after](const QByteArray& text) {
            return withOccupantId(
                text, occupant,
                after == IdAfterAway::other ? QStringLiteral("someone-new") : QString());
        };
    relay->pauseAccepting();
    relay->cut();
    server->end_sessions(account("alice").toStdString());
    relay->resumeAccepting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->chat().isLoggedIn(); }, bound));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alice->chat().isLoggedIn(); }, waitMs(reconnectedBound(o))));
    if (after == IdAfterAway::other) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !left.left.empty(); }, bound));
        EXPECT_EQ(left.left.front(), std::make_pair(id, int(ImGroupLeaveReason::destroyed)));
        EXPECT_FALSE(listed(alice->chat(), id));
        return;
    }
    // The same group: what it says now is stored, and it stays listed.
    ASSERT_TRUE(carol->say(id, QStringLiteral("carol-after"), QStringLiteral("after")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedWith(*alice, id, "carol-after"); },
                                waitMs(reconnectedBound(o) + deliveryBound(o))))
        << "the group was taken for one made anew";
    EXPECT_TRUE(left.left.empty());
    EXPECT_TRUE(listed(alice->chat(), id));
}

INSTANTIATE_TEST_SUITE_P(AfterAway, GroupOccupantIdsTest,
                         ::testing::Values(IdAfterAway::same, IdAfterAway::other,
                                           IdAfterAway::none),
                         [](const ::testing::TestParamInfo<IdAfterAway>& info) {
                             switch (info.param) {
                                 case IdAfterAway::same:
                                     return "TheSameId";
                                 case IdAfterAway::other:
                                     return "AnotherId";
                                 case IdAfterAway::none:
                                     return "NoId";
                             }
                             return "";
                         });
