/*
 * Fills an image record from an upload's reply and the snapshot's local file name.
 */
#include "core/image_info.h"

#include <QFileInfo>

namespace kx::app {

QString cameraGuidFromSnapshotPath(const QString& path) {
    const QStringList pieces = QFileInfo(path).fileName().split(QLatin1Char('_'));
    // "front_ab12_0731.jpg" gives "ab12"; a name without an underscore gives a null string.
    return pieces.size() < 2 ? QString() : pieces.at(1);
}

KXImageInfo imageInfoFromUpload(const KXUploadReply& reply, const QString& localPath) {
    KXImageInfo info;
    info.imageName = reply.name;
    info.shareUrl = reply.shareUrl;
    info.localName = localPath;
    info.guid = cameraGuidFromSnapshotPath(localPath);
    return info;
}

}  // namespace kx::app
