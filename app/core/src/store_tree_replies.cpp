/*
 * Turns the XML replies of four list operations into records for groups, devices, transfer configs
 * and transfer services, and ties the last two to the devices. A reply is read either from a
 * parsed document or item by item through KXTreeReplyRecords; both ways share the same per-item
 * readers. A join runs in two stages: first the index of the chosen record is worked out per
 * device, then the device's pointer is set. The config join has to be applied before the service
 * ids are collected, because those ids are read out of the configs the devices hold.
 */
#include "core/store_tree_replies.h"

#include <QHash>
#include <optional>

#include "core/list_items.h"
#include "core/server_date_reader.h"
#include "core/web_transport.h"
#include "item_fields.h"
#include "platform/dispatch.h"

namespace kx::app {

namespace {

// Makes one record per child element of the operation's result, in reply order, by calling `read`
// on each. It suits the kinds where an item gives exactly one record; devices go through
// KXTreeReplyRecords instead.
template <class Record, class Read>
QList<std::shared_ptr<Record>> readItems(const KXReplyDocument& reply, const char* operation,
                                         Read read) {
    QList<std::shared_ptr<Record>> list;
    const KXXmlNode result = replyResult(reply, QLatin1String(operation));
    const QVector<KXXmlNode> items = result.childElements();
    list.reserve(items.size());
    for (const KXXmlNode& item : items) list.append(read(item));
    return list;
}

namespace group {
// The numbers are positions in the name table below: ParentID is 2 because "ParentID" is the third
// name there. A field added to one list has to be added at the same place in the other, or readers
// pick up a neighbouring field.
enum { ID, Name, ParentID, GroupType, ShopIcon, Devices };
// The table is built at the first call and shared afterwards; the language makes that first
// construction thread-safe, which matters as replies are read off the main thread.
const KXFieldNames& names() {
    static const KXFieldNames n{"ID", "Name", "ParentID", "GroupType", "ShopIcon", "Devices"};
    return n;
}
}  // namespace group

namespace device {
// Runs from ID = 0 to Channel = 17 and has to keep the order of the table below, which is read
// across its two columns: Model is 9 and Software is 10.
enum {
    ID,
    GuId,
    SN,
    URI,
    EthernetURI,
    LoginKey,
    LastUpdate,
    MediaType,
    Share,
    Model,
    Software,
    PowerValue,
    OpenPrivacy,
    EnvMonitorOnline,
    Upgrade,
    Online,
    Name,
    Channel
};
const KXFieldNames& names() {
    static const KXFieldNames n{"ID",          "GuId",
                                "SN",          "URI",
                                "EthernetURI", "LoginKey",
                                "LastUpdate",  "MediaType",
                                "Share",       "Model",
                                "Software",    "PowerValue",
                                "OpenPrivacy", "EnvMonitorOnline",
                                "Upgrade",     "Online",
                                "Name",        "Channel"};
    return n;
}
}  // namespace device

namespace config {
// Each kind has its own namespace because the enumerators are unscoped and names recur with other
// numbers. A reader therefore opens just one of these namespaces and passes the names() that goes
// with it.
enum { DeviceID, DeviceSN, UseTransferService, ServiceID };
const KXFieldNames& names() {
    static const KXFieldNames n{"DeviceID", "DeviceSN", "UseTransferService", "ServiceID"};
    return n;
}
}  // namespace config

namespace service {
// SN is 0 here but 2 among the device fields, so these numbers are meaningful with this
// namespace's table alone.
enum {
    SN,
    NATServerIP1,
    NATServerPort1,
    NATServerIP2,
    NATServerPort2,
    RelayServerIP,
    RelayServerPort,
    ServiceTimeStart,
    ServiceTimeEnd,
    TransferServiceID,
    ServerSN
};
const KXFieldNames& names() {
    static const KXFieldNames n{"SN",
                                "NATServerIP1",
                                "NATServerPort1",
                                "NATServerIP2",
                                "NATServerPort2",
                                "RelayServerIP",
                                "RelayServerPort",
                                "ServiceTimeStart",
                                "ServiceTimeEnd",
                                "TransferServiceID",
                                "ServerSN"};
    return n;
}
}  // namespace service

// Whether `item` holds an element of any of the fields `names`, looked up in the kind's table (a
// company's device list is long).
bool holdsAField(const KXXmlNode& item, const KXFieldNames& names) {
    return kxHoldsAField(
        item, [&names](const KXXmlNode& child) { return names.field(child.utf8Name()) >= 0; });
}

}  // namespace

// Texts that many records of one reply repeat (a company has few camera models and firmware
// versions): one shared copy per distinct text, up to a bound, instead of one per record.
class KXRepeatedTexts {
public:
    // Looks the text up by its raw UTF-8 bytes, so a repeated text costs a hash lookup and a
    // shared QString rather than a new conversion and allocation.
    QString text(const KXItemFields& fields, int field) {
        const QByteArray bytes = fields.element(field).utf8Text();
        if (bytes.isEmpty()) return fields.text(field);  // unset and empty texts as read
        const auto found = known_.constFind(bytes);
        if (found != known_.constEnd()) return *found;
        QString text = fields.text(field);
        // The key is built from pointer and size to force a deep copy, so it stays valid whatever
        // memory `bytes` refers to. Once the table is full, new texts are still returned, just not
        // remembered, while the ones already known go on being shared.
        if (known_.size() < kKept) known_.insert(QByteArray(bytes.constData(), bytes.size()), text);
        return text;
    }

private:
    // Bounds the memory and hashing spent on a reply whose texts hardly repeat.
    static constexpr int kKept = 4096;
    QHash<QByteArray, QString> known_;
};

// What one reply's reading keeps from item to item.
struct KXTreeReplyTexts {
    std::optional<KXServerDateReader> dates;  // one formatter for the whole list
    KXRepeatedTexts models;
    KXRepeatedTexts versions;

