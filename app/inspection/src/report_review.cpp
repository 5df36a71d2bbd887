/*
 * Works out what the signed-in user can do with a report and sends their review of it. A send runs
 * in steps: start encodes the picture if there is one, uploadPicture stores it, sendComment adds
 * the comment, and sendStatus sets the new status once the comment is accepted. A failure after
 * the start goes to end, which frees the object for the next send and emits finished. Report,
 * status and remark are kept in members because the later steps run in callbacks.
 */
#include "inspection/report_review.h"

#include "core/app_manager.h"
#include "core/picture_upload.h"
#include "core/request_failure.h"
#include "core/string_manager.h"
#include "core/web_service_client.h"
#include "inspection/inspection_log.h"
#include "inspection/patrol_reports.h"
#include "inspection/patrol_type_ids.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/picture_encoder.h"

namespace kx::app {

namespace {

// An empty guid matches nobody, so a person without an id is not taken for a signed-in user
// without one.
bool reviewSameGuid(const std::shared_ptr<KXUserInfo>& person, const KXUserInfo* me) {
    return person && me && !person->guid.isEmpty() && person->guid == me->guid;
}

QString reviewEmptyRemarkText(qint64 status) {
    return status == kReportSubmitStatus ? QStringLiteral("请填整改措施")
                                         : QStringLiteral("请填写备注");
}

}  // namespace

// Status 3 lets the inspector review and status 2 lets the handler rectify; everyone else reads
// only. A user who is both gets rectify at 2 and review at 3. A status outside 1 to 3 keeps the
// current type.
quint64 reportOperationType(const KXPatrolReport& report, const KXUserInfo* me, quint64 current) {
    const bool handler = reviewSameGuid(report.handler, me);
    const bool inspector = reviewSameGuid(report.inspectioner, me);
    switch (report.status) {
        case 3:
            return inspector ? kReportReview : kReportReadOnly;
        case 2:
            return handler ? kReportRectify : kReportReadOnly;
        case 1:
            return kReportReadOnly;
        default:
            return current;
    }
}

qint64 reportDetailRowCount(quint64 operationType) {
    return operationType == kReportReadOnly ? 5 : 7;
}

// Packs remark and pictures into one JSON object: the remark "ok" with one picture gives attach
// ["a.jpg"] and message "ok". A null remark is replaced by an empty one.
QString reportCommentJson(const QString& remark, const QStringList& pictureNames) {
    QVariantMap comment;
    comment.insert(QStringLiteral("attach"), QVariant(pictureNames));
    comment.insert(QStringLiteral("message"), remark.isNull() ? QLatin1String("") : remark);
    return jsonStrFromDict(comment);
}

KXReportReviewSend::KXReportReviewSend(const KXAppContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

// True means the send has begun and its outcome comes through finished. On false finished is not
// emitted: an empty remark emits refused instead, and a null report or a running send emits
// nothing.
bool KXReportReviewSend::start(std::shared_ptr<KXPatrolReport> report, qint64 status,
                               const QString& remark, const QImage& picture) {
    // One send per press until its answer: a second press would add a second comment.
    if (running_ || !report) return false;
    if (remark.isEmpty()) {
        emit refused(reviewEmptyRemarkText(status));
        return false;
    }
    // The members are set before the branch below because both ways, with and without a picture,
    // read them later.
    running_ = true;
    report_ = std::move(report);
    status_ = status;
    remark_ = remark;
    if (picture.isNull()) {
        sendComment(reportCommentJson(remark_, {}));
        return true;
    }
    // The picture as the phone sends it: encoded at quality 0.5, then once more at 1.0. Slow for
    // a camera photo: done on the global queue, the upload starting once it is.
    platform::dispatchToGlobalThenMain(
        this,
        [picture] {
            // Runs off the main thread, so it works on its captured copy of the picture and
            // touches no member.
            QImage decoded;
            decoded.loadFromData(platform::encodePicture(picture, "JPEG", 50), "JPEG");
            return platform::encodePicture(decoded, "JPEG", 100);
        },
        [this](const QByteArray& jpeg) { uploadPicture(jpeg); });
    return true;
}

void KXReportReviewSend::uploadPicture(const QByteArray& jpeg) {
    KXUploadPicture upload;
    upload.file.fieldName = QStringLiteral("image[]");
    upload.file.fileName = QStringLiteral("editImage.jpg");
    upload.file.mimeType = QStringLiteral("image/jpeg");
    upload.file.data = jpeg;
    auto* batch = new KXPictureUpload(context_.http(), context_.web().settings(), this);
    connect(batch, &KXPictureUpload::completed, this,
            [this, batch](const QList<KXUploadResult>& results, const QString& error) {
                // Deleted later and not at once, because this runs inside the batch's own signal.
                batch->deleteLater();
                // A refused certificate is said as such, not as a picture that failed.
                const QString failed =
                    failureText(certificateRefusalOf(results), QStringLiteral("图片上传失败"));
                QStringList names;
                for (const auto& result : results) {
                    qCInfo(kxInspectionLog) << "oper.ResponseString:" << result.replyText;
                    // Only a stored picture counts: its name without the trailing comma.
                    if (!result.stored()) {
                        end(false, failed);
                        return;
                    }
                    names.append(result.reply.name);
                }
                // A batch that ends without any result fails here too, so the comment does not go
                // out without the picture the user chose.
                if (!error.isNull() || names.isEmpty()) {
                    end(false, failed);
                    return;
                }
                sendComment(reportCommentJson(remark_, names));
            });
    batch->start(kInspectionImageType, {upload}, KXPictureUpload::OnFailure::stop);
}

void KXReportReviewSend::sendComment(const QString& comment) {
    context_.web().send(
        reportCommentOperation(report_->guid, comment, context_.session().credentials()), this,
        [this](const KXReplyDocument& reply) {
            if (!patrolCodeIsSuccess(
                    patrolResultCode(reply, QStringLiteral("AddPatrolReportComment")))) {
                end(false, QStringLiteral("添加备注失败"));
                return;
            }
            // Only an accepted comment leads on to the status, so a report does not change status
            // while its remark was turned down.
            sendStatus();
        },
        [this](const QString& description) { end(false, description); });
}

// Sends the ids of all patrol types of the template, ticked or not. templateInfo must not be null;
// parsePatrolReports sets it on each report it makes.
void KXReportReviewSend::sendStatus() {
    context_.web().send(
        reportStatusOperation(*report_, status_, remark_, allPatrolTypeIds(*report_->templateInfo),
                              context_.session().credentials()),
        this,
        [this](const KXReplyDocument& reply) {
            const bool ok = patrolCodeIsSuccess(
                patrolResultCode(reply, QStringLiteral("SetPatrolReportStatus")));
            end(ok, ok ? QStringLiteral("提交审核成功") : QStringLiteral("提交审核失败"));
        },
        [this](const QString& description) { end(false, description); });
}

// running_ is cleared before the signal, so a slot connected to finished can start the next send
// straight away.
void KXReportReviewSend::end(bool succeeded, const QString& message) {
    running_ = false;
    emit finished(succeeded, message);
}

}  // namespace kx::app
