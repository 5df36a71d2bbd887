#pragma once
// The add-store form `KXAddStoreController`: the region (chosen in the region picker, which tells
// with "kAddStoresInfoNotification"), the store's data, an icon photo, and "添加" that checks the
// form in its order and sends "AddShop" with the session's credentials. A new store reloads the
// session's tree and closes the form 1.5 s later, taking no further press (its button greyed)
// meanwhile (see KXFormSubmission); a refusal or a failure keeps the form filled.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/form_submission.h"
#include "video/add_shop.h"

namespace platform {
class ImagePicker;
}

namespace kx::app {

class KXAddStoreController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXAddStoreController(const KXAppContext& context, QWidget* parent = nullptr);

    void setGroupNode(std::shared_ptr<KXGroupNode> root) { groupNode_ = std::move(root); }
    std::shared_ptr<KXGroupNode> selectedGroupInfo() const { return selectedGroupInfo_; }

    QLineEdit* areaTextField() const { return areaTextField_; }
    QLineEdit* shopNoTextField() const { return fields_[0]; }
    QLineEdit* shopNameTextField() const { return fields_[1]; }
    QLineEdit* typeTextField() const { return fields_[2]; }
    QLineEdit* telTextField() const { return fields_[3]; }
    QLineEdit* addressTextField() const { return fields_[4]; }
    QLineEdit* openTimeTextField() const { return fields_[5]; }
    QLineEdit* squareTextField() const { return fields_[6]; }
    QLabel* shopIconImageView() const { return shopIconImageView_; }
    QPushButton* addButton() const { return addButton_; }
    // The icon as the last request carried it (JPEG at 0.5, Base64 with line breaks), made off
    // the GUI thread once a press is taken; empty before.
    QString encodedImageStr() const { return encodedImageStr_; }

    // Sends the form; nothing while a request runs or once the store was added.
    void addBtnPressed();
    // The area picker's answer (the notification's object).
    void updateStoreInfo(std::shared_ptr<KXGroupNode> area);
    // The icon: the sheet "拍照" / "从手机相册选择" / "取消", then the picker.
    void imageTouch();
    void setIconImage(const QImage& image);

signals:
    // What the form showed last: a check's message, "添加门店成功", "添加门店失败" or a failure.
    void messageShown(const QString& text);

protected:
    void viewDidLoad() override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(const QString& text, bool error);

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupNode_;
    std::shared_ptr<KXGroupNode> selectedGroupInfo_;
    QLineEdit* areaTextField_ = nullptr;
    QLineEdit* fields_[7] = {};
    QLabel* shopIconImageView_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QImage iconImage_;
    QString encodedImageStr_;
    KXAddShopRequest* request_ = nullptr;
    platform::ImagePicker* imagePickerController_ = nullptr;
    KXFormSubmission* submission_ = nullptr;
};

}  // namespace kx::app
