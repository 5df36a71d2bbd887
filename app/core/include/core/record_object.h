#pragma once
// One listed recording, handed from the recording list to the playback screen: a ".kxv" file
// of the phone's "LocalVideo" folder, or a recording kept on a camera or on a recorder, found on
// a device session that the record shares (the session stays open while a record of it lives).
#include <QMetaType>
#include <QString>
#include <memory>

namespace kx::app {

class KXRecordSession;

struct KXRecordObject {
    QString startTime;     // device entries: the start time text as the device gives it
    QString endTime;       // device entries: the end time text
    QString fileName;      // local: the name inside "LocalVideo"; device: the device's name
    QString fileShowName;  // the text the list shows
    qint64 channelId = 0;
    quint64 recordType = 0;  // 0 local file, 1 on the camera, 2 on the recorder
    // Device entries: the open session of the query that found them; local files: none.
    std::shared_ptr<KXRecordSession> userId;
};

}  // namespace kx::app

Q_DECLARE_METATYPE(kx::app::KXRecordObject)
