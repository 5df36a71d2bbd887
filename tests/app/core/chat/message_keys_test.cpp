// The id a received message is stored under, which archive id is believed, and how far a
// sender's time stamp is believed.
#include <QXmppMessage.h>
#include <gtest/gtest.h>

#include <limits>

#include "im/stamp_bounds.h"
#include "im/stanza_codec.h"

using namespace kx::app;

namespace {

// A message from bob's device to the account. By default its stanza id is given in the name of the
// account's own address; an empty stanzaId leaves both the id and its giver unset.
QXmppMessage stanza(const QString& id, const QString& originId, const QString& stanzaId,
                    const QString& by = QStringLiteral("me@example.org")) {
    QXmppMessage s(QStringLiteral("bob@example.org/phone"), QStringLiteral("me@example.org"),
                   QStringLiteral("hi"));
    s.setId(id);
    s.setOriginId(originId);
    if (!stanzaId.isEmpty()) {
        s.setStanzaId(stanzaId);
        s.setStanzaIdBy(by);
    }
    return s;
}

TEST(MessageKeyTest, TheWireIdElseTheArchiveIdElseAFreshOne) {
    // The origin id wins over the stanza's own id, and the archive's id, passed as the second
    // argument, is used only when both are empty.
    EXPECT_EQ(im::messageKeyOf(stanza("s1", "o1", "a1"), "a1"), "o1");
    EXPECT_EQ(im::messageKeyOf(stanza("s1", "", "a1"), "a1"), "s1");
    EXPECT_EQ(im::messageKeyOf(stanza("", "", "a1"), "a1"), "a1");
    const QString fresh = im::messageKeyOf(stanza("", "", ""), QString());
    EXPECT_FALSE(fresh.isEmpty());
    // Two messages without any id must get different keys: the store knows messages by sender and
    // id, so a shared key could make the second look like a copy of the first.
    EXPECT_NE(fresh, im::messageKeyOf(stanza("", "", ""), QString()));
}

// Only the archive a stanza id names gives it: one a sender wrote in itself names another.
TEST(MessageKeyTest, AnArchiveIdCountsOnlyFromTheArchiveItNames) {
    // The giver has to be the archive's whole address, whatever its letter case; the bare domain
    // or an address with a resource does not count. The length limit is inclusive, and an id one
    // character longer gives nothing at all instead of a shortened id.
    struct Case {
        const char* name;
        QString stanzaId;
        QString by;
        QString archive;
        QString expected;
    };
    const QString own = QStringLiteral("me@example.org");
    const Case cases[] = {
        {"the account's own", "a1", own, own, "a1"},
        {"the own in other letters", "a1", "Me@Example.org", own, "a1"},
        {"another account's", "a1", "bob@example.org", own, ""},
        {"a device of the account", "a1", own + "/phone", own, ""},
        {"the server's", "a1", "example.org", own, ""},
        {"none", "", own, own, ""},
        {"no archive asked", "a1", own, "", ""},
        {"longest taken", QString(im::kMaxArchiveIdLength, 'x'), own, own,
         QString(im::kMaxArchiveIdLength, 'x')},
        {"too long", QString(im::kMaxArchiveIdLength + 1, 'x'), own, own, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(im::archiveIdOf(stanza("", "", c.stanzaId, c.by), c.archive), c.expected)
            << c.name;
}

// A message read from a stanza carries its archive's id: the account's own for a one-to-one
// message, the group's for a group's; a message without an id of its own is stored under it.
TEST(MessageKeyTest, AMessageCarriesTheIdItsArchiveGaveIt) {
    const QString domain = QStringLiteral("example.org");
    // With neither an id nor an origin id, the message can only take its key from the archive's
    // id, so a1 shows up in both fields.
    QXmppMessage own = stanza("", "", "a1");
    own.setType(QXmppMessage::Chat);
    auto m = im::fromStanza(own, domain, QStringLiteral("me"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->serverId, "a1");
    EXPECT_EQ(m->messageId, "a1");

    // The giver named here is the sender, not the account's archive. The id must then be ignored
    // in both places, as serverId and as the fallback for the message's key.
    QXmppMessage forged = stanza("", "", "a1", QStringLiteral("bob@example.org"));
    forged.setType(QXmppMessage::Chat);
    m = im::fromStanza(forged, domain, QStringLiteral("me"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->serverId.isEmpty());
    EXPECT_NE(m->messageId, "a1");

    const QString room = QStringLiteral("night@") + im::groupServiceOf(domain);
    // For a group message the archive is the room's, so the account's own address, right for a
    // one-to-one message, gives nothing here.
    for (const QString& by : {room, QStringLiteral("me@example.org")}) {
        QXmppMessage group(room + QStringLiteral("/bob"), QStringLiteral("me@example.org"),
                           QStringLiteral("hi all"));
        group.setType(QXmppMessage::GroupChat);
        group.setId(QStringLiteral("g1"));
        group.setStanzaId(QStringLiteral("r1"));
        group.setStanzaIdBy(by);
        m = im::fromStanza(group, domain, QStringLiteral("me"));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->serverId, by == room ? "r1" : "") << by.toStdString();
    }
}

TEST(MessageKeyTest, ALongIdIsKeptAsItsHashAndStillRecognised) {
    // Exactly at the limit an id is kept as it is; only a longer one is replaced.
    const QString exact(im::kMaxMessageIdLength, QLatin1Char('x'));
    EXPECT_EQ(im::messageKeyOf(stanza(exact, "", ""), QString()), exact);
    const QString longer(100000, QLatin1Char('y'));
    const QString key = im::messageKeyOf(stanza(longer, "", ""), QString());
    EXPECT_LE(key.size(), im::kMaxMessageIdLength);
    // The key depends on the text alone: the same long id gives the same key whether it came as
    // the stanza's id or as the origin id, so a copy is still recognised.
    EXPECT_EQ(key, im::messageKeyOf(stanza("", longer, ""), QString()));
    // The two ids differ only after 100000 equal characters, so cutting the id at the limit would
    // give both one key.
    EXPECT_NE(key, im::messageKeyOf(stanza(longer + "z", "", ""), QString()));
}

TEST(MessageKeyTest, MessagesWithoutOrWithLongIdsAreRead) {
    for (const QString& id : {QString(), QString(2000, QLatin1Char('i'))}) {
        QXmppMessage s = stanza(id, "", "");
        s.setType(QXmppMessage::Chat);
        auto m = im::fromStanza(s, QStringLiteral("example.org"), QStringLiteral("me"));
        ASSERT_TRUE(m) << id.size();
        EXPECT_FALSE(m->messageId.isEmpty());
        EXPECT_EQ(m->from, "bob");
    }
}

TEST(MessageKeyTest, ALiveMessageCarriesNoDelay) {
    ImMessage m;
    m.messageId = QStringLiteral("id");
    m.to = QStringLiteral("bob");
    // Set on purpose: the message has a time, yet the stanza must go out without a stamp. A valid
    // one would be sent as a delay, which tells the receiver that the message was held up on its
    // way.
    m.timestamp = 1700000000000;
    ImMessageBody b;
    b.text = QStringLiteral("now");
    m.bodies.push_back(b);
    EXPECT_FALSE(im::toStanza(m, QStringLiteral("example.org")).stamp().isValid());
}

// With an arrival of 5000000 ms, stamps from 4000000 to 5300000 are kept, both ends included. A
// stamp outside is replaced by the arrival and not moved to the nearest bound: 5300001 becomes
// 5000000.
TEST(StampBoundsTest, AStampBeyondTheBoundsBecomesTheArrival) {
    using std::chrono::milliseconds;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const milliseconds future{300000}, past{1000000};
    struct Case {
        const char* name;
        qint64 stamp, arrival, expected;
    };
    // The extremes guard against overflow: kMin less the arrival does not fit a qint64, nor does
    // kMax - 10 plus the future bound. In the last two rows the stamp is only 10 ms from its
    // arrival, so it is within the bounds and must be kept.
    const Case cases[] = {
        {"on time", 5000000, 5000000, 5000000},
        {"a little early", 4500000, 5000000, 4500000},
        {"at the future bound", 5300000, 5000000, 5300000},
        {"past the future bound", 5300001, 5000000, 5000000},
        {"at the past bound", 4000000, 5000000, 4000000},
        {"past the past bound", 3999999, 5000000, 5000000},
        {"far future", kMax, 5000000, 5000000},
        {"far past", kMin, 5000000, 5000000},
        {"arrival near the top", kMax, kMax - 10, kMax},
        {"arrival near the bottom", kMin, kMin + 10, kMin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(im::boundedStamp(c.stamp, c.arrival, future, past), c.expected) << c.name;
}

}  // namespace
