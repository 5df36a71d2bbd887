#pragma once
// The reply readers of the four store-tree operations and the joins of their results: the
// areas and stores ("GetGroupList"), the device records with recorder channels expanded
// ("GetDeviceList"), the relay choices ("GetDeviceTransferConfig") and the relay services
// ("GetTransferServiceInfoEx"). A reply without its result gives an empty list.
#include <QList>
#include <memory>

#include "core/device_info.h"
#include "core/group_node.h"
#include "core/reply_document.h"

namespace kx::app {

QList<std::shared_ptr<KXGroupNode>> readGroupList(const KXReplyDocument& reply);
QList<std::shared_ptr<KXDeviceInfo>> readDeviceList(const KXReplyDocument& reply);
QList<std::shared_ptr<KXDeviceTransferConfig>> readTransferConfigs(const KXReplyDocument& reply);
QList<std::shared_ptr<KXTransferServiceInfo>> readTransferServices(const KXReplyDocument& reply);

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

}  // namespace kx::app
