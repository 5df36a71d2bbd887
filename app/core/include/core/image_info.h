#pragma once
// One picture the picture upload stored: the name the server keeps it under, its public
// address, and, for a snapshot, the local file that was sent and the camera that took it.
#include <QImage>
#include <QString>

#include "core/upload_reply.h"

namespace kx::app {

struct KXImageInfo {
    QString imageName;  // from the upload's reply, without its trailing ","
    QString guid;       // the camera's guid, from the local file's name; null when it names none
    QString localName;  // the full path of the local file that was uploaded
    QString shareUrl;   // the public address of the stored picture
    QImage image;       // declared for the picture itself; no screen fills it
};

// The camera guid in a snapshot file's path: the second piece of the file NAME split at "_"
// (snapshots are named "image_<guid>_<index>.jpg"); null when the name has no "_". Only the name
// is split: an "_" in a folder of the path names no camera.
QString cameraGuidFromSnapshotPath(const QString& path);

// The record of a picture stored from the local file `localPath`.
KXImageInfo imageInfoFromUpload(const KXUploadReply& reply, const QString& localPath);

}  // namespace kx::app
