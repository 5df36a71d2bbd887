// The catch-up from the archive against a peer made with QXmpp alone: a message that came live is
// stored and shown once however many catch-ups cover it again (a reconnection, or a start, with a
// message of one's own still unconfirmed makes the catch-up start before it), also a message
// without an id and messages whose ids a second device of the sender uses again; a catch-up
// of many pages is told page by page in the archive's order; and a catch-up reads on from the last
// archive id seen, never from a time (the phone's clock decides nothing); an archive that no longer
// holds the message read last is read from its oldest message on, and its conversations say that
// earlier messages may be missing; one that never answers ends the catch-up at its time limit;
// pages that lie about where they end lose nothing and show nothing twice.
#include <QDateTime>
#include <map>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "store_file.h"
#include "tcp_proxy.h"
#include "tcp_relay.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// The texts of the messages received in the conversation with `chatter`, in the store's order.
QStringList receivedTexts(ChatPeer& peer, const QString& chatter) {
    QStringList texts;
    for (const ImMessagePtr& m : stored(peer, chatter))
        if (!m->isOutgoing && !m->isNotice()) texts << m->firstBody()->text;
    return texts;
}

// The rows of the conversation with `chatter` in the store's order: each message's text, the
// app's notice as "[notice]".
QStringList rowTexts(ChatPeer& peer, const QString& chatter) {
    QStringList texts;
    for (const ImMessagePtr& m : stored(peer, chatter))
        texts << (m->isNotice() ? QStringLiteral("[notice]") : m->firstBody()->text);
    return texts;
}

// A list to compare, readable when it differs.
std::string lines(const QStringList& list) {
    return list.join(QLatin1Char('\n')).toStdString();
}

// How often each text was shown (as it arrived or in a catch-up's batch), over every life of the
// app that `add` was given.
struct Shown {
    std::map<QString, int> times;
    void add(const ChatRecorder& events) {
        for (const ImMessagePtr& m : events.received) ++times[m->firstBody()->text];
        for (const auto& batch : events.offlineBatches)
            for (const ImMessagePtr& m : batch) ++times[m->firstBody()->text];
    }
    // Each text with the times it was shown.
    std::string counted() const {
        QStringList out;
        for (const auto& [text, n] : times) out << QStringLiteral("%1 x%2").arg(text).arg(n);
        return lines(out);
    }
    static std::string once(const QStringList& texts) {
        Shown s;
        for (const QString& text : texts) s.times[text] = 1;
        return s.counted();
    }
};

// A reconnection while a message of one's own is unconfirmed: its catch-up starts a while
// before that message, so it covers what came live before.
void reconnectWithAMessageUnconfirmed(ChatPeer& app, TcpRelay& relay, const QString& to) {
    ASSERT_GT(relay.blackholeAll(), 0);
    ImMessagePtr m =
        app.chat().sendMessage(textMessage(to, QStringLiteral("unconfirmed")), nullptr);
    ASSERT_GT(relay.dropAll(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return m->deliveryState == ImMessageDeliveryState::delivered && app.xmpp().isCaughtUp();
        },
        20000));
}

}  // namespace

class ChatCatchUpTest : public ChatTest {
protected:
    // The app ends as if before the server confirmed what it wrote, and starts again on its
    // store: the catch-up covers what came before.
    void restartWithMessagesUnconfirmed(std::unique_ptr<ChatPeer>& app, quint16 port) {
        const QString path = app->xmpp().storePath();
        app->quit();
        app.reset();
        storeValue(path, QStringLiteral("UPDATE messages SET state = 1 WHERE outgoing = 1"));
        app = makePeer(QStringLiteral("alice"), port);
        ASSERT_TRUE(app->signIn());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return storeValue(path, QStringLiteral("SELECT count(*) FROM messages WHERE "
                                                       "outgoing = 1 AND state <> 2"))
                           .toInt() == 0;
            },
            20000));
    }

    // Catch-ups that cover again what bob sent: a reconnection and a restart, each with a
    // message of the app's unconfirmed. The conversation holds `expected` from bob still, and
    // each of those was shown once (before, or in these).
    void coverAgainAndExpectOnce(std::unique_ptr<ChatPeer>& app, TcpRelay& relay,
                                 const QStringList& expected) {
        Shown shown;
        ASSERT_NO_FATAL_FAILURE(reconnectWithAMessageUnconfirmed(*app, relay, account("bob")));
        EXPECT_EQ(lines(receivedTexts(*app, account("bob"))), lines(expected));
        shown.add(app->events);
        ASSERT_NO_FATAL_FAILURE(restartWithMessagesUnconfirmed(app, relay.port()));
        EXPECT_EQ(lines(receivedTexts(*app, account("bob"))), lines(expected));
        shown.add(app->events);
        EXPECT_EQ(shown.counted(), Shown::once(expected));
    }
};

TEST_F(ChatCatchUpTest, AMessageWithoutIdIsStoredAndShownOnceWhateverCatchUpsCoverIt) {
    TcpRelay relay(server->port());
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), QString(), "without an id")));
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "with-id", "with an id")));
    const QStringList once{"without an id", "with an id"};
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receivedTexts(*alice, account("bob")) == once; }, 10000))
        << lines(receivedTexts(*alice, account("bob")));
    coverAgainAndExpectOnce(alice, relay, once);
}

