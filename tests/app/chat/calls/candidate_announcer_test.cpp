// The announcing of the call's own candidates for a content it offered: what the call gathers
// waits until the other party named a relay for each component of the content (or, without one,
// until the limit after the other party first spoke of it), then goes in one transport-info with
// every candidate and the ICE credentials; later changes go at once; other sessions and contents,
// and calls that ended, are left alone. A real QXmpp call (not connected) carries the content.
#include <QXmppCall.h>
#include <QXmppCallManager.h>
#include <QXmppCallStream.h>
#include <QXmppClient.h>
#include <QXmppJingleIq.h>
#include <QXmppStun.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "calls/call_candidate_announcer.h"

namespace kx::test {
namespace {

class CandidateAnnouncerTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.addExtension(manager);
        call = manager->call(QStringLiteral("bob@store.kxinspect/mobile"));
        ASSERT_TRUE(call && call->audioStream());
        stream = call->audioStream();
        ice = stream->findChild<QXmppIceConnection*>();
        ASSERT_TRUE(ice);
    }
    void TearDown() override {
        if (call) call->hangup();
    }
    // The stream gathered something new (as its ICE connection says when a server answers).
    void gather() { QMetaObject::invokeMethod(ice, "localCandidatesChanged"); }
    void heard(const QSet<int>& relays, const QString& content = QStringLiteral("microphone"),
               const QString& sid = {}) {
        announcer->heard(sid.isEmpty() ? call->sid() : sid, content, relays);
    }
    void expectAnnouncedAll(const QXmppJingleIq& iq) {
        EXPECT_EQ(iq.action(), QXmppJingleIq::TransportInfo);
        EXPECT_EQ(iq.type(), QXmppIq::Set);
        EXPECT_EQ(iq.to(), call->jid());
        EXPECT_EQ(iq.sid(), call->sid());
        ASSERT_EQ(iq.contents().size(), 1);
        const QXmppJingleIq::Content c = iq.contents().first();
        EXPECT_EQ(c.name(), stream->name());
        EXPECT_EQ(c.creator(), QStringLiteral("initiator"));
        EXPECT_EQ(c.transportUser(), ice->localUser());
        EXPECT_EQ(c.transportPassword(), ice->localPassword());
        EXPECT_EQ(c.transportCandidates().size(), ice->localCandidates().size());
    }
    void make(std::chrono::milliseconds limit) {
        announcer = std::make_unique<app::im::CandidateAnnouncer>(
            limit, [this](const QXmppJingleIq& iq) { sent << iq; });
        announcer->take(*call, *stream);
    }

    QXmppClient client;
    QXmppCallManager* manager = new QXmppCallManager;  // owned by the client
    QPointer<QXmppCall> call;
    QXmppCallStream* stream = nullptr;
    QXmppIceConnection* ice = nullptr;
    QList<QXmppJingleIq> sent;
    std::unique_ptr<app::im::CandidateAnnouncer> announcer;
};

TEST_F(CandidateAnnouncerTest, OwnCandidatesWaitForTheOtherPartysRelayOnEachComponent) {
    make(std::chrono::milliseconds(60000));
    gather();
    gather();
    EXPECT_TRUE(sent.isEmpty());
    heard({});   // its answer, no relay yet
    heard({1});  // a relay for the sound, none yet for its control reports
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(announcer->waiting(call->sid(), QStringLiteral("microphone")));
    heard({1, 2});
    ASSERT_EQ(sent.size(), 1) << "all that was gathered, in one";
    expectAnnouncedAll(sent.first());
    EXPECT_FALSE(announcer->waiting(call->sid(), QStringLiteral("microphone")));
    // From then on each change goes at once.
    gather();
    ASSERT_EQ(sent.size(), 2);
    expectAnnouncedAll(sent.last());
    heard({1, 2});
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(CandidateAnnouncerTest, APartyWithoutARelayIsWaitedForUntilTheLimit) {
    make(std::chrono::milliseconds(100));
    gather();
    QTest::qWait(300);
    EXPECT_TRUE(sent.isEmpty()) << "the limit runs from the other party's answer";
    heard({});
    EXPECT_TRUE(sent.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 1; }, 5000));
    expectAnnouncedAll(sent.first());
}

TEST_F(CandidateAnnouncerTest, NothingGatheredMeanwhileSendsNothingUntilSomethingIs) {
    make(std::chrono::milliseconds(60000));
    heard({1, 2});
    EXPECT_TRUE(sent.isEmpty());
    gather();
    EXPECT_EQ(sent.size(), 1);
}

// This side's own relay was refused: the other party's (same server, same credentials) is not
// coming, and what was gathered goes at once, before the other party even answered; another
// session's contents still wait.
TEST_F(CandidateAnnouncerTest, ARefusedOwnRelayEndsTheWaitAtOnce) {
    make(std::chrono::milliseconds(60000));
    gather();
    announcer->stopWaiting(QStringLiteral("another-session"));
    EXPECT_TRUE(sent.isEmpty());
    announcer->stopWaiting(call->sid());
    ASSERT_EQ(sent.size(), 1);
    expectAnnouncedAll(sent.first());
    EXPECT_FALSE(announcer->waiting(call->sid(), QStringLiteral("microphone")));
    gather();
    EXPECT_EQ(sent.size(), 2) << "later changes go at once";
}

TEST_F(CandidateAnnouncerTest, OtherSessionsContentsAndEndedCallsAreLeftAlone) {
    make(std::chrono::milliseconds(60000));
    gather();
    heard({1, 2}, QStringLiteral("webcam"));
    heard({1, 2}, QStringLiteral("microphone"), QStringLiteral("another-session"));
    EXPECT_TRUE(sent.isEmpty());
    call->hangup();  // ending: nothing more is announced for it
    heard({1, 2});
    EXPECT_TRUE(sent.isEmpty());
    announcer->forget(call->sid());
    gather();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(announcer->waiting(call->sid(), QStringLiteral("microphone")));
}

}  // namespace
}  // namespace kx::test
