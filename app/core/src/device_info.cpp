#include "core/device_info.h"

#include <QStringList>

namespace kx::app {

QList<std::shared_ptr<KXDeviceInfo>> deviceRecordsForChannels(const KXDeviceInfo& device,
                                                              const QString& channelText) {
    QList<std::shared_ptr<KXDeviceInfo>> records;
    const QStringList entries = channelText.split(QLatin1Char(','));
    if (entries.size() == 1) {
        auto record = std::make_shared<KXDeviceInfo>(device);
        record->transferServiceInfo = std::make_shared<KXTransferServiceInfo>();
        record->transferConfig = std::make_shared<KXDeviceTransferConfig>();
        record->isDVSDevice = false;
        record->channelIndex = QStringLiteral("0");
        record->channelName = QLatin1String("");
        records.append(record);
        return records;
    }
    for (const QString& entry : entries) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() != 2) continue;
        auto record = std::make_shared<KXDeviceInfo>(device);
        record->transferServiceInfo = std::make_shared<KXTransferServiceInfo>();
        record->transferConfig = std::make_shared<KXDeviceTransferConfig>();
        record->isDVSDevice = true;
        record->name = QStringLiteral("%1 %2").arg(device.name, parts.at(1));
        record->channelIndex = parts.at(0);
        records.append(record);
    }
    return records;
}

bool deviceOnlineFromText(const QString& text) {
    return text == QLatin1String("true");
}

}  // namespace kx::app
