/*
 * Expands one stored device into the records to show: a single camera, or one record per channel
 * when the channel text is a list. Each record is a copy of the device with its own transfer
 * objects.
 */
#include "core/device_info.h"

#include <QStringList>
#include <QVector>

namespace kx::app {

QList<std::shared_ptr<KXDeviceInfo>> deviceRecordsForChannels(const KXDeviceInfo& device,
                                                              const QString& channelText) {
    QList<std::shared_ptr<KXDeviceInfo>> records;
    appendDeviceRecordsForChannels(records, device, channelText);
    return records;
}

void appendDeviceRecordsForChannels(QList<std::shared_ptr<KXDeviceInfo>>& records,
                                    const KXDeviceInfo& device, const QString& channelText) {
    // One entry (no ","): the device itself, a camera.
    if (!channelText.contains(QLatin1Char(','))) {
        // Copies the device, then replaces the two transfer pointers, which would otherwise be
        // shared with the original and its other copies.
        auto record = std::make_shared<KXDeviceInfo>(device);
        record->transferServiceInfo = std::make_shared<KXTransferServiceInfo>();
        record->transferConfig = std::make_shared<KXDeviceTransferConfig>();
        record->isDVSDevice = false;
        record->channelIndex = QStringLiteral("0");
        record->channelName = QLatin1String("");
        records.append(std::move(record));
        return;
    }
    // The pieces are references into `channelText`, not copies; what is kept in a record is turned
    // into its own QString.
    const QVector<QStringRef> entries = channelText.splitRef(QLatin1Char(','));
    for (const QStringRef& entry : entries) {
        const QVector<QStringRef> parts = entry.split(QLatin1Char(':'));
        // Pieces that are not exactly index:name are skipped, such as the empty one after a
        // trailing comma.
        if (parts.size() != 2) continue;
        auto record = std::make_shared<KXDeviceInfo>(device);
        record->transferServiceInfo = std::make_shared<KXTransferServiceInfo>();
        record->transferConfig = std::make_shared<KXDeviceTransferConfig>();
        record->isDVSDevice = true;
        // For a device "House" and the text "0:Door,1:Yard" this gives "House Door" with index 0
        // and "House Yard" with index 1.
        record->name = device.name + QLatin1Char(' ') + parts.at(1);
        record->channelIndex = parts.at(0).toString();
        records.append(std::move(record));
    }
}

bool deviceOnlineFromText(const QString& text) {
    // An exact, case-sensitive match: "True", "1" and an empty text count as offline.
    return text == QLatin1String("true");
}

}  // namespace kx::app
