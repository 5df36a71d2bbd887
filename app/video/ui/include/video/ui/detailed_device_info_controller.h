#pragma once
// A camera's details: its name (editable, renamed with "RenameDevice"), software version, serial
// number, model, store type and LAN address. A rename the service accepted goes to the opener's
// completion with the new name before the success message shows. The screen stays: once renamed,
// the button sends again only after the name was edited (KXFormSubmission).
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>

#include "core/app_context.h"
#include "core/device_info.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/form_submission.h"

namespace kx::app {

class KXRenameDeviceRequest;

class KXDetailedDeviceInfoController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXDetailedDeviceInfoController(const KXAppContext& context, QWidget* parent = nullptr);

    // Set before the view loads.
    void setDetailedDeviceInfo(std::shared_ptr<KXDeviceInfo> device) {
        detailedDeviceInfo_ = std::move(device);
    }
    std::shared_ptr<KXDeviceInfo> detailedDeviceInfo() const { return detailedDeviceInfo_; }
    void setDevieceChangeSuccessBlock(std::function<void(const QString& name)> block) {
        devieceChangeSuccessBlock_ = std::move(block);
    }

    QLineEdit* deviceNameTextField() const { return deviceNameTextField_; }
    QLineEdit* sortVersionTextField() const { return sortVersionTextField_; }
    QLineEdit* snTextField() const { return snTextField_; }
    QLineEdit* firmwareTextField() const { return firmwareTextField_; }
    QLineEdit* storeTypeTextField() const { return storeTypeTextField_; }
    QLineEdit* ipTextField() const { return ipTextField_; }
    QPushButton* resetNameBtn() const { return resetNameBtn_; }
    QPushButton* upgradeButton() const { return upgradeButton_; }

    void resetBtnPressed();

protected:
    void viewDidLoad() override;

private:
    KXAppContext context_;
    std::shared_ptr<KXDeviceInfo> detailedDeviceInfo_;
    std::function<void(const QString&)> devieceChangeSuccessBlock_;
    QLineEdit* deviceNameTextField_ = nullptr;
    QLineEdit* sortVersionTextField_ = nullptr;
    QLineEdit* snTextField_ = nullptr;
    QLineEdit* firmwareTextField_ = nullptr;
    QLineEdit* storeTypeTextField_ = nullptr;
    QLineEdit* ipTextField_ = nullptr;
    QPushButton* resetNameBtn_ = nullptr;
    QPushButton* upgradeButton_ = nullptr;
    KXRenameDeviceRequest* request_ = nullptr;
    KXFormSubmission* submission_ = nullptr;
};

}  // namespace kx::app