// What the user deleted stays deleted however often a catch-up covers it again (a reconnection and
// a restart, each with a message of the user's own to someone else unconfirmed, as a message that
// came live during a catch-up is read again from the archive): a deleted conversation is not
// listed again nor are its messages stored or shown again, a conversation removed with its
// messages kept is not listed again, and a single deleted message does not come back; what comes
// after the deletion is stored and shown as ever.
TEST_F(ChatCatchUpTest, WhatTheUserDeletedStaysDeletedWhateverCatchUpsCoverIt) {
    TcpRelay relay(server->port());
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    BareXmppPeer dave(server->port(), kChatDomain, account("dave"));
    BareXmppPeer erin(server->port(), kChatDomain, account("erin"));
    ASSERT_TRUE(bob.waitConnected());
    ASSERT_TRUE(dave.waitConnected());
    ASSERT_TRUE(erin.waitConnected());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "b-1", "bob deleted 1")));
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "b-2", "bob deleted 2")));
    ASSERT_TRUE(dave.send(dave.chat(account("alice"), "d-1", "dave removed, kept")));
    ASSERT_TRUE(erin.send(erin.chat(account("alice"), "e-1", "erin kept")));
    ASSERT_TRUE(erin.send(erin.chat(account("alice"), "e-2", "erin deleted")));
    // Shown, not only stored: under load they may come while the sign-in's catch-up still runs,
    // and be told once it ends; what is told after the events are cleared below would count.
    const auto shownCount = [&] {
        std::size_t n = 0;
        for (const ImMessagePtr& m : alice->events.received) n += !m->isNotice() && !m->isOutgoing;
        for (const auto& batch : alice->events.offlineBatches)
            for (const ImMessagePtr& m : batch) n += !m->isNotice() && !m->isOutgoing;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return receivedTexts(*alice, account("bob")).size() == 2 &&
                   receivedTexts(*alice, account("dave")).size() == 1 &&
                   receivedTexts(*alice, account("erin")).size() == 2 && shownCount() == 5;
        },
        10000));
    const QString path = alice->xmpp().storePath();
    alice->chat().removeConversation(account("bob"), true, true);
    alice->chat().removeConversation(account("dave"), false, true);
    const std::vector<ImMessagePtr> erins = stored(*alice, account("erin"));
    ASSERT_EQ(erins.size(), 2u);
    alice->chat().deleteMessage(erins[1]);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return receivedTexts(*alice, account("erin")).size() == 1; }, 10000));
    alice->events.received.clear();
    alice->events.offlineBatches.clear();
    const auto listed = [&](const QString& chatter) {
        return storeValue(path,
                          QStringLiteral("SELECT count(*) FROM conversations WHERE chatter = ?"),
                          {chatter})
            .toInt();
    };
    const auto expectDeletionsKept = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(listed(account("bob")), 0);
        EXPECT_EQ(listed(account("dave")), 0);
        EXPECT_EQ(lines(receivedTexts(*alice, account("bob"))), "");
        EXPECT_EQ(lines(receivedTexts(*alice, account("erin"))), "erin kept");
        QStringList shown;
        for (const ImMessagePtr& m : alice->events.received)
            if (!m->isNotice() && !m->isOutgoing) shown << m->firstBody()->text;
        for (const auto& batch : alice->events.offlineBatches)
            for (const ImMessagePtr& m : batch)
                if (!m->isNotice() && !m->isOutgoing) shown << m->firstBody()->text;
        EXPECT_EQ(lines(shown), "");
    };
    ASSERT_NO_FATAL_FAILURE(reconnectWithAMessageUnconfirmed(*alice, relay, account("carol")));
    expectDeletionsKept("a reconnection");
    ASSERT_NO_FATAL_FAILURE(restartWithMessagesUnconfirmed(alice, relay.port()));
    expectDeletionsKept("a restart");
    // A start whose archive no longer holds the message read last reads all of it again.
    alice->quit();
    alice.reset();
    storeValue(path,
               QStringLiteral(
                   "INSERT OR REPLACE INTO marks (key, value) VALUES ('archive.last', 'gone')"));
    alice = makePeer(QStringLiteral("alice"), relay.port());
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->xmpp().isCaughtUp(); }, 20000));
    expectDeletionsKept("the whole archive read again");
    // What bob writes after the deletion makes the conversation again.
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), "b-3", "bob after")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return receivedTexts(*alice, account("bob")) == QStringList{"bob after"}; }, 10000))
        << lines(receivedTexts(*alice, account("bob")));
    EXPECT_EQ(listed(account("bob")), 1);
}

TEST_F(ChatCatchUpTest, IdsASecondDeviceOfTheSenderUsesAgainAreKeptAndRepeatsStayOnce) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    ASSERT_TRUE(alice->signIn());
    QStringList expected;
    // A device of bob's writes five messages, numbering them from 1.
    auto numberedFromOne = [&](BareXmppPeer& device, const QString& name) {
        ASSERT_TRUE(device.waitConnected());
        for (int i = 1; i <= 5; ++i) {
            expected << QStringLiteral("from the %1 %2").arg(name).arg(i);
            ASSERT_TRUE(
                device.send(device.chat(account("alice"), QString::number(i), expected.last())));
        }
    };
    {
        BareXmppPeer phone(server->port(), kChatDomain, account("bob"), "phone");
        ASSERT_NO_FATAL_FAILURE(numberedFromOne(phone, "phone"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return receivedTexts(*alice, account("bob")).size() == 5; }, 10000));
    }
    // The second device numbers its messages from 1 again.
    BareXmppPeer tablet(server->port(), kChatDomain, account("bob"), "tablet");
    ASSERT_NO_FATAL_FAILURE(numberedFromOne(tablet, "tablet"));
    // A real repeat: the tablet writes its third message again, as a client does that lost the
    // server's acknowledgement; the server archives it a second time.
    ASSERT_TRUE(tablet.send(tablet.chat(account("alice"), "3", "from the tablet 3")));
    expected << "the end";
    ASSERT_TRUE(tablet.send(tablet.chat(account("alice"), "end", expected.last())));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return receivedTexts(*alice, account("bob")).contains("the end"); }, 10000));
    EXPECT_EQ(lines(receivedTexts(*alice, account("bob"))), lines(expected));
    coverAgainAndExpectOnce(alice, relay, expected);
}

