// The store-tree reply readers and joins on fixed replies: recorder channels, the online flag,
// missing elements, and which relay choice and service each record ends up with.
#include "core/store_tree_replies.h"

#include <gtest/gtest.h>

using namespace kx::app;

namespace {

// The operation name fills every %1 and the items fill %2. The two-argument arg() substitutes in a
// single pass, so a percent marker inside the items would stay as written. The items go in as raw
// markup without escaping, so a caller must pass well-formed XML.
KXReplyDocument reply(const QString& operation, const QString& items) {
    return KXReplyDocument::parse(
        QStringLiteral("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                       "<soap:Body><%1Response xmlns=\"http://kx-inspect.test/service\">"
                       "<%1Result>%2</%1Result></%1Response></soap:Body></soap:Envelope>")
            .arg(operation, items));
}

KXReplyDocument devices(const QString& items) {
    return reply(QStringLiteral("GetDeviceList"), items);
}

}  // namespace

// The three items have different element names (GroupInfo, Other, Bare) and each still yields a
// node, so the reader must not filter on the item's element name.
TEST(StoreTreeReplies, GroupNodesInReplyOrderWithTheirDeviceIds) {
    const auto nodes = readGroupList(
        reply(QStringLiteral("GetGroupList"),
              QStringLiteral("<GroupInfo><ID>1</ID><Name>华东区</Name><ParentID>0</ParentID>"
                             "<GroupType>0</GroupType><Devices /></GroupInfo>"
                             "<Other><ID>11</ID><Name>南京路店</Name><ParentID>1</ParentID>"
                             "<GroupType>1</GroupType><ShopIcon>a.png</ShopIcon>"
                             "<Devices><int>201</int><int>203</int></Devices><Devices><int>9</int>"
                             "</Devices></Other>"
                             "<Bare/>")));
    // A fatal check, because the lines below index up to nodes[2].
    ASSERT_EQ(nodes.size(), 3);
    EXPECT_EQ(nodes[0]->groupName, QStringLiteral("华东区"));
    EXPECT_TRUE(nodes[0]->devicesArray.isEmpty());
    EXPECT_EQ(nodes[1]->groupId, 11);
    EXPECT_EQ(nodes[1]->groupParentId, 1);
    EXPECT_EQ(nodes[1]->groupType, 1);
    EXPECT_EQ(nodes[1]->shopIconStr, QStringLiteral("a.png"));
    // The ids stay text, in reply order. Only the first Devices element counts: 9 sits in a second
    // one and must not show up here.
    EXPECT_EQ(nodes[1]->devicesArray, (QStringList{QStringLiteral("201"), QStringLiteral("203")}));
    // An item with no child elements still gives a node, with zero for the number and a null name
    // rather than being dropped.
    EXPECT_EQ(nodes[2]->groupId, 0);
    EXPECT_TRUE(nodes[2]->groupName.isNull());

    // A document without the expected result element and an empty text both read as an empty list.
    EXPECT_TRUE(readGroupList(KXReplyDocument::parse(QStringLiteral("<x/>"))).isEmpty());
    EXPECT_TRUE(readGroupList(KXReplyDocument::parse(QString())).isEmpty());
}

// One device item becomes one camera record, one record per "index:name" channel of a
// recorder, or nothing.
TEST(StoreTreeReplies, ChannelTextsDecideTheRecords) {
    // One input text with its expected records. Names and indexes run in parallel, one entry per
    // record, and the length of names is also the expected record count.
    struct Case {
        const char* channel;  // null: no "Channel" element
        QStringList names;
        QStringList indexes;
        bool recorder;
    };
    // A row with a comma expects recorder records even if only one channel survives. In
    // "0:A,1:B:C" the second piece has two colons and is dropped, leaving one record still marked
    // as a recorder; "x" is dropped for having no colon. Spaces are kept: " 0: A ," gives index "
    // 0" and the name "N", a space, then " A ". Without a comma the record keeps the plain device
    // name.
    const Case cases[] = {
        {"0:A,1:B", {"N A", "N B"}, {"0", "1"}, true},
        {"0:A", {"N"}, {"0"}, false},
        {"0:A,x,2:C", {"N A", "N C"}, {"0", "2"}, true},
        {"0:A,1:B:C", {"N A"}, {"0"}, true},
        {" 0: A ,", {"N  A "}, {" 0"}, true},
        {"", {"N"}, {"0"}, false},
        {nullptr, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel ? c.channel : "(none)");
        // The null test keeps a missing element apart from an empty one: an empty Channel gives
        // one camera with index "0", a missing one gives no record at all.
        const QString channel =
            c.channel ? QStringLiteral("<Channel>%1</Channel>").arg(QString::fromUtf8(c.channel))
                      : QString();
        const auto records =
            readDeviceList(devices(QStringLiteral("<DeviceInfo><ID>7</ID><SN>KX7</SN><Name>N</Name>"
                                                  "<Online>true</Online>%1</DeviceInfo>")
                                       .arg(channel)));
        // Guards the indexing into names and indexes below. A mismatch ends the whole test, so the
        // remaining rows do not run.
        ASSERT_EQ(records.size(), c.names.size());
        for (int i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]->name, c.names[i]);
            EXPECT_EQ(records[i]->channelIndex, c.indexes[i]);
            EXPECT_EQ(records[i]->isDVSDevice, c.recorder);
            EXPECT_EQ(records[i]->deviceId, 7);
            EXPECT_EQ(records[i]->sn, QStringLiteral("KX7"));
            EXPECT_TRUE(records[i]->isOnline);
            // A camera's channel name is the empty text; a recorder channel's stays unset.
            EXPECT_EQ(records[i]->channelName.isNull(), c.recorder);
        }
    }
}

