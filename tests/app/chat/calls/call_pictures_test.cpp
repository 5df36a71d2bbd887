// What the other party of a call sends is bounded before it is used: a picture is taken only
// with even sides of at most `kMostCallPictureSide` whose planes are all there, exactly its
// planes' bytes (the rest of a padded buffer left); a content of a session takes
// `JingleReasonReader::kMaxRemoteCandidates` candidates over all the session's requests.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <chrono>
#include <limits>

#include "calls/call_media.h"
#include "calls/jingle_reason_reader.h"

namespace kx::app::im {
namespace {

// Each case declares a picture's sides and the bytes its buffer holds, and expects back the bytes
// to take, 0 for a picture refused.
TEST(CallPictures, OnlyEvenSidesOfAtMost4096WithWholePlanesAreTaken) {
    // The cases write the bound out as 4096 and 4098, so a changed constant stops the test here
    // instead of failing cases one by one.
    ASSERT_EQ(kMostCallPictureSide, 4096);
    struct Case {
        const char* what;
        int width, height;
        qint64 held;
        qint64 taken;
    };
    // One byte a pixel for the luma and half as much again for the other planes: 640 by 480 needs
    // 460800 bytes, of which the luma alone is 307200.
    const qint64 whole4096 = qint64(4096) * 4096 * 3 / 2;
    // A refused case is meant to break one rule only. 4098 is even and its buffer holds exactly
    // the 4098 * 2 * 3 / 2 bytes needed, so just the bound refuses it; the odd sizes hold two
    // bytes a pixel, more than their planes take. 65536 * 65536 is 2^32, which is 0 when cut to 32
    // bits, so a size computed too narrowly would look as if it fitted.
    const Case cases[] = {
        {"a phone's picture", 640, 480, 640 * 480 * 3 / 2, 640 * 480 * 3 / 2},
        {"padded after its planes", 640, 480, 640 * 480 * 2, 640 * 480 * 3 / 2},
        {"the largest", 4096, 4096, whole4096, whole4096},
        {"wider than the largest", 4098, 2, qint64(4098) * 3, 0},
        {"taller than the largest", 2, 4098, qint64(4098) * 3, 0},
        {"declared huge", 65536, 65536, std::numeric_limits<qint64>::max(), 0},
        {"an odd width", 641, 480, 641 * 480 * 2, 0},
        {"an odd height", 640, 481, 640 * 481 * 2, 0},
        {"no width", 0, 480, 1 << 20, 0},
        {"a negative height", 640, -480, 1 << 20, 0},
        {"planes cut short", 640, 480, 640 * 480 * 3 / 2 - 1, 0},
        {"only the luma", 640, 480, 640 * 480, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(takenCallPictureBytes(c.width, c.height, c.held), c.taken);
    }
}

// A Jingle request of the session's with `count` candidates in each of `contents`.
QDomElement jingleRequest(QDomDocument& document, const QString& action,
                          const QStringList& contents, int count) {
    QString xml = QStringLiteral(
                      "<iq type='set' from='bob@kx.test/phone' id='j'><jingle "
                      "xmlns='urn:xmpp:jingle:1' action='%1' sid='s1'>")
                      .arg(action);
    for (const QString& name : contents) {
        xml += QStringLiteral(
                   "<content creator='initiator' name='%1'><transport "
                   "xmlns='urn:xmpp:jingle:transports:ice-udp:1'>")
                   .arg(name);
        for (int i = 0; i < count; ++i)
            xml += QStringLiteral(
                       "<candidate component='1' foundation='%1' generation='0' "
                       "id='c%1' ip='10.0.%2.%3' network='0' port='%4' priority='1' "
                       "protocol='udp' type='host'/>")
                       .arg(i)
                       .arg(i / 250)
                       .arg(i % 250 + 1)
                       .arg(10000 + i);
        xml += QStringLiteral("</transport></content>");
    }
    xml += QStringLiteral("</jingle></iq>");
    // `true` turns on namespace processing, so that elements carry their `xmlns` as a namespace.
    document.setContent(xml, true);
    return document.documentElement();
}

// Counts what the element holds now. Called after `handleStanza`, it shows what the reader left,
// since the surplus is removed from the caller's own tree.
int candidatesIn(const QDomElement& element, const QString& content) {
    int n = 0;
    const QDomNodeList all = element.elementsByTagName(QStringLiteral("content"));
    for (int i = 0; i < all.size(); ++i) {
        const QDomElement c = all.at(i).toElement();
        if (c.attribute(QStringLiteral("name")) == content)
            n += c.elementsByTagName(QStringLiteral("candidate")).size();
    }
    return n;
}

// One reader sees three requests of the same session, so its counts carry over: voice takes 20,
// then 12, then none, while video has a bound of its own.
TEST(CallCandidates, AContentTakesNoMoreThanItsBoundOverEveryRequestOfTheSession) {
    ASSERT_EQ(JingleReasonReader::kMaxRemoteCandidates, 32);
    JingleReasonReader reader;
    // The session on here, with bob's phone as its other party.
    reader.checkSendersBy(
        [](const QString& sid) {
            // The session and address match the `sid` and `from` that `jingleRequest` writes;
            // another session gets an empty address.
            return sid == QLatin1String("s1") ? QStringLiteral("bob@kx.test/phone") : QString();
        },
        std::chrono::seconds(1));
    QDomDocument start;
    const QDomElement initiate =
        jingleRequest(start, QStringLiteral("session-initiate"), {QStringLiteral("voice")}, 20);
    reader.handleStanza(initiate);
    EXPECT_EQ(candidatesIn(initiate, QStringLiteral("voice")), 20);
    QDomDocument more;
    const QDomElement info = jingleRequest(more, QStringLiteral("transport-info"),
                                           {QStringLiteral("voice"), QStringLiteral("video")}, 250);
    reader.handleStanza(info);
    // 20 of the 32 went with the first request, so 12 of these 250 stay.
    EXPECT_EQ(candidatesIn(info, QStringLiteral("voice")),
              JingleReasonReader::kMaxRemoteCandidates - 20);
    EXPECT_EQ(candidatesIn(info, QStringLiteral("video")),
              JingleReasonReader::kMaxRemoteCandidates);
    QDomDocument later;
    // Voice is full by now, so even a request far below the bound keeps nothing.
    const QDomElement again =
        jingleRequest(later, QStringLiteral("transport-info"), {QStringLiteral("voice")}, 5);
    reader.handleStanza(again);
    EXPECT_EQ(candidatesIn(again, QStringLiteral("voice")), 0);
}

}  // namespace
}  // namespace kx::app::im