namespace {

// Whether the store at `path` came to hold an archive mark (what the catch-up read last).
bool archiveMarkStored(const QString& path) {
    return QTest::qWaitFor(
        [&] {
            return !storeValue(path,
                               QStringLiteral("SELECT value FROM marks WHERE key = 'archive.last'"))
                        .toString()
                        .isEmpty();
        },
        10000);
}

// `count` messages of `from` to `to` ("away <n>"), handled by the server before it returns: they
// wait in the archive for the app's next catch-up.
void sendAway(BareXmppPeer& from, const QString& to, int count, QStringList& sent) {
    for (int i = 0; i < count; ++i) {
        sent << QStringLiteral("away %1").arg(i);
        ASSERT_TRUE(from.send(from.chat(to, QStringLiteral("away-%1").arg(i), sent.last())));
    }
    ASSERT_TRUE(from.waitHandled());
}

}  // namespace

// Each page is stored and told as it comes, never the whole round at its end.
TEST_F(ChatCatchUpTest, ACatchUpOfManyPagesIsToldPageByPageInTheArchivesOrder) {
    constexpr int kAway = 100;
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    QStringList sent;
    ASSERT_NO_FATAL_FAILURE(sendAway(bob, account("alice"), kAway, sent));
    ImServiceOptions o = options(0);
    o.archivePageSize = 7;  // fifteen pages
    auto alice = makePeer("alice", o);
    ASSERT_TRUE(alice->signIn());
    EXPECT_EQ(alice->events.offlineBatches.size(), std::size_t((kAway + 6) / 7));
    QStringList batch;
    for (const auto& page : alice->events.offlineBatches) {
        EXPECT_LE(page.size(), 7u);
        for (const ImMessagePtr& m : page) batch << m->firstBody()->text;
    }
    EXPECT_EQ(lines(batch), lines(sent));
    EXPECT_TRUE(alice->events.received.empty()) << alice->events.received.size();
    EXPECT_EQ(lines(receivedTexts(*alice, account("bob"))), lines(sent));
}

// More came while the app was away than one catch-up reads (its rounds stop at their page
// limit): the user's messages go out meanwhile, a message that comes live then does not move the
// mark past what is still unread, and rounds of their own read on to the end: every message is
// stored once, also after a restart.
TEST_F(ChatCatchUpTest, AnArchiveLongerThanACatchUpReadsIsReadOnToItsEnd) {
    constexpr int kAway = 60;
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    QStringList sent;
    ASSERT_NO_FATAL_FAILURE(sendAway(bob, account("alice"), kAway, sent));
    ImServiceOptions o = options(0);
    o.archivePageSize = 5;
    o.archiveMaxPages = 2;  // ten a round: two rounds read twenty at the sign-in
    auto alice = makePeer("alice", o);
    ASSERT_TRUE(alice->signIn());
    ImMessagePtr mine =
        alice->chat().sendMessage(textMessage(account("bob"), QStringLiteral("mine")), nullptr);
    sent << QStringLiteral("live");
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), QStringLiteral("live"), sent.last())));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return int(receivedTexts(*alice, account("bob")).size()) == kAway + 1 &&
                   mine->deliveryState == ImMessageDeliveryState::delivered;
        },
        int(((kAway / 5 + 4) * o.requestTimeout).count())))  // every page within its limit
        << receivedTexts(*alice, account("bob")).size() << " of " << kAway + 1;
    EXPECT_EQ(lines(receivedTexts(*alice, account("bob"))), lines(sent));
    alice.reset();

    auto again = makePeer("alice", o);
    ASSERT_TRUE(again->signIn());
    EXPECT_EQ(lines(receivedTexts(*again, account("bob"))), lines(sent));
}

// A reconnection with a message of the user's still unconfirmed reads the archive on from the
// last id seen before that message, not from a while before the message was written: what came
// live before it is not read again. Counted by what the proxy carries to the app while it
// reconnects and catches up.
TEST_F(ChatTest, AReconnectionWithAMessageUnconfirmedReadsOnFromTheLastArchiveIdSeen) {
    constexpr int kLive = 150;
    const QString filler(2000, QLatin1Char('x'));
    TcpProxy proxy(server->port());
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    auto alice = makePeer("alice", proxy.port());
    ASSERT_TRUE(alice->signIn());
    for (int i = 0; i < kLive; ++i)
        ASSERT_TRUE(bob.send(bob.chat(account("alice"), QStringLiteral("live-%1").arg(i),
                                      QStringLiteral("live %1 ").arg(i) + filler)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return int(receivedTexts(*alice, account("bob")).size()) == kLive; }, 30000));
    // Written, and kept in the proxy: the server never gets it.
    proxy.setMode(TcpProxy::Mode::holdUp);
    ImMessagePtr mine =
        alice->chat().sendMessage(textMessage(account("bob"), QStringLiteral("mine")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.carried() > 0 && proxy.bytesUp() > 0; }, 5000));
    ASSERT_GT(proxy.cut(), 0);
    proxy.setMode(TcpProxy::Mode::pass);
    const qint64 before = proxy.bytesDown();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return mine->deliveryState == ImMessageDeliveryState::delivered &&
                   alice->xmpp().isCaughtUp();
        },
        30000));
    // Bob's messages alone came to more than 300 KB; a reconnection that reads none of them
    // again carries a few.
    EXPECT_LT(proxy.bytesDown() - before, 100 * 1024);
    EXPECT_EQ(int(receivedTexts(*alice, account("bob")).size()), kLive);
}

