// The id a received message is stored under, and how far a sender's time stamp is believed.
#include <QXmppMessage.h>
#include <gtest/gtest.h>

#include <limits>

#include "im/stamp_bounds.h"
#include "im/stanza_codec.h"

using namespace kx::app;

namespace {

QXmppMessage stanza(const QString& id, const QString& originId, const QString& stanzaId) {
    QXmppMessage s(QStringLiteral("bob@example.org/phone"), QStringLiteral("me@example.org"),
                   QStringLiteral("hi"));
    s.setId(id);
    s.setOriginId(originId);
    if (!stanzaId.isEmpty()) {
        s.setStanzaId(stanzaId);
        s.setStanzaIdBy(QStringLiteral("me@example.org"));
    }
    return s;
}

TEST(MessageKeyTest, TheWireIdElseTheArchiveIdElseAFreshOne) {
    EXPECT_EQ(im::messageKeyOf(stanza("s1", "o1", "a1")), "o1");
    EXPECT_EQ(im::messageKeyOf(stanza("s1", "", "a1")), "s1");
    EXPECT_EQ(im::messageKeyOf(stanza("", "", "a1")), "a1");
    const QString fresh = im::messageKeyOf(stanza("", "", ""));
    EXPECT_FALSE(fresh.isEmpty());
    EXPECT_NE(fresh, im::messageKeyOf(stanza("", "", "")));
}

TEST(MessageKeyTest, ALongIdIsKeptAsItsHashAndStillRecognised) {
    const QString exact(im::kMaxMessageIdLength, QLatin1Char('x'));
    EXPECT_EQ(im::messageKeyOf(stanza(exact, "", "")), exact);
    const QString longer(100000, QLatin1Char('y'));
    const QString key = im::messageKeyOf(stanza(longer, "", ""));
    EXPECT_LE(key.size(), im::kMaxMessageIdLength);
    EXPECT_EQ(key, im::messageKeyOf(stanza("", longer, "")));
    EXPECT_NE(key, im::messageKeyOf(stanza(longer + "z", "", "")));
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
    m.timestamp = 1700000000000;
    ImMessageBody b;
    b.text = QStringLiteral("now");
    m.bodies.push_back(b);
    EXPECT_FALSE(im::toStanza(m, QStringLiteral("example.org")).stamp().isValid());
}

TEST(StampBoundsTest, AStampBeyondTheBoundsBecomesTheArrival) {
    using std::chrono::milliseconds;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const milliseconds future{300000}, past{1000000};
    struct Case {
        const char* name;
        qint64 stamp, arrival, expected;
    };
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
