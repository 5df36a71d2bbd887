/*
 * Shows one camera's particulars in a form where the name alone can be edited, and sends a changed
 * name to the server. viewDidLoad copies the device into the fields once, so the device must be
 * set before the page loads. A press on the rename button goes through resetBtnPressed to the
 * request, and one of three signals connected in viewDidLoad brings the answer back. The
 * submission object guards the round: it is begun before the send and told of success or failure
 * by the answer.
 */
#include "video/ui/detailed_device_info_controller.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "platform/label.h"
#include "platform/progress_overlay.h"
#include "video/bind_device.h"

namespace kx::app {

KXDetailedDeviceInfoController::KXDetailedDeviceInfoController(const KXAppContext& context,
                                                               QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXDetailedDeviceInfoController"));
}

void KXDetailedDeviceInfoController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("设备详情"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Builds one row and returns its edit. A read-only row still lets the user select and copy its
    // text.
    const auto field = [&](const QString& label, const QString& name, bool editable) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setReadOnly(!editable);
        form->addRow(new platform::Label(label, this), edit);
        return edit;
    };
    deviceNameTextField_ =
        field(QStringLiteral("设备名称"), QStringLiteral("deviceNameTextField"), true);
    sortVersionTextField_ =
        field(QStringLiteral("软件版本"), QStringLiteral("sortVersionTextField"), false);
    snTextField_ = field(QStringLiteral("序列号"), QStringLiteral("snTextField"), false);
    firmwareTextField_ =
        field(QStringLiteral("设备型号"), QStringLiteral("firmwareTextField"), false);
    storeTypeTextField_ =
        field(QStringLiteral("门店类型"), QStringLiteral("storeTypeTextField"), false);
    ipTextField_ = field(QStringLiteral("IP地址"), QStringLiteral("ipTextField"), false);
    layout->addLayout(form);
    resetNameBtn_ = new QPushButton(QStringLiteral("修改名称"), this);
    resetNameBtn_->setObjectName(QStringLiteral("resetNameBtn"));
    upgradeButton_ = new QPushButton(QStringLiteral("升级"), this);
    upgradeButton_->setObjectName(QStringLiteral("upgradeButton"));
    for (QPushButton* b : {resetNameBtn_, upgradeButton_})
        b->setStyleSheet(KXFormSubmission::filledButtonStyle(
            QColor(53, 121, 194), Qt::white,
            QStringLiteral("border-radius: 8px; min-height: 40px;")));
    layout->addWidget(resetNameBtn_);
    layout->addWidget(upgradeButton_);  // no action
    layout->addStretch(1);
    connect(resetNameBtn_, &QPushButton::clicked, this,
            &KXDetailedDeviceInfoController::resetBtnPressed);

    // An empty device stands in when none was set, so the lines below need no null checks.
    const KXDeviceInfo shown = detailedDeviceInfo_ ? *detailedDeviceInfo_ : KXDeviceInfo{};
    deviceNameTextField_->setText(shown.name);
    sortVersionTextField_->setText(shown.software);
    snTextField_->setText(shown.sn);
    firmwareTextField_->setText(shown.model);
    storeTypeTextField_->setText(QString());
    // When no address comes out of the URI, the field stays empty.
    if (const auto address = deviceAddressText(shown.ethernetUri)) ipTextField_->setText(*address);

    request_ = new KXRenameDeviceRequest(context_.web(), this);
    submission_ = new KXFormSubmission(this);
    submission_->addControl(resetNameBtn_);
    // A new name may be sent again.
    connect(deviceNameTextField_, &QLineEdit::textEdited, submission_, &KXFormSubmission::reopen);
    // The name comes with the signal rather than from the field, which may have been edited while
    // the request ran. The block tells the page that opened this one before the message is shown.
    connect(request_, &KXRenameDeviceRequest::renamed, this, [this](const QString& name) {
        submission_->succeeded();
        if (devieceChangeSuccessBlock_) devieceChangeSuccessBlock_(name);
        platform::showInfo(this, QStringLiteral("修改设备名称成功"),
                           platform::ProgressOverlay::Backdrop::Gradient);
    });
    // This signal carries no text, so a fixed message is shown, while the failed signal below
    // passes on its description. Both end the round as a failure.
    connect(request_, &KXRenameDeviceRequest::refused, this, [this] {
        submission_->failed();
        platform::showInfo(this, QStringLiteral("修改设备名称失败"),
                           platform::ProgressOverlay::Backdrop::Gradient);
    });
    connect(request_, &KXRenameDeviceRequest::failed, this, [this](const QString& description) {
        submission_->failed();
        platform::showError(this, description, platform::ProgressOverlay::Backdrop::Dark);
    });
}

void KXDetailedDeviceInfoController::resetBtnPressed() {
    // One rename at a time, and the name just set is not sent again.
    if (!submission_->takesPresses()) return;
    const QString name = deviceNameTextField_->text();
    // Not trimmed: a name of spaces is the user's to send.
    if (name.isEmpty()) {
        platform::showInfo(this, QStringLiteral("设备名为空"),
                           platform::ProgressOverlay::Backdrop::Gradient);
        return;
    }
    // Begun before the send, so that a second press is turned away by takesPresses. The return for
    // an empty name comes earlier and leaves the form open to another try.
    submission_->begin();
    platform::showSpinner(this, QStringLiteral("正在修改设备名称"));
    // Without a device the id sent is 0.
    request_->send(detailedDeviceInfo_ ? detailedDeviceInfo_->deviceId : 0, name,
                   context_.session().credentials());
}

}  // namespace kx::app
