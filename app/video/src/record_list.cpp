/*
 * Finds recordings of a time range in a local folder, on the camera and on its recorder, and
 * offers a list of them to a view. A search is one task on the builder's serial queue: it gathers
 * local files, then logs in to the device for each remote source, and passes the growing list to
 * the main thread, with a finished signal at the end. The model is separate and shows whatever
 * list setRecords last gave it.
 */
#include "video/record_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <atomic>

#include "core/date_formatter_manager.h"
#include "platform/dispatch.h"
#include "video/live_operations.h"

namespace kx::app {

// The tests run from three sources down to one, since a looser test would also match the fuller
// sets: local with camera gives 4, but with the camera test first it would give 2. No source gives
// 0, which searchFileList answers with finished alone.
int recordTypeForSources(bool local, bool camera, bool recorder) {
    if (local && camera && recorder) return 7;
    if (camera && recorder) return 6;
    if (local && recorder) return 5;
    if (local && camera) return 4;
    if (recorder) return 3;
    if (camera) return 2;
    if (local) return 1;
    return 0;
}

// Expects names of three parts joined by underscores: two that together give the time, then the
// camera with the suffix. startTime is not filled in, so the records simply keep the order of
// fileNames.
QList<KXRecordObject> localRecordsOf(const QStringList& fileNames, const QString& cameraName,
                                     const QDateTime& start, const QDateTime& end) {
    QList<KXRecordObject> out;
    const auto formatter = KXDateFormatterManager::ymdHmsFormatter();
    const QString suffix = QStringLiteral(".kxv");
    for (const QString& name : fileNames) {
        if (!name.endsWith(suffix)) continue;
        const QStringList parts = name.split(QLatin1Char('_'));
        if (parts.size() != 3) continue;
        // The camera's whole name, as the recorder writes it: a substring test would hand
        // "Cam1" the files of "Cam10".
        if (!isRecordingOfCamera(parts[2], cameraName)) continue;
        const auto time = formatter.date(parts[0] + QLatin1Char(' ') + parts[1]);
        // A name whose time cannot be read says nothing of when it was made: not listed.
        if (!time) continue;
        // Whole seconds, cut toward zero (C++ integer division).
        const qint64 a = start.msecsTo(*time) / 1000;
        const qint64 b = end.msecsTo(*time) / 1000;
        // Both ends count, with under a second of slack: a file 400 ms before start gives -400 /
        // 1000 = 0 and stays, one 1000 ms before gives -1 and goes.
        if (a < 0 || b > 0) continue;
        KXRecordObject record;
        record.fileName = name;
        record.fileShowName = name;
        // The record's own source (0 local, 1 camera, 2 recorder), a different scale from the 1 to
        // 7 of searchFileList.
        record.recordType = 0;
        out.append(record);
    }
    return out;
}

QList<KXRecordObject> localFileList(const QString& extension, const QString& dirPath,
                                    const QString& cameraName, const QDateTime& start,
                                    const QDateTime& end) {
    QDir dir(dirPath);
    const QStringList names = dir.entryList({QStringLiteral("*.") + extension},
                                            QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    return localRecordsOf(names, cameraName, start, end);
}

void sortNewestFirst(QList<KXRecordObject>& records) {
    std::stable_sort(
        records.begin(), records.end(),
        [](const KXRecordObject& a, const KXRecordObject& b) { return a.startTime > b.startTime; });
}

// Keeps the first record of each name, in order: a, b, a becomes a, b. Sources added to the list
// earlier therefore win over later ones.
void removeRepeatedFileNames(QList<KXRecordObject>& records) {
    // One pass with a set of the names seen (the list may hold thousands of entries).
    QSet<QString> seen;
    QList<KXRecordObject> kept;
    kept.reserve(records.size());
    for (const auto& record : std::as_const(records))
        if (!seen.contains(record.fileName)) {
            seen.insert(record.fileName);
            kept.append(record);
        }
    records = std::move(kept);
}

QList<KXRecordObject> recordsOfEntries(const QList<KXDeviceRecordEntry>& entries, qint64 channel,
                                       bool splitRecorder,
                                       const std::shared_ptr<KXRecordSession>& session) {
    QList<KXRecordObject> recorder, camera;
    for (const auto& entry : entries) {
        KXRecordObject record;
        record.startTime = entry.startTime;
        record.endTime = entry.endTime;
        record.fileName = entry.fileName;
        record.fileShowName = entry.startTime;
        record.channelId = channel;
        record.userId = session;
        // Without splitRecorder all entries count as the camera's; with it the path prefix
        // decides, so one recorder query can yield both kinds.
        const bool onRecorder = splitRecorder && entry.fileName.startsWith(QStringLiteral("/nvs/"));
        record.recordType = onRecorder ? 2 : 1;
        (onRecorder ? recorder : camera).append(record);
    }
    sortNewestFirst(recorder);
    sortNewestFirst(camera);
    // Two blocks, each newest first, with the recorder's in front; they are not merged by time.
    return recorder + camera;
}

KXRecordListModel::KXRecordListModel(QObject* parent) : QAbstractListModel(parent) {}

int KXRecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(records_.size());
}

QVariant KXRecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= records_.size()) return {};
    const auto& record = records_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return record.fileShowName;
        case recordTypeRole:
            return record.recordType;
        case fileNameRole:
            return record.fileName;
        default:
            return {};
    }
}

