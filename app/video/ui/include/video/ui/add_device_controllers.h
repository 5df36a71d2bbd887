#pragma once
// Adding a camera to a store: the choice of the way (QR code, serial number, sound-wave Wi-Fi
// set-up) and the two entry screens that bind the camera with "BindDevice". After a binding the
// entry screen pops itself and the session's store tree is loaded again, so the new camera shows
// in the store lists; until it has gone it takes no further press (KXFormSubmission).
//
// Inputs (properties set before the view loads): "groupInfo" (std::shared_ptr<KXGroupNode>, the
// store that receives the camera; none binds to store 0) and, on the choice screen, "userInfo"
// (std::shared_ptr<KXUserInfo>, kept).
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/form_submission.h"
#include "core/user_info.h"

namespace platform {
class CameraPreview;
class CameraSource;
class QrScanner;
class SerialQueue;
}  // namespace platform

namespace kx::app {

class KXBindDeviceRequest;

class KXAddDeviceViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXAddDeviceViewController(const KXAppContext& context, QWidget* parent = nullptr);

    void addDeviceByAudio();
    void addDeviceByCode();
    void addDeviceBySn();

protected:
    void viewDidLoad() override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupInfo_;
    std::shared_ptr<KXUserInfo> userInfo_;
};

// What the two entry screens share: the three fields, the add button and the binding.
class KXAddDeviceEntryController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    // How long the success message shows before the screen pops itself.
    static constexpr std::chrono::milliseconds kPopDelay{1500};

    QLineEdit* snTextField() const { return snTextField_; }
    QLineEdit* keyTextField() const { return keyTextField_; }
    QLineEdit* nameTextField() const { return nameTextField_; }
    QPushButton* addButton() const { return addButton_; }

signals:
    // The service bound the camera (`deviceId`) or refused it.
    void bindFinished(bool bound);

protected:
    KXAddDeviceEntryController(const KXAppContext& context, QWidget* parent);
    void viewDidLoad() override;
    // The fields and the button, in the screen's layout.
    void buildForm(QWidget* above);
    void bindDevice(const QString& sn, const QString& pass, const QString& name);
    void popCurrentViewController();
    // False: a binding runs or succeeded, the press does nothing.
    bool takesPresses() const { return submission_ && submission_->takesPresses(); }

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupInfo_;

private:
    QLineEdit* snTextField_ = nullptr;
    QLineEdit* keyTextField_ = nullptr;
    QLineEdit* nameTextField_ = nullptr;
    QPushButton* addButton_ = nullptr;
    KXBindDeviceRequest* request_ = nullptr;
    KXFormSubmission* submission_ = nullptr;
};

// The QR code: the camera's preview until a code was read, then the serial number and key from
// it; the same button starts scanning ("开始扫描") and binding ("开始添加").
class KXAddDeviceByCodeViewController : public KXAddDeviceEntryController {
    Q_OBJECT
public:
    // Null camera: the platform's default one.
    explicit KXAddDeviceByCodeViewController(const KXAppContext& context,
                                             std::shared_ptr<platform::CameraSource> camera = {},
                                             QWidget* parent = nullptr);
    ~KXAddDeviceByCodeViewController() override;

    platform::CameraPreview* resultImageView() const { return resultImageView_; }
    bool isReading() const;

    void startCameraBtnPressed();
    // False, and nothing started, when the camera cannot be opened.
    bool startReading();
    void stopReading();
    // The codes of one frame, on the main thread.
    void codesRead(const QStringList& codes);

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    std::shared_ptr<platform::CameraSource> camera_;
    std::unique_ptr<platform::SerialQueue> myQueue_;
    std::unique_ptr<platform::QrScanner> captureSession_;
    std::shared_ptr<bool> alive_;
    platform::CameraPreview* resultImageView_ = nullptr;
};

// The serial number typed, with the key and the name.
class KXAddDeviceBySnViewController : public KXAddDeviceEntryController {
    Q_OBJECT
public:
    explicit KXAddDeviceBySnViewController(const KXAppContext& context, QWidget* parent = nullptr);
    void addDevBySn();

protected:
    void viewDidLoad() override;
};

}  // namespace kx::app