// A message the server took while its acknowledgement was lost, and the app ended: after the
// restart the archive's copy of it confirms it and it is not written again, whatever the
// phone's clock said when it was written (the catch-up goes by the archive's ids, not by time).
TEST_F(ChatTest, AMessageWhoseAcknowledgementWasLostIsConfirmedByItsCopyWhateverTheClockSaid) {
    struct Case {
        const char* name;
        qint64 clockOffMs;
    };
    const Case cases[] = {{"the clock an hour ahead", 3600 * 1000},
                          {"the clock an hour behind", -3600 * 1000},
                          {"the clock right", 0}};
    TcpProxy proxy(server->port());
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("mine, %1").arg(QLatin1String(c.name));
        const auto copiesAtBob = [&] {
            int n = 0;
            for (const QXmppMessage& m : bob.received()) n += m.body() == text;
            return n;
        };
        auto alice = makePeer("alice", proxy.port());
        ASSERT_TRUE(alice->signIn());
        ASSERT_TRUE(bob.send(bob.chat(account("alice"), QString(), QStringLiteral("before"))));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return receivedTexts(*alice, account("bob")).contains("before"); }, 10000));
        // The server gets it and passes it on; its acknowledgement stays in the proxy.
        proxy.setMode(TcpProxy::Mode::holdDown);
        const QString id =
            alice->chat().sendMessage(textMessage(account("bob"), text), nullptr)->messageId;
        ASSERT_TRUE(QTest::qWaitFor([&] { return copiesAtBob() == 1; }, 10000));
        const QString path = alice->xmpp().storePath();
        alice->quit();
        alice.reset();
        proxy.cut();
        proxy.setMode(TcpProxy::Mode::pass);
        // Not confirmed in the store.
        ASSERT_LT(
            storeValue(path, QStringLiteral("SELECT state FROM messages WHERE msg_id = ?"), {id})
                .toInt(),
            int(ImMessageDeliveryState::delivered));
        storeValue(path,
                   QStringLiteral("UPDATE messages SET local_ts = local_ts + ? WHERE msg_id = ?"),
                   {c.clockOffMs, id});
        alice = makePeer("alice", proxy.port());
        ASSERT_TRUE(alice->signIn());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return storeValue(path,
                                  QStringLiteral("SELECT state FROM messages WHERE msg_id = ?"),
                                  {id})
                           .toInt() == int(ImMessageDeliveryState::delivered);
            },
            20000));
        ASSERT_TRUE(bob.waitHandled());
        EXPECT_EQ(copiesAtBob(), 1);
        alice->quit();
    }
}

// The app reads what came while it was away from the server's archive alone: the server keeps far
// more of an account's traffic than its own default of the latest 10,000 items, and the oldest
// message of a flood that passed that is still there (asked of the archive by a bare session).
TEST_F(ChatTest, TheServersArchiveKeepsMoreThanTenThousandOfAnAccountsMessages) {
    constexpr int kFlood = 10050;
    {
        BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
        ASSERT_TRUE(bob.waitConnected());
        ASSERT_TRUE(bob.send(bob.chat(account("alice"), QStringLiteral("first"), "the first")));
        for (int i = 0; i < kFlood; ++i) {
            ASSERT_TRUE(bob.send(bob.chat(account("alice"), QStringLiteral("flood-%1").arg(i),
                                          QStringLiteral("flood %1").arg(i))));
            // A ping after each hundred: the server is never handed much of the flood at once, and
            // each wait covers what a loaded server handles well within its bound.
            if (i % 100 == 99) {
                ASSERT_TRUE(bob.waitHandled());
            }
        }
        ASSERT_TRUE(bob.waitHandled());
    }
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    ASSERT_TRUE(alice.sendRaw(
        "<iq type='set' id='oldest'><query xmlns='urn:xmpp:mam:2' queryid='oldest'>"
        "<set xmlns='http://jabber.org/protocol/rsm'><max>1</max></set></query></iq>"));
    ASSERT_TRUE(alice.waitHandled());
    QStringList oldest;
    for (const QXmppMessage& m : alice.received())
        for (const QXmppElement& e : m.extensions())
            if (e.tagName() == QLatin1String("result"))
                oldest << e.firstChildElement(QStringLiteral("forwarded"))
                              .firstChildElement(QStringLiteral("message"))
                              .firstChildElement(QStringLiteral("body"))
                              .value();
    EXPECT_EQ(oldest.join(QLatin1Char('\n')).toStdString(), "the first");
}

