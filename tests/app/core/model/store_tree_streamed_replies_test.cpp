// The store-tree readers that read a reply body in one pass give what the readers of the whole
// document give, record for record (unset texts kept apart from empty ones), on well-formed
// replies of every shape met so far and on broken ones: white space, comments, character data,
// prefixes, a body in pieces cut inside a character, other character sets, truncation.
#include <gtest/gtest.h>

#include <QTextCodec>
#include <algorithm>
#include <vector>

#include "core/store_tree_replies.h"
#include "core/web_transport.h"

using namespace kx::app;

namespace {

// The same text, an unset text kept apart from an empty one.
void expectSameText(const QString& streamed, const QString& whole, const char* field) {
    EXPECT_EQ(streamed, whole) << field;
    EXPECT_EQ(streamed.isNull(), whole.isNull()) << field;
}

void expectSameDevice(const KXDeviceInfo& a, const KXDeviceInfo& b) {
    EXPECT_EQ(a.deviceId, b.deviceId);
    expectSameText(a.guid, b.guid, "guid");
    expectSameText(a.sn, b.sn, "sn");
    expectSameText(a.uri, b.uri, "uri");
    expectSameText(a.ethernetUri, b.ethernetUri, "ethernetUri");
    expectSameText(a.loginKey, b.loginKey, "loginKey");
    EXPECT_EQ(a.lastUpdateDate, b.lastUpdateDate);
    EXPECT_EQ(a.mediaType, b.mediaType);
    EXPECT_EQ(a.share, b.share);
    expectSameText(a.model, b.model, "model");
    expectSameText(a.software, b.software, "software");
    EXPECT_EQ(a.powerValue, b.powerValue);
    EXPECT_EQ(a.openPrivacy, b.openPrivacy);
    EXPECT_EQ(a.envMonitorOnline, b.envMonitorOnline);
    EXPECT_EQ(a.upgrade, b.upgrade);
    EXPECT_EQ(a.isOnline, b.isOnline);
    EXPECT_EQ(a.isDVSDevice, b.isDVSDevice);
    expectSameText(a.name, b.name, "name");
    expectSameText(a.channelIndex, b.channelIndex, "channelIndex");
    expectSameText(a.channelName, b.channelName, "channelName");
}

void expectSameNode(const KXGroupNode& a, const KXGroupNode& b) {
    EXPECT_EQ(a.groupId, b.groupId);
    expectSameText(a.groupName, b.groupName, "groupName");
    EXPECT_EQ(a.groupParentId, b.groupParentId);
    EXPECT_EQ(a.groupType, b.groupType);
    expectSameText(a.shopIconStr, b.shopIconStr, "shopIconStr");
    EXPECT_EQ(a.devicesArray, b.devicesArray);
}

void expectSameConfig(const KXDeviceTransferConfig& a, const KXDeviceTransferConfig& b) {
    EXPECT_EQ(a.deviceId, b.deviceId);
    expectSameText(a.sn, b.sn, "sn");
    EXPECT_EQ(a.useTransferService, b.useTransferService);
    expectSameText(a.serviceId, b.serviceId, "serviceId");
}

void expectSameService(const KXTransferServiceInfo& a, const KXTransferServiceInfo& b) {
    expectSameText(a.serviceName, b.serviceName, "serviceName");
    expectSameText(a.natServerIp1, b.natServerIp1, "natServerIp1");
    EXPECT_EQ(a.natServerPort1, b.natServerPort1);
    expectSameText(a.natServerIp2, b.natServerIp2, "natServerIp2");
    EXPECT_EQ(a.natServerPort2, b.natServerPort2);
    expectSameText(a.relayServerIp, b.relayServerIp, "relayServerIp");
    EXPECT_EQ(a.relayServerPort, b.relayServerPort);
    EXPECT_EQ(a.serviceTimeStart, b.serviceTimeStart);
    EXPECT_EQ(a.serviceTimeEnd, b.serviceTimeEnd);
    expectSameText(a.transferServiceId, b.transferServiceId, "transferServiceId");
    expectSameText(a.serverSn, b.serverSn, "serverSn");
}

template <class Record, class Same>
void expectSameLists(const QList<std::shared_ptr<Record>>& streamed,
                     const QList<std::shared_ptr<Record>>& whole, Same same) {
    ASSERT_EQ(streamed.size(), whole.size());
    for (int i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(i);
        same(*streamed[i], *whole[i]);
    }
}

// Every reader on the body and on the document parse(body) gives; with an operation, the number
// of items handed on for it.
void expectReadersAgree(const KXReplyBody& body, const char* operation = nullptr,
                        int expectedItems = 0) {
    const KXReplyDocument document = KXReplyDocument::parse(body);
    expectSameLists(readGroupList(body), readGroupList(document), expectSameNode);
    expectSameLists(readDeviceList(body), readDeviceList(document), expectSameDevice);
    expectSameLists(readTransferConfigs(body), readTransferConfigs(document), expectSameConfig);
    expectSameLists(readTransferServices(body), readTransferServices(document), expectSameService);
    if (operation) {
        int items = 0;
        EXPECT_TRUE(readReplyItems(body, QLatin1String(operation), [&](KXXmlNode) { ++items; }));
        EXPECT_EQ(items, expectedItems);
    }
}

KXReplyBody bodyOf(const QByteArray& bytes, const QByteArray& contentType = "text/xml") {
    KXReplyBody body;
    body.pieces.append(bytes);
    body.contentType = contentType;
    return body;
}

// One item of every operation's kind in one item element, so each reader finds its fields.
const char* const kItem =
    "<ID>7</ID><Name>南京路店</Name><ParentID>1</ParentID><GroupType>1</GroupType>"
    "<ShopIcon>a.png</ShopIcon><Devices><int>201</int><int>203</int></Devices>"
    "<GuId>g</GuId><SN>KX7</SN><URI>tcp://10.0.0.1:9000</URI><LoginKey>k</LoginKey>"
    "<LastUpdate>2026-03-04T05:06:07.089</LastUpdate><MediaType>2</MediaType>"
    "<Online>true</Online><Channel>0:A,1:B</Channel><DeviceID>7</DeviceID>"
    "<UseTransferService>1</UseTransferService><ServiceID>T1</ServiceID>"
    "<TransferServiceID>T1</TransferServiceID><NATServerPort1>7000</NATServerPort1>"
    "<ServiceTimeEnd>2036-01-01T00:00:00.000</ServiceTimeEnd>";

// A reply whose result holds `items`, under every operation's result name in turn: the walk
// finds the one a reader asks for only when it comes first, so each reply names one.
QByteArray envelope(const QByteArray& result, const QByteArray& items) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><R xmlns=\"http://kx-inspect.test/service\"><" +
           result + ">" + items + "</" + result + "></R></soap:Body></soap:Envelope>";
}

