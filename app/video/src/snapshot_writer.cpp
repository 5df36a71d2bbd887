/*
 * Writes a picture as a JPEG file and, once it is in place, posts a notification with its path and
 * device.
 */
#include "video/snapshot_writer.h"

#include <QImageWriter>
#include <QSaveFile>
#include <QVariantMap>

#include "core/snapshot_files.h"
#include "platform/notification_center.h"
#include "video/video_log.h"

namespace kx::app {

bool writeInspectionSnapshot(const QImage& image, const QString& path,
                             const std::shared_ptr<const KXDeviceInfo>& device) {
    QSaveFile file(path);  // written whole or not at all
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(kxVideoLog) << "snapshot not written:" << path;
        return false;
    }
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(int(kSnapshotJpegQuality * 100));
    // commit() puts the finished file at its path, so it has to succeed before observers are told
    // to look there.
    if (!writer.write(image) || !file.commit()) {
        qCWarning(kxVideoLog) << "snapshot not written:" << path;
        return false;
    }
    QVariantMap info;
    // Observers get a copy of the device, apart from later changes to the caller's; without a
    // device the key still holds a null pointer of the same type.
    info.insert(QString::fromLatin1(kSnapDeviceInfoKey),
                QVariant::fromValue(device ? std::make_shared<KXDeviceInfo>(*device)
                                           : std::shared_ptr<KXDeviceInfo>()));
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kSnapImageWriteSucceedNotification), path, info);
    return true;
}

}  // namespace kx::app
