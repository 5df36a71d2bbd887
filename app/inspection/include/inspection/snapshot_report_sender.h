#pragma once
// Sends a patrol snapshot report, or uploads its pictures for a share: every photo's local file
// goes up in one picture batch (in form order), then, for a report, "AddPatrolReport" names the
// pictures that were stored and the cameras that took the snapshots. A report none of whose
// pictures was stored is not sent. After the service took the report the stored pictures' local
// files are deleted; the files of pictures that failed stay. The sender belongs to its owner (its
// requests end with it) and tells the outcome by signals.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "core/image_info.h"
#include "core/photo.h"
#include "core/picture_upload.h"
#include "core/web_service_client.h"
#include "inspection/snapshot_report.h"
#include "platform/http_client.h"

namespace kx::app {

class KXSnapshotReportSender : public QObject {
    Q_OBJECT
public:
    KXSnapshotReportSender(platform::HttpClient& http, KXWebServiceClient& web,
                           QObject* owner = nullptr);

    // Uploads `photos` and then sends `request` with the lists built from the stored pictures
    // and `cameraGuids` (the cameras of the snapshots, in arrival order).
    void sendReport(const QList<std::shared_ptr<KXPhoto>>& photos, const QStringList& cameraGuids,
                    KXPatrolReportRequest request);
    // Uploads `photos` for a share.
    void uploadForShare(const QList<std::shared_ptr<KXPhoto>>& photos);
    bool isRunning() const { return running_; }

    // The local files of the photos whose pictures were not stored in the last batch.
    QStringList failedFiles() const { return failedFiles_; }
    QList<KXImageInfo> storedPictures() const { return stored_; }
    // The request as last sent.
    KXPatrolReportRequest lastRequest() const { return lastRequest_; }
    // The refused certificate's description when the last upload met one, else null.
    QString uploadRefusal() const { return uploadRefusal_; }

signals:
    void uploadProgress(int finished, int total);
    // The pictures are up and "AddPatrolReport" goes out.
    void reportStarted();
    // Code 1: the stored pictures' files are deleted. `failedFiles` were not stored (and kept).
    void reportSent(const QStringList& failedFiles);
    // The service answered another code, or none.
    void reportRefused();
    // No picture was stored: nothing was sent.
    void nothingStored(const QStringList& failedFiles);
    // The request failed (no connection, time-out): its description.
    void reportFailed(const QString& description);
    // The share's upload ended; the share address goes with it.
    void uploadedForShare(const QList<KXImageInfo>& stored, const QStringList& failedFiles);

private:
    void upload(const QList<std::shared_ptr<KXPhoto>>& photos, std::function<void()> then);
    void startReport();

    platform::HttpClient& http_;
    KXWebServiceClient& web_;
    bool running_ = false;
    QList<KXImageInfo> stored_;
    QStringList failedFiles_;
    QString uploadRefusal_;
    QStringList cameraGuids_;
    KXPatrolReportRequest lastRequest_;
    QPointer<KXWebCall> call_;
};

}  // namespace kx::app