const char* const kOperations[] = {"GetGroupList", "GetDeviceList", "GetDeviceTransferConfig",
                                   "GetTransferServiceInfoEx"};

struct ReplyShape {
    const char* name;
    QByteArray items;
    int count;  // items each reply hands on
};

class StreamedReplyShapes : public testing::TestWithParam<ReplyShape> {};

TEST_P(StreamedReplyShapes, EveryReaderGivesWhatTheDocumentGives) {
    for (const char* operation : kOperations) {
        SCOPED_TRACE(operation);
        expectReadersAgree(bodyOf(envelope(QByteArray(operation) + "Result", GetParam().items)),
                           operation, GetParam().count);
    }
}

const QByteArray kFull = QByteArray("<D>") + kItem + "</D>";

INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamedReplyShapes,
    testing::Values(
        ReplyShape{"full_items", kFull + kFull + "<Other>" + kItem + "</Other>", 3},
        ReplyShape{"empty_and_bare_items", "<Bare/><D></D><D><Channel/></D>", 3},
        ReplyShape{"no_items", "", 0},
        ReplyShape{"pretty_printed",
                   "\n  <D>\n    <ID> 7 </ID>\n    <Name>\n      N\n    </Name>\n"
                   "    <Channel>  </Channel>\n    <Devices>\n      <int>1</int>\n"
                   "    </Devices>\n  </D>\n  <D>\t<SN>\t</SN>\t</D>\n",
                   2},
        ReplyShape{"comments_and_instructions",
                   "<!--first--><D><!--c--><Name><!--in-->N<!--x-->M</Name>  <?pi x?>"
                   "<Channel>  <!--c-->0:A,1:B</Channel></D><!--between--><D/>",
                   2},
        ReplyShape{"character_data_and_references",
                   "<D><Name><![CDATA[<b>&amp;</b>]]></Name><SN>a&amp;b&#x4E2D;&#20013;</SN>"
                   "<Channel><![CDATA[  ]]></Channel><ServiceID>&#32;</ServiceID></D>",
                   1},
        ReplyShape{"empty_texts_and_mixed_content",
                   "<D><Name></Name><SN/><ServiceID></ServiceID><TransferServiceID/>"
                   "<Channel>0:<b>A</b>,1:B</Channel><Devices>x<int>1</int>y<int/></Devices>"
                   "</D>",
                   1},
        ReplyShape{"prefixed_and_repeated_fields",
                   "<k:D xmlns:k=\"urn:k\"><k:ID>9</k:ID><ID>8</ID><ID>7</ID><Name>A</Name>"
                   "<Name>B</Name><Channel>0:A</Channel><Channel>x</Channel></k:D>",
                   1},
        ReplyShape{"nested_result_names",
                   "<D><GetDeviceListResult><D><ID>1</ID></D></GetDeviceListResult>"
                   "<GetGroupListResult/><ID>2</ID><Channel/></D>",
                   1},
        ReplyShape{"text_around_items", "lead<D><ID>1</ID><Channel/></D>tail<D/>", 2}),
    [](const testing::TestParamInfo<ReplyShape>& info) { return std::string(info.param.name); });

