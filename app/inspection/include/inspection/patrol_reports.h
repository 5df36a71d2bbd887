#pragma once
// The patrol lists' requests and replies: "GetPatrolReports" for the task list (with the
// account's credentials, default trust) and for the report list (the session cookie, pinned
// certificates), how one reply item becomes a KXPatrolReport, the result codes of the operations
// that change a task or report, the three ranking pages, and the last-fetch marks.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/patrol_report.h"
#include "core/reply_document.h"
#include "core/web_service_client.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

class KXAppManager;

// Posted (object none) whenever the task form or the report detail is about to disappear; the
// list that opened it reloads from page 1.
inline constexpr const char* kTaskViewWillAppearNotification = "kTaskViewWillAppearNotification";
inline constexpr const char* kReportViewWillAppearNotification =
    "kReportViewWillAppearNotification";

// User defaults of the lists and forms.
inline constexpr const char* kLastTaskTimeKey = "kLastTaskTime";
inline constexpr const char* kLastReportTimeKey = "kLastReportTime";
inline constexpr const char* kReportCommentKey = "kReportComment";
inline constexpr const char* kTaskTitleKey = "kTaskTitle";
inline constexpr const char* kTaskCommentKey = "kTaskComment";

// What a list shows: patrol tasks (objectType 0, "reportType" 1) or reports (1, "reportType" 0).
enum class KXPatrolKind { task, report };

// The two forms a range goes out in: the two instants as they are, or whole days (midnight of
// the first to 23:59:59 of the last).
enum class KXRangeForm { exactInstants, wholeDays };

// The rows of the status filter; the row number is the status sent.
QStringList patrolStatusFilterTitles();

// The range's bound texts in `form`.
QString patrolRangeStartText(const QDateTime& start, KXRangeForm form);
QString patrolRangeEndText(const QDateTime& end, KXRangeForm form);

// The range a list starts with: now and 518400 s (six days) before it.
QDateTime patrolDefaultRangeStart(const QDateTime& now);

struct KXPatrolQuery {
    QDateTime start;
    QDateTime end;
    KXRangeForm form = KXRangeForm::wholeDays;
    qint64 status = 0;
    qint64 page = 1;
};

// "GetPatrolReports" as the task list (credentials, default trust, "reportType" 1) or the
// report list (no credentials header, pinned certificates, "reportType" 0) sends it.
KXWebOperation patrolReportsOperation(KXPatrolKind kind, const KXPatrolQuery& query,
                                      const KXSoapCredentials& credentials);

// The items of "GetPatrolReportsResult" on the reply's first-child path, each mapped (an
// element of any name is one item); nullopt when there is no result (a reply that cannot be
// read is no empty page). The session gives the inspector, the handler (reports only) and the
// store name.
std::optional<QList<std::shared_ptr<KXPatrolReport>>> parsePatrolReports(
    const KXReplyDocument& reply, KXPatrolKind kind, const KXAppManager& session);

// The pictures of an "Images" text: one photo per non-empty piece between ","s, in order; a
// piece that is no address gives a photo without one.
QList<std::shared_ptr<KXPhoto>> patrolImagesFromText(const QString& text);

// The text of the first "Code" child of "<operation>Result" on the reply's first-child path;
// null when there is none.
QString patrolResultCode(const KXReplyDocument& reply, const QString& operation);
// A code that reads as the integer 1.
bool patrolCodeIsSuccess(const QString& code);

// "AddPatrolReportByTask". The task list's one-tap close sends "deviceGuids" (empty); the task
// form leaves it out.
struct KXTaskReportFields {
    QString runId;
    qint64 reportStatus = 1;
    QString handlerId;
    QString comment;
    QString patrolTypeIds;
    QString title;
    QString images;
};
KXWebOperation taskReportOperation(const KXTaskReportFields& fields, bool withDeviceGuids,
                                   const KXSoapCredentials& credentials);
// The one-tap close of a task whose check found nothing wrong: done, by the task's inspector,
// "已检查,正常", titled "<title>_<store>_<yyyyMMddHHmmss of now>".
KXTaskReportFields rapidProcessingFields(const KXPatrolReport& task, const QDateTime& now);

// "AddPatrolReportComment" and "SetPatrolReportStatus" (credentials, pinned certificates).
KXWebOperation reportCommentOperation(const QString& reportId, const QString& comment,
                                      const KXSoapCredentials& credentials);
KXWebOperation reportStatusOperation(const KXPatrolReport& report, qint64 status,
                                     const QString& remark, const QString& patrolTypeIds,
                                     const KXSoapCredentials& credentials);

// The ranking pages: 0 store problems, 1 inspection items, 2 inspection counts; the range as
// "yyyy-MM-dd'T'HH:mm:ss" (time of day included).
inline constexpr int kRankingPageCount = 3;
QUrl rankingPageAddress(const QString& baseAddress, int type, const QDateTime& start,
                        const QDateTime& end);
QStringList rankingPageTitles();

// Raises the last-fetch mark `key` to `newest` unless the stored mark is later (a missing or
// unreadable one is not). Returns whether it wrote.
bool raiseLastFetchMark(platform::UserDefaults& defaults, const QString& key,
                        const QDateTime& newest);

}  // namespace kx::app
