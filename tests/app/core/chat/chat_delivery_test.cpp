// The chat service against a peer made with QXmpp alone: delivery receipts, time stamps on the
// wire and from peers, ids that are missing, long or used by two senders, what the server kept
// while the account was away, the app's own messages after a restart, states stored before they
// are shown, and group messages written while the connection is being made again.
#include <QXmppLogger.h>

#include <QDateTime>
#include <map>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "store_file.h"
#include "tcp_relay.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Passed to each BareXmppPeer built here as the domain it signs in under.
const QString kDomain = QStringLiteral("store.kxinspect");

// The cast to int lets the result be compared with plain integer literals.
int count(const std::vector<QXmppMessage>& list,
          const std::function<bool(const QXmppMessage&)>& f) {
    return int(std::count_if(list.begin(), list.end(), f));
}

// Every state a message showed through the service's events, by id.
struct StateLog : ImChatManagerDelegate {
    // A vector per id, not just the latest state: a second announcement of the same state makes it
    // longer, so comparing with a one-element vector also catches repeats.
    std::map<QString, std::vector<ImMessageDeliveryState>> states;
    // Optional. Runs inside the event, after the state is recorded, so a test can look at the
    // outside world at the very moment of the announcement.
    std::function<void(const ImMessagePtr&)> onSent;
    // The state is copied now because the message is shared and may change later. The error is
    // ignored, since a failed send already shows in the state.
    void didSendMessage(const ImMessagePtr& m, const std::optional<ImError>&) override {
        states[m->messageId].push_back(m->deliveryState);

        if (onSent) onSent(m);
    }
};

}  // namespace

TEST_F(ChatTest, DeliveryReceiptIsAnsweredOnceTheMessageIsStored) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer bob(server->port(), kDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    const QString path = alice->xmpp().storePath();
    // chat() only builds the message; the receipt request has to be set before send() puts it on
    // the wire.
    QXmppMessage asked = bob.chat(account("alice"), "receipt-1", "did you get this?");
    asked.setReceiptRequested(true);
    ASSERT_TRUE(bob.send(asked));
    auto isReceipt = [](const QXmppMessage& m) { return m.receiptId() == "receipt-1"; };
    // The wait ends when bob has the receipt, and the store is queried straight after with no
    // further wait. A receipt sent before the row was written could therefore fail the count
    // below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(bob.received(), isReceipt) > 0; },
                                waitMs(deliveryBound(alice->service->options()))));
    // Stored by then, under its sender.
    EXPECT_EQ(storeValue(path, "SELECT count(*) FROM messages WHERE sender = ? AND msg_id = ?",
                         {account("bob"), "receipt-1"})
                  .toInt(),
              1);
    // A message that asks for none gets none; nor does a group message.
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "plain-1", "no receipt wanted")));
    // Two arrivals, receipt-1 and plain-1: the second message has been handled, so a receipt for
    // it could already be on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->events.received.size() == 2; },
                                waitMs(deliveryBound(alice->service->options()))));
    // Room for a receipt that must not come.
    QTest::qWait(200);
    // Counts receipts for any id, so both a second one for receipt-1 and one for plain-1 would
    // raise it above 1.
    EXPECT_EQ(count(bob.received(), [](const QXmppMessage& m) { return !m.receiptId().isEmpty(); }),
              1);
}

TEST_F(ChatTest, LiveMessagesGoOutWithoutADelayStamp) {
    auto alice = makePeer("alice");
    // What the app's connection writes, as its logger sees it.
    QStringList written;
    // The hook is set before signIn(), so the logger is connected before the message goes out.
    alice->xmpp().setClientHook([&written](QXmppClient& client) {
        QObject::connect(client.logger(), &QXmppLogger::message, &client,
                         [&written](QXmppLogger::MessageType type, const QString& text) {
                             // Other sent stanzas are left out by the text filter. One entry in
                             // the list then means the message was written exactly once.
                             if (type == QXmppLogger::SentMessage && text.contains("right now"))
                                 written << text;
                         });
    });
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer bob(server->port(), kDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    alice->chat().sendMessage(textMessage(account("bob"), "right now"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob.received().empty(); },
                                waitMs(deliveryBound(alice->service->options()))));
    EXPECT_EQ(bob.received().front().body(), "right now");
    // Must hold before the next check: an empty list would make front() invalid, and the absence
    // of a stamp would prove nothing.
    ASSERT_EQ(written.size(), 1);
    // This is the namespace of the XMPP delayed delivery element. On a live message it would tell
    // the receiver that the message had been held back.
    EXPECT_FALSE(written.front().contains("urn:xmpp:delay")) << written.front().toStdString();
}