TEST(StoreTreeReplies, OnlyTheExactTextTrueIsOnlineAndFieldsConvert) {
    // Each item carries an empty Channel element because a device without one yields no record,
    // which would break the count and the positions used below.
    const auto records = readDeviceList(devices(QStringLiteral(
        "<D><ID>1</ID><Online>true</Online><Channel/><LastUpdate>2026-03-04T05:06:07.089"
        "</LastUpdate><PowerValue>12abc</PowerValue><URI>tcp://10.0.0.1:9000</URI></D>"
        "<D><ID>2</ID><Online>True</Online><Channel/></D>"
        "<D><ID>3</ID><Online>1</Online><Channel/></D>"
        "<D><ID>4</ID><Online> true</Online><Channel/></D>"
        "<D><ID>5</ID><Channel/></D>")));
    ASSERT_EQ(records.size(), 5);
    EXPECT_TRUE(records[0]->isOnline);
    // The streamed i is the position in the list, so a failure at 1 means the item with ID 2.
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(records[i]->isOnline) << i;
    EXPECT_TRUE(records[0]->lastUpdateDate.isValid());
    // "12abc" reads as 12: the leading digits count and the rest is ignored.
    EXPECT_EQ(records[0]->powerValue, 12);
    EXPECT_EQ(records[0]->uri, QStringLiteral("tcp://10.0.0.1:9000"));
    EXPECT_FALSE(records[4]->lastUpdateDate.isValid());
    EXPECT_TRUE(records[4]->guid.isNull());
}

TEST(StoreTreeReplies, JoinsTakeTheFirstMatchInReplyOrder) {
    // Device 1 has two channels, so three items become four records: positions 0 and 1 are device
    // 1, 2 is device 2 and 3 is device 3.
    auto records = readDeviceList(
        devices(QStringLiteral("<D><ID>1</ID><Name>R</Name><Channel>0:A,1:B</Channel></D>"
                               "<D><ID>2</ID><Name>C</Name><Channel/></D>"
                               "<D><ID>3</ID><Name>L</Name><Channel/></D>")));
    ASSERT_EQ(records.size(), 4);
    // Taken before the join so that the later comparison can show record 3 still holds the same
    // object.
    const auto emptyConfig = records[3]->transferConfig;
    const auto configs = readTransferConfigs(reply(
        QStringLiteral("GetDeviceTransferConfig"),
        QStringLiteral("<T><DeviceID>1</DeviceID><DeviceSN>S1</DeviceSN>"
                       "<UseTransferService>1</UseTransferService><ServiceID>T1</ServiceID></T>"
                       "<T><DeviceID>1</DeviceID><ServiceID>T2</ServiceID></T>"
                       "<T><DeviceID>2</DeviceID><ServiceID>T9</ServiceID></T>")));
    ASSERT_EQ(configs.size(), 3);
    joinTransferConfigs(records, configs);
    // Device 1 has two choices, T1 and then T2; the earlier one wins.
    EXPECT_EQ(records[0]->transferConfig, configs[0]);
    EXPECT_EQ(records[1]->transferConfig, configs[0]);  // one object for every channel
    EXPECT_EQ(records[2]->transferConfig, configs[2]);
    EXPECT_EQ(records[3]->transferConfig, emptyConfig);  // no choice: the empty one stays
    EXPECT_EQ(configs[0]->useTransferService, 1);
    EXPECT_EQ(configs[0]->sn, QStringLiteral("S1"));

    // The blank and unset ids are there to tempt record 3, which has no service id, and the second
    // T1 to tempt records 0 and 1.
    const auto services = readTransferServices(
        reply(QStringLiteral("GetTransferServiceInfoEx"),
              QStringLiteral("<S><TransferServiceID/><SN>blank</SN></S>"
                             "<S><TransferServiceID>T1</TransferServiceID><SN>first</SN>"
                             "<NATServerIP1>10.0.0.1</NATServerIP1><NATServerPort1>7000"
                             "</NATServerPort1><RelayServerIP>10.0.0.3</RelayServerIP>"
                             "<RelayServerPort>7100</RelayServerPort><ServiceTimeEnd>"
                             "2036-01-01T00:00:00.000</ServiceTimeEnd><ServerSN>X</ServerSN></S>"
                             "<S><TransferServiceID>T1</TransferServiceID><SN>second</SN></S>"
                             "<S><SN>unset id</SN></S>")));
    ASSERT_EQ(services.size(), 4);
    const auto emptyService = records[2]->transferServiceInfo;
    // Must follow joinTransferConfigs, since the service id to look up comes from the choice
    // joined there: T1 for records 0 and 1, T9 for record 2.
    joinTransferServices(records, services);
    EXPECT_EQ(records[0]->transferServiceInfo, services[1]);
    EXPECT_EQ(records[1]->transferServiceInfo, services[1]);
    EXPECT_EQ(records[2]->transferServiceInfo, emptyService);  // "T9" matches nothing
    EXPECT_EQ(records[2]->transferServiceInfo->relayServerPort, 0);
    EXPECT_TRUE(records[2]->transferServiceInfo->relayServerIp.isNull());
    // An unset service id on the record matches no service, not even one with an unset id.
    EXPECT_EQ(records[3]->transferServiceInfo->serviceName, QString());
    EXPECT_EQ(services[1]->natServerPort1, 7000);
    EXPECT_EQ(services[1]->relayServerIp, QStringLiteral("10.0.0.3"));
    EXPECT_TRUE(services[1]->serviceTimeEnd.isValid());
    // The reply has no start time, and a missing date reads as an invalid one.
    EXPECT_FALSE(services[1]->serviceTimeStart.isValid());
}
