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

// The body as it would arrive: in its own pieces (cut 0) or cut every `cut` bytes; a text body
// as text.
template <class Record>
QList<std::shared_ptr<Record>> readArriving(const KXReplyBody& body, const char* operation, int cut,
                                            bool* wellFormed = nullptr) {
    KXTreeReplyRecords<Record> records;
    KXReplyItemReader reader(QLatin1String(operation), [&](KXXmlNode item) { records.add(item); });
    if (body.isText) {
        reader.addText(body.text);
    } else if (cut == 0) {
        for (const QByteArray& piece : body.pieces) reader.addPiece(piece, body.contentType);
    } else {
        const QByteArray bytes = body.pieces.join();
        for (int at = 0; at < bytes.size(); at += cut)
            reader.addPiece(bytes.mid(at, cut), body.contentType);
    }
    const bool read = reader.finish();
    if (wellFormed) *wellFormed = read;
    return read ? records.take() : QList<std::shared_ptr<Record>>();
}

// The reader of a body arriving in pieces gives what the reader of the whole body gives, for
// every reply, however the body was cut.
void expectArrivingReadersAgree(const KXReplyBody& body, const int cut) {
    SCOPED_TRACE(cut);
    expectSameLists(readArriving<KXGroupNode>(body, "GetGroupList", cut), readGroupList(body),
                    expectSameNode);
    expectSameLists(readArriving<KXDeviceInfo>(body, "GetDeviceList", cut), readDeviceList(body),
                    expectSameDevice);
    expectSameLists(readArriving<KXDeviceTransferConfig>(body, "GetDeviceTransferConfig", cut),
                    readTransferConfigs(body), expectSameConfig);
    expectSameLists(readArriving<KXTransferServiceInfo>(body, "GetTransferServiceInfoEx", cut),
                    readTransferServices(body), expectSameService);
    for (const char* operation : {"GetGroupList", "GetDeviceList"}) {
        int whole = 0;
        const bool wholeRead =
            readReplyItems(body, QLatin1String(operation), [&](KXXmlNode) { ++whole; });
        int arriving = 0;
        KXReplyItemReader reader(QLatin1String(operation), [&](KXXmlNode) { ++arriving; });
        if (body.isText) {
            reader.addText(body.text);
        } else {
            const QByteArray bytes = body.pieces.join();
            const int step = cut == 0 ? std::max(1, int(bytes.size())) : cut;
            for (int at = 0; at < bytes.size(); at += step)
                reader.addPiece(bytes.mid(at, step), body.contentType);
        }
        EXPECT_EQ(reader.finish(), wholeRead) << operation;
        // Items are handed on as they are read, also from a reply found broken later.
        if (wholeRead) {
            EXPECT_EQ(arriving, whole) << operation;
        }
    }
}

// Every reader on the body and on the document parse(body) gives; with an operation, the number
// of items handed on for it.
void expectReadersAgree(const KXReplyBody& body, const char* operation = nullptr,
                        int expectedItems = 0) {
    for (const int cut : {0, 1, 7}) expectArrivingReadersAgree(body, cut);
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

// A small reply cut in two at every byte, in each form that takes another path: plain UTF-8,
// a byte order mark, a byte that is not UTF-8 early and late, a NUL, another character set, a
// document declaring another encoding, and a reply broken after its items.
TEST(StreamedReplies, EveryCutOfASmallReplyReadsAlike) {
    const QByteArray items =
        QByteArray("<D>") +
        "<ID>7</ID><Name>南京路店</Name><SN>KX7</SN>"
        "<Model>M1</Model><Software>V2</Software><Channel>0:前门,1:B</Channel>" +
        "</D><D><ID>8</ID><Model>M1</Model><Channel/></D>";
    const QByteArray reply = envelope("GetDeviceListResult", items);
    QByteArray lateBreak = reply;
    lateBreak.replace("B</Channel>", "\xC3\x28</Channel>");
    QByteArray earlyBreak = reply;
    earlyBreak.replace("soap:Body", "soap:B\xFFody");
    QByteArray withNul = reply;
    withNul.replace("KX7", QByteArray("K\0X", 3));
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    const QByteArray gbkReply = gbk->fromUnicode(QString::fromUtf8(reply));
    const struct {
        QByteArray bytes;
        QByteArray contentType;
    } bodies[] = {
        {reply, "text/xml"},
        {"\xEF\xBB\xBF" + reply, "text/xml; charset=utf-8"},
        {"\xEF\xBB\xBF" + reply, "text/xml"},
        {lateBreak, "text/xml"},
        {earlyBreak, "text/xml; charset=UTF-8"},
        {withNul, "text/xml"},
        {gbkReply, "text/xml; charset=GBK"},
        {"<?xml version=\"1.0\" encoding=\"GBK\"?>" + gbkReply, "text/xml"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + reply, "text/xml"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + reply, "text/xml"},
        {reply.left(reply.size() - 10), "text/xml"},
        {reply + "<x/>", "text/xml"},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.bytes.toStdString());
        const KXReplyBody whole = bodyOf(body.bytes, body.contentType);
        const auto expected = readDeviceList(whole);
        for (int cut = 0; cut <= body.bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            KXReplyBody two = bodyOf(body.bytes.left(cut), body.contentType);
            two.pieces.append(body.bytes.mid(cut));
            bool wellFormed = false;
            expectSameLists(readArriving<KXDeviceInfo>(two, "GetDeviceList", 0, &wellFormed),
                            expected, expectSameDevice);
            EXPECT_EQ(wellFormed, readReplyItems(whole, QStringLiteral("GetDeviceList"), {}));
        }
    }
}

// Texts many records repeat are one shared text; every record still reads its own value.
TEST(StreamedReplies, RepeatedTextsAreShared) {
    QByteArray items;
    for (int i = 0; i < 3; ++i)
        items += "<D><ID>" + QByteArray::number(i) + "</ID><Model>KX-100</Model><Software>" +
                 (i == 2 ? "2.0" : "1.0") + "</Software><Channel/></D>";
    items += "<D><Model></Model><Channel/></D><D><Channel/></D>";
    const auto devices = readDeviceList(bodyOf(envelope("GetDeviceListResult", items)));
    ASSERT_EQ(devices.size(), 5);
    EXPECT_EQ(devices[0]->model, QStringLiteral("KX-100"));
    EXPECT_TRUE(devices[0]->model.isSharedWith(devices[1]->model));
    EXPECT_TRUE(devices[0]->software.isSharedWith(devices[1]->software));
    EXPECT_EQ(devices[2]->software, QStringLiteral("2.0"));
    EXPECT_TRUE(devices[3]->model.isEmpty());
    EXPECT_FALSE(devices[3]->model.isNull());
    EXPECT_TRUE(devices[4]->model.isNull());
    // Changing one record's text leaves the others as they were.
    devices[0]->model.append(QLatin1Char('X'));
    EXPECT_EQ(devices[1]->model, QStringLiteral("KX-100"));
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
