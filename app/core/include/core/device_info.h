#pragma once
// One camera, or one channel of a multi-channel recorder (one record per channel), with its relay
// choice and relay service. Plain value holders shared by reference.
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <memory>

namespace kx::app {

// The relay service of a device: two NAT servers and one relay server. Ports are passed to the
// device login as 32-bit integers; the other fields are carried only.
struct KXTransferServiceInfo {
    QString serviceName;
    QString natServerIp1;
    qint64 natServerPort1 = 0;
    QString natServerIp2;
    qint64 natServerPort2 = 0;
    QString relayServerIp;
    qint64 relayServerPort = 0;
    QDateTime serviceTimeStart;
    QDateTime serviceTimeEnd;
    QString transferServiceId;
    QString serverSn;
};

// The relay choice of one device.
struct KXDeviceTransferConfig {
    qint64 deviceId = 0;
    QString sn;
    qint64 useTransferService = 0;
    QString serviceId;  // the transferServiceId of its KXTransferServiceInfo
};

struct KXDeviceInfo {
    qint64 deviceId = 0;  // shared by all channel records of one recorder
    QString guid;
    QString sn;
    QString name;         // device name, or "<device name> <channel name>" on a recorder channel
    QString uri;          // scheme://host:port
    QString ethernetUri;  // scheme://host:port
    QString loginKey;     // when set, replaces the serial number as the login key
    QDateTime lastUpdateDate;
    qint64 mediaType = 0;
    bool isDVSDevice = false;  // a channel record of a multi-channel recorder
    QString channelName;
    QString channelIndex;
    qint64 share = 0;
    QString model;
    QString software;
    qint64 powerValue = 0;
    qint64 openPrivacy = 0;
    qint64 envMonitorOnline = 0;
    qint64 upgrade = 0;
    QString comment;
    QString upnp;
    QString mac;
    QString wirelessMac;
    qint64 pstatus = 0;
    QString picPath;
    QString devDesc;
    bool isOnline = false;
    // Never missing: new empty records at creation.
    std::shared_ptr<KXTransferServiceInfo> transferServiceInfo =
        std::make_shared<KXTransferServiceInfo>();
    std::shared_ptr<KXDeviceTransferConfig> transferConfig =
        std::make_shared<KXDeviceTransferConfig>();
};

// The records of one device for its channel text (entries separated by ","): one entry gives
// one record of the device itself (channel index "0", empty channel name); several give one
// record per "index:name" entry, a copy of the device's fields named "<name> <channel name>",
// marked as a recorder channel, with fresh relay records; entries of another shape give none.
QList<std::shared_ptr<KXDeviceInfo>> deviceRecordsForChannels(const KXDeviceInfo& device,
                                                              const QString& channelText);
// The same records appended to `records`.
void appendDeviceRecordsForChannels(QList<std::shared_ptr<KXDeviceInfo>>& records,
                                    const KXDeviceInfo& device, const QString& channelText);

// The online flag from the reply's text: only "true" exactly.
bool deviceOnlineFromText(const QString& text);

}  // namespace kx::app

Q_DECLARE_METATYPE(std::shared_ptr<kx::app::KXDeviceInfo>)
