#pragma once
// The patrol snapshot report without its screen: the form's checks in their order, the default
// title, the request lists built from the stored pictures ("AddPatrolReport"'s cameras and
// pictures), the request itself, its reply's code, and the share address.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "core/image_info.h"
#include "core/reply_document.h"
#include "core/template_info.h"
#include "core/user_info.h"
#include "core/web_service_client.h"
#include "core/web_service_settings.h"

namespace kx::app {

// The unsent form texts in the user defaults.
inline constexpr const char* kSnapTitleKey = "kSnapTitle";
inline constexpr const char* kSnapCommentKey = "kSnapComment";

// What a failed check shows: an error overlay, or an information overlay that blocks touches.
struct KXSnapshotCheck {
    enum class Overlay { none, error, info };
    Overlay overlay = Overlay::none;
    QString text;
    bool passed() const { return overlay == Overlay::none; }
};

// The text with white space and line breaks trimmed at both ends.
QString trimmedFormText(const QString& text);

// Sending checks, the first that fails wins: title, remark, template, handler, photos, at least
// one ticked item.
KXSnapshotCheck checkSnapshotSend(const QString& title, const QString& remark,
                                  const std::shared_ptr<KXTemplateInfo>& templateInfo,
                                  const std::shared_ptr<KXUserInfo>& handler, qsizetype photoCount);
// Sharing checks: title (information overlay), photos.
KXSnapshotCheck checkSnapshotShare(const QString& title, qsizetype photoCount);

// "<store>_<yyyyMMddHHmm>" of `now` (locale zh_CN, the device's zone).
QString snapshotDefaultTitle(const QString& storeName, const QDateTime& now);

// The two lists of the request, from the stored pictures (in batch order) and the cameras of
// the delivered snapshots (in arrival order).
struct KXSnapshotRequestLists {
    QString deviceGuids;       // each camera once, in order of first arrival, "," between
    QString imagesInfoString;  // the stored names, "," after a picture of the camera before, ";"
                               // after one of another camera (the first compared with the last)
};
KXSnapshotRequestLists loadDevicesGuidsAndImagesIds(const QList<KXImageInfo>& stored,
                                                    const QStringList& cameraGuids);

// The eight parameters of "AddPatrolReport", in their order.
struct KXPatrolReportRequest {
    qint64 shopId = 0;
    QString title;
    QString comment;
    QString deviceGuids;
    QString patrolTypeIds;
    QString images;
    QString handlerId;
    QString templateId;
};
// Sent without the credentials header (the session cookie names the inspector), under the
// platform's default trust.
KXWebOperation addPatrolReportOperation(const KXPatrolReportRequest& request);

// The "Code" of the reply's "AddPatrolReportResult" (or "SetPatrolReportStatusResult"); null when
// the reply has neither.
QString patrolReplyCode(const KXReplyDocument& reply);

// The address a share carries: the first stored picture's share address, else the service's
// base address (https).
QString snapshotShareAddress(const QList<KXImageInfo>& stored,
                             const KXWebServiceSettings& settings);

// Deletes the local files of the stored pictures (a file already gone is no failure); answers
// the paths it could not delete.
QStringList deleteStoredSnapshotFiles(const QList<KXImageInfo>& stored);

// The file names of `paths`, ", " between them, for telling the user which pictures failed.
QString snapshotFileNames(const QStringList& paths);

}  // namespace kx::app