TEST_F(ChatTest, APeersTimeStampIsBelievedOnlyWithinBounds) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer bob(server->port(), kDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    // Taken once, so both relative cases are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* id;
        QDateTime stamp;
        bool believed;
    };
    // The relative cases pin the bounds from both sides: 60 s back is believed, 3600 s ahead is
    // not. The two fixed dates stand for clocks that are wrong by decades.
    const Case cases[] = {
        {"far-future", QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC), false},
        {"far-past", QDateTime(QDate(1971, 1, 1), QTime(0, 0), Qt::UTC), false},
        {"minute-ago", now.addSecs(-60), true},
        {"hour-ahead", now.addSecs(3600), false},
    };
    // Together with the reading after the last arrival this brackets the receiving clock. A stamp
    // that is not believed must be replaced by a time inside that span.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    for (const Case& c : cases) {
        QXmppMessage m = bob.chat(account("alice"), c.id, "stamped");
        m.setStamp(c.stamp);
        ASSERT_TRUE(bob.send(m));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->events.received.size() == 4; },
                                waitMs(deliveryBound(alice->service->options()))));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Looked up by id, so the check does not depend on the order of arrival.
        auto it = std::find_if(alice->events.received.begin(), alice->events.received.end(),
                               [&](const ImMessagePtr& m) { return m->messageId == c.id; });
        ASSERT_NE(it, alice->events.received.end());
        if (c.believed) {
            // Compared in whole seconds, so milliseconds lost on the wire do not matter: 12345 ms
            // and 12000 ms both give 12.
            EXPECT_EQ((*it)->timestamp / 1000, c.stamp.toMSecsSinceEpoch() / 1000);
        } else {
            EXPECT_GE((*it)->timestamp, before);
            EXPECT_LE((*it)->timestamp, after);
        }
    }
}

TEST_F(ChatTest, MessagesWithoutIdLongIdsAndIdsOfAnotherSenderAreAllKept) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer bob(server->port(), kDomain, account("bob"));
    BareXmppPeer carol(server->port(), kDomain, account("carol"));
    ASSERT_TRUE(bob.waitConnected());
    ASSERT_TRUE(carol.waitConnected());
    // Bob and carol both use the id "same". If the id alone identified a message, one of the two
    // would be lost.
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "same", "bob's")));
    ASSERT_TRUE(carol.send(carol.chat(account("alice"), "same", "carol's")));
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "", "bob's without an id")));
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), QString(3000, 'L'), "bob's long id")));
    // A repeat from the same sender (the same message under the same id) is one message.
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "same", "bob's")));
    // Sent after the repeat, so it marks the end. Had the repeat been kept as its own message, the
    // count could reach 4 before this one came, but the list of texts below would then not match.
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "last", "the end")));
    // Four of bob's six sends to alice remain at most by this rule: "same", the one without an id,
    // the long one and "last" make 4, and the repeat adds nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored(*alice, account("bob")).size() == 4; },
                                waitMs(deliveryBound(alice->service->options()))))
        << stored(*alice, account("bob")).size();
    QStringList texts;
    for (const ImMessagePtr& m : stored(*alice, account("bob"))) texts << m->firstBody()->text;
    // Checks order as well as content: the texts come back in the order bob sent them.
    EXPECT_EQ(texts, QStringList({"bob's", "bob's without an id", "bob's long id", "the end"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored(*alice, account("carol")).size() == 1; },
                                waitMs(deliveryBound(alice->service->options()))));
    EXPECT_EQ(stored(*alice, account("carol")).front()->firstBody()->text, "carol's");
}

