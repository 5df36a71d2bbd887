/*
 * Uploads snapshots, then either sends a patrol report about them or hands them over for sharing.
 * Both ways go through upload, which sorts the photos into stored_ and failedFiles_ and then runs
 * the step it was given. A photo that fails does not stop the others; its path is passed on with
 * the outcome. upload sets running_ and the later step clears it, and a call made in between is
 * ignored without a signal.
 */
#include "inspection/snapshot_report_sender.h"

#include "core/request_failure.h"
#include "inspection/inspection_log.h"

namespace kx::app {

KXSnapshotReportSender::KXSnapshotReportSender(platform::HttpClient& http, KXWebServiceClient& web,
                                               QObject* owner)
    : QObject(owner), http_(http), web_(web) {}

// Does not test running_ itself: the callers do so first. The step passed as then has to see to it
// that running_ is cleared, or no further send could start.
void KXSnapshotReportSender::upload(const QList<std::shared_ptr<KXPhoto>>& photos,
                                    std::function<void()> then) {
    running_ = true;
    stored_.clear();
    failedFiles_.clear();
    uploadRefusal_.clear();
    QList<KXUploadPicture> pictures;
    for (const auto& photo : photos) {
        if (!photo) continue;
        const QString path = photo->photoURL().toLocalFile();
        KXUploadPicture picture;
        picture.file = uploadFileFromPath(QStringLiteral("image[]"), path);
        // The local path travels with the picture as its tag, so a result can be traced back to
        // its file whatever name the server gives it.
        picture.tag = path;
        // A snapshot whose file cannot be read is not stored: nothing empty goes up for it.
        if (picture.file.data.isNull()) {
            failedFiles_.append(path);
            continue;
        }
        pictures.append(picture);
    }
    // One batch per upload object: each send or share makes its own.
    auto* batch = new KXPictureUpload(http_, web_.settings(), this);
    batch->setPolicy(platform::TrustPolicy::system);
    connect(batch, &KXPictureUpload::progress, this, &KXSnapshotReportSender::uploadProgress);
    connect(batch, &KXPictureUpload::completed, this,
            [this, batch, then](const QList<KXUploadResult>& results, const QString&) {
                // Set before then runs, so the reason is in place when the signals go out.
                uploadRefusal_ = certificateRefusalOf(results);
                for (const KXUploadResult& result : results) {
                    if (result.stored())
                        stored_.append(imageInfoFromUpload(result.reply, result.tag));
                    else
                        failedFiles_.append(result.tag);
                }
                qCInfo(kxInspectionLog) << "All operations in batch complete";
                batch->deleteLater();
                then();
            });
    batch->start(kInspectionImageType, pictures);
}

void KXSnapshotReportSender::sendReport(const QList<std::shared_ptr<KXPhoto>>& photos,
                                        const QStringList& cameraGuids,
                                        KXPatrolReportRequest request) {
    if (running_) return;
    // Kept in members because the request can only be completed once the upload has finished.
    cameraGuids_ = cameraGuids;
    lastRequest_ = std::move(request);
    upload(photos, [this] { startReport(); });
}

void KXSnapshotReportSender::startReport() {
    // A report without a stored picture would carry nothing the user took: it is not sent.
    if (stored_.isEmpty()) {
        running_ = false;
        emit nothingStored(failedFiles_);
        return;
    }
    const KXSnapshotRequestLists lists = loadDevicesGuidsAndImagesIds(stored_, cameraGuids_);
    // These two fields are known only after the upload and replace whatever the caller put there;
    // the other fields go out as given.
    lastRequest_.deviceGuids = lists.deviceGuids;
    lastRequest_.images = lists.imagesInfoString;
    emit reportStarted();
    call_ = web_.send(
        addPatrolReportOperation(lastRequest_), this,
        [this](const KXReplyDocument& reply) {
            running_ = false;
            if (patrolReplyCode(reply) != QLatin1String("1")) {
                emit reportRefused();
                return;
            }
            // Local files go only after the server answered "1". A refused or failed report leaves
            // them on disk. A file that cannot be removed is logged and does not change the
            // outcome.
            const QStringList kept = deleteStoredSnapshotFiles(stored_);
            if (!kept.isEmpty()) qCWarning(kxInspectionLog) << "snapshot files kept:" << kept;
            emit reportSent(failedFiles_);
        },
        [this](const QString& description) {
            running_ = false;
            emit reportFailed(description);
        });
}

// Unlike sendReport, this emits its signal even when nothing was stored, so the receiver has to
// handle an empty list. The local files stay.
void KXSnapshotReportSender::uploadForShare(const QList<std::shared_ptr<KXPhoto>>& photos) {
    if (running_) return;
    upload(photos, [this] {
        running_ = false;
        emit uploadedForShare(stored_, failedFiles_);
    });
}

}  // namespace kx::app