    // Creates the formatter at the first date wanted, so a reading that meets no dates does not
    // pay for one.
    KXServerDateReader& dateReader() {
        if (!dates) dates.emplace();
        return *dates;
    }
};

namespace {

// Appends no record, one or several for a single item, depending on its Channel element. `texts`
// has to be the same object for the whole list for the sharing to have any effect.
void appendDeviceRecords(QList<std::shared_ptr<KXDeviceInfo>>& records, const KXXmlNode& item,
                         KXTreeReplyTexts& texts) {
    using namespace device;
    const KXItemFields f(item, names());
    // The Channel element decides whether the item counts: without it nothing is appended. An
    // element that is present but holds no comma still gives one record.
    const KXXmlNode channel = f.element(Channel);
    if (!channel) return;
    // Made as the record of a camera, the most common case, and copied per channel otherwise
    // (each copy with relay records of its own).
    auto base = std::make_shared<KXDeviceInfo>();
    base->deviceId = f.integer(ID);
    base->guid = f.text(GuId);
    base->sn = f.text(SN);
    base->uri = f.text(URI);
    base->ethernetUri = f.text(EthernetURI);
    base->loginKey = f.text(LoginKey);
    base->lastUpdateDate = texts.dateReader().date(f.text(LastUpdate));
    base->mediaType = f.integer(MediaType);
    base->share = f.integer(Share);
    base->model = texts.models.text(f, Model);
    base->software = texts.versions.text(f, Software);
    base->powerValue = f.integer(PowerValue);
    base->openPrivacy = f.integer(OpenPrivacy);
    base->envMonitorOnline = f.integer(EnvMonitorOnline);
    base->upgrade = f.integer(Upgrade);
    base->isOnline = deviceOnlineFromText(f.text(Online));
    base->name = f.text(Name);
    // A text such as "1,2" is split into channel records, with `base` serving as their template
    // and not being appended itself. A text such as "1" falls through and gives a single record
    // whose channelIndex is "0", whatever the text says.
    const QString channelText = channel.text();
    if (channelText.contains(QLatin1Char(','))) {
        appendDeviceRecordsForChannels(records, *base, channelText);
        return;
    }
    // One entry: what appendDeviceRecordsForChannels makes of it, in place.
    base->isDVSDevice = false;
    base->channelIndex = QStringLiteral("0");
    base->channelName = QLatin1String("");
    records.append(std::move(base));
}

// Gives a flat node: the parent is kept as an id in groupParentId, and no node is linked to
// another here.
std::shared_ptr<KXGroupNode> groupNodeOfItem(const KXXmlNode& item) {
    using namespace group;
    const KXItemFields f(item, names());
    auto node = std::make_shared<KXGroupNode>();
    node->groupId = f.integer(ID);
    node->groupName = f.text(Name);
    node->groupParentId = f.integer(ParentID);
    node->groupType = f.integer(GroupType);
    node->shopIconStr = f.text(ShopIcon);
    node->devicesArray.append(f.list(Devices));
    return node;
}

// serviceId stays a text because transferServiceJoin later compares it with a service's
// transferServiceId; an unset one has to remain null there to mean "no service".
std::shared_ptr<KXDeviceTransferConfig> transferConfigOfItem(const KXXmlNode& item) {
    using namespace config;
    const KXItemFields f(item, names());
    auto record = std::make_shared<KXDeviceTransferConfig>();
    record->deviceId = f.integer(DeviceID);
    record->sn = f.text(DeviceSN);
    record->useTransferService = f.integer(UseTransferService);
    record->serviceId = f.text(ServiceID);
    return record;
}

// The date reader comes from the caller so that one formatter serves both dates of every item in
// the list.
std::shared_ptr<KXTransferServiceInfo> transferServiceOfItem(const KXXmlNode& item,
                                                             KXServerDateReader& dates) {
    using namespace service;
    const KXItemFields f(item, names());
    auto record = std::make_shared<KXTransferServiceInfo>();
    record->serviceName = f.text(SN);
    record->natServerIp1 = f.text(NATServerIP1);
    record->natServerPort1 = f.integer(NATServerPort1);
    record->natServerIp2 = f.text(NATServerIP2);
    record->natServerPort2 = f.integer(NATServerPort2);
    record->relayServerIp = f.text(RelayServerIP);
    record->relayServerPort = f.integer(RelayServerPort);
    record->serviceTimeStart = dates.date(f.text(ServiceTimeStart));
    record->serviceTimeEnd = dates.date(f.text(ServiceTimeEnd));
    record->transferServiceId = f.text(TransferServiceID);
    record->serverSn = f.text(ServerSN);
    return record;
}

// The records of a reply body's items, read in one pass; a body that is not XML gives none.
template <class Record, class Read>
QList<std::shared_ptr<Record>> readStreamedTreeItems(const KXReplyBody& body, const char* operation,
                                                     Read read) {
    QList<std::shared_ptr<Record>> list;
    const bool wellFormed = readReplyItems(body, QLatin1String(operation),
                                           [&](KXXmlNode item) { list.append(read(item)); });
    // Records are appended while the body is still being read, so a body that breaks off halfway
    // has already filled part of the list. That part is dropped, and the caller gets an empty list
    // rather than a truncated one.
    if (!wellFormed) return {};
    return list;
}

}  // namespace

// For a reply already parsed as a whole; the overload below builds the same records while reading
// the body.
QList<std::shared_ptr<KXGroupNode>> readGroupList(const KXReplyDocument& reply) {
    return readItems<KXGroupNode>(reply, "GetGroupList", groupNodeOfItem);
}

QList<std::shared_ptr<KXGroupNode>> readGroupList(const KXReplyBody& reply) {
    return readStreamedTreeItems<KXGroupNode>(reply, "GetGroupList", groupNodeOfItem);
}

// The shared texts and the date formatter last for this one call, so reading a long list through
// it would rebuild them per item; readDeviceList keeps them across items.
QList<std::shared_ptr<KXDeviceInfo>> deviceRecordsFromItem(KXXmlNode item) {
    QList<std::shared_ptr<KXDeviceInfo>> records;
    KXTreeReplyTexts texts;
    appendDeviceRecords(records, item, texts);
    return records;
}

// Collects through KXTreeReplyRecords, since an item may give several records or none, which
// readItems cannot express.
QList<std::shared_ptr<KXDeviceInfo>> readDeviceList(const KXReplyDocument& reply) {
    KXTreeReplyRecords<KXDeviceInfo> devices;
    const KXXmlNode result = replyResult(reply, QStringLiteral("GetDeviceList"));
    for (KXXmlNode item = result.firstChildElement(); item; item = item.nextSiblingElement())
        devices.add(item);
    return devices.take();
}

QList<std::shared_ptr<KXDeviceInfo>> readDeviceList(const KXReplyBody& reply) {
    KXTreeReplyRecords<KXDeviceInfo> devices;
    const bool wellFormed = readReplyItems(reply, QStringLiteral("GetDeviceList"),
                                           [&](KXXmlNode item) { devices.add(item); });
    // Devices added before the break are left behind in `devices` and go away with it.
    if (!wellFormed) return {};
    return devices.take();
}

// Defined here, outside the class, so that code using KXTreeReplyRecords does not need the text
// cache and date reader types.
template <class Record>
struct KXTreeReplyRecords<Record>::Texts : KXTreeReplyTexts {};

// fieldless_ is sticky: the first item without a single known field sets it, and later items skip
// the test. The item still becomes a record, so it is the flag, not the number of records, that
// tells of a strange reply.
template <>
void KXTreeReplyRecords<KXGroupNode>::add(KXXmlNode item) {
    fieldless_ = fieldless_ || !holdsAField(item, group::names());
    records_.append(groupNodeOfItem(item));
}

// The field test comes apart from the record making: an item with an ID but no Channel has a known
// field, so it does not set fieldless_, yet it adds no record. texts_ is made at the first item
// and kept, which is what lets later items share models, versions and the formatter.
template <>
void KXTreeReplyRecords<KXDeviceInfo>::add(KXXmlNode item) {
    fieldless_ = fieldless_ || !holdsAField(item, device::names());
    if (!texts_) texts_ = std::make_shared<Texts>();
    appendDeviceRecords(records_, item, *texts_);
}

template <>
void KXTreeReplyRecords<KXDeviceTransferConfig>::add(KXXmlNode item) {
    fieldless_ = fieldless_ || !holdsAField(item, config::names());
    records_.append(transferConfigOfItem(item));
}

// Of the kept texts this kind uses just the date reader.
template <>
void KXTreeReplyRecords<KXTransferServiceInfo>::add(KXXmlNode item) {
    fieldless_ = fieldless_ || !holdsAField(item, service::names());
    if (!texts_) texts_ = std::make_shared<Texts>();
    records_.append(transferServiceOfItem(item, texts_->dateReader()));
}

QList<std::shared_ptr<KXDeviceTransferConfig>> readTransferConfigs(const KXReplyDocument& reply) {
    return readItems<KXDeviceTransferConfig>(reply, "GetDeviceTransferConfig",
                                             transferConfigOfItem);
}

QList<std::shared_ptr<KXDeviceTransferConfig>> readTransferConfigs(const KXReplyBody& reply) {
    return readStreamedTreeItems<KXDeviceTransferConfig>(reply, "GetDeviceTransferConfig",
                                                         transferConfigOfItem);
}

// The lambda binds the date reader, as readItems calls `read` with the item alone.
QList<std::shared_ptr<KXTransferServiceInfo>> readTransferServices(const KXReplyDocument& reply) {
    KXServerDateReader dates;  // one formatter for the whole list
    return readItems<KXTransferServiceInfo>(
        reply, "GetTransferServiceInfoEx",
        [&dates](const KXXmlNode& item) { return transferServiceOfItem(item, dates); });
}

QList<std::shared_ptr<KXTransferServiceInfo>> readTransferServices(const KXReplyBody& reply) {
    KXServerDateReader dates;  // one formatter for the whole list
    return readStreamedTreeItems<KXTransferServiceInfo>(
        reply, "GetTransferServiceInfoEx",
        [&dates](const KXXmlNode& item) { return transferServiceOfItem(item, dates); });
}

// Entry i belongs to device i. Copying the ids out lets the join be worked out on another thread
// without reading device records that the main thread may be changing.
std::vector<qint64> deviceIdsOf(const QList<std::shared_ptr<KXDeviceInfo>>& devices) {
    std::vector<qint64> ids;
    ids.reserve(std::size_t(devices.size()));
    for (const auto& device : devices) ids.push_back(device->deviceId);
    return ids;
}

// Every device needs a transferConfig, as it is dereferenced untested. Call this after the config
// join has been applied; earlier, the ids would come from the configs held before it.
std::vector<QString> serviceIdsOf(const QList<std::shared_ptr<KXDeviceInfo>>& devices) {
    std::vector<QString> ids;
    ids.reserve(std::size_t(devices.size()));
    for (const auto& device : devices) ids.push_back(device->transferConfig->serviceId);
    return ids;
}

// Gives per device the index of its config, or -1 for none. With device ids 7, 9, 7, 4 and configs
// for 9, 7, 9 the table holds 9 -> 0 and 7 -> 1, and the choices are 1, 0, 1, -1. Devices with
// equal ids get the same config.
KXTransferJoin transferConfigJoin(const std::vector<qint64>& deviceIds,
                                  const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs) {
    // The first choice in reply order for each device id.
    QHash<qint64, int> firstById;
    firstById.reserve(configs.size());
    for (int i = 0; i < configs.size(); ++i)
        if (!firstById.contains(configs.at(i)->deviceId))
            firstById.insert(configs.at(i)->deviceId, i);
    KXTransferJoin join;
    join.choice.reserve(deviceIds.size());
    for (const qint64 id : deviceIds) join.choice.push_back(firstById.value(id, -1));
    return join;
}

// Works like transferConfigJoin but with text keys. With service ids "a", unset, "b", "a" and
// wanted ids "b", unset, "c", the choices are 2, -1, -1.
KXTransferJoin transferServiceJoin(const std::vector<QString>& serviceIds,
                                   const QList<std::shared_ptr<KXTransferServiceInfo>>& services) {
    // The first service in reply order for each id; an unset id is never a key, and an unset
    // wanted id looks nothing up (a hash takes unset and empty texts as the same key).
    QHash<QString, int> firstById;
    firstById.reserve(services.size());
    for (int i = 0; i < services.size(); ++i) {
        const QString& id = services.at(i)->transferServiceId;
        if (!id.isNull() && !firstById.contains(id)) firstById.insert(id, i);
    }
    KXTransferJoin join;
    join.choice.reserve(serviceIds.size());
    for (const QString& wanted : serviceIds)
        join.choice.push_back(wanted.isNull() ? -1 : firstById.value(wanted, -1));
    return join;
}

// Sets each joined device's field (`member`) to its record; the record it held goes to
// `replaced` when given.
template <class Record>
void applyJoin(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
               const QList<std::shared_ptr<Record>>& records, const KXTransferJoin& join,
               std::shared_ptr<Record> KXDeviceInfo::*member, KXReleasedRecords* replaced) {
    // Goes by the shorter of the two, so a join made for another number of devices does not run
    // past either end.
    const int n = std::min(devices.size(), int(join.choice.size()));
    if (replaced) replaced->reserve(replaced->size() + std::size_t(n));
    for (int d = 0; d < n; ++d) {
        const int r = join.choice[std::size_t(d)];
        // A device without a match keeps the record it had; its field is not cleared.
        if (r < 0 || r >= records.size()) continue;
        std::shared_ptr<Record>& field = (*devices.at(d)).*member;
        // The old record is handed over only if it really changes, so applying the same join again
        // adds nothing to `replaced`. Without `replaced`, the assignment below drops the old
        // record on the calling thread.
        if (replaced && field && field != records.at(r)) replaced->push_back(std::move(field));
        field = records.at(r);
    }
}

void applyTransferConfigJoin(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                             const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs,
                             const KXTransferJoin& join, KXReleasedRecords* replaced) {
    applyJoin(devices, configs, join, &KXDeviceInfo::transferConfig, replaced);
}

void applyTransferServiceJoin(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                              const QList<std::shared_ptr<KXTransferServiceInfo>>& services,
                              const KXTransferJoin& join, KXReleasedRecords* replaced) {
    applyJoin(devices, services, join, &KXDeviceInfo::transferServiceInfo, replaced);
}

namespace {

// Turns indices into pointers ahead of time, so that the main thread is left with swaps alone. The
// reference counts of the chosen records are raised here too.
template <class Record>
KXReadyJoin<Record> readyTreeJoin(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                                  const QList<std::shared_ptr<Record>>& records,
                                  const KXTransferJoin& join) {
    const std::size_t n = std::min(std::size_t(devices.size()), join.choice.size());
    KXReadyJoin<Record> ready;
    ready.devices.reserve(n);
    ready.records.resize(n);  // made (and its memory touched) here, not on the main thread
    for (std::size_t d = 0; d < n; ++d) {
        // A raw pointer that does not keep the device alive: whoever holds the join has to hold
        // `devices` as well until it is applied, as the loader's main-thread step does by
        // capturing the list.
        ready.devices.push_back(devices.at(int(d)).get());
        const int r = join.choice[d];
        // A slot without a match stays null, and applyReadyTreeJoin takes null as "leave this
        // device alone".
        if (r >= 0 && r < records.size()) ready.records[d] = records.at(r);
    }
    return ready;
}

// Swapping changes no reference count and frees nothing. Afterwards join.records holds what the
// devices held before, ready to be released elsewhere. Apply a join once: a second call would swap
// the former records back in.
template <class Record>
void applyReadyTreeJoin(KXReadyJoin<Record>& join, std::shared_ptr<Record> KXDeviceInfo::*member) {
    const std::size_t n = std::min(join.devices.size(), join.records.size());
    for (std::size_t d = 0; d < n; ++d)
        if (join.records[d] && join.devices[d])
            std::swap(join.devices[d]->*member, join.records[d]);
}

}  // namespace

KXReadyJoin<KXDeviceTransferConfig> readyTransferConfigJoin(
    const QList<std::shared_ptr<KXDeviceInfo>>& devices,
    const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs, const KXTransferJoin& join) {
    return readyTreeJoin(devices, configs, join);
}

KXReadyJoin<KXTransferServiceInfo> readyTransferServiceJoin(
    const QList<std::shared_ptr<KXDeviceInfo>>& devices,
    const QList<std::shared_ptr<KXTransferServiceInfo>>& services, const KXTransferJoin& join) {
    return readyTreeJoin(devices, services, join);
}

// The overloads differ by record type, which picks the device field to swap. The join is taken by
// non-const reference because it comes back holding the replaced records.
void applyReadyJoin(KXReadyJoin<KXDeviceTransferConfig>& join) {
    applyReadyTreeJoin(join, &KXDeviceInfo::transferConfig);
}

void applyReadyJoin(KXReadyJoin<KXTransferServiceInfo>& join) {
    applyReadyTreeJoin(join, &KXDeviceInfo::transferServiceInfo);
}

// Moves the last references into a task, so the records are destroyed where that task runs. A
// record that someone else still holds lives on; the task just gives up its share. An empty list
// starts no task.
void releaseOffMain(KXReleasedRecords records) {
    if (records.empty()) return;
    platform::dispatchToGlobal([records = std::move(records)]() mutable { records.clear(); });
}

// Does the whole config join in one call on the calling thread: collect ids, choose, set.
void joinTransferConfigs(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                         const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs) {
    applyTransferConfigJoin(devices, configs, transferConfigJoin(deviceIdsOf(devices), configs));
}

// Has to follow joinTransferConfigs for the same devices, since the service ids looked up are
// those of the configs set there.
void joinTransferServices(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                          const QList<std::shared_ptr<KXTransferServiceInfo>>& services) {
    applyTransferServiceJoin(devices, services,
                             transferServiceJoin(serviceIdsOf(devices), services));
}

}  // namespace kx::app
