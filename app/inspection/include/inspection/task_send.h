#pragma once
// Carrying out a patrol task: the checks of "通知整改" in their order, the images text with one
// slot per photo of the task, and the send: the annotated photos through the picture upload
// (each stored name replacing its photo's address), then "AddPatrolReportByTask". One send runs
// at a time; every end, a refusal, an upload that stored nothing or a failed request, is told.
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "core/app_context.h"
#include "core/patrol_report.h"
#include "core/photo.h"
#include "core/picture_upload.h"
#include "core/template_info.h"
#include "core/user_info.h"
#include "inspection/patrol_reports.h"

namespace kx::app {

// A failed check of the form: the text and how it is shown.
struct KXTaskCheckFailure {
    enum class Overlay { info, error, blockingInfo };
    QString text;
    Overlay overlay = Overlay::error;
};

// "通知整改"'s checks, in order: the title, the remark (both trimmed), the handler, one item.
std::optional<KXTaskCheckFailure> checkRectificationForm(const QString& title,
                                                         const QString& remark,
                                                         const KXUserInfo* handler,
                                                         const KXTemplateInfo* templateInfo);

// A photo that goes up as an annotation: marked edited and holding the annotated picture (a
// photo marked edited without a picture has nothing to send and goes as not annotated).
bool taskPhotoIsAnnotated(const KXPhoto* photo);

// The images text: per photo its address followed by "," when annotated, else "," alone, with
// the last "," removed (",new," for three photos of which the second was annotated).
QString taskImagesText(const QList<std::shared_ptr<KXPhoto>>& photos);

// The success text of a send by the button titled `buttonTitle`.
QString taskSuccessText(const QString& buttonTitle);

class KXTaskSend : public QObject {
    Q_OBJECT
public:
    explicit KXTaskSend(const KXAppContext& context, QObject* parent = nullptr);
    bool isRunning() const { return running_; }

    // Uploads the annotated photos of `photos`, then sends the task with `fields` (its images
    // filled in). False while a send runs.
    bool start(KXTaskReportFields fields, QList<std::shared_ptr<KXPhoto>> photos);

signals:
    // Code 1, or the reason the send ended.
    void finished(bool succeeded, const QString& description);

private:
    // The batch of the encoded annotated photos, then the report.
    void upload(const QList<KXUploadPicture>& uploads);
    void sendReport();
    void end(bool succeeded, const QString& description);

    KXAppContext context_;
    KXTaskReportFields fields_;
    QList<std::shared_ptr<KXPhoto>> photos_;
    bool running_ = false;
};

}  // namespace kx::app
