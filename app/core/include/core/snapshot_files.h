#pragma once
// Where the live views' inspection snapshots go and how they are announced, shared by the views
// that write them and the snapshot report that collects them: JPEG files of quality 0.8 in the
// inspection images folder, named after the camera's guid (made safe as a file name part: a
// guid from the web service never leads outside the folder) and an index (the four-view screen
// adds the time), each announced on the default notification centre with the file's full path as
// object and the camera's record under "devInfo".
#include <QDateTime>
#include <QString>

namespace kx::app {

inline constexpr const char* kSnapImageWriteSucceedNotification =
    "kSnapImageWriteSucceedNotification";
inline constexpr const char* kSnapDeviceInfoKey = "devInfo";
inline constexpr double kSnapshotJpegQuality = 0.8;

// "<folder>/image_<guid>_<index>.jpg": a snapshot of the single live view.
QString snapshotFilePath(const QString& folder, const QString& guid, int index);
// "<folder>/image_<guid>_<index><ms>.jpg", <ms> the time in milliseconds written with "%f": a
// snapshot of the four-view screen.
QString fourViewSnapshotFilePath(const QString& folder, const QString& guid, int index,
                                 const QDateTime& time);

}  // namespace kx::app