// The archive refuses the catch-up's query because it no longer holds the message the app read
// last: it keeps a bounded number of an account's messages and dropped the oldest (a server that
// keeps few), or the stored mark names an id it never held. The refusal ends the query: the app
// reads what the archive still holds from its oldest message on, each of it stored once, and is
// caught up (what the user writes goes out).
TEST_F(ChatTest, AnArchiveThatNoLongerHoldsTheMessageReadLastIsReadFromItsOldestOn) {
    constexpr int kArchiveLimit = 40;
    struct Case {
        const char* name;
        const char* role;
        int away;         // bob's messages while the app is off
        bool forgetMark;  // the stored mark names an id the archive never held
        int firstKept;    // the oldest of them the archive surely still holds
    };
    const Case cases[] = {
        {"the archive dropped the message read last", "alice-dropped", 60, false,
         60 - (kArchiveLimit - 1)},
        {"the mark names an id the archive never held", "alice-unknown", 10, true, 0},
    };
    startOwnServer([](kx::sim::prosody_options_t& o) { o.archive_item_limit = kArchiveLimit; });
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString role = QLatin1String(c.role);
        const QString alice = account(role);
        auto app = makePeer(role);
        ASSERT_TRUE(app->signIn());
        ASSERT_TRUE(bob.send(bob.chat(alice, QString(), QStringLiteral("before"))));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return receivedTexts(*app, account("bob")).contains("before"); }, 10000));
        const QString path = app->xmpp().storePath();
        ASSERT_TRUE(archiveMarkStored(path));
        app->quit();
        app.reset();
        if (c.forgetMark)
            storeValue(path, QStringLiteral("UPDATE marks SET value = 'never-held' WHERE key = "
                                            "'archive.last'"));
        QStringList kept;
        for (int i = 0; i < c.away; ++i) {
            const QString text = QStringLiteral("away %1").arg(i);
            if (i >= c.firstKept) kept << text;
            ASSERT_TRUE(bob.send(bob.chat(alice, QStringLiteral("away-%1").arg(i), text)));
        }
        ASSERT_TRUE(bob.waitHandled());
        app = makePeer(role);
        ASSERT_TRUE(app->signIn());
        const QStringList texts = receivedTexts(*app, account("bob"));
        for (const QString& text : kept) EXPECT_EQ(texts.count(text), 1) << text.toStdString();
        EXPECT_EQ(texts.count(QStringLiteral("before")), 1);
        QStringList once = texts;
        EXPECT_EQ(int(once.removeDuplicates()), 0) << lines(texts);
        ImMessagePtr mine =
            app->chat().sendMessage(textMessage(account("bob"), QStringLiteral("mine")), nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return mine->deliveryState == ImMessageDeliveryState::delivered; }, 10000));
        app->quit();
    }
}

// Messages come while the app is off, more than the account's archive keeps: at the next start
// the archive no longer holds the message read last. Every one-to-one conversation (those
// stored, and one the catch-up made) says that earlier messages may be missing, once, just
// before the messages the archive still held; the notice counts no unread and is no
// conversation's latest message. Found again (the mark back at the dropped id, as a start ended
// before the catch-up's first page leaves it), and after a restart, it is still there once.
TEST_F(ChatTest, ConversationsSayEarlierMessagesMayBeMissingWhereTheArchiveNoLongerReachesBack) {
    constexpr int kArchiveLimit = 40;
    constexpr int kAway = 60;
    startOwnServer([](kx::sim::prosody_options_t& o) { o.archive_item_limit = kArchiveLimit; });
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    BareXmppPeer carol(server->port(), kChatDomain, account("carol"));
    BareXmppPeer dave(server->port(), kChatDomain, account("dave"));
    ASSERT_TRUE(bob.waitConnected());
    ASSERT_TRUE(carol.waitConnected());
    ASSERT_TRUE(dave.waitConnected());
    const QString alice = account("alice");
    auto app = makePeer("alice");
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(bob.send(bob.chat(alice, QString(), QStringLiteral("bob before"))));
    ASSERT_TRUE(carol.send(carol.chat(alice, QString(), QStringLiteral("carol before"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return receivedTexts(*app, account("bob")).contains("bob before") &&
                   receivedTexts(*app, account("carol")).contains("carol before");
        },
        10000));
    const QString path = app->xmpp().storePath();
    ASSERT_TRUE(archiveMarkStored(path));
    app->quit();
    app.reset();
    // The archive stamps whole seconds: what comes while the app is off is stamped after what it
    // stored (as a rule hours later; here from the next second on).
    const qint64 storedBy = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDateTime::currentMSecsSinceEpoch() / 1000 > storedBy / 1000; }, 2000));
    for (int i = 0; i < kAway; ++i)
        ASSERT_TRUE(bob.send(
            bob.chat(alice, QStringLiteral("away-%1").arg(i), QStringLiteral("away %1").arg(i))));
    // Dave's after all of bob's (the server handles each stream on its own): the newest, kept.
    ASSERT_TRUE(bob.waitHandled());
    ASSERT_TRUE(dave.send(dave.chat(alice, QString(), QStringLiteral("dave"))));
    ASSERT_TRUE(dave.waitHandled());

    const auto check = [&](ChatPeer& peer) {
        const QStringList bobRows = rowTexts(peer, account("bob"));
        EXPECT_EQ(bobRows.count(QStringLiteral("[notice]")), 1) << lines(bobRows);
        ASSERT_GE(bobRows.size(), 3) << lines(bobRows);
        EXPECT_EQ(bobRows[0], QStringLiteral("bob before"));
        EXPECT_EQ(bobRows[1], QStringLiteral("[notice]"));
        EXPECT_TRUE(bobRows[2].startsWith(QStringLiteral("away "))) << lines(bobRows);
        EXPECT_EQ(bobRows.last(), QStringLiteral("away %1").arg(kAway - 1));
        EXPECT_EQ(rowTexts(peer, account("carol")),
                  (QStringList{QStringLiteral("carol before"), QStringLiteral("[notice]")}));
        EXPECT_EQ(rowTexts(peer, account("dave")),
                  (QStringList{QStringLiteral("[notice]"), QStringLiteral("dave")}))
            << lines(rowTexts(peer, account("dave")));
        // Unread: the messages alone; the latest: a message, never the notice.
        int unread = 0;
        for (const char* role : {"bob", "carol", "dave"})
            for (const ImMessagePtr& m : stored(peer, account(QLatin1String(role))))
                if (!m->isOutgoing && !m->isRead && !m->isNotice()) ++unread;
        EXPECT_EQ(peer.chat().unreadMessagesCount(), unread);
        const auto latest = [&](const char* role) {
            const auto c =
                peer.chat().conversationFor(account(QLatin1String(role)), ImConversationType::chat);
            return c->latestMessage && !c->latestMessage->isNotice()
                       ? c->latestMessage->firstBody()->text
                       : QStringLiteral("(none)");
        };
        EXPECT_EQ(latest("bob"), QStringLiteral("away %1").arg(kAway - 1));
        EXPECT_EQ(latest("carol"), QStringLiteral("carol before"));
        EXPECT_EQ(latest("dave"), QStringLiteral("dave"));
        EXPECT_EQ(peer.chat()
                      .conversationFor(account("carol"), ImConversationType::chat)
                      ->unreadMessagesCount,
                  1);
    };
    app = makePeer("alice");
    ASSERT_TRUE(app->signIn());
    ASSERT_NO_FATAL_FAILURE(check(*app));
    QString noticeId;
    for (const ImMessagePtr& m : stored(*app, account("carol")))
        if (m->isNotice()) noticeId = m->messageId;
    const QString dropped = noticeId.mid(noticeId.indexOf(QLatin1Char(':')) + 1);
    ASSERT_FALSE(dropped.isEmpty()) << noticeId.toStdString();
    app->quit();
    app.reset();
    storeValue(path, QStringLiteral("UPDATE marks SET value = ? WHERE key = 'archive.last'"),
               {dropped});
    app = makePeer("alice");
    ASSERT_TRUE(app->signIn());
    ASSERT_NO_FATAL_FAILURE(check(*app));
    app->quit();
    app.reset();
    app = makePeer("alice");
    ASSERT_TRUE(app->signIn());
    ASSERT_NO_FATAL_FAILURE(check(*app));
}