TEST_F(ChatTest, WhatArrivedWhileAwayComesInTheCatchUpOnlyAndOnce) {
    constexpr int kAway = 40;
    BareXmppPeer bob(server->port(), kDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    {
        // A first session that ends before bob writes. The peer made further down is then a
        // returning account with a catch-up to do, not a new one.
        auto alice = makePeer("alice");
        ASSERT_TRUE(alice->signIn());
        alice->quit();
    }
    // The ids run from away-0 to away-39, and the tally below looks them up by the same pattern.
    for (int i = 0; i < kAway; ++i)
        ASSERT_TRUE(bob.send(bob.chat(account("alice"), QStringLiteral("away-%1").arg(i),
                                      QStringLiteral("while you were away %1").arg(i))));
    ASSERT_TRUE(bob.waitHandled());  // the server keeps them for her
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    // And one more once she is back: live.
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "back", "welcome back")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return stored(*alice, account("bob")).size() == kAway + 1; },
                        waitMs(serverWorkFor(kAway) + deliveryBound(alice->service->options()))));
    // Room for a message announced twice, which must not be.
    QTest::qWait(500);
    // One number per id tells both paths apart: a catch-up adds 1, a live arrival adds 100. So 1
    // is once in the catch-up, 2 is twice there, 101 is both ways, and 100 is once live.
    std::map<QString, int> seen;
    for (const auto& batch : alice->events.offlineBatches)
        for (const ImMessagePtr& m : batch) ++seen[m->messageId];
    for (const ImMessagePtr& m : alice->events.received) seen[m->messageId] += 100;
    // Checked before the lookups below, because operator[] adds an entry for an id that never came
    // and would change the size.
    EXPECT_EQ(seen.size(), size_t(kAway + 1));
    for (int i = 0; i < kAway; ++i) EXPECT_EQ(seen[QStringLiteral("away-%1").arg(i)], 1) << i;
    EXPECT_EQ(seen["back"], 100);
}

TEST_F(ChatTest, OwnArchivedMessagesAreRecognisedAfterARestartAndNotSentAgain) {
    constexpr int kSent = 6;
    BareXmppPeer carol(server->port(), kDomain, account("carol"));
    ASSERT_TRUE(carol.waitConnected());
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    QStringList ids;
    // sendMessage() returns the message with its id already set, so the ids can be collected
    // before anything is acknowledged.
    for (int i = 0; i < kSent; ++i)
        ids << alice->chat()
                   .sendMessage(textMessage(account("carol"), QStringLiteral("note %1").arg(i)),
                                nullptr)
                   ->messageId;
    // All six must be announced as sent before the service quits. Otherwise a later send could be
    // a rightful first one and not a repeat.
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(alice->events.sent.size()) == kSent; },
                                waitMs(deliveryBound(alice->service->options()))));
    const QString path = alice->xmpp().storePath();
    // The service is ended and destroyed before the test writes to its database, so the two do not
    // change the rows at the same time.
    alice->quit();
    alice.reset();
    // As if the app ended between writing them and hearing the server's acknowledgement.
    storeValue(path, "UPDATE messages SET state = 1 WHERE outgoing = 1");
    // Makes sure the update really put all six rows back; without it the wait after the restart
    // could be met by rows that never changed.
    ASSERT_EQ(storeValue(path, "SELECT count(*) FROM messages WHERE state = 1").toInt(), kSent);

    alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    // The restarted service has to move the rows from 1 to 2 by itself, since the test sends
    // nothing in this session.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return storeValue(path, "SELECT count(*) FROM messages WHERE state = 2").toInt() ==
                   kSent;
        },
        waitMs(requestBound(alice->service->options()))));
    // Room for a message sent again, which must not be.
    QTest::qWait(500);
    // Carol stays connected across the restart, so her list covers both sessions. A message sent
    // again would carry the same origin id and count 2.
    for (const QString& id : ids)
        EXPECT_EQ(
            count(carol.received(), [&](const QXmppMessage& m) { return m.originId() == id; }), 1)
            << id.toStdString();
}

