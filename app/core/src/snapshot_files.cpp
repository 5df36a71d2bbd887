#include "core/snapshot_files.h"

#include "core/file_name_part.h"

namespace kx::app {

QString snapshotFilePath(const QString& folder, const QString& guid, int index) {
    // One pass of the arguments: a "%" in the guid is text, not a place for the next one.
    return QStringLiteral("%1/image_%2_%3.jpg")
        .arg(folder, safeFileNamePart(guid), QString::number(index));
}

QString fourViewSnapshotFilePath(const QString& folder, const QString& guid, int index,
                                 const QDateTime& time) {
    const QString ms = QString::asprintf("%f", double(time.toMSecsSinceEpoch()));
    return QStringLiteral("%1/image_%2_%3%4.jpg")
        .arg(folder, safeFileNamePart(guid), QString::number(index), ms);
}

}  // namespace kx::app
