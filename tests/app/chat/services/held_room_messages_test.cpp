// What a chat room or a group says while the app's join reads its archive waits for the
// archive's newest page; here a stand-in of the server (sm_answer_relay.h) keeps the archive's
// answers from the app. The room's live message waits, and is stored once all the same, in its
// place, when the room puts the user out (removed, or the room destroyed) before the page came,
// when the archive never answers, when the user leaves the room and joins it again, and when the
// link is cut and the session resumed. The room's owner is a client of her own.
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include "im/room_archive.h"
#include "relayed_group_service_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// `text` without the answers of `roomJid`'s archive (its results and the end of each read);
// `dropped` counts the reads' ends taken out.
QByteArray withoutArchiveAnswers(const QByteArray& text, const QString& roomJid, int& dropped) {
    const QString from =
        QStringLiteral("\\bfrom=(['\"])%1\\1").arg(QRegularExpression::escape(roomJid));
    static const auto options = QRegularExpression::DotMatchesEverythingOption;
    const QRegularExpression result(
        QStringLiteral("<message\\b[^>]*%1[^>]*>\\s*<result\\b[^>]*urn:xmpp:mam:2.*?"
                       "</result>\\s*</message>")
            .arg(from),
        options);
    const QRegularExpression end(
        QStringLiteral("<iq\\b[^>]*%1[^>]*>\\s*<fin\\b[^>]*urn:xmpp:mam:2.*?</iq>").arg(from),
        options);
    QString s = QString::fromUtf8(text);
    s.remove(result);
    dropped += int(s.count(end));
    s.remove(end);
    return s.toUtf8();
}

enum class WhileRead {
    removed,              // the room's owner removes the account
    destroyed,            // the room's owner destroys the room
    archiveNeverAnswers,  // nothing else: the read ends at its time limit
    leftAndJoinedAgain,   // the user leaves the room, and joins it again once the archive answers
    cutAndResumed,        // the link is cut, the session resumed, and the archive answers then
};

struct HeldCase {
    bool group;  // a group another client made (else a chat room)
    WhileRead what;
};

struct PutOutCount : ImChatManagerDelegate {
    int left = 0;
    void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>&, int) override { ++left; }
    void groupDidLeave(const std::shared_ptr<ImGroup>&, int,
                       const std::optional<ImError>&) override {
        ++left;
    }
};

class HeldRoomMessagesTest : public RelayedGroupServiceTest,
                             public ::testing::WithParamInterface<HeldCase> {};

// The bodies of the room's messages from others in `peer`'s store, in its order.
QStringList bodiesFromOthers(ChatPeer& peer, const QString& room) {
    QStringList bodies;
    for (const ImMessagePtr& m : stored(peer, room))
        if (!m->isOutgoing && m->firstBody()) bodies << m->firstBody()->text;
    return bodies;
}

}  // namespace

