#pragma once
// The recording list's records: the source choice of the pickers, the ".kxv" files of the
// "LocalVideo" folder that belong to a camera and a range, the recordings a camera or a recorder
// keeps (found through the device gateway), and the list built from them for a source choice.
//
// A local file is named "<yyyy-MM-dd>_<HH:mm:ss>_<camera name>.kxv". A name without exactly three
// "_"-separated parts, or whose first two do not form a valid time, is skipped; the third part
// must be the camera's whole name as the recorder writes it (`recordingNamePart`; a further
// recording of the same second adds "#<n>"), so a camera "Cam1" does not take "Cam10"'s files. The
// time test counts whole seconds cut toward zero, so a file less than a second outside the range is
// kept.
#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/device_gateway_playback.h"
#include "core/device_info.h"
#include "core/record_object.h"

namespace kx::app {

// The source choice (1 to 7) for the selected sources; 0 when none is selected.
int recordTypeForSources(bool local, bool camera, bool recorder);

// The kept records among `fileNames` (folder order kept; names without the "kxv" extension
// are ignored).
QList<KXRecordObject> localRecordsOf(const QStringList& fileNames, const QString& cameraName,
                                     const QDateTime& start, const QDateTime& end);
// The same for the entries of `dirPath` with `extension`, in the order the folder lists them.
QList<KXRecordObject> localFileList(const QString& extension, const QString& dirPath,
                                    const QString& cameraName, const QDateTime& start,
                                    const QDateTime& end);

// Later start time (as text) first; equal texts keep their order.
void sortNewestFirst(QList<KXRecordObject>& records);
// Keeps the first entry of each file name.
void removeRepeatedFileNames(QList<KXRecordObject>& records);

// What one device query found: its records, and whether the device listed more than it handed
// over (a period with more recordings than one answer holds).
struct KXFoundRecords {
    QList<KXRecordObject> records;
    bool incomplete = false;
};

// Where camera and recorder entries come from (the device gateway, or a test's fake). Called on
// the list's building queue, one call at a time.
class KXRecordSources {
public:
    virtual ~KXRecordSources() = default;
    // The camera's own recordings (recordType 1), newest first; empty on any failure.
    virtual KXFoundRecords cameraRecords(const KXDeviceInfo& device, const QDateTime& start,
                                         const QDateTime& end) = 0;
    // A recorder query: the recorder's entries (names beginning "/nvs/", recordType 2), newest
    // first, followed by the others (recordType 1), newest first.
    virtual KXFoundRecords recorderRecords(const KXDeviceInfo& device, const QDateTime& start,
                                           const QDateTime& end) = 0;
    // Lets go of the sessions opened so far (each logs out once no record of it is left).
    virtual void closeSessions() = 0;
};

// The sources of the device side: each query logs in (the camera's with direct connection and
// relay, the recorder's with the relay only) and keeps its session for the records it found.
std::unique_ptr<KXRecordSources> makeDeviceRecordSources();

// The records of one device answer, each carrying `session` (shared by them).
QList<KXRecordObject> recordsOfEntries(const QList<KXDeviceRecordEntry>& entries, qint64 channel,
                                       bool splitRecorder,
                                       const std::shared_ptr<KXRecordSession>& session);

// The shown list: one row per entry, its `fileShowName` as the display text; replaced as a whole
// by each publication.
class KXRecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { recordTypeRole = Qt::UserRole + 1, fileNameRole };
    explicit KXRecordListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // `incomplete`: a device listed more recordings than it handed over.
    void setRecords(QList<KXRecordObject> records, bool incomplete = false);
    const QList<KXRecordObject>& records() const { return records_; }
    bool incomplete() const { return incomplete_; }
    // The header's text: "共%ld个录像文件", and when the list is incomplete, that the period
    // holds more and a shorter one shows them.
    QString headerText() const;

private:
    QList<KXRecordObject> records_;
    bool incomplete_ = false;
};

// Builds the list for a source choice on a queue of its own and publishes it on the main thread
// (once or twice, as the choice says). An offline camera makes no device query. The sessions the
// queries opened are let go when the builder goes.
class KXRecordListBuilder : public QObject {
    Q_OBJECT
public:
    KXRecordListBuilder(std::unique_ptr<KXRecordSources> sources, QString localFolder,
                        QObject* parent = nullptr);
    ~KXRecordListBuilder() override;

    // Starts building; a builder builds once.
    void searchFileList(std::shared_ptr<const KXDeviceInfo> device, const QDateTime& start,
                        const QDateTime& end, int recordType);

signals:
    // `incomplete`: a device listed more recordings than it handed over.
    void published(const QList<kx::app::KXRecordObject>& records, bool incomplete);
    // Building has ended (after the last publication, if any).
    void finished();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace kx::app
