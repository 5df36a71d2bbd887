// A broken or hostile server's word about stream management, given by a stand-in between the app
// and the real server (sm_answer_relay.h): a resumption's answer for another stream than the one
// asked for, and counts of the app's stanzas the server cannot have handled (more than were
// written, fewer than it acknowledged before, fewer than where a killed run's session stood).
// None of them is taken: the stream is ended and the account signs in afresh, and what the user
// wrote that the server did not really take is written again, once. Nor is any other answer in
// place of a resumption's (a new stream's, or a refusal counting everything or wordy).
#include <QRegularExpression>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "sm_answer_relay.h"
#include "test_tls.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QString kLiesDomain = QStringLiteral("store.kxinspect");

int copiesAt(const BareXmppPeer& peer, const QString& body) {
    int n = 0;
    for (const QXmppMessage& m : peer.received()) n += m.body() == body ? 1 : 0;
    return n;
}

// The `attribute` of every `<resumed>` in `text` set to `value`.
QByteArray withResumed(const QByteArray& text, const char* attribute, const char* value) {
    QString s = QString::fromUtf8(text);
    s.replace(QRegularExpression(QStringLiteral("(<resumed\\s[^>]*\\b%1=)(['\"])[^'\"]*\\2")
                                     .arg(QLatin1String(attribute))),
              QStringLiteral("\\1'%1'").arg(QLatin1String(value)));
    return s.toUtf8();
}

class ResumptionServerLiesTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        const pem_pair_t pair = ca.issue(kLiesDomain.toStdString());
        relay = std::make_unique<SmAnswerRelay>(server->port(), pair.cert, pair.key);
        ASSERT_TRUE(relay->isListening());
    }
    // A peer of `role` that reaches the server through the stand-in, trusting its authority.
    std::unique_ptr<ChatPeer> throughRelay(const QString& role) {
        ImServiceOptions o = options(relay->serverPort());
        o.trustedCertificates << QSslCertificate(QByteArray::fromStdString(ca.pem().cert));
        return makePeer(role, o);
    }

    test_ca_t ca{"relay authority"};
    std::unique_ptr<SmAnswerRelay> relay;
};

}  // namespace

TEST_F(ResumptionServerLiesTest, AResumptionAnsweredForAnotherStreamIsNotTaken) {
    BareXmppPeer dave(server->port(), kLiesDomain, account("dave"));
    ASSERT_TRUE(dave.waitConnected());
    auto bob = throughRelay("bob");
    ASSERT_TRUE(bob->signIn());
    relay->rewrite = [](const QByteArray& text) { return withResumed(text, "previd", "other"); };
    relay->cut();
    bob->chat().sendMessage(textMessage(account("dave"), QStringLiteral("while-cut")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesAt(dave, QStringLiteral("while-cut")) == 1; },
                                waitMs(requestBound(bob->service->options()) * 2)));
    EXPECT_EQ(bob->xmpp().resumedConnections(), 0) << "the other stream was taken as this one";
    EXPECT_GE(relay->connections, 3) << "signed in afresh after the refusal";
    ASSERT_TRUE(dave.waitHandled());
    EXPECT_EQ(copiesAt(dave, QStringLiteral("while-cut")), 1);
}

namespace {

struct CountLie {
    const char* name;
    // The earlier run was killed, and this one resumed its session (its numbers start where the
    // server's count of the earlier run's stanzas stood).
    bool afterKill;
    // The lie: an acknowledgement injected with this count, or (empty) the next resumption's
    // answer given `resumedCount`.
    const char* ackCount;
    const char* resumedCount;
    // More counted on the session than this run wrote on it is another connection's writing: the
    // app leaves the session to it and is signed in elsewhere; the message waits for the next
    // sign-in.
    bool signedInElsewhere = false;
};

class ServerCountTest : public ResumptionServerLiesTest,
                        public ::testing::WithParamInterface<CountLie> {};

}  // namespace

