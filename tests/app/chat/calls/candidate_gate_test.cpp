// The gate in front of QXmpp's call manager: the other party's candidates of a session wait
// until the session's own are gathered, then reach the call manager in the order they came;
// a call's start and end, and everything else, pass at once; nothing waits past the limit or
// piles up without bound.
#include "calls/candidate_gate.h"

#include <QXmppJingleIq.h>
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QtTest/QTest>
#include <set>

namespace kx::test {
namespace {

// Stands in for QXmpp's call manager: records the ids of the stanzas handed to it.
class Recorder : public QXmppClientExtension {
public:
    bool handleStanza(const QDomElement& element) override {
        ids << element.attribute(QStringLiteral("id"));
        // Handed on as read: QXmpp still knows it for a Jingle request.
        allJingle = allJingle && QXmppJingleIq::isJingleIq(element);
        return true;
    }
    QStringList ids;
    bool allJingle = true;
};

QDomDocument jingle(const QString& id, const QString& action, const QString& sid,
                    const QString& type = QStringLiteral("set")) {
    QDomDocument doc;
    doc.setContent(QStringLiteral("<iq id='%1' type='%4' from='a@x/m' to='b@x/m'>"
                                  "<jingle xmlns='urn:xmpp:jingle:1' action='%2' sid='%3'/></iq>")
                       .arg(id, action, sid, type),
                   true);  // with namespaces, as the client reads the stream
    return doc;
}

class CandidateGateTest : public ::testing::Test {
protected:
    Recorder target;
    std::set<QString> gathering;  // sessions whose own candidates are still being gathered
    app::im::CandidateGate gate{target, std::chrono::milliseconds(60000),
                                [this](const QString& sid) { return !gathering.count(sid); }};
    bool offer(const QString& id, const QString& action, const QString& sid,
               const QString& type = QStringLiteral("set")) {
        return gate.handleStanza(jingle(id, action, sid, type).documentElement());
    }
};

TEST_F(CandidateGateTest, CandidatesWaitForTheOwnGatheringAndComeInOrder) {
    gathering.insert(QStringLiteral("s1"));
    EXPECT_TRUE(offer(QStringLiteral("1"), QStringLiteral("session-accept"), QStringLiteral("s1")));
    EXPECT_TRUE(offer(QStringLiteral("2"), QStringLiteral("transport-info"), QStringLiteral("s1")));
    EXPECT_TRUE(offer(QStringLiteral("3"), QStringLiteral("content-accept"), QStringLiteral("s1")));
    EXPECT_EQ(gate.heldCount(QStringLiteral("s1")), 3);
    EXPECT_TRUE(target.ids.isEmpty());
    // Gathered: what comes next still waits behind what is held, so the order stays.
    gathering.clear();
    EXPECT_TRUE(offer(QStringLiteral("4"), QStringLiteral("transport-info"), QStringLiteral("s1")));
    gate.release(QStringLiteral("s1"));
    EXPECT_EQ(target.ids, (QStringList{"1", "2", "3", "4"}));
    EXPECT_TRUE(target.allJingle);
    EXPECT_EQ(gate.heldCount(QStringLiteral("s1")), 0);
    // From then on nothing waits.
    EXPECT_FALSE(
        offer(QStringLiteral("5"), QStringLiteral("transport-info"), QStringLiteral("s1")));
    gate.release(QStringLiteral("s1"));
    EXPECT_EQ(target.ids.size(), 4);
}

TEST_F(CandidateGateTest, EverythingElsePassesAtOnce) {
    gathering.insert(QStringLiteral("s1"));
    const struct {
        const char* action;
        const char* sid;
        const char* type;
    } passing[] = {
        {"session-initiate", "s1", "set"},   // the call's start makes the session
        {"session-terminate", "s1", "set"},  // its end is never held back
        {"content-add", "s1", "set"},
        {"transport-info", "s2", "set"},     // a session gathered (or unknown)
        {"transport-info", "", "set"},       // no session
        {"transport-info", "s1", "result"},  // an answer, not a request
        {"transport-info", "s1", "error"},
    };
    int id = 0;
    for (const auto& p : passing)
        EXPECT_FALSE(offer(QString::number(++id), QLatin1String(p.action), QLatin1String(p.sid),
                           QLatin1String(p.type)))
            << p.action << " " << p.sid << " " << p.type;
    QDomDocument message;
    message.setContent(QStringLiteral("<message id='m'><body>hi</body></message>"));
    EXPECT_FALSE(gate.handleStanza(message.documentElement()));
    EXPECT_EQ(gate.heldCount(QStringLiteral("s1")), 0);
    EXPECT_TRUE(target.ids.isEmpty());
}

TEST_F(CandidateGateTest, HeldStanzasGoAfterTheLimitAndAreBounded) {
    app::im::CandidateGate quick(target, std::chrono::milliseconds(50),
                                 [](const QString&) { return false; });
    for (int i = 0; i < 40; ++i) {
        const bool held = quick.handleStanza(
            jingle(QString::number(i), QStringLiteral("transport-info"), QStringLiteral("s"))
                .documentElement());
        EXPECT_EQ(held, i < 32) << i;  // beyond the bound they pass at once
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.ids.size() == 32; }, 5000));
    EXPECT_EQ(target.ids.first(), QStringLiteral("0"));
    EXPECT_EQ(target.ids.last(), QStringLiteral("31"));
    EXPECT_EQ(quick.heldCount(QStringLiteral("s")), 0);
}

TEST_F(CandidateGateTest, AGateWhoseCallManagerIsGoneDropsWhatItHeld) {
    auto owned = std::make_unique<Recorder>();
    app::im::CandidateGate gate2(*owned, std::chrono::milliseconds(60000),
                                 [](const QString&) { return false; });
    EXPECT_TRUE(gate2.handleStanza(
        jingle(QStringLiteral("1"), QStringLiteral("transport-info"), QStringLiteral("s"))
            .documentElement()));
    owned.reset();
    gate2.release(QStringLiteral("s"));  // no crash: the target is watched
    EXPECT_EQ(gate2.heldCount(QStringLiteral("s")), 0);
}

}  // namespace
}  // namespace kx::test
