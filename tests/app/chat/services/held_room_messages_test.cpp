// What a chat room says while the app's join reads its archive waits for the archive's newest
// page, and the room's archive answers through a stand-in of the server (sm_answer_relay.h) that
// keeps them from the app: the room's live message waits, and is stored once all the same, in
// its place, when the room puts the user out (removed, or the room destroyed) before the page
// came, and when the archive never answers.
#include <QRegularExpression>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "im/room_archive.h"
#include "room_admin.h"
#include "sm_answer_relay.h"
#include "test_tls.h"

using namespace kx::app;
using namespace kx::test;

namespace {

struct Kicks : ImChatManagerDelegate {
    std::vector<std::pair<QString, int>> kicked;
    void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& r, int reason) override {
        kicked.emplace_back(r->chatroomId, reason);
    }
};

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

enum class WhileRead { removed, destroyed, archiveNeverAnswers };

class HeldRoomMessagesTest : public ChatTest, public ::testing::WithParamInterface<WhileRead> {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        const pem_pair_t pair = ca.issue(server->domain());
        relay = std::make_unique<SmAnswerRelay>(server->port(), pair.cert, pair.key);
        ASSERT_TRUE(relay->isListening());
    }
    QString domain() const { return QString::fromStdString(server->domain()); }

    test_ca_t ca{"relay authority"};
    std::unique_ptr<SmAnswerRelay> relay;
};

// The bodies of the room's messages from others in `peer`'s store, in its order.
QStringList bodiesFromOthers(ChatPeer& peer, const QString& room) {
    QStringList bodies;
    for (const ImMessagePtr& m : stored(peer, room))
        if (!m->isOutgoing && m->firstBody()) bodies << m->firstBody()->text;
    return bodies;
}

}  // namespace

TEST_P(HeldRoomMessagesTest, WhatTheRoomSaidDuringTheArchivesReadIsStoredOnceInItsPlace) {
    const WhileRead what = GetParam();
    ImServiceOptions o = options(relay->serverPort());
    o.trustedCertificates << QSslCertificate(QByteArray::fromStdString(ca.pem().cert));
    auto alice = makePeer("alice", o);
    Kicks kicks;
    alice->chat().addDelegate(&kicks);
    ASSERT_TRUE(alice->signIn());
    const QString id = unique("hold");
    RoomAdmin admin(server->port(), domain(), account("carol"));
    ASSERT_TRUE(admin.makeRoom(id, "Hold", ""));
    ASSERT_FALSE(joinChatroom(*alice, id));
    const QString room = id + QStringLiteral("@chatrooms.") + domain();
    BareXmppPeer bob(server->port(), domain(), account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    ASSERT_TRUE(bob.enterRoom(room, account("bob")));
    // Heard live: the next join reads the archive after it (and asks the room for no history).
    ASSERT_TRUE(bob.sendToRoom(room, QStringLiteral("bob-before"), QStringLiteral("before")));
    const int bound = waitMs(deliveryBound(o));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bodiesFromOthers(*alice, id).size() == 1; }, bound));

    // The server gives the session up: the app signs in afresh and joins again, and the room's
    // archive answers never reach it. The live message passes.
    int readsDropped = 0;
    bool spokenPassed = false;
    const QString spoken = QStringLiteral("said while the archive is read");
    relay->rewrite = [&](const QByteArray& text) {
        const QByteArray out = withoutArchiveAnswers(text, room, readsDropped);
        spokenPassed = spokenPassed || out.contains(spoken.toUtf8());
        return out;
    };
    relay->pauseAccepting();
    relay->cut();
    server->end_sessions(account("alice").toStdString());
    relay->resumeAccepting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readsDropped > 0; }, waitMs(reconnectedBound(o))));
    ASSERT_TRUE(bob.sendToRoom(room, QStringLiteral("bob-during"), spoken));
    ASSERT_TRUE(QTest::qWaitFor([&] { return spokenPassed; }, bound));

    int waitBound = bound;
    if (what == WhileRead::removed) {
        ASSERT_TRUE(admin.kick(id, account("alice")));
    } else if (what == WhileRead::destroyed) {
        ASSERT_TRUE(admin.destroy(id));
    } else {
        // Each page is asked a few times, then the read ends cut short.
        waitBound = waitMs(im::RoomArchive::kAsksPerPage * o.requestTimeout + kAnswerGrace);
    }
    if (what != WhileRead::archiveNeverAnswers) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !kicks.kicked.empty(); }, bound));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return bodiesFromOthers(*alice, id).size() >= 2; },
                                waitBound))
        << "what the room said during the read was lost";
    ASSERT_TRUE(bob.waitHandled());
    EXPECT_EQ(bodiesFromOthers(*alice, id).join(QLatin1Char('|')).toStdString(),
              (QStringLiteral("before|") + spoken).toStdString());
}

INSTANTIATE_TEST_SUITE_P(OutOrUnanswered, HeldRoomMessagesTest,
                         ::testing::Values(WhileRead::removed, WhileRead::destroyed,
                                           WhileRead::archiveNeverAnswers),
                         [](const ::testing::TestParamInfo<WhileRead>& info) {
                             switch (info.param) {
                                 case WhileRead::removed:
                                     return "Removed";
                                 case WhileRead::destroyed:
                                     return "Destroyed";
                                 case WhileRead::archiveNeverAnswers:
                                     return "ArchiveNeverAnswers";
                             }
                             return "";
                         });
