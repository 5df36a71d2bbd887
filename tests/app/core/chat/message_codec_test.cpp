// The message bodies as the store keeps them: written straight out, they are the very text Qt's
// JSON document makes of them, and they read back as they were.
#include "im/message_codec.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cmath>
#include <limits>

#include "core/string_manager.h"
#include "im/room_history.h"

using namespace kx::app;

namespace {

// The bodies as a JSON document of Qt's makes them: what the store wrote before.
QByteArray byQtDocument(const std::vector<ImMessageBody>& bodies) {
    // QJsonObject keeps its members sorted by key, so the order of the assignments below does not
    // show in the text: address comes first, then duration, lat, length and so on. Code that
    // writes the bytes straight out has to keep that key order itself to match.
    QJsonArray a;
    for (const ImMessageBody& b : bodies) {
        QJsonObject o;
        o[QStringLiteral("type")] = int(b.type);
        // Null and empty strings are both left out, so the text does not tell one from the other.
        const auto put = [&o](const char* key, const QString& value) {
            if (!value.isEmpty()) o[QLatin1String(key)] = value;
        };
        put("text", b.text);
        put("name", b.displayName);
        put("local", b.localPath);
        put("remote", b.remotePath);
        put("thumbLocal", b.thumbnailLocalPath);
        put("thumbRemote", b.thumbnailRemotePath);
        put("address", b.address);
        // A QSize is valid from 0 by 0 up, and a default one is -1 by -1. A size of zero is
        // therefore written as [0,0], and only an unset one is left out.
        if (b.size.isValid())
            o[QStringLiteral("size")] = QJsonArray{b.size.width(), b.size.height()};
        if (b.thumbnailSize.isValid())
            o[QStringLiteral("thumbSize")] =
                QJsonArray{b.thumbnailSize.width(), b.thumbnailSize.height()};
        // A length or duration of zero is left out. The cast to double is exact for whole numbers
        // up to 2^53 = 9007199254740992.
        if (b.fileLength) o[QStringLiteral("length")] = double(b.fileLength);
        if (b.duration) o[QStringLiteral("duration")] = double(b.duration);
        // The type decides here, not the value: zero is a real latitude and longitude, so a
        // location at 0, 0 still gets both members.
        if (b.type == ImMessageBodyType::location) {
            o[QStringLiteral("lat")] = b.latitude;
            o[QStringLiteral("lng")] = b.longitude;
        }
        // Written even at zero, unlike the lengths above, so a text body with no text still has
        // its type and both statuses.
        o[QStringLiteral("status")] = int(b.downloadStatus);
        o[QStringLiteral("thumbStatus")] = int(b.thumbnailDownloadStatus);
        a.append(o);
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

ImMessageBody body(ImMessageBodyType type, const QString& text = QString()) {
    ImMessageBody b;
    b.type = type;
    b.text = text;
    return b;
}

// Appends the UTF-16 units one by one, so a zero does not end the string and half a surrogate pair
// stays as given, neither of which a plain C string literal could carry.
QString fromUnits(std::initializer_list<char16_t> units) {
    QString s;
    for (char16_t u : units) s += QChar(u);
    return s;
}

// Checks one list of bodies both ways: the bytes against Qt's, then the fields read back from
// those bytes. A failed ASSERT leaves only this helper, so the calling test still goes on to its
// next case.
void expectSameAsQt(const std::vector<ImMessageBody>& bodies, const char* what) {
    const QByteArray written = im::bodiesToJson(bodies);
    EXPECT_EQ(written, byQtDocument(bodies)) << what;
    const auto read = im::bodiesFromJson(written);
    ASSERT_TRUE(read) << what;
    // Has to stop here on a difference, since the loop indexes both lists by the same i.
    ASSERT_EQ(read->size(), bodies.size()) << what;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const ImMessageBody &a = bodies[i], &b = (*read)[i];
        EXPECT_EQ(int(a.type), int(b.type)) << what;
        EXPECT_EQ(a.displayName, b.displayName) << what;
        EXPECT_EQ(a.remotePath, b.remotePath) << what;
        EXPECT_EQ(a.size, b.size) << what;
        EXPECT_EQ(a.fileLength, b.fileLength) << what;
        EXPECT_EQ(a.duration, b.duration) << what;
        EXPECT_EQ(a.address, b.address) << what;
        // Other types have no coordinates in the text, so there would be nothing to read back.
        if (a.type == ImMessageBodyType::location) {
            EXPECT_EQ(a.latitude, b.latitude) << what;
            EXPECT_EQ(a.longitude, b.longitude) << what;
        }
    }
}

TEST(MessageCodecTest, BodiesAreWrittenAsQtsJsonDocumentWritesThem) {
    ImMessageBody picture = body(ImMessageBodyType::image);
    picture.displayName = QStringLiteral("shelf.jpg");
    picture.localPath = QStringLiteral("/data/chat/shelf.jpg");
    picture.remotePath = QStringLiteral("https://files.example/a/shelf.jpg?x=1&y=\"2\"");
    picture.thumbnailLocalPath = QStringLiteral("/data/chat/thumb.jpg");
    picture.thumbnailRemotePath = QStringLiteral("https://files.example/a/thumb.jpg");
    picture.size = QSize(4032, 3024);
    picture.thumbnailSize = QSize(0, 0);
    picture.fileLength = 2111832064;
    picture.downloadStatus = ImAttachmentDownloadStatus::succeeded;
    picture.thumbnailDownloadStatus = ImAttachmentDownloadStatus::failed;
    ImMessageBody voice = body(ImMessageBodyType::voice);
    voice.duration = 59;
    // Too large for 32 bits but below 2^53, so it passes through a double unchanged and the
    // comparison after reading can be exact.
    voice.fileLength = 9'000'000'000'000'000;
    ImMessageBody place = body(ImMessageBodyType::location);
    place.address = QStringLiteral("上海市 \"南京路\" 1号");
    place.latitude = 31.2304;
    // Seventeen significant digits: written with fewer, it could read back as a neighbouring
    // double and fail the exact comparison.
    place.longitude = -122.41941234567891;
    ImMessageBody nowhere = body(ImMessageBodyType::location);  // both at zero
    // The texts sit on the edges of the encoding: 0x7f and 0x80, 0x7ff and 0x800 are where UTF-8
    // grows by a byte. In the row of surrogates, d83d de00 is a pair, d800 before 'a' and dc00
    // after it stand alone, and dbff is followed by another high half. It must be taken as alone
    // without swallowing that d800, which pairs with dfff.
    const struct {
        const char* name;
        std::vector<ImMessageBody> bodies;
    } cases[] = {
        {"none", {}},
        {"plain text", {body(ImMessageBodyType::text, "inspection note 7: shelf 4 is empty")}},
        {"empty text", {body(ImMessageBodyType::text)}},
        {"escaped characters",
         {body(ImMessageBodyType::text,
               QStringLiteral("\"quoted\" back\\slash /slash\t\n\r\b\f"))}},
        {"control characters", {body(ImMessageBodyType::text, fromUnits({0, 1, 0x1f, 0x7f, 'x'}))}},
        {"two and three bytes",
         {body(ImMessageBodyType::text, fromUnits({0x80, 0x7ff, 0x800, 0x2028, 0xfeff, 0xffff}))}},
        {"a pair and halves alone",
         {body(ImMessageBodyType::text,
               fromUnits({0xd83d, 0xde00, 0xd800, 'a', 0xdc00, 0xdbff, 0xd800, 0xdfff}))}},
        {"a half at the end", {body(ImMessageBodyType::text, fromUnits({'a', 0xd800}))}},
        {"command", {body(ImMessageBodyType::command, "refresh")}},
        {"picture", {picture}},
        {"voice", {voice}},
        {"location", {place}},
        {"location at zero", {nowhere}},
        {"several", {picture, body(ImMessageBodyType::text, "caption"), place}},
    };
    for (const auto& c : cases) expectSameAsQt(c.bodies, c.name);
}

TEST(MessageCodecTest, NumbersAreWrittenAsQtsJsonDocumentWritesThem) {
    // Around 2^53 the doubles stop holding every whole number: 9007199254740993 has none, so the
    // list goes from ...992 to ...994. 1e21 and -1e300 are beyond any 64-bit integer, and -0.0 has
    // a sign that a cast to an integer would lose.
    const double wholes[] = {
        0,    1,      -1,  1e6, 1e15, 9007199254740991.0, 9007199254740992.0, 9007199254740994.0,
        1e21, -1e300, -0.0};
    // Includes the smallest normal double and 5e-324, the smallest one above zero.
    const double fractions[] = {
        0.1,    1e-5,   31.2304, -122.4194, 89.99999999999999, std::numeric_limits<double>::min(),
        5e-324, 1.5e300};
    std::vector<double> all(std::begin(wholes), std::end(wholes));
    all.insert(all.end(), std::begin(fractions), std::end(fractions));
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int i = 0; i < 2000; ++i) {
        all.push_back((random.generateDouble() - 0.5) * 360);
        // The upper limit of bounded() is exclusive: exponents run from -60 to 79, giving
        // magnitudes from tiny fractions to just under 2^79, past the 64-bit integers.
        all.push_back(std::ldexp(random.generateDouble(), int(random.bounded(-60, 80))));
        // Whole numbers below 2^61: they fit a 64-bit integer, though many are above 2^53.
        all.push_back(std::trunc(std::ldexp(random.generateDouble(), int(random.bounded(0, 62)))));
    }
    for (double d : all) {
        ImMessageBody b = body(ImMessageBodyType::location);
        // The coordinates serve only as two slots for a double, and the values need not be places
        // on earth. Using d and -d tries both signs, including -0.0 when d is 0.
        b.latitude = d;
        b.longitude = -d;
        EXPECT_EQ(im::bodiesToJson({b}), byQtDocument({b})) << d;
    }
}

TEST(MessageCodecTest, RandomTextIsWrittenAsQtsJsonDocumentWritesIt) {
    QRandomGenerator random(11);
    for (int i = 0; i < 2000; ++i) {
        QString text;
        // From 0 to 23 units; at 0 the text member is left out altogether.
        const int length = int(random.bounded(0, 24));
        for (int j = 0; j < length; ++j) {
            // Mostly the corners: control characters, quotes, surrogates, the top of a plane.
            const char16_t corners[] = {0,      0x1f,   '"',    '\\',   0x7f,
                                        0x80,   0x7ff,  0x800,  0xd7ff, 0xd800,
                                        0xdbff, 0xdc00, 0xdfff, 0xe000, 0xffff};
            // About half the units come from the corners and the rest from the whole 16-bit range.
            // Surrogates are drawn singly, so both lone halves and chance pairs occur.
            text += QChar(random.bounded(2) ? corners[random.bounded(int(std::size(corners)))]
                                            : char16_t(random.bounded(0x10000)));
        }
        const ImMessageBody b = body(ImMessageBodyType::text, text);
        // Stops at the first difference; with the fixed seed, the same i gives the same text
        // again.
        ASSERT_EQ(im::bodiesToJson({b}), byQtDocument({b})) << i;
    }
}

// Every reader of JSON from outside (a peer's extension and the bodies kept of it, a server's
// text in a report, the names kept of a room's occupants) refuses a text that names a member
// twice, spelt alike or not: Qt's parser keeps the last and never frees a dropped array or
// object, so each reading of such a text would leak.
TEST(MessageCodecTest, JsonNamingAMemberTwiceIsRefusedByEveryReader) {
    const QByteArray twice[] = {
        R"({"a":[1],"a":[1]})",
        R"({"a":{"b":1},"x":2,"a":{"b":1}})",
        R"({"a":{"b":[],"\u0062":[]}})",
        R"({"list":[{"k":{},"k":{}}]})",
    };
    for (const QByteArray& json : twice) {
        SCOPED_TRACE(json.toStdString());
        EXPECT_FALSE(im::extFromJson(json));
        // Wraps the text in a member that bodies are not written with, so the search for repeats
        // has to cover the whole text and not just the known members.
        EXPECT_FALSE(im::bodiesFromJson("[{\"type\":1,\"x\":" + json + "}]"));
        EXPECT_FALSE(jsonStringToArray(QString::fromUtf8(json)));
        EXPECT_TRUE(im::occupantsFrom(QString::fromUtf8(json)).isEmpty());
    }
    // Names alike in different objects, or a text that only looks like a name, are no repeat.
    const auto once = im::extFromJson(R"({"a":{"a":[1]},"b":["a","a"],"c":"a\"a","d":{"a":{}}})");
    // The escaped quote in "a\"a" must not end the string, or the a after it could be taken for a
    // name.
    ASSERT_TRUE(once);
    // Counts the outer members only: a, b, c and d.
    EXPECT_EQ(once->size(), 4);
    // An object is accepted here, so the refusals above come from the repeated name and not from
    // the text being no array.
    EXPECT_TRUE(jsonStringToArray(QStringLiteral(R"({"a":1,"b":{"a":2}})")));
    EXPECT_EQ(im::occupantsFrom(QStringLiteral(R"({"o1":"bob","o2":"carol"})")).size(), 2);
}

}  // namespace
