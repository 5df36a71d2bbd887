// The picture upload's rules without a server: the one reply reader (stored or not, the name
// without its trailing comma, the share address after the first ";"), the hash (lower-case MD5
// of word, type and day), the address with its query in the service's order, the day of a batch
// built just before midnight, and the file part of a local picture.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include "core/picture_upload.h"
#include "core/upload_reply.h"
#include "platform/date_formatter.h"

using namespace kx::app;

namespace {

// One row of the table below. `name` becomes the suffix of the generated test's name, so it must
// be unique and made of letters, digits or underscores, as GoogleTest requires.
struct ReplyCase {
    const char* name;
    const char* text;  // nullptr: no reply at all
    bool stored;
    const char* status;
    const char* pictureName;
    const char* share;  // nullptr: none
};

class UploadReplyRule : public testing::TestWithParam<ReplyCase> {};

TEST_P(UploadReplyRule, ReadsTheThreePieces) {
    const ReplyCase& c = GetParam();
    // A null `text` becomes a null QString and "" an empty one, so the rows NoReply and Empty feed
    // the reader two different inputs that must give the same result.
    const KXUploadReply reply = readUploadReply(c.text ? QString::fromUtf8(c.text) : QString());
    EXPECT_EQ(reply.stored(), c.stored);
    EXPECT_EQ(reply.status, QString::fromUtf8(c.status));
    EXPECT_EQ(reply.name, QString::fromUtf8(c.pictureName));
    // QString's == treats null and empty as equal, so a comparison with "" could not tell a
    // missing share address from an empty one; isNull() can.
    if (c.share)
        EXPECT_EQ(reply.shareUrl, QString::fromUtf8(c.share));
    else
        EXPECT_TRUE(reply.shareUrl.isNull()) << reply.shareUrl.toStdString();
}

// A reply counts as stored when the status is exactly "OK", the name is not empty and a ";" is
// present. "OK&a.jpg,;s" splits into the status "OK", the name "a.jpg," that loses one comma, and
// the share "s". In "OK&,;s" the name is a lone comma, which leaves nothing, so the reply is not
// stored. A reply that is not stored still yields the pieces that could be read.
INSTANTIATE_TEST_SUITE_P(
    Replies, UploadReplyRule,
    testing::Values(
        ReplyCase{"Ok", "OK&a.jpg;https://h/u/a.jpg", true, "OK", "a.jpg", "https://h/u/a.jpg"},
        ReplyCase{"OkWithComma", "OK&a.jpg,;https://h/u/a.jpg", true, "OK", "a.jpg",
                  "https://h/u/a.jpg"},
        ReplyCase{"OnlyOneCommaGoes", "OK&a.jpg,,;s", true, "OK", "a.jpg,", "s"},
        ReplyCase{"ShareAddressKeepsItsSemicolons", "OK&a.jpg,;https://h/u?a=1;b=2", true, "OK",
                  "a.jpg", "https://h/u?a=1;b=2"},
        ReplyCase{"NotOk", "ERROR&a.jpg,;https://h/u/a.jpg", false, "ERROR", "a.jpg",
                  "https://h/u/a.jpg"},
        ReplyCase{"LowerCaseOk", "ok&a.jpg,;s", false, "ok", "a.jpg", "s"},
        ReplyCase{"NoSemicolon", "OK&a.jpg,", false, "OK", "a.jpg", nullptr},
        ReplyCase{"NoAmpersand", "OK;https://h/u/a.jpg", false, "OK", "", "https://h/u/a.jpg"},
        ReplyCase{"NoName", "OK&,;s", false, "OK", "", "s"},
        ReplyCase{"Empty", "", false, "", "", nullptr},
        ReplyCase{"NoReply", nullptr, false, "", "", nullptr},
        ReplyCase{"HtmlErrorPage", "<html>500</html>", false, "<html>500</html>", "", nullptr}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// Restores the clock and the zone whatever way a test ends.
struct ClockGuard {
    // Being a destructor, this also runs when a failed ASSERT returns from the test early, so the
    // fixed zone can't leak into the tests that follow.
    ~ClockGuard() {
        platform::setClock({});
        platform::setDefaultTimeZone({});
    }
};

}  // namespace

TEST(UploadRules, HashIsTheLowerCaseDigestOfWordTypeAndDay) {
    const QString hash = uploadHash(1, QStringLiteral("2026-12-13"));
    // The input is spelt out as one literal to pin the joining: the word, then "1", then
    // "2026-12-13", with no separator between them. Building it from the app's constant would let
    // a change of the word pass unnoticed.
    const QByteArray expected =
        QCryptographicHash::hash("kxInspectUpload12026-12-13", QCryptographicHash::Md5).toHex();
    EXPECT_EQ(hash, QString::fromLatin1(expected));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(hash).hasMatch());
    EXPECT_EQ(QString::fromLatin1(kUploadHashWord).size(), 15);
    // Each of these changes one input and keeps the others, so a hash that ignored the type, the
    // day or the word would fail here.
    EXPECT_NE(uploadHash(2, QStringLiteral("2026-12-13")), hash);
    EXPECT_NE(uploadHash(1, QStringLiteral("2026-12-14")), hash);
    EXPECT_NE(uploadHash(1, QStringLiteral("2026-12-13"), QStringLiteral("anotherWord1234")), hash);
}

TEST(UploadRules, AddressCarriesTypeDayAndHashInThatOrder) {
    // Declared before the zone is set, so the zone is put back even if the ASSERT on the next line
    // fails.
    ClockGuard guard;
    ASSERT_TRUE(platform::setDefaultTimeZone("Asia/Shanghai"));
    KXWebServiceSettings settings;
    settings.baseAddress = QStringLiteral("https://127.0.0.1:8443");
    // 23:59:59.900 in Shanghai: the batch built now carries that day, whatever comes after.
    const QDateTime beforeMidnight(QDate(2026, 12, 13), QTime(23, 59, 59, 900),
                                   QTimeZone("Asia/Shanghai"));
    EXPECT_EQ(uploadHappenTime(beforeMidnight), QStringLiteral("2026-12-13"));
    for (const int type : {kInspectionImageType, kAnnouncementImageType}) {
        const QUrl address = uploadAddress(settings, type, beforeMidnight);
        // Compared as whole text rather than by query item, because the order of the parameters is
        // part of what is checked. The hash is recomputed for the same type and day that the
        // address shows.
        EXPECT_EQ(address.toString(),
                  QStringLiteral("https://127.0.0.1:8443/Inspect.aspx?ImageType=%1&HappenTime="
                                 "2026-12-13&Hash=%2")
                      .arg(type)
                      .arg(uploadHash(type, QStringLiteral("2026-12-13"))));
    }
}

TEST(UploadRules, FilePartOfALocalPicture) {
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("image_cam-201_0.jpg"));
    // The upper-case extension checks that the type is found whatever the case of the letters:
    // ".PNG" must still give image/png.
    const QString png = dir.filePath(QStringLiteral("image_20260301.PNG"));
    for (const QString& path : {jpeg, png}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file holds its own path, so the data read back also proves which file was read. The
        // QFile closes at the end of each pass, which flushes the bytes before they are read
        // below.
        f.write("bytes of " + path.toUtf8());
    }
    const platform::UploadFile a = uploadFileFromPath(QStringLiteral("image[]"), jpeg);
    EXPECT_EQ(a.fieldName, QStringLiteral("image[]"));
    EXPECT_EQ(a.fileName, QStringLiteral("image_cam-201_0.jpg"));
    EXPECT_EQ(a.mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(a.data, "bytes of " + jpeg.toUtf8());
    const platform::UploadFile b = uploadFileFromPath(QStringLiteral("image[]"), png);
    EXPECT_EQ(b.mimeType, QStringLiteral("image/png"));
    // A file that can't be read gives null data, which a caller can tell from the non-null data of
    // a file that exists but is empty.
    EXPECT_TRUE(
        uploadFileFromPath(QStringLiteral("image[]"), dir.filePath("gone.jpg")).data.isNull());
}