// A stranger's flood came while the app was off, more than a round of the catch-up reads, and
// after it a message of carol, with whom the user has a conversation: the user's conversation is
// current, and told, before any of the stranger's traffic (in a batch of its own, first); the
// flood is all told after, each message once. Carol's conversation is the user's either way:
// she wrote in it last, or the user did and all of hers is new (the archive names nothing she
// sent that the store holds).
class OwnConversationsFirstTest : public ChatTest {
protected:
    // `before` makes carol's conversation on the app, before the app goes off.
    void floodThenCarol(const std::function<void(ChatPeer&, BareXmppPeer& carol)>& before) {
        constexpr int kFlood = 200;
        BareXmppPeer stranger(server->port(), kChatDomain, account("stranger"));
        BareXmppPeer carol(server->port(), kChatDomain, account("carol"));
        ASSERT_TRUE(stranger.waitConnected());
        ASSERT_TRUE(carol.waitConnected());
        const QString alice = account("alice");
        ImServiceOptions o = options(0);
        // The flood takes many pages, over several rounds.
        o.archivePageSize = 10;
        o.archiveMaxPages = 5;
        auto app = makePeer("alice", o);
        ASSERT_TRUE(app->signIn());
        ASSERT_NO_FATAL_FAILURE(before(*app, carol));
        ASSERT_TRUE(archiveMarkStored(app->xmpp().storePath()));
        app->quit();
        app.reset();
        for (int i = 0; i < kFlood; ++i)
            ASSERT_TRUE(stranger.send(stranger.chat(alice, QStringLiteral("flood-%1").arg(i),
                                                    QStringLiteral("flood %1").arg(i))));
        ASSERT_TRUE(stranger.waitHandled());
        ASSERT_TRUE(
            carol.send(carol.chat(alice, QStringLiteral("carol-2"), QStringLiteral("newest"))));
        ASSERT_TRUE(carol.waitHandled());

        app = makePeer("alice", o);
        ASSERT_TRUE(app->signIn());
        // Everything told in the end, each once.
        const auto told = [&] {
            QStringList ids;
            for (const auto& batch : app->events.offlineBatches)
                for (const ImMessagePtr& m : batch) ids << m->messageId;
            for (const ImMessagePtr& m : app->events.received) ids << m->messageId;
            return ids;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return told().size() >= kFlood + 1; },
                                    int(serverWorkFor(10 * kFlood).count())))
            << told().size();
        QStringList all = told();
        EXPECT_EQ(all.size(), kFlood + 1);
        EXPECT_EQ(all.removeDuplicates(), 0);
        // Carol's first, alone.
        ASSERT_FALSE(app->events.offlineBatches.empty());
        const auto& first = app->events.offlineBatches.front();
        ASSERT_EQ(first.size(), 1u) << lines(told());
        EXPECT_EQ(first.front()->messageId, QStringLiteral("carol-2"));
    }
};

TEST_F(OwnConversationsFirstTest, TheUsersOwnConversationsAreToldBeforeAStrangersFloodIsRead) {
    floodThenCarol([&](ChatPeer& app, BareXmppPeer& carol) {
        ASSERT_TRUE(carol.send(
            carol.chat(account("alice"), QStringLiteral("carol-1"), QStringLiteral("hello"))));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return receivedTexts(app, account("carol")).contains("hello"); }, 10000));
    });
}

TEST_F(OwnConversationsFirstTest, AConversationTheUserWroteInLastIsToldBeforeAStrangersFlood) {
    floodThenCarol([&](ChatPeer& app, BareXmppPeer& carol) {
        // Someone else's message earlier: the archive's mark is stored.
        BareXmppPeer dave(server->port(), kChatDomain, account("dave"));
        ASSERT_TRUE(dave.waitConnected());
        ASSERT_TRUE(dave.send(
            dave.chat(account("alice"), QStringLiteral("dave-1"), QStringLiteral("hey"))));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return receivedTexts(app, account("dave")).contains("hey"); }, 10000));
        const ImMessagePtr mine =
            app.chat().sendMessage(textMessage(account("carol"), "hi carol"), nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return mine->deliveryState == ImMessageDeliveryState::delivered; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !carol.received().empty(); }, 10000));
    });
}

