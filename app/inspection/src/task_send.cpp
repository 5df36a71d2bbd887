/*
 * Checks the rectification form and sends a task report with its annotated photos. start encodes
 * those photos off the main thread, upload stores them and writes the returned names into the
 * photos, and sendReport posts the fields with an images text built from these names. A picture
 * that is not stored ends the send before the report is posted. running_ holds from start until
 * end, which clears it and emits finished.
 */
#include "inspection/task_send.h"

#include "core/app_manager.h"
#include "core/picture_upload.h"
#include "core/request_failure.h"
#include "inspection/inspection_log.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/picture_encoder.h"

namespace kx::app {

// Returns nullopt when the form passes; otherwise the first failing check supplies both the text
// and the kind of overlay. A null template is not reported separately: it counts as nothing
// ticked.
std::optional<KXTaskCheckFailure> checkRectificationForm(const QString& title,
                                                         const QString& remark,
                                                         const KXUserInfo* handler,
                                                         const KXTemplateInfo* templateInfo) {
    using Overlay = KXTaskCheckFailure::Overlay;
    if (title.trimmed().isEmpty())
        return KXTaskCheckFailure{QStringLiteral("请输入标题"), Overlay::info};
    if (remark.trimmed().isEmpty())
        return KXTaskCheckFailure{QStringLiteral("请添加备注"), Overlay::error};
    if (!handler) return KXTaskCheckFailure{QStringLiteral("请选择处理人"), Overlay::error};
    bool anySelected = false;
    if (templateInfo)
        for (const auto& item : templateInfo->patrolTypes)
            anySelected = anySelected || (item && item->isSelected);
    if (!anySelected)
        return KXTaskCheckFailure{QStringLiteral("至少选择一个巡查项"), Overlay::blockingInfo};
    return std::nullopt;
}

// start and taskImagesText both use this test, so the photos that are uploaded are the ones named
// in the text. The edited flag alone is not enough, as there must be an image to encode.
bool taskPhotoIsAnnotated(const KXPhoto* photo) {
    return photo && photo->imageEditted() && !photo->underlyingImage().isNull();
}

// Each photo keeps its place, and one without annotation leaves its slot empty: annotated a.jpg, a
// plain photo and annotated c.jpg give "a.jpg,,c.jpg". Only the one comma after the last slot is
// cut, so a.jpg followed by a plain photo gives "a.jpg,".
QString taskImagesText(const QList<std::shared_ptr<KXPhoto>>& photos) {
    QString text;
    for (const auto& photo : photos) {
        if (taskPhotoIsAnnotated(photo.get())) text += photo->photoURL().toString();
        text += QLatin1Char(',');
    }
    if (text.endsWith(QLatin1Char(','))) text.chop(1);
    return text.isNull() ? QLatin1String("") : text;
}

// Only this one button title gets a success wording of its own; any other title is returned
// unchanged.
QString taskSuccessText(const QString& buttonTitle) {
    return buttonTitle == QStringLiteral("通知整改") ? QStringLiteral("通知整改成功") : buttonTitle;
}

KXTaskSend::KXTaskSend(const KXAppContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

// Returns false, without a signal, while a send is running. The photos are shared objects and
// upload changes their addresses, so the caller's photos change with them.
bool KXTaskSend::start(KXTaskReportFields fields, QList<std::shared_ptr<KXPhoto>> photos) {
    if (running_) return false;
    running_ = true;
    fields_ = std::move(fields);
    photos_ = std::move(photos);
    // The annotated photos are encoded at full quality off the GUI thread (the pictures and
    // tags taken now); the batch starts once they are.
    QList<QPair<QImage, QString>> annotated;
    for (const auto& photo : photos_)
        if (taskPhotoIsAnnotated(photo.get()))
            annotated.append({photo->underlyingImage(), photo->photoURL().toString()});
    platform::dispatchToGlobalThenMain(
        this,
        [annotated] {
            // Works only on the captured images and tags, because the photo objects belong to the
            // main thread's side of the send.
            QList<KXUploadPicture> uploads;
            for (const auto& [picture, tag] : annotated) {
                KXUploadPicture upload;
                upload.file.fieldName = QStringLiteral("editImage");
                upload.file.fileName = QStringLiteral("editImage.jpg");
                upload.file.mimeType = QStringLiteral("image/jpeg");
                upload.file.data = platform::encodePicture(picture, "JPEG", 100);
                upload.tag = tag;
                uploads.append(upload);
            }
            return uploads;
        },
        [this](const QList<KXUploadPicture>& uploads) { upload(uploads); });
    return true;
}

void KXTaskSend::upload(const QList<KXUploadPicture>& uploads) {
    auto* batch = new KXPictureUpload(context_.http(), context_.web().settings(), this);
    batch->setPolicy(platform::TrustPolicy::system);
    connect(batch, &KXPictureUpload::completed, this,
            [this, batch](const QList<KXUploadResult>& results, const QString& error) {
                batch->deleteLater();
                // A refused certificate is said as such, not as a picture that failed.
                const QString failed =
                    failureText(certificateRefusalOf(results), QStringLiteral("上传失败!"));
                for (const auto& result : results) {
                    qCInfo(kxInspectionLog) << "task picture upload:" << result.replyText;
                    // A picture the server did not store ("OK") stops the send.
                    if (!result.stored()) {
                        end(false, failed);
                        return;
                    }
                    // The stored name takes the place of the photo's address, since taskImagesText
                    // reads it from there. The tag is the address as start saw it; photos sharing
                    // one address all get the new name.
                    for (const auto& photo : photos_)
                        if (photo && photo->photoURL().toString() == result.tag)
                            photo->setPhotoURL(QUrl(result.reply.name));
                }
                // Catches a batch error that showed in none of the single results.
                if (!error.isNull()) {
                    end(false, failed);
                    return;
                }
                // Has to follow the loop above: built earlier, the text would still hold the old
                // addresses.
                fields_.images = taskImagesText(photos_);
                sendReport();
            });
    batch->start(kInspectionImageType, uploads, KXPictureUpload::OnFailure::stop);
}

// Sends the form without the deviceGuids parameter. On success the description is a null string,
// so listeners should go by the flag and not by the text.
void KXTaskSend::sendReport() {
    context_.web().send(
        taskReportOperation(fields_, false, context_.session().credentials()), this,
        [this](const KXReplyDocument& reply) {
            const bool ok = patrolCodeIsSuccess(
                patrolResultCode(reply, QStringLiteral("AddPatrolReportByTask")));
            end(ok, ok ? QString() : QStringLiteral("上传失败!"));
        },
        [this](const QString& description) { end(false, description); });
}

// Cleared before the signal, so a slot can call start again from within finished.
void KXTaskSend::end(bool succeeded, const QString& description) {
    running_ = false;
    emit finished(succeeded, description);
}

}  // namespace kx::app