void KXRecordListModel::setRecords(QList<KXRecordObject> records, bool incomplete) {
    // Records and flag change inside the reset, so a view that calls headerText once it ends gets
    // a count and a note that belong together.
    beginResetModel();
    records_ = std::move(records);
    incomplete_ = incomplete;
    endResetModel();
}

QString KXRecordListModel::headerText() const {
    const QString count = QStringLiteral("共%1个录像文件").arg(records_.size());
    if (!incomplete_) return count;
    return count + QStringLiteral("(录像过多未全部列出，请缩短时间段)");
}

namespace {

KXDeviceLogin loginOf(const KXDeviceInfo& device, int wayMask) {
    KXDeviceLogin login;
    login.sn = device.sn;
    login.uri = device.uri;
    login.ethernetUri = device.ethernetUri;
    login.loginKey = device.loginKey;
    if (const auto& relay = device.transferServiceInfo) {
        login.natServerIp1 = relay->natServerIp1;
        login.natServerPort1 = qint32(relay->natServerPort1);
        login.natServerIp2 = relay->natServerIp2;
        login.natServerPort2 = qint32(relay->natServerPort2);
        login.relayServerIp = relay->relayServerIp;
        login.relayServerPort = qint32(relay->relayServerPort);
    }
    login.authType = 0;
    login.policy = 4;
    login.wayMask = wayMask;
    return login;
}

class DeviceRecordSources : public KXRecordSources {
public:
    KXFoundRecords cameraRecords(const KXDeviceInfo& device, const QDateTime& start,
                                 const QDateTime& end) override {
        return query(device, start, end, 5, false);
    }
    KXFoundRecords recorderRecords(const KXDeviceInfo& device, const QDateTime& start,
                                   const QDateTime& end) override {
        return query(device, start, end, 4, true);
    }
    void closeSessions() override { sessions_.clear(); }

private:
    KXFoundRecords query(const KXDeviceInfo& device, const QDateTime& start, const QDateTime& end,
                         int wayMask, bool splitRecorder) {
        auto session = std::make_shared<KXRecordSession>();
        if (session->login(loginOf(device, wayMask)) != 0) return {};
        // Stored before the query, so a session whose query fails is still held until
        // closeSessions.
        sessions_.append(session);
        const auto formatter = KXDateFormatterManager::ymdHmsFormatter();
        bool numeric = false;
        // An index that is not a number falls back to channel 0, both in the query and in the
        // records.
        const int channel = device.channelIndex.toInt(&numeric);
        QList<KXDeviceRecordEntry> entries;
        bool incomplete = false;
        if (session->queryRecords(numeric ? channel : 0, formatter.string(start),
                                  formatter.string(end), entries, &incomplete) != 0)
            return {};
        return {recordsOfEntries(entries, numeric ? channel : 0, splitRecorder, session),
                incomplete};
    }