// A stranger floods the account past its archive's size while the app is off, three times over:
// each start finds the archive no longer reaching back. A conversation that received nothing
// since its notice gets no second one (one notice says it all, and a flood repeated must not
// stack them); one that did gets one after what it received, never two in a row.
TEST_F(ChatTest, AFloodRepeatedPastTheArchiveStacksNoNotices) {
    constexpr int kArchiveLimit = 30;
    constexpr int kFlood = 45;
    constexpr int kRounds = 3;
    startOwnServer([](kx::sim::prosody_options_t& o) { o.archive_item_limit = kArchiveLimit; });
    BareXmppPeer stranger(server->port(), kChatDomain, account("stranger"));
    BareXmppPeer carol(server->port(), kChatDomain, account("carol"));
    BareXmppPeer dave(server->port(), kChatDomain, account("dave"));
    ASSERT_TRUE(stranger.waitConnected());
    ASSERT_TRUE(carol.waitConnected());
    ASSERT_TRUE(dave.waitConnected());
    const QString alice = account("alice");
    auto app = makePeer("alice");
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(carol.send(carol.chat(alice, QString(), QStringLiteral("carol before"))));
    ASSERT_TRUE(dave.send(dave.chat(alice, QString(), QStringLiteral("dave 0"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return receivedTexts(*app, account("carol")).contains("carol before") &&
                   receivedTexts(*app, account("dave")).contains("dave 0");
        },
        10000));
    ASSERT_TRUE(archiveMarkStored(app->xmpp().storePath()));
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        app->quit();
        app.reset();
        // Stamped after what the app stored (the archive stamps whole seconds).
        const qint64 storedBy = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QDateTime::currentMSecsSinceEpoch() / 1000 > storedBy / 1000; }, 2000));
        for (int i = 0; i < kFlood; ++i)
            ASSERT_TRUE(stranger.send(stranger.chat(
                alice, QStringLiteral("flood-%1-%2").arg(round).arg(i), QStringLiteral("flood"))));
        ASSERT_TRUE(stranger.waitHandled());
        // Dave writes after each flood (kept by the archive, the newest).
        ASSERT_TRUE(dave.send(dave.chat(alice, QString(), QStringLiteral("dave %1").arg(round))));
        ASSERT_TRUE(dave.waitHandled());
        app = makePeer("alice");
        ASSERT_TRUE(app->signIn());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return receivedTexts(*app, account("dave"))
                    .contains(QStringLiteral("dave %1").arg(round));
            },
            10000));
    }
    // Carol's conversation: one notice after three floods.
    EXPECT_EQ(rowTexts(*app, account("carol")),
              (QStringList{QStringLiteral("carol before"), QStringLiteral("[notice]")}));
    // Dave's: a notice before each message that came after a flood, never two in a row.
    const QStringList daveRows = rowTexts(*app, account("dave"));
    QStringList expected{QStringLiteral("dave 0")};
    for (int round = 1; round <= kRounds; ++round)
        expected << QStringLiteral("[notice]") << QStringLiteral("dave %1").arg(round);
    EXPECT_EQ(daveRows, expected) << lines(daveRows);
}

// A server that never answers the catch-up's archive queries (alive otherwise): each page has a
// time limit, after which the catch-up ends cut short, the account shows itself available and
// what the user writes goes out.
TEST_F(ChatTest, AnArchiveQueryNeverAnsweredEndsTheCatchUpAtItsTimeLimit) {
    startOwnServer([](kx::sim::prosody_options_t& o) {
        o.extra_module =
            "module:hook(\"iq-set/self/urn:xmpp:mam:2:query\", function() return true; end, "
            "1000);\n";
    });
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    ImServiceOptions o = options(0);
    o.requestTimeout = std::chrono::milliseconds(1500);
    auto alice = makePeer("alice", o);
    ASSERT_TRUE(alice->signIn());
    ImMessagePtr mine =
        alice->chat().sendMessage(textMessage(account("bob"), QStringLiteral("mine")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mine->deliveryState == ImMessageDeliveryState::delivered; }, 10000));
    // Shown available: what bob writes now comes live.
    ASSERT_TRUE(bob.send(bob.chat(account("alice"), QString(), QStringLiteral("live"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return receivedTexts(*alice, account("bob")).contains("live"); }, 10000));
}