TEST_P(ServerCountTest, ACountTheServerCannotHaveEndsTheStreamAndLosesNothing) {
    const CountLie& lie = GetParam();
    BareXmppPeer dave(server->port(), kLiesDomain, account("dave"));
    ASSERT_TRUE(dave.waitConnected());
    auto bob = throughRelay("bob");
    ASSERT_TRUE(bob->signIn());
    // Something written and acknowledged, so that there is a count to fall below.
    bob->chat().sendMessage(textMessage(account("dave"), QStringLiteral("first")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesAt(dave, QStringLiteral("first")) == 1; },
                                waitMs(requestBound(bob->service->options()))));
    if (lie.afterKill) {
        bob->kill();
        bob = throughRelay("bob");
        ASSERT_TRUE(bob->signIn());
        ASSERT_EQ(bob->xmpp().resumedConnections(), 1) << "the killed run's session resumed";
    }
    // The message never reaches the server; the lie says otherwise.
    relay->swallow();
    bob->chat().sendMessage(textMessage(account("dave"), QStringLiteral("lied-about")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay->swallowed.contains("lied-about"); },
                                waitMs(requestBound(bob->service->options()))));
    const int before = relay->connections;
    if (*lie.ackCount) {
        // With a request after it: the app's answer (or its end of the stream) tells that it read
        // the lie.
        const int read = relay->swallowed.size();
        relay->inject(QByteArray("<a xmlns='urn:xmpp:sm:3' h='") + lie.ackCount +
                      "'/><r xmlns='urn:xmpp:sm:3'/>");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QByteArray after = relay->swallowed.mid(read);
                return after.contains("<a ") || after.contains("</stream:stream>") ||
                       relay->connections > before;
            },
            waitMs(requestBound(bob->service->options()))));
    } else {
        const QByteArray count = lie.resumedCount;
        relay->rewrite = [count](const QByteArray& text) {
            return withResumed(text, "h", count.constData());
        };
    }
    if (lie.signedInElsewhere) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.elsewhere == 1; },
                                    waitMs(requestBound(bob->service->options()))));
        EXPECT_EQ(copiesAt(dave, QStringLiteral("lied-about")), 0);
        ASSERT_TRUE(bob->signIn());
    }
    // However the app takes it, the connection goes (a taken lie is resumed on, the stream
    // continued without the message).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (relay->connections == before) relay->cut();
            return relay->connections > before;
        },
        waitMs(requestBound(bob->service->options()))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return copiesAt(dave, QStringLiteral("lied-about")) == 1; },
                                waitMs(requestBound(bob->service->options()) * 2)))
        << "the message the server never had was lost";
    ASSERT_TRUE(dave.waitHandled());
    EXPECT_EQ(copiesAt(dave, QStringLiteral("lied-about")), 1);
    EXPECT_EQ(copiesAt(dave, QStringLiteral("first")), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lies, ServerCountTest,
    ::testing::Values(CountLie{"AckAboveWritten", false, "1000", ""},
                      CountLie{"AckBelowAcknowledged", false, "0", ""},
                      CountLie{"AckBelowTheKilledRunsBase", true, "0", ""},
                      CountLie{"ResumedAboveWritten", false, "", "1000", true},
                      CountLie{"ResumedBelowAcknowledged", false, "", "0"},
                      CountLie{"ResumedAboveWrittenAfterAKill", true, "", "1000", true}),
    [](const ::testing::TestParamInfo<CountLie>& info) { return std::string(info.param.name); });

namespace {

// A resumption's answer the server never gave: whatever the stand-in writes in its place, the
// message written while the link was down reaches its receiver once, and the app signs in.
struct AnswerLie {
    const char* name;
    const char* answer;  // written in place of the server's `<resumed>`
};

class ResumptionAnswerLieTest : public ResumptionServerLiesTest,
                                public ::testing::WithParamInterface<AnswerLie> {};

}  // namespace

TEST_P(ResumptionAnswerLieTest, AnAnswerInPlaceOfTheResumedOneLosesAndRepeatsNothing) {
    BareXmppPeer dave(server->port(), kLiesDomain, account("dave"));
    ASSERT_TRUE(dave.waitConnected());
    auto bob = throughRelay("bob");
    ASSERT_TRUE(bob->signIn());
    bob->chat().sendMessage(textMessage(account("dave"), QStringLiteral("first")), nullptr);
    const int bound = waitMs(requestBound(bob->service->options()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return copiesAt(dave, QStringLiteral("first")) == 1; }, bound));
    const QString answer = QString::fromLatin1(GetParam().answer);
    relay->rewrite = [answer](const QByteArray& text) {
        QString s = QString::fromUtf8(text);
        s.replace(QRegularExpression(QStringLiteral("<resumed\\b[^>]*/>")), answer);
        return s.toUtf8();
    };
    relay->cut();
    bob->chat().sendMessage(textMessage(account("dave"), QStringLiteral("while-cut")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesAt(dave, QStringLiteral("while-cut")) == 1; },
                                waitMs(reconnectedBound(bob->service->options()) * 2)))
        << "the message written while the link was down was lost";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->chat().isLoggedIn(); }, bound));
    relay->rewrite = nullptr;
    bob->chat().sendMessage(textMessage(account("dave"), QStringLiteral("after")), nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return copiesAt(dave, QStringLiteral("after")) == 1; }, bound));
    ASSERT_TRUE(dave.waitHandled());
    EXPECT_EQ(copiesAt(dave, QStringLiteral("while-cut")), 1);
    EXPECT_EQ(copiesAt(dave, QStringLiteral("first")), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lies, ResumptionAnswerLieTest,
    ::testing::Values(
        AnswerLie{"EnabledInPlaceOfResumed",
                  "<enabled xmlns='urn:xmpp:sm:3' id='forged' resume='true'/>"},
        AnswerLie{"FailedCountingEverything",
                  "<failed xmlns='urn:xmpp:sm:3' h='4294967295'><item-not-found "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>"},
        AnswerLie{"FailedWithAWordyText",
                  "<failed xmlns='urn:xmpp:sm:3'><unexpected-request "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>&lt;b&gt;gone&lt;/b&gt;</text>"
                  "</failed>"}),
    [](const ::testing::TestParamInfo<AnswerLie>& info) { return std::string(info.param.name); });