    // Touched only by tasks on the builder's serial queue, one at a time, which is why it has no
    // lock.
    QList<std::shared_ptr<KXRecordSession>> sessions_;
};

}  // namespace

std::unique_ptr<KXRecordSources> makeDeviceRecordSources() {
    return std::make_unique<DeviceRecordSources>();
}

// Queue tasks share ownership of this and reach the builder only through a QPointer on the main
// thread, so the builder can go while a search is still running.
struct KXRecordListBuilder::Core {
    std::unique_ptr<KXRecordSources> sources;
    QString localFolder;
    std::atomic<bool> closed{false};
    // Declared last: its thread may still run a task that uses the fields above when the
    // builder goes; the queue's tasks hold the core, so it outlives them.
    std::unique_ptr<platform::SerialQueue> queue;
};

KXRecordListBuilder::KXRecordListBuilder(std::unique_ptr<KXRecordSources> sources,
                                         QString localFolder, QObject* parent)
    : QObject(parent), core_(std::make_shared<Core>()) {
    core_->sources = std::move(sources);
    core_->localFolder = std::move(localFolder);
    core_->queue = std::make_unique<platform::SerialQueue>(QStringLiteral("recordListQueue"));
}

KXRecordListBuilder::~KXRecordListBuilder() {
    // Set first, so that waiting searches skip their device queries; a query already running is
    // not interrupted.
    core_->closed = true;
    // The list's sessions end with the list (after a query still running).
    auto core = core_;
    // The queue is serial, so this runs after the searches queued before it.
    core_->queue->async([core] { core->sources->closeSessions(); });
    // The queue ends its work on its own; the last task's hold on the core frees it there.
    core_->queue.reset();
}

// Emits published at most twice, each time with the whole list so far and not just the new part,
// then finished. A null device or a type outside 1 to 7 emits finished at once, before the call
// returns. An offline device is not queried, so type 3 then gives finished alone.
void KXRecordListBuilder::searchFileList(std::shared_ptr<const KXDeviceInfo> device,
                                         const QDateTime& start, const QDateTime& end,
                                         int recordType) {
    if (!device || recordType < 1 || recordType > 7) {
        emit finished();
        return;
    }
    QPointer<KXRecordListBuilder> guard(this);
    auto core = core_;
    auto publish = [guard](QList<KXRecordObject> list, bool incomplete) {
        platform::dispatchToMain(qApp, [guard, list, incomplete] {
            // Checked here and not on the queue, because the builder may be destroyed between
            // posting and delivery.
            if (guard) emit guard->published(list, incomplete);
        });
    };
    core_->queue->async([core, device, start, end, recordType, publish, guard] {
        const bool local = recordType == 1 || recordType == 4 || recordType == 5 || recordType == 7;
        const bool camera =
            recordType == 2 || recordType == 4 || recordType == 6 || recordType == 7;
        const bool recorder = recordType == 3 || recordType >= 5;
        QList<KXRecordObject> list;
        bool incomplete = false;
        if (local)
            list +=
                localFileList(QStringLiteral("kxv"), core->localFolder, device->name, start, end);
        if (camera && device->isOnline && !core->closed) {
            const KXFoundRecords found = core->sources->cameraRecords(*device, start, end);
            list += found.records;
            incomplete = found.incomplete;
        }
        if (recordType != 3) publish(list, incomplete);
        // closed is read again because the builder may have gone during the camera query.
        if (recorder && device->isOnline && !core->closed) {
            const KXFoundRecords found = core->sources->recorderRecords(*device, start, end);
            if (!found.records.isEmpty()) list += found.records;
            incomplete = incomplete || found.incomplete;
            // The recorder query can return files that are already listed. Local files stand
            // first, then the camera's, so those are the copies kept.
            if (recordType == 7) removeRepeatedFileNames(list);
            // For type 5 an empty recorder answer adds no records to the local list already
            // published, so that list is not sent twice.
            if (recordType != 5 || !found.records.isEmpty()) publish(list, incomplete);
        }
        platform::dispatchToMain(qApp, [guard] {
            if (guard) emit guard->finished();
        });
    });
}

}  // namespace kx::app
