#pragma once
// The announcement compose screen `KXAddAfficheViewController`: a title, a text and at most one
// picture (camera or photo library, cropped square). Sending checks the lengths, uploads the
// picture as an announcement picture, then publishes with "AddNotice"; on success the screen
// closes. A picture the upload did not store is not left out silently: the user is asked whether
// to publish without it, and nothing is sent until they agree. Every stop of the chain takes the
// blocking overlay away. Each time the screen is about to disappear the announcement list is
// told to reload.
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "core/app_context.h"
#include "core/picture_upload.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/common_image_view.h"
#include "core/ui/form_submission.h"

namespace platform {
class ImagePicker;
}  // namespace platform

namespace kx::app {

class KXAddAfficheViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXAddAfficheViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXAddAfficheViewController() override;

    // The hash word of the upload (the app's unless set).
    void setUploadHashWord(const QString& word) { hashWord_ = word; }

    QLineEdit* titleTextField() const { return titleTextField_; }
    QPlainTextEdit* contentTextView() const { return contentTextView_; }
    KXCommonImageView* imageView() const { return imageView_; }
    QPushButton* sendButton() const { return sendButton_; }
    QImage afficheImage() const { return afficheImage_; }
    bool isSending() const { return submission_->isSending(); }

    // The picture sources sheet, and a picture chosen from it.
    void imageTouch();
    void actionSheetClickedButtonAtIndex(int index);
    void didFinishPickingImage(const QImage& edited);
    // Checks and sends.
    void addAfficheBtnPressed();

signals:
    // The chain ended: published (true), or stopped with what the user was shown.
    void sendFinished(bool published, const QString& shown);
    // The user is asked whether to publish without the pictures that were not stored.
    void askedToSendWithoutPictures();

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    // Encodes the pictures off the GUI thread, then uploads them (uploadEncoded).
    void uploadImage(const QString& title, const QString& content, const QList<QImage>& images);
    void uploadEncoded(const QString& title, const QString& content,
                       const QList<QByteArray>& encoded);
    void addAffiche(const QString& title, const QString& content, const QString& images);
    void stop(const QString& error);

    KXAppContext context_;
    QString hashWord_ = QLatin1String(kUploadHashWord);
    QLineEdit* titleTextField_ = nullptr;
    QPlainTextEdit* contentTextView_ = nullptr;
    KXCommonImageView* imageView_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QImage afficheImage_;
    platform::ImagePicker* imagePickerController_ = nullptr;
    KXFormSubmission* submission_;
};

}  // namespace kx::app
