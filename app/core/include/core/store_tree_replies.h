#pragma once
// The reply readers of the four store-tree operations and the joins of their results: the
// areas and stores ("GetGroupList"), the device records with recorder channels expanded
// ("GetDeviceList"), the relay choices ("GetDeviceTransferConfig") and the relay services
// ("GetTransferServiceInfoEx"). A reply without its result gives an empty list.
#include <QList>
#include <QString>
#include <memory>
#include <vector>

#include "core/device_info.h"
#include "core/group_node.h"
#include "core/reply_document.h"

namespace kx::app {

struct KXReplyBody;

QList<std::shared_ptr<KXGroupNode>> readGroupList(const KXReplyDocument& reply);
QList<std::shared_ptr<KXDeviceInfo>> readDeviceList(const KXReplyDocument& reply);
QList<std::shared_ptr<KXDeviceTransferConfig>> readTransferConfigs(const KXReplyDocument& reply);
QList<std::shared_ptr<KXTransferServiceInfo>> readTransferServices(const KXReplyDocument& reply);
// The same readers on a reply body read in one pass (readReplyItems): the same records in the
// same order, without the whole reply's tree; a body that is not XML gives an empty list.
QList<std::shared_ptr<KXGroupNode>> readGroupList(const KXReplyBody& reply);
QList<std::shared_ptr<KXDeviceInfo>> readDeviceList(const KXReplyBody& reply);
QList<std::shared_ptr<KXDeviceTransferConfig>> readTransferConfigs(const KXReplyBody& reply);
QList<std::shared_ptr<KXTransferServiceInfo>> readTransferServices(const KXReplyBody& reply);

// The records of one of the four replies made item by item, as a reader hands the items on
// (readReplyItems, KXReplyItemReader): take() gives what the reader of the whole reply gives once
// every item was added (and the reading said the reply was well-formed). One thread at a time;
// the date formatter is made with the first date read.
template <class Record>
class KXTreeReplyRecords {
public:
    using List = QList<std::shared_ptr<Record>>;
    void add(KXXmlNode item);
    List take() { return std::move(records_); }
    // Every item held one of its kind's fields at least: an item with none is no record of this
    // list (another kind's element, an unknown one), and the reply cannot be read.
    bool readable() const { return !fieldless_; }

private:
    struct Texts;
    List records_;
    bool fieldless_ = false;
    std::shared_ptr<Texts> texts_;  // made with the first item
};
template <>
void KXTreeReplyRecords<KXGroupNode>::add(KXXmlNode item);
template <>
void KXTreeReplyRecords<KXDeviceInfo>::add(KXXmlNode item);
template <>
void KXTreeReplyRecords<KXDeviceTransferConfig>::add(KXXmlNode item);
template <>
void KXTreeReplyRecords<KXTransferServiceInfo>::add(KXXmlNode item);

// The records of one "GetDeviceListResult" item: one for a camera, one per "index:name" channel
// for a recorder, none when the item has no "Channel" element.
QList<std::shared_ptr<KXDeviceInfo>> deviceRecordsFromItem(KXXmlNode item);

// Each device takes the first relay choice (in list order) with its device id; the channel
// records of one recorder share that object. Without a match a device keeps its own.
void joinTransferConfigs(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                         const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs);
// Each device takes the first relay service whose id is the same text as its relay choice's
// service id; an unset text on either side matches nothing.
void joinTransferServices(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                          const QList<std::shared_ptr<KXTransferServiceInfo>>& services);

// The joins in two halves, so that the lookups can run off the main thread: the ids are taken
// from the devices on the main thread, the join is computed anywhere (through an index of the
// list, the first record in list order winning), and applied on the main thread.
struct KXTransferJoin {
    std::vector<int> choice;  // per device: the index of its record in the list, or -1
};
std::vector<qint64> deviceIdsOf(const QList<std::shared_ptr<KXDeviceInfo>>& devices);
// Each device's relay choice's service id.
std::vector<QString> serviceIdsOf(const QList<std::shared_ptr<KXDeviceInfo>>& devices);
KXTransferJoin transferConfigJoin(const std::vector<qint64>& deviceIds,
                                  const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs);
KXTransferJoin transferServiceJoin(const std::vector<QString>& serviceIds,
                                   const QList<std::shared_ptr<KXTransferServiceInfo>>& services);
// What a step takes out of the tree (the empty records a join replaces, a dropped root), to be
// let go of where freeing a hundred thousand records stalls nothing.
using KXReleasedRecords = std::vector<std::shared_ptr<const void>>;
// Applying a join; the records it replaces go to `replaced` when given.
void applyTransferConfigJoin(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                             const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs,
                             const KXTransferJoin& join, KXReleasedRecords* replaced = nullptr);
void applyTransferServiceJoin(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                              const QList<std::shared_ptr<KXTransferServiceInfo>>& services,
                              const KXTransferJoin& join, KXReleasedRecords* replaced = nullptr);
// A join made ready off the main thread, so that applying it on the main thread touches each
// device once and only swaps: for each device of the list it was made for, the record it is to
// take (null: it keeps its own). Applying it sets the records applyTransfer...Join sets, and
// leaves in `records` what each device held before (to be let go of off the main thread).
template <class Record>
struct KXReadyJoin {
    std::vector<KXDeviceInfo*> devices;  // borrowed: the list the join was made for holds them
    std::vector<std::shared_ptr<Record>> records;
};
KXReadyJoin<KXDeviceTransferConfig> readyTransferConfigJoin(
    const QList<std::shared_ptr<KXDeviceInfo>>& devices,
    const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs, const KXTransferJoin& join);
KXReadyJoin<KXTransferServiceInfo> readyTransferServiceJoin(
    const QList<std::shared_ptr<KXDeviceInfo>>& devices,
    const QList<std::shared_ptr<KXTransferServiceInfo>>& services, const KXTransferJoin& join);
void applyReadyJoin(KXReadyJoin<KXDeviceTransferConfig>& join);
void applyReadyJoin(KXReadyJoin<KXTransferServiceInfo>& join);
// Lets go of `records` on a thread of the global pool (the last holder frees them there).
void releaseOffMain(KXReleasedRecords records);

}  // namespace kx::app