namespace {

// The account archive's next answer lies as the test says (`prosody.kx_lie`), once: the
// server's own archive answers, and what it sends on the querying session is changed on its way.
// "cycle" lasts until the test ends it: every other query (the first, the third, ...) is answered
// from the archive's start, whatever it asked to read after, so that the pages go round; the
// queries are counted (`prosody.kx_queries`).
const char* const kLyingArchiveModule = R"lua(
local mam, rsm, fwd = "urn:xmpp:mam:2", "http://jabber.org/protocol/rsm", "urn:xmpp:forward:0";
local st = require "util.stanza";
local function forged(from, to, queryid, id)
    return st.message({ from = from, to = to }):tag("result", { xmlns = mam, queryid = queryid,
        id = id }):tag("forwarded", { xmlns = fwd }):tag("message", { xmlns = "jabber:client",
        from = "dave@" .. prosody.kx_domain, to = to, type = "chat", id = id })
        :tag("body"):text("forged"):up():up():up():up();
end
module:hook("iq-set/self/urn:xmpp:mam:2:query", function(event)
    local lie = prosody.kx_lie;
    if not lie then return; end
    if lie == "cycle" then
        prosody.kx_queries = (prosody.kx_queries or 0) + 1;
        local set = event.stanza.tags[1]:get_child("set", rsm);
        if set and prosody.kx_queries % 2 == 1 then
            set:maptags(function(c) if c.name == "after" then return nil; end return c; end);
        end
        return;
    end
    prosody.kx_lie = nil;
    local origin, qid = event.origin, event.stanza.tags[1].attr.queryid;
    local own = origin.username .. "@" .. origin.host;
    prosody.kx_domain = origin.host;
    local send, held = origin.send, nil;
    origin.send = function(s)
        if s.name == "message" and s:get_child("result", mam) then
            if lie == "drop last" then
                if held then send(held); end
                held = s;
                return true;
            end
            if lie == "repeat" then send(s); end
            if lie == "foreign" then
                send(forged(own, origin.full_jid, "never-asked", "forged-own"));
                send(forged("dave@" .. origin.host, origin.full_jid, qid, "forged-dave"));
                send(forged("lobby@chatrooms." .. origin.host, origin.full_jid, qid, "forged-room"));
            end
            return send(s);
        end
        local fin = s.name == "iq" and s:get_child("fin", mam);
        if not fin then return send(s); end
        origin.send = send;
        local set = fin:get_child("set", rsm);
        if lie == "drop last" then
            fin.attr.complete = "true";
        elseif lie == "earlier last" then
            set:get_child("last")[1] = set:get_child_text("first");
        elseif lie == "count" then
            set:maptags(function(c) if c.name == "count" then return nil; end return c; end);
            set:tag("count"):text("18446744073709551617"):up();
        elseif lie == "no end" then
            fin.attr.complete = "true";
            fin:maptags(function() return nil; end);
        end
        return send(s);
    end;
end, 1000);
)lua";

}  // namespace

// The account archive's answers lie about the page they end: the last result a page names is
// one it did not give (saying it is complete), its first, or none; results come twice, a count
// no archive holds, results of a query never asked, of another account's archive or a room's.
// Whatever the lie, every message the archive holds is stored and shown once, in its order, and
// nothing forged is.
TEST_F(ChatTest, ArchivePagesThatLieAboutTheirEndLoseNothingAndShowNothingTwice) {
    startOwnServer([](kx::sim::prosody_options_t& o) { o.extra_module = kLyingArchiveModule; });
    const char* const lies[] = {"drop last", "earlier last", "repeat",
                                "count",     "no end",       "foreign"};
    int row = 0;
    for (const char* lie : lies) {
        SCOPED_TRACE(lie);
        const QString alice = QStringLiteral("alice%1").arg(row);
        const QString bob = QStringLiteral("bob%1").arg(row++);
        BareXmppPeer sender(server->port(), kChatDomain, account(bob));
        ASSERT_TRUE(sender.waitConnected());
        QStringList sent;
        ASSERT_NO_FATAL_FAILURE(sendAway(sender, account(alice), 3, sent));
        server->run_lua(std::string("prosody.kx_lie = \"") + lie + "\"; return \"lying\"", "lying");
        ImServiceOptions o = options(0);
        o.archivePageSize = 2;
        auto app = makePeer(alice, o);
        ASSERT_TRUE(app->signIn());
        EXPECT_EQ(lines(receivedTexts(*app, account(bob))), lines(sent));
        Shown shown;
        shown.add(app->events);
        EXPECT_EQ(shown.counted(), Shown::once(sent));
        for (const auto& c : app->chat().conversations())
            EXPECT_FALSE(c->chatter.startsWith(QStringLiteral("dave"))) << c->chatter.toStdString();
    }
}

// An archive whose pages go round (every other page is its first again, whatever the catch-up
// read after): the catch-up ends where a page ends at a result an earlier one ended at, rather
// than reading on as fast as the server answers; the conversation says earlier messages may be
// missing after what the pages gave, each once, and no page is asked after the catch-up's end.
TEST_F(ChatTest, AnArchiveWhosePagesGoRoundEndsTheCatchUpWithTheGapSaid) {
    startOwnServer([](kx::sim::prosody_options_t& o) { o.extra_module = kLyingArchiveModule; });
    const QString alice = account("alice");
    const QString bob = account("bob");
    BareXmppPeer sender(server->port(), kChatDomain, bob);
    ASSERT_TRUE(sender.waitConnected());
    QStringList sent;
    ASSERT_NO_FATAL_FAILURE(sendAway(sender, alice, 5, sent));
    server->run_lua("prosody.kx_lie = \"cycle\"; return \"lying\"", "lying");
    const auto queries = [&] {
        const std::string said = server->run_lua(
            "return \"queries:\" .. (prosody.kx_queries or 0) .. \":\"", "queries:");
        return std::stoi(said.substr(said.find("queries:") + 8));
    };
    ImServiceOptions o = options(0);
    // The first two pages hold four of the five: the third is the first again.
    o.archivePageSize = 2;
    auto app = makePeer("alice", o);
    ASSERT_TRUE(app->signIn());
    const QStringList expected = sent.mid(0, 4) + QStringList{QStringLiteral("[notice]")};
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return app->xmpp().isCaughtUp() && rowTexts(*app, bob) == expected; },
                        waitMs(requestBound(o))))
        << lines(rowTexts(*app, bob));
    Shown shown;
    shown.add(app->events);
    EXPECT_EQ(shown.counted(), Shown::once(sent.mid(0, 4)));
    // Nothing more is asked: a live message comes and is shown, and the count stands.
    const int asked = queries();
    ASSERT_TRUE(sender.send(sender.chat(alice, QStringLiteral("live"), QStringLiteral("live"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return receivedTexts(*app, bob).contains("live"); },
                                waitMs(deliveryBound(o))));
    EXPECT_EQ(queries(), asked);
    server->run_lua("prosody.kx_lie = nil; return \"truthful\"", "truthful");
}