// Where the reply walk ends elsewhere than at a result, and where the reply is not XML at all:
// nothing, from either reader.
TEST(StreamedReplies, WalkEndsAndBrokenRepliesGiveWhatTheDocumentGives) {
    const QByteArray items = "<D><ID>1</ID><Channel/></D><D><ID>2</ID><Channel/></D>";
    const QByteArray replies[] = {
        // The result as the root, and results at the end of a first-child chain.
        "<GetDeviceListResult>" + items + "</GetDeviceListResult>",
        "<a><b><GetDeviceListResult>" + items + "</GetDeviceListResult></b><c/></a>",
        // A comment, a text or an empty element in first place ends the walk with nothing.
        "<a><!--c--><GetDeviceListResult>" + items + "</GetDeviceListResult></a>",
        "<a>t<GetDeviceListResult>" + items + "</GetDeviceListResult></a>",
        "<a><b/><GetDeviceListResult>" + items + "</GetDeviceListResult></a>",
        // White space in first place is no node.
        "<a>\n <GetDeviceListResult>" + items + "</GetDeviceListResult></a>",
        // Broken after the items, in the middle of one, or at the start.
        "<a><GetDeviceListResult>" + items + "</GetDeviceListResult></b>",
        "<a><GetDeviceListResult>" + items + "</GetDeviceListResult>",
        "<a><GetDeviceListResult><D><ID>1</ID><Channel/></D><D><ID>2</I",
        "<a><GetDeviceListResult>" + items + "</GetDeviceListResult></a><b/>",
        "<a><GetDeviceListResult>" + items + "</GetDeviceListResult></a>&bad;",
        "not xml",
        "",
        // A document type declaring its own entities is read the same way too.
        "<!DOCTYPE a [<!ENTITY e \"EE\">]><a><GetDeviceListResult><D><Name>&e;x</Name>"
        "<Channel/></D></GetDeviceListResult></a>",
    };
    for (const QByteArray& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        expectReadersAgree(bodyOf(reply));
    }
    EXPECT_TRUE(readDeviceList(bodyOf(replies[7])).isEmpty());
    EXPECT_TRUE(readDeviceList(bodyOf(replies[8])).isEmpty());
    EXPECT_FALSE(readReplyItems(bodyOf(replies[6]), QStringLiteral("GetDeviceList"), {}));
    EXPECT_EQ(readDeviceList(bodyOf(replies[0])).size(), 2);
}

// Elements nested deeper than the parser allows inside an item: a clear refusal (nothing read),
// as for the document, never a crash.
TEST(StreamedReplies, DeepNestingInsideAnItemIsRefused) {
    QByteArray deep;
    for (int i = 0; i < 5000; ++i) deep += "<x>";
    for (int i = 0; i < 5000; ++i) deep += "</x>";
    const KXReplyBody body = bodyOf(envelope("GetDeviceListResult", "<D>" + deep + "</D>"));
    expectReadersAgree(body);
    EXPECT_TRUE(readDeviceList(body).isEmpty());
}

