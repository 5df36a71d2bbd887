#include "core/store_tree_replies.h"

namespace kx::app {

namespace {

template <class Record, class Read>
QList<std::shared_ptr<Record>> readItems(const KXReplyDocument& reply, const char* operation,
                                         Read read) {
    QList<std::shared_ptr<Record>> list;
    const KXXmlNode result = replyResult(reply, QLatin1String(operation));
    for (const KXXmlNode& item : result.childElements()) list.append(read(item));
    return list;
}

}  // namespace

QList<std::shared_ptr<KXGroupNode>> readGroupList(const KXReplyDocument& reply) {
    return readItems<KXGroupNode>(reply, "GetGroupList", [](const KXXmlNode& item) {
        auto node = std::make_shared<KXGroupNode>();
        node->groupId = item.integerField(QStringLiteral("ID"));
        node->groupName = item.field(QStringLiteral("Name"));
        node->groupParentId = item.integerField(QStringLiteral("ParentID"));
        node->groupType = item.integerField(QStringLiteral("GroupType"));
        node->shopIconStr = item.field(QStringLiteral("ShopIcon"));
        node->devicesArray.append(item.listField(QStringLiteral("Devices")));
        return node;
    });
}

QList<std::shared_ptr<KXDeviceInfo>> deviceRecordsFromItem(KXXmlNode item) {
    const KXXmlNode channel = item.child(QStringLiteral("Channel"));
    if (!channel) return {};
    KXDeviceInfo base;
    base.deviceId = item.integerField(QStringLiteral("ID"));
    base.guid = item.field(QStringLiteral("GuId"));
    base.sn = item.field(QStringLiteral("SN"));
    base.uri = item.field(QStringLiteral("URI"));
    base.ethernetUri = item.field(QStringLiteral("EthernetURI"));
    base.loginKey = item.field(QStringLiteral("LoginKey"));
    base.lastUpdateDate = item.dateField(QStringLiteral("LastUpdate"));
    base.mediaType = item.integerField(QStringLiteral("MediaType"));
    base.share = item.integerField(QStringLiteral("Share"));
    base.model = item.field(QStringLiteral("Model"));
    base.software = item.field(QStringLiteral("Software"));
    base.powerValue = item.integerField(QStringLiteral("PowerValue"));
    base.openPrivacy = item.integerField(QStringLiteral("OpenPrivacy"));
    base.envMonitorOnline = item.integerField(QStringLiteral("EnvMonitorOnline"));
    base.upgrade = item.integerField(QStringLiteral("Upgrade"));
    base.isOnline = deviceOnlineFromText(item.field(QStringLiteral("Online")));
    base.name = item.field(QStringLiteral("Name"));
    return deviceRecordsForChannels(base, channel.text());
}

QList<std::shared_ptr<KXDeviceInfo>> readDeviceList(const KXReplyDocument& reply) {
    QList<std::shared_ptr<KXDeviceInfo>> devices;
    const KXXmlNode result = replyResult(reply, QStringLiteral("GetDeviceList"));
    for (const KXXmlNode& item : result.childElements())
        devices.append(deviceRecordsFromItem(item));
    return devices;
}

QList<std::shared_ptr<KXDeviceTransferConfig>> readTransferConfigs(const KXReplyDocument& reply) {
    return readItems<KXDeviceTransferConfig>(
        reply, "GetDeviceTransferConfig", [](const KXXmlNode& item) {
            auto config = std::make_shared<KXDeviceTransferConfig>();
            config->deviceId = item.integerField(QStringLiteral("DeviceID"));
            config->sn = item.field(QStringLiteral("DeviceSN"));
            config->useTransferService = item.integerField(QStringLiteral("UseTransferService"));
            config->serviceId = item.field(QStringLiteral("ServiceID"));
            return config;
        });
}

QList<std::shared_ptr<KXTransferServiceInfo>> readTransferServices(const KXReplyDocument& reply) {
    return readItems<KXTransferServiceInfo>(
        reply, "GetTransferServiceInfoEx", [](const KXXmlNode& item) {
            auto service = std::make_shared<KXTransferServiceInfo>();
            service->serviceName = item.field(QStringLiteral("SN"));
            service->natServerIp1 = item.field(QStringLiteral("NATServerIP1"));
            service->natServerPort1 = item.integerField(QStringLiteral("NATServerPort1"));
            service->natServerIp2 = item.field(QStringLiteral("NATServerIP2"));
            service->natServerPort2 = item.integerField(QStringLiteral("NATServerPort2"));
            service->relayServerIp = item.field(QStringLiteral("RelayServerIP"));
            service->relayServerPort = item.integerField(QStringLiteral("RelayServerPort"));
            service->serviceTimeStart = item.dateField(QStringLiteral("ServiceTimeStart"));
            service->serviceTimeEnd = item.dateField(QStringLiteral("ServiceTimeEnd"));
            service->transferServiceId = item.field(QStringLiteral("TransferServiceID"));
            service->serverSn = item.field(QStringLiteral("ServerSN"));
            return service;
        });
}

void joinTransferConfigs(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                         const QList<std::shared_ptr<KXDeviceTransferConfig>>& configs) {
    for (const auto& device : devices) {
        for (const auto& config : configs) {
            if (config->deviceId == device->deviceId) {
                device->transferConfig = config;
                break;
            }
        }
    }
}

void joinTransferServices(const QList<std::shared_ptr<KXDeviceInfo>>& devices,
                          const QList<std::shared_ptr<KXTransferServiceInfo>>& services) {
    for (const auto& device : devices) {
        const QString& wanted = device->transferConfig->serviceId;
        if (wanted.isNull()) continue;
        for (const auto& service : services) {
            if (!service->transferServiceId.isNull() && service->transferServiceId == wanted) {
                device->transferServiceInfo = service;
                break;
            }
        }
    }
}

}  // namespace kx::app
