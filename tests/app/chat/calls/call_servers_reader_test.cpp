// The chat server's listing of its call servers is read within what a list of STUN and TURN
// servers genuinely is, whatever the answer holds: the first `kMostAnnouncedServices` services
// looked at (malformed ones among them), each text at most `kMostServiceText` characters, a port
// of 1 to 65535, an end that is a date; anything else is not taken, and what is taken is what the
// answer wrote.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>

#include "calls/call_servers.h"

namespace kx::app::im {
namespace {

// The "services" element of an answer listing `body`.
QDomElement servicesOf(QDomDocument& document, const QString& body) {
    // The default namespace on the root also applies to the listed services, so case bodies can
    // leave it out.
    const QString answer =
        QStringLiteral("<services xmlns='urn:xmpp:extdisco:2'>%1</services>").arg(body);
    // The second argument turns on namespace processing, without which elements would report no
    // namespace. EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(document.setContent(answer, true)) << answer.left(200).toStdString();
    // The element only refers into the caller's document, so that document has to outlive every
    // use of the result.
    return document.documentElement();
}

// The attributes are pasted in unescaped, so callers must pass valid XML text. An empty string
// gives a service with neither host nor port, which serves as the malformed entry.
QString turnWith(const QString& attributes) {
    return QStringLiteral("<service type='turn' transport='udp' %1/>").arg(attributes);
}

TEST(AnnouncedServices, AHostileListIsReadWithinItsBounds) {
    // The expected counts and text lengths below rest on these two values, so a changed bound
    // stops the test here.
    ASSERT_EQ(kMostAnnouncedServices, 32);
    ASSERT_EQ(kMostServiceText, 1024);
    const QString good = QStringLiteral(
        "host='turn.store.kxinspect' port='3478' username='u' "
        "password='p' expires='2026-12-18T07:00:00.250Z'");
    // These two texts sit on either side of the bound: 1024 characters must pass and 1025 must
    // not.
    const QString heldText(kMostServiceText, QLatin1Char('a'));
    const QString longText(kMostServiceText + 1, QLatin1Char('a'));
    struct Case {
        const char* what;
        QString body;
        size_t taken;
    };
    QString many, malformedFirst;
    for (int i = 0; i < 10000; ++i) many += turnWith(good);
    // The 32 malformed entries use up every place looked at, so the good one, in place 33, must go
    // unread. Were only taken services counted, this case would give 1 instead of 0.
    for (int i = 0; i < kMostAnnouncedServices; ++i) malformedFirst += turnWith(QString());
    malformedFirst += turnWith(good);
    // The refused ports include values that narrowing to 16 bits would disguise: 65536 and
    // 4294967296 would become 0, and -1 would become 65535, a valid port. A missing end is
    // accepted, while an unreadable one costs the whole service. The 1970 end is taken because
    // reading does not judge whether credentials are still good.
    const Case cases[] = {
        {"one", turnWith(good), 1},
        {"ten thousand, the first few looked at", many, size_t(kMostAnnouncedServices)},
        {"a good one after as many malformed as are looked at", malformedFirst, 0},
        {"the longest host", turnWith(QStringLiteral("host='%1' port='1'").arg(heldText)), 1},
        {"a host past its bound", turnWith(QStringLiteral("host='%1' port='1'").arg(longText)), 0},
        {"no host", turnWith(QStringLiteral("port='3478'")), 0},
        {"a user name past its bound",
         turnWith(QStringLiteral("host='h' port='1' username='%1'").arg(longText)), 0},
        {"a password past its bound",
         turnWith(QStringLiteral("host='h' port='1' password='%1'").arg(longText)), 0},
        {"a transport past its bound",
         QStringLiteral("<service type='stun' host='h' port='1' transport='%1'/>").arg(longText),
         0},
        {"a type past its bound",
         QStringLiteral("<service type='%1' host='h' port='1'/>").arg(longText), 0},
        {"the highest port", turnWith(QStringLiteral("host='h' port='65535'")), 1},
        {"a port past the highest", turnWith(QStringLiteral("host='h' port='65536'")), 0},
        {"a port of 2^32", turnWith(QStringLiteral("host='h' port='4294967296'")), 0},
        {"port 0", turnWith(QStringLiteral("host='h' port='0'")), 0},
        {"a negative port", turnWith(QStringLiteral("host='h' port='-1'")), 0},
        {"a port of a thousand digits",
         turnWith(QStringLiteral("host='h' port='%1'").arg(QString(1000, QLatin1Char('9')))), 0},
        {"no port", turnWith(QStringLiteral("host='h'")), 0},
        {"an end that is no date", turnWith(QStringLiteral("host='h' port='1' expires='soon'")), 0},
        {"an end of a year past 9999",
         turnWith(QStringLiteral("host='h' port='1' expires='99999-01-01T00:00:00Z'")), 0},
        {"an end long past",
         turnWith(QStringLiteral("host='h' port='1' expires='1970-01-01T00:00:00Z'")), 1},
        {"no end", turnWith(QStringLiteral("host='h' port='1'")), 1},
        {"other elements only", QStringLiteral("<server host='h' port='1'/>"), 0},
    };
    for (const Case& c : cases) {
        QDomDocument document;
        const std::vector<AnnouncedService> read =
            readAnnouncedServices(servicesOf(document, c.body));
        EXPECT_EQ(read.size(), c.taken) << c.what;
        // A right count alone could hide a wrongly filled entry, so each one taken is checked too.
        // Cases expecting 0 normally skip this loop.
        for (const AnnouncedService& s : read) {
            EXPECT_FALSE(s.host.isEmpty()) << c.what;
            EXPECT_NE(s.port, 0) << c.what;
            EXPECT_LE(s.host.size(), kMostServiceText) << c.what;
        }
    }
}

TEST(AnnouncedServices, WhatIsTakenIsWhatTheAnswerWrote) {
    QDomDocument document;
    const std::vector<AnnouncedService> read = readAnnouncedServices(servicesOf(
        document, QStringLiteral("<service type='stun' host='192.0.2.1' port='3478'/>") +
                      turnWith(QStringLiteral("host='turn.store.kxinspect' port='65535' "
                                              "username='1766041200:kx' password='s&lt;cret' "
                                              "expires='2026-12-18T07:00:00.250Z'"))));
    // This must stop the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].type, QStringLiteral("stun"));
    EXPECT_EQ(read[0].host, QStringLiteral("192.0.2.1"));
    EXPECT_EQ(read[0].port, 3478);
    // An invalid date is how a service without an end is told from one that has an end.
    EXPECT_FALSE(read[0].expires.isValid()) << "no end given";
    EXPECT_EQ(read[1].type, QStringLiteral("turn"));
    EXPECT_EQ(read[1].transport, QStringLiteral("udp"));
    EXPECT_EQ(read[1].port, 65535);
    EXPECT_EQ(read[1].username, QStringLiteral("1766041200:kx"));
    // The XML parser has already turned the escaped character back into a plain one, so the reader
    // must not unescape again.
    EXPECT_EQ(read[1].password, QStringLiteral("s<cret"));
    // The quarter second must survive: .250 in the text is 250 milliseconds here, and a reader
    // dropping fractions would fail.
    EXPECT_EQ(read[1].expires,
              QDateTime(QDate(2026, 12, 18), QTime(7, 0, 0, 250), Qt::UTC).toUTC());
}

}  // namespace
}  // namespace kx::app::im
