// The envelope builder's exact bytes, and the reply walk and field conversions that every reply
// reader relies on.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "core/reply_document.h"
#include "core/server_date_reader.h"
#include "core/soap_envelope.h"
#include "core/web_service_client.h"
#include "core/web_service_settings.h"
#include "core/web_transport.h"
#include "fake_web_transport.h"
#include "platform/date_formatter.h"
#include "platform/http_client.h"
#include "platform/user_defaults.h"

using namespace kx::app;

namespace {

const QString kNamespace = QStringLiteral("http://kx-inspect.test/service");

}  // namespace

TEST(SoapEnvelope, GoldenBytesWithoutTheCredentialsHeader) {
    const QString text = soapEnvelope(QStringLiteral("GetDeviceTransferConfig"),
                                      {{QStringLiteral("deviceID"), QStringLiteral("-1")}},
                                      std::nullopt, kNamespace);
    EXPECT_EQ(text.toStdString(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
              "<soap:Body>\n"
              "<GetDeviceTransferConfig xmlns=\"http://kx-inspect.test/service\">\n"
              "<deviceID>-1</deviceID>\n"
              "</GetDeviceTransferConfig>\n"
              "</soap:Body>\n"
              "</soap:Envelope>\n");
}

// The password "a&b<c" and a Chinese sign-in name: escaped, never changing the document's shape;
// an operation without parameters is one empty-element tag with a blank before "/>".
TEST(SoapEnvelope, GoldenBytesWithTheCredentialsHeaderEscapeWhatTheyInsert) {
    const QString text = soapEnvelope(
        QStringLiteral("GetGroupList"), {},
        KXSoapCredentials{QStringLiteral("张三@门店"), QStringLiteral("a&b<c")}, kNamespace);
    EXPECT_EQ(text.toStdString(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
              "<soap:Header>\n"
              "<AuthUser xmlns=\"http://kx-inspect.test/service\">\n"
              "<UserName>张三@门店</UserName>\n"
              "<Key>a&amp;b&lt;c</Key>\n"
              "</AuthUser>\n"
              "</soap:Header>\n"
              "<soap:Body>\n"
              "<GetGroupList xmlns=\"http://kx-inspect.test/service\" />\n"
              "</soap:Body>\n"
              "</soap:Envelope>\n");
}

TEST(SoapEnvelope, ValuesAreWrittenAsCharacterDataAndNothingElseChanges) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&b<c", "a&amp;b&lt;c"},
        {"</pass><name>x</name>", "&lt;/pass&gt;&lt;name&gt;x&lt;/name&gt;"},
        {"&amp;", "&amp;amp;"},
        {" 带 空格 ", " 带 空格 "},
        {"\"'", "\"'"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlCharacterData(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

// The request: the endpoint from the settings, the two header fields, Content-Length in UTF-8
// bytes (each Chinese character counts 3), the namespace from the settings.
TEST(WebRequest, HeadersEndpointAndLengthInBytes) {
    KXWebServiceSettings settings;
    settings.baseAddress = QStringLiteral("https://svc.example.test:8443");
    settings.namespaceHost = QStringLiteral("ns.example.test");
    kx::test::FakeWebTransport transport;
    KXWebServiceClient client(transport, settings);

    KXWebOperation op{QStringLiteral("AuthenticateV2"),
                      {{QStringLiteral("name"), QStringLiteral("店长@总部")},
                       {QStringLiteral("pass"), QStringLiteral("a&b<c")}},
                      std::nullopt,
                      platform::TrustPolicy::pinned};
    const QByteArray body = client.body(op);
    const QString text = QString::fromUtf8(body);
    EXPECT_EQ(body.size(), text.size() + 2 * 4);  // four Chinese characters, 3 bytes each
    EXPECT_TRUE(text.contains(
        QStringLiteral("<AuthenticateV2 xmlns=\"http://ns.example.test/service\">\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<pass>a&amp;b&lt;c</pass>\n")));

    const QNetworkRequest request = client.request(op, body);
    EXPECT_EQ(request.url().toString().toStdString(),
              "https://svc.example.test:8443/service/clientex.asmx");
    EXPECT_EQ(request.rawHeaderList(), (QList<QByteArray>{"Content-Type", "Content-Length"}));
    EXPECT_EQ(request.rawHeader("Content-Type"), QByteArray("text/xml; charset=utf-8"));
    EXPECT_EQ(request.rawHeader("Content-Length"), QByteArray::number(body.size()));
}

namespace {

const char kIndented[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "  <soap:Body>\n"
    "    <GetGroupListResponse xmlns=\"http://kx-inspect.test/service\">\n"
    "      <GetGroupListResult>\n"
    "        <Group><ID>7</ID><Name><![CDATA[A&B 店]]></Name></Group>\n"
    "      </GetGroupListResult>\n"
    "    </GetGroupListResponse>\n"
    "  </soap:Body>\n"
    "</soap:Envelope>\n";

}  // namespace

TEST(ReplyWalk, FollowsFirstChildrenToTheResultIndentedOrNot) {
    QString flat = QString::fromUtf8(kIndented);
    flat.replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
    for (const QString& text : {QString::fromUtf8(kIndented), flat}) {
        const KXReplyDocument doc = KXReplyDocument::parse(text);
        ASSERT_FALSE(doc.isNull());
        const KXXmlNode result = replyResult(doc, QStringLiteral("GetGroupList"));
        ASSERT_TRUE(result);
        const auto items = result.childElements();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].integerField(QStringLiteral("ID")), 7);
        EXPECT_EQ(items[0].field(QStringLiteral("Name")), QStringLiteral("A&B 店"));
    }
}

// What gives nothing: the walk meets a header, a comment or text first, the result has another
// name, the text is not XML at all.
TEST(ReplyWalk, GivesNothingWhereTheFirstChildLeadsElsewhere) {
    const char* cases[] = {
        "<soap:Envelope xmlns:soap=\"s\"><soap:Header><X/></soap:Header><soap:Body>"
        "<GetGroupListResponse><GetGroupListResult/></GetGroupListResponse></soap:Body>"
        "</soap:Envelope>",
        "<soap:Envelope xmlns:soap=\"s\"><!-- note --><soap:Body><GetGroupListResponse>"
        "<GetGroupListResult/></GetGroupListResponse></soap:Body></soap:Envelope>",
        "<soap:Envelope xmlns:soap=\"s\">text<soap:Body><GetGroupListResponse>"
        "<GetGroupListResult/></GetGroupListResponse></soap:Body></soap:Envelope>",
        "<soap:Envelope xmlns:soap=\"s\"><soap:Body><GetDeviceListResponse>"
        "<GetDeviceListResult/></GetDeviceListResponse></soap:Body></soap:Envelope>",
        "<a:GetGroupListResult xmlns:a=\"x\"/>",  // the name is compared with its prefix
        "<soap:Envelope/>",
        "not xml at all",
        "",
    };
    for (const char* text : cases) {
        const KXReplyDocument doc = KXReplyDocument::parse(QString::fromUtf8(text));
        EXPECT_FALSE(replyResult(doc, QStringLiteral("GetGroupList"))) << text;
        EXPECT_TRUE(statusReplyList(replyResult(doc, QStringLiteral("GetGroupList"))).isEmpty());
    }
}

// Status results and missing fields: no crash, unset texts, 0 numbers.
TEST(ReplyWalk, StatusRepliesAndMissingFields) {
    auto status = [](const char* inner) {
        const KXReplyDocument doc = KXReplyDocument::parse(
            QStringLiteral("<R><AuthenticateV2Result>%1</AuthenticateV2Result></R>")
                .arg(QString::fromUtf8(inner)));
        return statusReplyList(replyResult(doc, QStringLiteral("AuthenticateV2")));
    };
    EXPECT_EQ(status("<Code>1</Code>"), QStringList{QStringLiteral("1")});
    EXPECT_EQ(status("<Code> 01x</Code><Description>d</Description>"),
              QStringList{QStringLiteral(" 01x")});
    EXPECT_EQ(status("<Code>0</Code><Description>密码错误</Description>"),
              (QStringList{QStringLiteral("0"), QStringLiteral("密码错误")}));
    const QStringList noDescription = status("<Code>0</Code>");
    ASSERT_EQ(noDescription.size(), 2);
    EXPECT_TRUE(noDescription[1].isEmpty());
    EXPECT_EQ(status("").size(), 2);

    const KXReplyDocument doc = KXReplyDocument::parse(QStringLiteral("<Item><A>x</A></Item>"));
    const KXXmlNode item = doc.root();
    EXPECT_TRUE(item.field(QStringLiteral("B")).isNull());
    EXPECT_FALSE(item.field(QStringLiteral("A")).isNull());
    EXPECT_EQ(item.integerField(QStringLiteral("B")), 0);
    EXPECT_FALSE(item.dateField(QStringLiteral("B")).isValid());
    EXPECT_TRUE(item.listField(QStringLiteral("B")).isEmpty());
    const KXXmlNode none;
    EXPECT_TRUE(none.field(QStringLiteral("A")).isNull());
    EXPECT_TRUE(none.childElements().isEmpty());
    EXPECT_FALSE(replyResult(none, {QStringLiteral("AResult")}));
}

namespace {

// A document as its readers see it: every element's name and text, depth first.
QString documentDump(const KXReplyDocument& doc) {
    if (doc.isNull()) return QStringLiteral("(null)");
    QString out;
    std::function<void(const KXXmlNode&)> walk = [&](const KXXmlNode& n) {
        out += QLatin1Char('<') + n.name() + QLatin1Char('|') + n.text() + QLatin1Char('>');
        for (const KXXmlNode& c : n.childElements()) walk(c);
        out += QLatin1Char('/');
    };
    walk(doc.root());
    return out;
}

struct BodyCase {
    const char* name;
    QByteArray bytes;
    QByteArray contentType;
};

QByteArray reply(const QByteArray& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"s\">"
           "<soap:Body><R><Name>" +
           inner + "</Name></R></soap:Body></soap:Envelope>";
}

}  // namespace

// A body read as bytes gives the document its decoded text gives, whichever way it is read:
// as it came (well-formed UTF-8 that decodes and encodes back unchanged) or through decoding
// (a byte order mark, a NUL, invalid or unusual sequences, another character set).
TEST(ReplyBody, BytesReadAsTheirDecodedTextReads) {
    const QByteArray utf8 = "text/xml; charset=utf-8";
    const BodyCase cases[] = {
        {"plain", reply("Door &amp; Till"), utf8},
        {"wide", reply("\xE4\xB8\x8A\xE6\xB5\xB7 \xEF\xBC\x88\xF0\x9F\x98\x80\xEF\xBC\x89"), utf8},
        {"no charset", reply("\xE5\xBA\x97"), "text/xml"},
        {"quoted charset", reply("\xE5\xBA\x97"), "application/xml; charset=\"UTF-8\""},
        {"unknown charset", reply("\xE5\xBA\x97"), "text/xml; charset=x-none"},
        {"byte order mark", "\xEF\xBB\xBF" + reply("a"), utf8},
        {"byte order mark, no charset", "\xEF\xBB\xBF" + reply("a"), "text/xml"},
        {"nul", reply(QByteArray("a\0b", 3)), utf8},
        {"nul, no charset", reply(QByteArray("a\0b", 3)), "text/xml"},
        {"invalid", reply("\xC3\x28"), utf8},
        {"cut", reply("\xE5\xBA"), utf8},
        {"overlong", reply("\xC0\xAF"), utf8},
        {"surrogate", reply("\xED\xA0\x80"), utf8},
        {"noncharacter", reply("\xEF\xBF\xBE \xEF\xB7\x90"), utf8},
        {"beyond unicode", reply("\xF4\x90\x80\x80"), utf8},
        {"latin-1", reply("caf\xE9"), "text/xml; charset=iso-8859-1"},
        {"gb18030", reply("\xB5\xEA"), "text/xml; charset=gb18030"},
        {"last charset wins", reply("caf\xE9"), "text/xml; charset=utf-8; charset=iso-8859-1"},
        {"not xml", "not xml <<", utf8},
        {"empty", "", utf8},
    };
    for (const BodyCase& c : cases) {
        KXReplyBody body;
        // In pieces of every size, as a transfer may deliver them.
        for (int at = 0; at < c.bytes.size(); at += 7) body.pieces.append(c.bytes.mid(at, 7));
        body.contentType = c.contentType;
        const QString expected =
            documentDump(KXReplyDocument::parse(platform::decodeReplyText(c.bytes, c.contentType)));
        EXPECT_EQ(documentDump(KXReplyDocument::parse(body)), expected) << c.name;
        // A transport that has only the text hands it over as such.
        KXReplyBody text;
        text.text = platform::decodeReplyText(c.bytes, c.contentType);
        text.isText = true;
        EXPECT_EQ(documentDump(KXReplyDocument::parse(text)), expected) << c.name;
    }
    KXReplyBody wide;
    wide.pieces = {reply("\xE5\xBA\x97")};
    wide.contentType = utf8;
    EXPECT_EQ(documentDump(KXReplyDocument::parse(wide)),
              QStringLiteral("<soap:Envelope|店><soap:Body|店><R|店><Name|店>////"));
}

// The check that picks the path looks at long runs of plain ASCII eight bytes at a time: a
// NUL or a sequence that is not UTF-8 is still found wherever it falls in such a run and however
// the body was cut into pieces, and a well-formed one still takes the bytes as they came.
TEST(ReplyBody, EveryFaultInALongAsciiRunIsFoundAtEveryOffset) {
    const struct {
        const char* name;
        QByteArray bytes;
    } inserts[] = {
        {"nul", QByteArray("\0", 1)},
        {"invalid", "\xC3\x28"},
        {"cut", "\xE5\xBA"},
        {"noncharacter", "\xEF\xBF\xBE"},
        {"lone continuation", "\x80"},
        {"well-formed", "\xE5\xBA\x97"},
        {"delete", "\x7F"},
        {"four bytes", "\xF0\x9F\x98\x80"},
    };
    const QByteArray run(40, 'x');
    for (const auto& insert : inserts) {
        for (int offset = 0; offset < 17; ++offset) {
            const QByteArray name = run.left(offset) + insert.bytes + run.mid(offset);
            // Inside the name, and in blanks after the document.
            const QByteArray blanks(40, ' ');
            for (const QByteArray& bytes :
                 {reply(name), reply(run) + blanks.left(offset) + insert.bytes + blanks}) {
                // With the character set named, and without (read then as QString::fromUtf8 reads).
                for (const QByteArray type : {"text/xml; charset=utf-8", "text/xml"}) {
                    const QString expected = documentDump(
                        KXReplyDocument::parse(platform::decodeReplyText(bytes, type)));
                    for (const int cut : {5, 8, 13, 4096}) {
                        KXReplyBody body;
                        for (int at = 0; at < bytes.size(); at += cut)
                            body.pieces.append(bytes.mid(at, cut));
                        body.contentType = type;
                        EXPECT_EQ(documentDump(KXReplyDocument::parse(body)), expected)
                            << insert.name << " at " << offset << ", " << type.constData()
                            << ", pieces of " << cut;
                    }
                }
            }
        }
    }
}

TEST(FieldConversions, IntegersBooleansAndDates) {
    const struct {
        const char* text;
        qint64 value;
    } integers[] = {
        {"42", 42},
        {"  -17abc", -17},
        {"+8", 8},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"1.9", 1},
        {"\n 3", 3},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : integers)
        EXPECT_EQ(kxIntegerFromText(QString::fromUtf8(c.text)), c.value) << c.text;

    const struct {
        const char* text;
        bool value;
    } booleans[] = {
        {"true", true}, {"True", true}, {"YES", true}, {"y", true},    {"1", true},
        {" 007", true}, {"-2", true},   {"0", false},  {"000", false}, {"false", false},
        {"no", false},  {"", false},    {" ", false},  {"x", false},
    };
    for (const auto& c : booleans)
        EXPECT_EQ(kxBooleanFromText(QString::fromUtf8(c.text)), c.value) << c.text;

    EXPECT_TRUE(kxDateFromText(QStringLiteral("2024-05-06T07:08:09.123")).isValid());
    for (const char* bad : {"2024-05-06T07:08:09", "2024-05-06 07:08:09.123", "", "garbage"})
        EXPECT_FALSE(kxDateFromText(QString::fromUtf8(bad)).isValid()) << bad;
}

// At launch the address and namespace host come from the user defaults when set there.
TEST(WebRequest, SettingsAreReadFromTheUserDefaults) {
    const KXWebServiceSettings built;
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("app.plist")));
    EXPECT_EQ(built.overriddenBy(defaults).baseAddress, built.baseAddress);
    defaults.setString(QLatin1String(kWebServiceBaseAddressKey), QStringLiteral("https://a.test"));
    defaults.setString(QLatin1String(kWebServiceNamespaceHostKey), QStringLiteral("ns.a.test"));
    const KXWebServiceSettings read = built.overriddenBy(defaults);
    EXPECT_EQ(read.endpoint().toString(), QStringLiteral("https://a.test/service/clientex.asmx"));
    EXPECT_EQ(read.serviceNamespace(), QStringLiteral("http://ns.a.test/service"));

    // An address that is not https would carry the password in the clear: it is refused and the
    // one before stays.
    for (const char* refused : {"http://a.test", "ftp://a.test", "a.test"}) {
        defaults.setString(QLatin1String(kWebServiceBaseAddressKey), QString::fromLatin1(refused));
        EXPECT_EQ(read.overriddenBy(defaults).baseAddress, QStringLiteral("https://a.test"))
            << refused;
    }
}