// How the body arrived: in pieces cut anywhere (inside a character too), as text, in another
// character set, with a byte order mark, or as bytes that are not UTF-8.
TEST(StreamedReplies, BodiesInEveryFormReadAlike) {
    const QByteArray reply = envelope("GetDeviceListResult", kFull + kFull);
    for (const int cut : {1, 2, 3, 5, 64, 100, 101, 102, 4096}) {
        SCOPED_TRACE(cut);
        KXReplyBody pieces;
        pieces.contentType = "text/xml; charset=utf-8";
        for (int at = 0; at < reply.size(); at += cut) pieces.pieces.append(reply.mid(at, cut));
        expectReadersAgree(pieces, "GetDeviceList", 2);
        EXPECT_EQ(readDeviceList(pieces).size(), 4);
    }

    KXReplyBody text;
    text.isText = true;
    text.text = QString::fromUtf8(reply);
    expectReadersAgree(text, "GetDeviceList", 2);

    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    expectReadersAgree(bodyOf(gbk->fromUnicode(QString::fromUtf8(reply)), "text/xml; charset=GBK"),
                       "GetDeviceList", 2);
    const auto decoded =
        readDeviceList(bodyOf(gbk->fromUnicode(QString::fromUtf8(reply)), "text/xml; charset=GBK"));
    ASSERT_EQ(decoded.size(), 4);
    EXPECT_EQ(decoded.at(0)->name, QStringLiteral("南京路店 A"));

    expectReadersAgree(bodyOf("\xEF\xBB\xBF" + reply), "GetDeviceList", 2);
    QByteArray broken = reply;
    broken.replace("南", "\xC3\x28");  // not UTF-8: decoded with replacements, read alike
    expectReadersAgree(bodyOf(broken));
    QByteArray withNul = reply;
    withNul.replace("KX7", QByteArray("K\0X", 3));
    expectReadersAgree(bodyOf(withNul));
}

}  // namespace

// Numbers in ASCII read straight from the bytes as the text reading reads them: white space,
// signs, junk after the digits, the 64-bit limits and beyond.
TEST(StreamedReplies, AsciiNumbersReadAsTextNumbers) {
    const char* const texts[] = {"",
                                 "0",
                                 "42",
                                 "  \t\n\r42",
                                 "\v\f7",
                                 "+5",
                                 "-5",
                                 "--5",
                                 "+-5",
                                 " - 5",
                                 "12abc",
                                 "abc12",
                                 "1e3",
                                 "0007",
                                 "9223372036854775807",
                                 "9223372036854775808",
                                 "-9223372036854775808",
                                 "-9223372036854775809",
                                 "99999999999999999999999",
                                 "-99999999999999999999999",
                                 ("\x1c"
                                  "5"),
                                 " "};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kxIntegerFromAscii(QByteArray(text)),
                  kxIntegerFromText(QString::fromLatin1(text)));
    }
    // A number field with characters beyond ASCII is read as text (a wide space before it).
    const auto nodes =
        readGroupList(bodyOf(envelope("GetGroupListResult",
                                      "<G><ID>\xE3\x80\x80"
                                      "12</ID><ParentID>\xC2\xA0-3</ParentID></G>")));
    ASSERT_EQ(nodes.size(), 1);
    EXPECT_EQ(nodes[0]->groupId, kxIntegerFromText(QStringLiteral("\u3000") + "12"));
    EXPECT_EQ(nodes[0]->groupParentId, -3);
}

// Each field is the first child element of its name, whatever order the item lists its children
// in, with fields given twice, unknown elements between them and a prefixed one that is another
// name: the relay-choice reader's records hold what the per-name lookup of the document finds,
// for every order of such an item's children.
TEST(StreamedReplies, FieldsAreTheFirstOfTheirNameInEveryOrder) {
    std::vector<QByteArray> children{"<DeviceID>1</DeviceID>",
                                     "<DeviceID>2</DeviceID>",
                                     "<DeviceSN>s1</DeviceSN>",
                                     "<UseTransferService>3</UseTransferService>",
                                     "<ServiceID>A</ServiceID>",
                                     "<ServiceID>B</ServiceID>",
                                     "<x:DeviceSN xmlns:x=\"urn:x\">s2</x:DeviceSN>"};
    std::sort(children.begin(), children.end());
    int orders = 0;
    do {
        QByteArray item = "<C>";
        for (const QByteArray& child : children) item += child;
        item += "</C>";
        const KXReplyBody body = bodyOf(envelope("GetDeviceTransferConfigResult", item));
        const KXReplyDocument document = KXReplyDocument::parse(body);
        const KXXmlNode element =
            replyResult(document, QStringLiteral("GetDeviceTransferConfig")).firstChildElement();
        ASSERT_TRUE(element);
        for (const auto& records : {readTransferConfigs(body), readTransferConfigs(document)}) {
            ASSERT_EQ(records.size(), 1) << item.constData();
            const KXDeviceTransferConfig& read = *records.front();
            EXPECT_EQ(read.deviceId, element.integerField(QStringLiteral("DeviceID")))
                << item.constData();
            EXPECT_EQ(read.sn, element.field(QStringLiteral("DeviceSN"))) << item.constData();
            EXPECT_EQ(read.useTransferService,
                      element.integerField(QStringLiteral("UseTransferService")));
            EXPECT_EQ(read.serviceId, element.field(QStringLiteral("ServiceID")))
                << item.constData();
        }
        ++orders;
    } while (std::next_permutation(children.begin(), children.end()) && orders < 5040);
    EXPECT_EQ(orders, 5040);  // 7!
}