TEST_F(ChatTest, ADeliveredStateIsStoredBeforeItIsShown) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    const QString path = alice->xmpp().storePath();
    StateLog log;
    int storedWhenShown = 0, shown = 0;
    // Runs inside didSendMessage and reads the database there and then. If the state were stored
    // only after the event, the query would still find the old value.
    log.onSent = [&](const ImMessagePtr& m) {
        ++shown;
        // Adds 1 when the stored number equals the state being shown and 0 otherwise, so ten
        // correct announcements add up to 10.
        storedWhenShown +=
            storeValue(path, "SELECT state FROM messages WHERE msg_id = ?", {m->messageId})
                .toInt() == int(m->deliveryState);
    };
    alice->chat().addDelegate(&log);
    for (int i = 0; i < 10; ++i)
        alice->chat().sendMessage(textMessage(account("bob"), QStringLiteral("n %1").arg(i)),
                                  nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 10; },
                                waitMs(deliveryBound(alice->service->options()))));
    EXPECT_EQ(storedWhenShown, 10);
    // The log is a local that is destroyed before alice, so the service must not keep a pointer to
    // it.
    alice->chat().removeDelegate(&log);
}

TEST_F(ChatTest, GroupMessagesWrittenWhileReconnectingWaitForTheGroupAndNeverFail) {
    constexpr int kMessages = 30;
    TcpRelay relay(server->port());
    // Only alice goes through the relay. Cutting it breaks her connection and leaves bob's as it
    // is.
    auto alice = makePeer("alice", relay.port());
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    const std::shared_ptr<ImGroup> group = makeGroup(*alice, "Night shift", {account("bob")});
    ASSERT_TRUE(group);
    const QString id = group->groupId;
    // Sending starts only when bob's own list has the group, so his count at the end is not short
    // because he joined late.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& g : bob->chat().groupList())
                if (g->groupId == id) return true;
            return false;
        },
        waitMs(requestBound(bob->service->options()))));
    StateLog log;
    alice->chat().addDelegate(&log);

    // Keeps the returned messages, whose state the service updates; their final state is read from
    // these same objects.
    std::vector<ImMessagePtr> sent;
    auto send = [&](int i) {
        auto m = textMessage(id, QStringLiteral("group %1").arg(i));
        m->messageType = ImMessageType::groupChat;
        sent.push_back(alice->chat().sendMessage(m, nullptr));
    };
    for (int round = 0; round < 3; ++round) {
        // A result above 0 shows there was a connection to cut, so the round really tests a
        // reconnection.
        ASSERT_GT(relay.dropAll(), 0);
        // Written while the connection, the catch-up and the group are being made again.
        for (int i = 0; i < kMessages / 3; ++i) {
            // Numbers run on across rounds: round 2, i 3 gives 2 * 10 + 3 = 23, and the last is
            // 29.
            send(round * (kMessages / 3) + i);
            // Lets the event loop run and spreads the ten messages over about 200 ms, so they fall
            // into different stages of the reconnection.
            QTest::qWait(20);
        }
        // Each round ends only when alice is logged in and caught up again, so the next cut meets
        // a complete session.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return alice->chat().isLoggedIn() && alice->xmpp().isCaughtUp(); },
            waitMs(reconnectedBound(alice->service->options()))));
    }
    // Every message's outcome is announced (once it is stored).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // count() is used and not operator[], which would add an empty entry for each message
            // not yet announced.
            return std::all_of(sent.begin(), sent.end(), [&](const ImMessagePtr& m) {
                return log.states.count(m->messageId) > 0;
            });
        },
        waitMs(serverWorkFor(kMessages) + deliveryBound(alice->service->options()))));
    // Room for a second announcement of a message's state, which must not come.
    QTest::qWait(200);
    for (const ImMessagePtr& m : sent) {
        EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::delivered);
        // Exactly one announcement, and it is delivered: a failure reported first and put right
        // later would not pass.
        EXPECT_EQ(log.states[m->messageId],
                  std::vector<ImMessageDeliveryState>{ImMessageDeliveryState::delivered});
    }
    // All 30 must reach bob. One message lost in any round leaves the count short until the wait
    // runs out.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return int(stored(*bob, id).size()) == kMessages; },
                        waitMs(serverWorkFor(kMessages) + deliveryBound(bob->service->options()))))
        << stored(*bob, id).size();
    alice->chat().removeDelegate(&log);
}