TEST_P(HeldRoomMessagesTest, WhatTheRoomSaidDuringTheArchivesReadIsStoredOnceInItsPlace) {
    const HeldCase c = GetParam();
    ImServiceOptions o = options(relay->serverPort());
    o.trustedCertificates << QSslCertificate(QByteArray::fromStdString(ca.pem().cert));
    auto alice = makePeer("alice", o);
    PutOutCount left;
    alice->chat().addDelegate(&left);
    ASSERT_TRUE(alice->signIn());
    const int bound = waitMs(deliveryBound(o));
    // Its owner (a client of her own) speaks in it; heard live, it makes the next join read the
    // archive after it (and ask the room for no history).
    auto carol = c.group ? groupClient("carol")
                         : std::make_unique<RoomAdmin>(server->port(), domain(), account("carol"));
    QString id;
    if (c.group) {
        id = account("carol") + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
        ASSERT_TRUE(makeGroupWith(*carol, id, account("alice")));
        ASSERT_TRUE(carol->invite(id, account("alice")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return joined(alice->chat(), id); }, bound));
    } else {
        id = unique("hold");
        ASSERT_TRUE(carol->makeRoom(id, "Hold", ""));
        ASSERT_FALSE(joinChatroom(*alice, id));
    }
    const QString room = carol->roomJid(id);
    ASSERT_TRUE(carol->say(id, QStringLiteral("carol-before"), QStringLiteral("before")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bodiesFromOthers(*alice, id).size() == 1; }, bound));

    // The server gives the session up: the app signs in afresh and joins again, and the room's
    // archive answers never reach it. The live message passes.
    int readsDropped = 0;
    bool spokenPassed = false;
    QString spoken = QStringLiteral("said while the archive is read");
    relay->rewrite = [&](const QByteArray& text) {
        const QByteArray out = withoutArchiveAnswers(text, room, readsDropped);
        spokenPassed = spokenPassed || out.contains(spoken.toUtf8());
        return out;
    };
    // The relay outlives the case: what it was given here goes before what it points at.
    const auto rewriteEnds = qScopeGuard([this] { relay->rewrite = {}; });
    relay->pauseAccepting();
    relay->cut();
    server->end_sessions(account("alice").toStdString());
    relay->resumeAccepting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readsDropped > 0; }, waitMs(reconnectedBound(o))));
    ASSERT_TRUE(carol->say(id, QStringLiteral("carol-during"), spoken));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spokenPassed; }, bound));

    int waitBound = bound;
    if (c.what == WhileRead::removed) {
        ASSERT_TRUE(carol->kick(id, account("alice")));
    } else if (c.what == WhileRead::destroyed) {
        ASSERT_TRUE(carol->destroy(id));
    } else if (c.what == WhileRead::leftAndJoinedAgain) {
        bool leftRoom = false;
        alice->chat().leaveChatroom(id, [&](const std::shared_ptr<ImChatroom>&,
                                            const std::optional<ImError>&) { leftRoom = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return leftRoom; }, bound));
        relay->rewrite = nullptr;
        ASSERT_FALSE(joinChatroom(*alice, id));
    } else if (c.what == WhileRead::cutAndResumed) {
        relay->rewrite = nullptr;
        const int resumed = alice->xmpp().resumedConnections();
        relay->cut();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alice->xmpp().resumedConnections() > resumed; },
                                    waitMs(reconnectedBound(o))));
        // The page not answered is asked again at its time limit.
        waitBound = waitMs(o.requestTimeout + kAnswerGrace);
    } else {
        // Each page is asked a few times, then the read ends cut short.
        waitBound = waitMs(im::RoomArchive::kAsksPerPage * o.requestTimeout + kAnswerGrace);
    }
    if (c.what == WhileRead::removed || c.what == WhileRead::destroyed) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return left.left > 0; }, bound));
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bodiesFromOthers(*alice, id).size() >= 2; }, waitBound))
        << "what the room said during the read was lost";
    // In the room still: what it says next comes after it, and nothing held or read again is a
    // second copy.
    if (c.what != WhileRead::removed && c.what != WhileRead::destroyed) {
        ASSERT_TRUE(carol->say(id, QStringLiteral("carol-after"), QStringLiteral("after")));
        spoken += QStringLiteral("|after");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return bodiesFromOthers(*alice, id).join(QLatin1Char('|')).endsWith(spoken); },
            bound));
    }
    EXPECT_EQ(bodiesFromOthers(*alice, id).join(QLatin1Char('|')).toStdString(),
              (QStringLiteral("before|") + spoken).toStdString());
}

namespace {
const HeldCase kHeldCases[] = {
    {false, WhileRead::removed},
    {false, WhileRead::destroyed},
    {false, WhileRead::archiveNeverAnswers},
    {true, WhileRead::removed},
    {true, WhileRead::destroyed},
    {false, WhileRead::leftAndJoinedAgain},
    {false, WhileRead::cutAndResumed},
    {true, WhileRead::cutAndResumed},
};

std::string heldCaseName(const ::testing::TestParamInfo<HeldCase>& info) {
    static const char* const what[] = {"Removed", "Destroyed", "ArchiveNeverAnswers",
                                       "LeftAndJoinedAgain", "CutAndResumed"};
    return std::string(info.param.group ? "Group" : "ChatRoom") + what[int(info.param.what)];
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(OutOrUnanswered, HeldRoomMessagesTest, ::testing::ValuesIn(kHeldCases),
                         heldCaseName);
