/*
 * Lets the user write an announcement with a title, a text and one optional picture, and publishes
 * it. A press of the send button checks the form, marks the submission as begun, and then either
 * posts at once or first encodes and uploads the picture. The title and text are read once at the
 * press and handed by value from step to step, so edits made while sending do not reach the
 * server. A begun send is closed through submission_ as succeeded or failed, and sendFinished
 * reports the same result to listeners.
 */
#include "messages/ui/add_affiche_view_controller.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "messages/affiche_compose.h"
#include "messages/notice_operations.h"
#include "platform/alert_controller.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/image_picker.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/picture_encoder.h"
#include "platform/progress_overlay.h"

namespace kx::app {

namespace {}  // namespace

KXAddAfficheViewController::KXAddAfficheViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context), submission_(new KXFormSubmission(this)) {}

KXAddAfficheViewController::~KXAddAfficheViewController() = default;

void KXAddAfficheViewController::viewDidLoad() {
    setTitle(QStringLiteral("发布公告"));
    navigationItem()->setTitle(QStringLiteral("发布公告"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    titleTextField_ = new QLineEdit(this);
    titleTextField_->setPlaceholderText(QStringLiteral("标题"));
    contentTextView_ = new QPlainTextEdit(this);
    contentTextView_->setPlaceholderText(QStringLiteral("公告内容"));
    imageView_ = new KXCommonImageView(this);
    imageView_->setFixedSize(100, 100);
    imageView_->setUserInteractionEnabled(true);
    imageView_->setStyleSheet(QStringLiteral("background-color: #eeeeee;"));
    connect(imageView_, &KXCommonImageView::selected, this, [this](qint64) { imageTouch(); });
    auto* hint = new platform::Label(QStringLiteral("点击添加图片"), this);
    hint->setStyleSheet(QStringLiteral("color: gray;"));
    sendButton_ = new QPushButton(QStringLiteral("发送"), this);
    sendButton_->setStyleSheet(KXFormSubmission::filledButtonStyle(
        QColor(26, 144, 244), Qt::white, QStringLiteral("border-radius: 8px; min-height: 36px;")));
    connect(sendButton_, &QPushButton::clicked, this, [this] { addAfficheBtnPressed(); });
    submission_->addControl(sendButton_);
    layout->addWidget(titleTextField_);
    // The stretch of 1 gives the text field the spare height; the other widgets keep their own.
    layout->addWidget(contentTextView_, 1);
    layout->addWidget(imageView_);
    layout->addWidget(hint);
    layout->addWidget(sendButton_);
    imagePickerController_ = new platform::ImagePicker(this);
    imagePickerController_->setAllowsEditing(true);
}

// Posted each time this screen goes away, whether or not anything was published. The announcement
// list observes this name and clears and reloads itself, so a new announcement shows up there
// without a direct link between the two screens.
void KXAddAfficheViewController::viewWillDisappear(bool animated) {
    KXAnalyticsScreen::viewWillDisappear(animated);
    platform::NotificationCenter::defaultCenter().post(
        QLatin1String(kAfficheViewWillAppearNotification));
}

void KXAddAfficheViewController::imageTouch() {
    platform::showActionSheet(
        QString(), QStringLiteral("取消"), QString(),
        {QStringLiteral("拍照"), QStringLiteral("从手机相册选择")},
        [this](int index) { actionSheetClickedButtonAtIndex(index); }, this);
}

// Index 0 is the camera, 1 the photo library and 2 the cancel entry, in the order imageTouch()
// lists the choices. Changing that list means changing the numbers here.
void KXAddAfficheViewController::actionSheetClickedButtonAtIndex(int index) {
    if (index == 2) return;  // cancel
    imagePickerController_->setSourceType(index == 0 ? platform::ImageSource::camera
                                                     : platform::ImageSource::photoLibrary);
    // The picker answers later, when this screen may already be destroyed, so the callback holds a
    // guarded pointer and not a bare this.
    QPointer<KXAddAfficheViewController> self(this);
    imagePickerController_->present(window(), [self](std::optional<platform::PickedMedia> media) {
        // No media means nothing was picked, and a movie path means a video, which an announcement
        // does not take. Both leave the form as it was.
        if (!self || !media || media->moviePath.size() > 0) return;
        // The cropped picture wins; the original is used only when the picker delivers no edited
        // one.
        self->didFinishPickingImage(media->edited.isNull() ? media->original : media->edited);
    });
}

void KXAddAfficheViewController::didFinishPickingImage(const QImage& edited) {
    if (edited.isNull()) return;
    // There is a single slot, so a second pick replaces the first. The full image is kept here for
    // sending, apart from the view that displays it.
    afficheImage_ = edited;
    imageView_->setImage(edited);
}

void KXAddAfficheViewController::addAfficheBtnPressed() {
    // One announcement per press until its answer, and none once it was published.
    if (!submission_->takesPresses()) return;
    const QString title = titleTextField_->text();
    const QString content = contentTextView_->toPlainText();
    const QString refusal = afficheFormError(title, content);
    // A null string means the form is acceptable. The test is isNull() and not isEmpty(), so an
    // empty but non-null text would still count as a refusal.
    if (!refusal.isNull()) {
        platform::showError(this, refusal);
        emit sendFinished(false, refusal);
        return;
    }
    // Begun only after the form was accepted: the refusal above returns without a matching
    // failed(), and would otherwise leave the submission open.
    submission_->begin();
    platform::showSpinner(this, QStringLiteral("正在发送公告"),
                          platform::ProgressOverlay::Backdrop::Clear);
    if (!afficheImage_.isNull())
        uploadImage(title, content, {afficheImage_});
    else
        addAffiche(title, content, QLatin1String(""));
}

void KXAddAfficheViewController::uploadImage(const QString& title, const QString& content,
                                             const QList<QImage>& images) {
    // The pictures are encoded at full quality off the GUI thread; the upload starts once they
    // are (the press's guard holds meanwhile).
    platform::dispatchToGlobalThenMain(
        this,
        [images] {
            // Runs on a worker with its own copy of the image list, and touches no widget or
            // member. The result comes back to the second function on the main thread.
            QList<QByteArray> encoded;
            for (const QImage& image : images)
                encoded.append(platform::encodePicture(image, "JPEG", 100));
            return encoded;
        },
        [this, title, content](const QList<QByteArray>& encoded) {
            uploadEncoded(title, content, encoded);
        });
}

// Sends the encoded pictures and decides by the results: a refused certificate or a broken upload
// stops, a complete one posts the announcement, and one with pictures not stored asks the user
// first.
void KXAddAfficheViewController::uploadEncoded(const QString& title, const QString& content,
                                               const QList<QByteArray>& encoded) {
    auto* upload = new KXPictureUpload(context_.http(), context_.web().settings(), this);
    upload->setHashWord(hashWord_);
    connect(upload, &KXPictureUpload::completed, this,
            [this, upload, title, content](const QList<KXUploadResult>& results, const QString&) {
                // The upload is still emitting its signal here, so it is deleted from the event
                // loop and not on the spot.
                upload->deleteLater();
                // The server is not the service: said as such, and nothing is asked of it.
                if (const QString refused = certificateRefusalOf(results); !refused.isNull())
                    return stop(refused);
                const KXAffichePictures pictures = affichePictures(results);
                if (pictures.broken) return stop(QStringLiteral("图片上传失败"));
                if (pictures.notStored == 0) return addAffiche(title, content, pictures.images);
                // Ask first: the announcement would otherwise go out without its picture.
                platform::ProgressOverlay::dismiss(this);
                // The alert is answered after this handler has returned, so its callback takes
                // copies of the texts and not references to locals.
                const QString images = pictures.images;
                platform::showAlert(
                    QString(), QStringLiteral("图片上传失败，是否不带图片发布公告？"),
                    QStringLiteral("取消"), {QStringLiteral("发布")},
                    [this, title, content, images](int index) {
                        // Here 1 is the publish button and every other index counts as cancelling,
                        // unlike the action sheet above. Cancelling reports an empty error text,
                        // which lets a listener tell it from a real failure.
                        if (index != 1) {
                            submission_->failed();
                            emit sendFinished(false, QString());
                            return;
                        }
                        // The overlay was dismissed for the question, so it is shown again for the
                        // request.
                        platform::showSpinner(this, QStringLiteral("正在发送公告"),
                                              platform::ProgressOverlay::Backdrop::Clear);
                        addAffiche(title, content, images);
                    },
                    this);
                emit askedToSendWithoutPictures();
            });
    QList<KXUploadPicture> pictures;
    for (const QByteArray& jpeg : encoded) {
        KXUploadPicture picture;
        picture.file.fieldName = QStringLiteral("afficheImage");
        picture.file.fileName = QStringLiteral("afficheImage.jpg");
        picture.file.mimeType = QStringLiteral("image/jpeg");
        picture.file.data = jpeg;
        pictures.append(picture);
    }
    // Started last, once the completed handler is connected, so that even an immediate answer
    // would be received.
    upload->start(kAnnouncementImageType, pictures);
}

void KXAddAfficheViewController::addAffiche(const QString& title, const QString& content,
                                            const QString& images) {
    context_.web().send(
        addNoticeOperation(context_.session().credentials(), title, content, images), this,
        [this](const KXReplyDocument& reply) {
            // Only code 1 counts as published; a reply with another code takes the same way out as
            // a failed request.
            if (addNoticeCode(reply) != 1) return stop(QStringLiteral("发送公告失败"));
            submission_->succeeded();
            emit sendFinished(true, QStringLiteral("添加公告成功"));
            // The form closes: the screen it returns to shows the mark, and keeps it to itself.
            QWidget* shownOn = this;
            // Popped only while this screen is on top; if another screen has been pushed
            // meanwhile, popping would close that one. The new top is read after the pop, because
            // the message must appear on a screen that stays.
            if (auto* nav = navigationController(); nav && nav->topScreen() == this) {
                nav->popScreen(true);
                shownOn = nav->topScreen();
            }
            platform::showSuccess(shownOn, QStringLiteral("添加公告成功"));
        },
        [this](const QString& description) { stop(description); });
}

// The common end of a failed send. The fields and the picture are left untouched, so the user can
// press again without retyping.
void KXAddAfficheViewController::stop(const QString& error) {
    submission_->failed();
    platform::showError(this, error);  // replaces the sending overlay
    emit sendFinished(false, error);
}

}  // namespace kx::app
