#include "core/snapshot_files.h"

namespace kx::app {

QString snapshotFilePath(const QString& folder, const QString& guid, int index) {
    return QStringLiteral("%1/image_%2_%3.jpg").arg(folder, guid).arg(index);
}

QString fourViewSnapshotFilePath(const QString& folder, const QString& guid, int index,
                                 const QDateTime& time) {
    const QString ms = QString::asprintf("%f", double(time.toMSecsSinceEpoch()));
    return QStringLiteral("%1/image_%2_%3%4.jpg").arg(folder, guid).arg(index).arg(ms);
}

}  // namespace kx::app