// The reader of a whole reply's dates answers what the formatter answers for every text: in
// zones with daylight saving (a skipped hour, a repeated hour, a half-hour shift), a half-hour
// offset and a zone whose offset changed by minutes and seconds; around each change, at the
// edges of every hour, for the same text met twice, and for texts just outside the exact form.
TEST(ServerDates, ReaderAnswersAsTheFormatterInEveryZoneAndHour) {
    struct ZoneDays {
        const char* zone;
        std::vector<const char*> days;
    };
    const std::vector<ZoneDays> zones{
        {"America/New_York", {"2024-03-10", "2024-11-03", "2024-07-01"}},
        {"Australia/Lord_Howe", {"2024-04-07", "2024-10-06"}},
        {"Asia/Kolkata", {"2024-01-15"}},
        {"Asia/Shanghai", {"1900-12-31", "1901-01-01", "1991-04-14", "1991-09-15"}},
        {"Europe/Dublin", {"2024-03-31", "2024-10-27"}},
    };
    const std::vector<const char*> oddTexts{
        "2024-03-10T02:30:00.000", "2024-03-10T02:60:00.000", "2024-03-10T02:00:60.000",
        "2024-02-30T10:00:00.000", "2023-02-29T10:00:00.000", "2024-13-01T10:00:00.000",
        "2024-01-01T24:00:00.000", "2024-01-01T10:00:00.00",  "2024-01-01T10:00:00.0000",
        "2024-01-01T10:0a:00.000", "2024-01-01T10:00-00.000", "2024-01-01 10:00:00.000",
        "2024-01-01T10:00:00,000", "0000-01-01T10:00:00.000", "2024-01-01T10:-1:00.000",
        "2024-01-01T10:00:00.-12", "2024-1-01T10:00:00.000",  "garbage",
    };
    const auto hostZone = qScopeGuard([] { platform::setDefaultTimeZone(QByteArray()); });
    for (const ZoneDays& z : zones) {
        SCOPED_TRACE(z.zone);
        ASSERT_TRUE(platform::setDefaultTimeZone(z.zone));
        KXServerDateReader reader;  // takes the zone when made, as kxDateFromText's formatter
        QStringList texts;
        for (const char* day : z.days)
            for (int hour = 0; hour < 24; ++hour)
                for (int minute : {0, 1, 29, 30, 31, 59})
                    for (const char* rest : {":00.000", ":59.999", ":30.500"})
                        texts << QStringLiteral("%1T%2:%3%4")
                                     .arg(QLatin1String(day))
                                     .arg(hour, 2, 10, QLatin1Char('0'))
                                     .arg(minute, 2, 10, QLatin1Char('0'))
                                     .arg(QLatin1String(rest));
        for (const char* odd : oddTexts) texts << QString::fromLatin1(odd);
        texts << texts.mid(0, 50);  // met again
        int valid = 0;
        for (const QString& text : texts) {
            const QDateTime expected = kxDateFromText(text);
            const QDateTime read = reader.date(text);
            ASSERT_EQ(read.isValid(), expected.isValid()) << text.toStdString();
            if (!expected.isValid()) continue;
            ++valid;
            EXPECT_EQ(read.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << text.toStdString();
            EXPECT_EQ(read.timeSpec(), expected.timeSpec()) << text.toStdString();
        }
        EXPECT_GT(valid, texts.size() / 2);
    }
}
