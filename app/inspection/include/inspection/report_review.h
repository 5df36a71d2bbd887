#pragma once
// The review cycle of a patrol report: who may act on it (the handler rectifies a report
// awaiting rectification, the inspector passes or rejects one awaiting review) and the send
// chain of the three actions: the comment's picture (at most one) through the picture upload,
// "AddPatrolReportComment" with the JSON comment, then "SetPatrolReportStatus"; each step starts
// from the answer of the one before and the first refusal or failure ends the chain with its
// message. One chain runs at a time: a press while one runs does nothing.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/app_context.h"
#include "core/patrol_report.h"
#include "core/user_info.h"

namespace kx::app {

// The detail's modes: read only, rectification by the handler, review by the inspector.
enum KXReportOperationType : quint64 {
    kReportReadOnly = 0,
    kReportRectify = 1,
    kReportReview = 2,
};

// The mode for the signed-in user `me` (guids compared as text; a missing record or guid never
// matches); a status outside 1 to 3 keeps `current`.
quint64 reportOperationType(const KXPatrolReport& report, const KXUserInfo* me,
                            quint64 current = kReportReadOnly);
// The detail's rows in a mode: 5 read only, 7 otherwise.
qint64 reportDetailRowCount(quint64 operationType);

// The comment sent: {"attach": the stored picture names, "message": the remark}.
QString reportCommentJson(const QString& remark, const QStringList& pictureNames);

// The statuses the three buttons send.
inline constexpr qint64 kReportSubmitStatus = 3;  // "整改"
inline constexpr qint64 kReportPassStatus = 1;    // "通过审核"
inline constexpr qint64 kReportRejectStatus = 2;  // "驳回整改"

class KXReportReviewSend : public QObject {
    Q_OBJECT
public:
    KXReportReviewSend(const KXAppContext& context, QObject* parent = nullptr);

    bool isRunning() const { return running_; }

    // Starts the chain for `status` with the remark and, when not null, the one picture (encoded
    // off the GUI thread before its upload).
    // Returns false (and sends nothing) while a chain runs or for an empty remark (then
    // `refused` tells the text to show).
    bool start(std::shared_ptr<KXPatrolReport> report, qint64 status, const QString& remark,
               const QImage& picture);

signals:
    // The remark was empty: nothing is sent.
    void refused(const QString& message);
    // The chain ended: the status was set, or the step named in `message` refused or failed.
    void finished(bool succeeded, const QString& message);

private:
    void uploadPicture(const QByteArray& jpeg);
    void sendComment(const QString& comment);
    void sendStatus();
    void end(bool succeeded, const QString& message);

    KXAppContext context_;
    std::shared_ptr<KXPatrolReport> report_;
    qint64 status_ = 0;
    QString remark_;
    bool running_ = false;
};

}  // namespace kx::app
