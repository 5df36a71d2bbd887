// A web-service reply body read the three ways the app reads one: whole into a document, in one
// pass handing each item of the result on (readReplyItems), and piece by piece as it arrives
// (KXReplyItemReader), in any character set its Content-Type names and cut anywhere. The three
// agree: the same well-formedness, the same items in the same order, the same records of the
// store-tree readers; and the readers' shortcuts give what the plain readings give (the fields
// found in one pass over an item, integers read from bytes, the server dates read by the hour).
//   input: how (u8: Content-Type, text body, operation, time zone), cut sizes (count u8, then u8
//   each), the body's bytes
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <cstdlib>
#include <vector>

#include "core/reply_document.h"
#include "core/server_date_reader.h"
#include "core/store_tree_replies.h"
#include "core/web_transport.h"
#include "fuzz_input.h"
#include "item_fields.h"
#include "platform/date_formatter.h"
#include "platform/http_client.h"
#include "record_print.h"

namespace {

using kx::app::KXFieldNames;
using kx::app::KXItemFields;
using kx::app::KXReplyBody;
using kx::app::KXReplyDocument;
using kx::app::KXXmlNode;
using kx::fuzz::record_print_t;

// What the service sends, and character sets the client decodes otherwise.
const char* const kContentTypes[] = {"text/xml; charset=utf-8",
                                     "application/soap+xml; charset=utf-8",
                                     "text/xml",
                                     "",
                                     "text/xml; charset=gbk",
                                     "text/xml; charset=iso-8859-1",
                                     "text/xml; charset=utf-16",
                                     "text/xml; charset=\"UTF-8\""};
const char* const kOperations[] = {"GetGroupList", "GetDeviceList", "GetDeviceTransferConfig",
                                   "GetTransferServiceInfoEx"};
// The app's zone, and zones whose changes fall inside an hour or on a half hour.
const char* const kZones[] = {"Asia/Shanghai", "Australia/Lord_Howe", "America/Santiago", "UTC"};

[[noreturn]] void differ(const char* what) {
    fprintf(stderr, "readings differ: %s\n", what);
    std::abort();
}

void printNode(record_print_t& p, const KXXmlNode& node) {
    p << node.name() << node.text() << "{";
    for (KXXmlNode c = node.firstChildElement(); c; c = c.nextSiblingElement()) printNode(p, c);
    p << "}";
}

QByteArray printOf(const KXXmlNode& node) {
    record_print_t p;
    printNode(p, node);
    return p.bytes();
}

QByteArray printTree(const KXReplyDocument& document) {
    if (document.isNull()) return "null";
    return printOf(document.root());
}

void print(record_print_t& p, const kx::app::KXGroupNode& r) {
    p << r.groupId << r.groupName << r.groupParentId << r.groupType << r.shopIconStr
      << r.devicesArray;
}
void print(record_print_t& p, const kx::app::KXDeviceInfo& r) {
    p << r.deviceId << r.guid << r.sn << r.uri << r.ethernetUri << r.loginKey << r.lastUpdateDate
      << r.mediaType << r.share << r.model << r.software << r.powerValue << r.openPrivacy
      << r.envMonitorOnline << r.upgrade << r.isOnline << r.isDVSDevice << r.name << r.channelIndex
      << r.channelName;
}
void print(record_print_t& p, const kx::app::KXDeviceTransferConfig& r) {
    p << r.deviceId << r.sn << r.useTransferService << r.serviceId;
}
void print(record_print_t& p, const kx::app::KXTransferServiceInfo& r) {
    p << r.serviceName << r.natServerIp1 << r.natServerPort1 << r.natServerIp2 << r.natServerPort2
      << r.relayServerIp << r.relayServerPort << r.serviceTimeStart << r.serviceTimeEnd
      << r.transferServiceId << r.serverSn;
}

template <class Record>
QByteArray printList(const QList<std::shared_ptr<Record>>& list) {
    record_print_t p;
    p << qint64(list.size());
    for (const auto& r : list) {
        p << "|";
        print(p, *r);
    }
    return p.bytes();
}

// The store-tree records of the operation: from the document, from the body in one pass, and
// from the items the piecewise reader handed on.
template <class Record>
void compareRecords(const KXReplyDocument& document, const KXReplyBody& body,
                    QList<std::shared_ptr<Record>> (*fromDocument)(const KXReplyDocument&),
                    QList<std::shared_ptr<Record>> (*fromBody)(const KXReplyBody&),
                    const QList<std::shared_ptr<Record>>& arrived) {
    const QByteArray whole = printList(fromDocument(document));
    if (printList(fromBody(body)) != whole) differ("records of one pass");
    if (printList(arrived) != whole) differ("records of the pieces");
}

// The field tables the readers use (as in the store-tree readers), each name once.
const KXFieldNames& fieldTable(int operation) {
    static const KXFieldNames tables[] = {
        {"ID", "Name", "ParentID", "GroupType", "ShopIcon", "Devices"},
        {"ID", "GuId", "SN", "URI", "EthernetURI", "LoginKey", "LastUpdate", "MediaType", "Share",
         "Model", "Software", "PowerValue", "OpenPrivacy", "EnvMonitorOnline", "Upgrade", "Online",
         "Name", "Channel"},
        {"DeviceID", "DeviceSN", "UseTransferService", "ServiceID"},
        {"SN", "NATServerIP1", "NATServerPort1", "NATServerIP2", "NATServerPort2", "RelayServerIP",
         "RelayServerPort", "ServiceTimeStart", "ServiceTimeEnd", "TransferServiceID", "ServerSN"}};
    return tables[operation];
}

// One item's fields found in one pass are those the lookup by name finds; its integers read
// from bytes are those read from text; each text read as a server date by the hour is the date
// the formatter reads.
void checkItem(const KXXmlNode& item, int operation, kx::app::KXServerDateReader& dates,
               int& datesLeft) {
    const KXFieldNames& table = fieldTable(operation);
    const KXItemFields fields(item, table);
    for (int i = 0; i < table.size(); ++i) {
        const KXXmlNode byName = item.child(QLatin1String(table.name(i)));
        if (fields.element(i) != byName) differ("a field found in one pass");
        if (fields.integer(i) != kx::app::kxIntegerFromText(fields.text(i)))
            differ("an integer read from bytes");
    }
    for (KXXmlNode c = item.firstChildElement(); c && datesLeft > 0; c = c.nextSiblingElement()) {
        const QString text = c.text();
        if (text.size() < 13 || text.size() > 40) continue;
        --datesLeft;
        const QDateTime byHour = dates.date(text);
        const QDateTime plain = kx::app::kxDateFromText(text);
        if (byHour.isValid() != plain.isValid() ||
            (plain.isValid() && byHour.toMSecsSinceEpoch() != plain.toMSecsSinceEpoch()))
            differ("a server date read by the hour");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t how = in.u8();
    const QByteArray contentType(kContentTypes[how & 7]);
    const bool asText = how & 8;
    const int operation = how >> 4 & 3;
    static int zone = -1;
    if (zone != how >> 6) {
        zone = how >> 6;
        platform::setDefaultTimeZone(kZones[zone]);
    }
    std::vector<int> cuts;
    for (int n = in.u8() % 16; n > 0; --n) cuts.push_back(in.u8() + 1);
    const std::string_view rest = in.rest();
    const QByteArray bytes(rest.data(), int(rest.size()));

    KXReplyBody body;
    body.contentType = contentType;
    QByteArrayList pieces;
    int at = 0;
    for (int cut : cuts) {
        if (at >= bytes.size()) break;
        pieces.append(bytes.mid(at, cut));
        at += cut;
    }
    if (at < bytes.size()) pieces.append(bytes.mid(at));
    if (asText) {
        body.isText = true;
        body.text = platform::decodeReplyText(bytes, contentType);
    } else {
        body.pieces = pieces;
    }
    KXReplyBody joined = body;
    if (!asText) joined.pieces = QByteArrayList{bytes};

    // Whole, however the body came.
    const KXReplyDocument document = KXReplyDocument::parse(joined);
    if (printTree(KXReplyDocument::parse(body)) != printTree(document))
        differ("documents of a body in pieces");
    if (!asText && printTree(KXReplyDocument::parse(
                       platform::decodeReplyText(bytes, contentType))) != printTree(document))
        differ("documents of the bytes and of their text");

    const QString name = QLatin1String(kOperations[operation]);
    const KXXmlNode result = kx::app::replyResult(document, name);
    QByteArrayList whole;
    for (KXXmlNode item = result.firstChildElement(); item; item = item.nextSiblingElement())
        whole.append(printOf(item));

    // In one pass.
    QByteArrayList passed;
    const bool passedRead =
        kx::app::readReplyItems(body, name, [&](KXXmlNode item) { passed.append(printOf(item)); });
    if (passedRead != !document.isNull()) differ("well-formedness of one pass");
    if (passedRead && passed != whole) differ("items of one pass");

    // As it arrives.
    QByteArrayList arrived;
    kx::app::KXTreeReplyRecords<kx::app::KXGroupNode> groups;
    kx::app::KXTreeReplyRecords<kx::app::KXDeviceInfo> devices;
    kx::app::KXTreeReplyRecords<kx::app::KXDeviceTransferConfig> configs;
    kx::app::KXTreeReplyRecords<kx::app::KXTransferServiceInfo> services;
    kx::app::KXReplyItemReader reader(name, [&](KXXmlNode item) {
        arrived.append(printOf(item));
        switch (operation) {
            case 0:
                groups.add(item);
                break;
            case 1:
                devices.add(item);
                break;
            case 2:
                configs.add(item);
                break;
            default:
                services.add(item);
                break;
        }
    });
    if (asText) {
        reader.addText(body.text);
    } else {
        for (const QByteArray& piece : pieces) reader.addPiece(piece, contentType);
    }
    const bool arrivedRead = reader.finish();
    if (arrivedRead != passedRead) differ("well-formedness of the pieces");
    if (arrivedRead) {
        if (arrived != whole) differ("items of the pieces");
        if (reader.foundResult() != bool(result)) differ("the result found in the pieces");
    }

    switch (operation) {
        case 0:
            compareRecords<kx::app::KXGroupNode>(
                document, body, kx::app::readGroupList, kx::app::readGroupList,
                arrivedRead ? groups.take() : decltype(groups.take()){});
            break;
        case 1:
            compareRecords<kx::app::KXDeviceInfo>(
                document, body, kx::app::readDeviceList, kx::app::readDeviceList,
                arrivedRead ? devices.take() : decltype(devices.take()){});
            break;
        case 2:
            compareRecords<kx::app::KXDeviceTransferConfig>(
                document, body, kx::app::readTransferConfigs, kx::app::readTransferConfigs,
                arrivedRead ? configs.take() : decltype(configs.take()){});
            break;
        default:
            compareRecords<kx::app::KXTransferServiceInfo>(
                document, body, kx::app::readTransferServices, kx::app::readTransferServices,
                arrivedRead ? services.take() : decltype(services.take()){});
            break;
    }

    kx::app::KXServerDateReader dates;
    int datesLeft = 8;
    for (KXXmlNode item = result.firstChildElement(); item; item = item.nextSiblingElement())
        checkItem(item, operation, dates, datesLeft);
    return 0;
}
