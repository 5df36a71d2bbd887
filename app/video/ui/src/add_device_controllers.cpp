/*
 * Adds a camera to a group, by QR code, by serial number or by way of the sound screens. The first
 * screen passes the group to the chosen one. The code and serial number screens share a base class
 * that owns the form, the request and the submission state: a press is tested with takesPresses,
 * the entries are checked, bindDevice sends them, and the reply arrives as bound or refused. A
 * subclass must call the base viewDidLoad before buildForm, which needs the submission object made
 * there.
 */
#include "video/ui/add_device_controllers.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "platform/camera.h"
#include "platform/camera_preview.h"
#include "platform/dispatch.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "video/add_shop.h"
#include "video/bind_device.h"
#include "video/device_texts.h"
#include "video/store_handoff.h"
#include "video/ui/tree_reload_notice.h"

namespace kx::app {

namespace {

// These titles are also the state of the code screen's button: startCameraBtnPressed compares the
// text with the scan title to decide between reading a code and binding. A change of the button's
// text therefore changes what a press does.
const QString kAddDeviceScanTitle = QStringLiteral("开始扫描");
const QString kAddDeviceAddTitle = QStringLiteral("开始添加");

QPushButton* addDeviceRoundButton(const QString& title, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setStyleSheet(KXFormSubmission::filledButtonStyle(
        QColor(53, 121, 194), Qt::white, QStringLiteral("border-radius: 8px; min-height: 40px;")));
    return button;
}

}  // namespace

// The choice of the way.

KXAddDeviceViewController::KXAddDeviceViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXAddDeviceViewController"));
}

void KXAddDeviceViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("添加设备"));
    groupInfo_ = property("groupInfo").value<std::shared_ptr<KXGroupNode>>();
    userInfo_ = property("userInfo").value<std::shared_ptr<KXUserInfo>>();
    auto* layout = new QVBoxLayout(this);
    // The target line appears only if a group was handed over; without one the buttons still work.
    if (groupInfo_) {
        auto* target = platform::elidingLabel(this);
        target->setText(addDeviceTargetText(groupInfo_->groupName));
        layout->addWidget(target);
    }
    // Each title is paired with the method its button calls. A new way needs an entry here and, if
    // its screen is to know the group, its segue identifier in prepareForSegue.
    const std::pair<QString, void (KXAddDeviceViewController::*)()> ways[] = {
        {QStringLiteral("扫描二维码添加"), &KXAddDeviceViewController::addDeviceByCode},
        {QStringLiteral("输入序列号添加"), &KXAddDeviceViewController::addDeviceBySn},
        {QStringLiteral("声波配置WiFi添加"), &KXAddDeviceViewController::addDeviceByAudio}};
    for (const auto& [title, action] : ways) {
        auto* button = addDeviceRoundButton(title, QString(), this);
        connect(button, &QPushButton::clicked, this, action);
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

void KXAddDeviceViewController::addDeviceByAudio() {
    (void)performSegue(QStringLiteral("addDeviceWifiPush"), this);
}

void KXAddDeviceViewController::addDeviceByCode() {
    (void)performSegue(QStringLiteral("addDeviceCodePush"), this);
}

void KXAddDeviceViewController::addDeviceBySn() {
    (void)performSegue(QStringLiteral("addDeviceSNPush"), this);
}

void KXAddDeviceViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    // Only the segues listed here carry the group. A bind screen left out would find no groupInfo
    // property, and bindDevice would then send group id 0.
    static const QStringList handed = {QStringLiteral("addDeviceWifiPush"),
                                       QStringLiteral("addDeviceCodePush"),
                                       QStringLiteral("addDeviceSNPush")};
    if (segue.destination() && handed.contains(segue.identifier))
        segue.destination()->setProperty("groupInfo", QVariant::fromValue(groupInfo_));
}

// What the entry screens share.

KXAddDeviceEntryController::KXAddDeviceEntryController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {}

void KXAddDeviceEntryController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    groupInfo_ = property("groupInfo").value<std::shared_ptr<KXGroupNode>>();
    // The request and the submission are children of the screen and are deleted with it, so a
    // reply cannot reach a screen that is gone.
    request_ = new KXBindDeviceRequest(context_.web(), this);
    submission_ = new KXFormSubmission(this);
    connect(request_, &KXBindDeviceRequest::bound, this, [this](qint64) {
        // Bound: the overlay lets presses through until the screen pops; none binds again.
        submission_->succeeded();
        platform::showSuccess(this, QStringLiteral("添加设备成功"));
        // The new camera shows in the next store tree; the reload belongs to the session and
        // goes on after this screen has gone.
        reloadStoreTree(context_.session(), context_.web(), failedReloadShownOn(this));
        // The delay leaves the success message visible for a while. With the screen as context,
        // popCurrentViewController decides at the end of the delay whether there is still
        // something to pop.
        platform::callAfter(kPopDelay, this, [this] { popCurrentViewController(); });
        emit bindFinished(true);
    });
    // The submission is told of the failure before the message is shown, and the screen stays open
    // with its entries, unlike after bound.
    connect(request_, &KXBindDeviceRequest::refused, this, [this](const QString& description) {
        submission_->failed();
        platform::showError(this, failureText(description, QStringLiteral("添加设备失败")));
        emit bindFinished(false);
    });
}

// The optional widget goes on top and takes the spare height with a stretch of 1. Without it, a
// stretch at the end keeps the form at the top. Call this once per screen, after the base
// viewDidLoad.
void KXAddDeviceEntryController::buildForm(QWidget* above) {
    auto* layout = new QVBoxLayout(this);
    if (above) layout->addWidget(above, 1);
    auto* form = new QFormLayout;
    const auto field = [&](const QString& label, const QString& name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        form->addRow(new platform::Label(label, this), edit);
        return edit;
    };
    snTextField_ = field(QStringLiteral("序列号"), QStringLiteral("snTextField"));
    keyTextField_ = field(QStringLiteral("设备Key"), QStringLiteral("keyTextField"));
    nameTextField_ = field(QStringLiteral("设备名称"), QStringLiteral("nameTextField"));
    layout->addLayout(form);
    // The title is left empty for the subclass to set after buildForm returns.
    addButton_ = addDeviceRoundButton(QString(), QStringLiteral("addButton"), this);
    submission_->addControl(addButton_);
    layout->addWidget(addButton_);
    if (!above) layout->addStretch(1);
}

// Takes the values as they are; trimming and checking are the caller's part. If begin() refuses,
// nothing is shown or sent.
void KXAddDeviceEntryController::bindDevice(const QString& sn, const QString& pass,
                                            const QString& name) {
    if (!submission_->begin()) return;
    platform::showProgress(this, QStringLiteral("正在绑定设备"), 0.3,
                           platform::ProgressOverlay::Backdrop::Gradient);
    // A screen without a group sends group id 0.
    request_->send(sn, pass, name, groupInfo_ ? groupInfo_->groupId : 0,
                   context_.session().credentials());
}

// By the time the delay is over the user may have gone back or opened another screen. Popping
// without the comparison would then remove the wrong one.
void KXAddDeviceEntryController::popCurrentViewController() {
    if (auto* nav = navigationController(); nav && nav->topScreen() == this) nav->popScreen(true);
}

// The QR code.

KXAddDeviceByCodeViewController::KXAddDeviceByCodeViewController(
    const KXAppContext& context, std::shared_ptr<platform::CameraSource> camera, QWidget* parent)
    : KXAddDeviceEntryController(context, parent),
      camera_(std::move(camera)),
      alive_(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("KXAddDeviceByCodeViewController"));
}

// The flag is cleared first, so a result still waiting on the main thread finds it false and does
// not touch the destroyed screen. The camera is stopped after that.
KXAddDeviceByCodeViewController::~KXAddDeviceByCodeViewController() {
    *alive_ = false;
    stopReading();
}

void KXAddDeviceByCodeViewController::viewDidLoad() {
    KXAddDeviceEntryController::viewDidLoad();
    setTitle(QStringLiteral("扫描二维码"));
    resultImageView_ = new platform::CameraPreview(this);
    resultImageView_->setObjectName(QStringLiteral("resultImageView"));
    resultImageView_->setMinimumHeight(200);
    buildForm(resultImageView_);
    addButton()->setText(kAddDeviceScanTitle);
    connect(addButton(), &QPushButton::clicked, this,
            &KXAddDeviceByCodeViewController::startCameraBtnPressed);
}

// The camera must not go on reading behind another screen. The button keeps its title, so a press
// after coming back can start a new session.
void KXAddDeviceByCodeViewController::viewWillDisappear(bool animated) {
    KXAddDeviceEntryController::viewWillDisappear(animated);
    stopReading();
}

bool KXAddDeviceByCodeViewController::isReading() const {
    return captureSession_ && captureSession_->isReading();
}

void KXAddDeviceByCodeViewController::startCameraBtnPressed() {
    if (!takesPresses()) return;
    // The title stays the same while the camera is reading, so a second press lands here as well
    // and restarts the session.
    if (addButton()->text() == kAddDeviceScanTitle) {
        (void)startReading();
        return;
    }
    const QString name = nameTextField()->text().trimmed();
    if (const QString error = bindByCodeError(name); !error.isEmpty()) {
        platform::showError(this, error);
        return;
    }
    // The serial number and key of a code are sent as they stand.
    bindDevice(snTextField()->text(), keyTextField()->text(), name);
}

// Returns false if there is no camera or the scanner does not start. captureSession_ is then still
// null, since the new scanner is stored only after a successful start.
bool KXAddDeviceByCodeViewController::startReading() {
    // A new session takes the place of a running one.
    stopReading();
    // A camera given to the constructor goes before the platform's default one.
    const std::shared_ptr<platform::CameraSource> camera =
        camera_ ? camera_ : platform::defaultCamera();
    if (!camera) return false;
    // The queue is made on the first scan and kept for later ones.
    if (!myQueue_) myQueue_ = std::make_unique<platform::SerialQueue>(QStringLiteral("myQueue"));
    auto session = std::make_unique<platform::QrScanner>(camera);
    session->setPreview(resultImageView_);
    // The result is passed to the main thread with the application object as context, so it is not
    // dropped when the screen goes. The shared flag outlives the screen and answers that instead;
    // the destructor and the check both use it on the main thread.
    const std::shared_ptr<bool> alive = alive_;
    auto* self = this;
    const bool started = session->startReading(
        [alive, self](const QStringList& codes) {
            platform::dispatchToMain(QCoreApplication::instance(), [alive, self, codes] {
                if (*alive) self->codesRead(codes);
            });
        },
        myQueue_.get());
    if (!started) return false;  // no camera, or no permission: the screen stays idle
    captureSession_ = std::move(session);
    return true;
}

// A second call does nothing, so the destructor, viewWillDisappear and startReading may all call
// it freely. The preview is detached before the scanner is destroyed, so the scanner lets go of
// the widget first.
void KXAddDeviceByCodeViewController::stopReading() {
    if (!captureSession_) return;
    captureSession_->stopReading();
    captureSession_->setPreview(nullptr);
    captureSession_.reset();
    if (resultImageView_) resultImageView_->clear();
}

// Only the first code of a frame counts. stopReading clears captureSession_, so a second result
// already queued behind this one returns at the check and cannot overwrite the fields.
void KXAddDeviceByCodeViewController::codesRead(const QStringList& codes) {
    // Frames decoded before the session stopped bring nothing more.
    if (!captureSession_ || codes.isEmpty()) return;
    stopReading();
    // A device code fills both fields and switches the title, so the next press binds instead of
    // scanning.
    if (const auto code = splitDeviceCode(codes.first())) {
        snTextField()->setText(code->sn);
        keyTextField()->setText(code->key);
        addButton()->setText(kAddDeviceAddTitle);
    } else {
        // Any other text empties the serial number and keeps the scan title, so the next press
        // starts the camera again.
        snTextField()->clear();
        addButton()->setText(kAddDeviceScanTitle);
    }
}

// The serial number.

KXAddDeviceBySnViewController::KXAddDeviceBySnViewController(const KXAppContext& context,
                                                             QWidget* parent)
    : KXAddDeviceEntryController(context, parent) {
    setObjectName(QStringLiteral("KXAddDeviceBySnViewController"));
}

void KXAddDeviceBySnViewController::viewDidLoad() {
    KXAddDeviceEntryController::viewDidLoad();
    setTitle(QStringLiteral("输入序列号"));
    buildForm(nullptr);
    addButton()->setText(QStringLiteral("添加"));
    connect(addButton(), &QPushButton::clicked, this, &KXAddDeviceBySnViewController::addDevBySn);
}

// All three entries are trimmed before the check, and the same trimmed values are sent: a pasted "
// 123 " is checked and bound as "123".
void KXAddDeviceBySnViewController::addDevBySn() {
    if (!takesPresses()) return;
    const QString sn = snTextField()->text().trimmed();
    const QString key = keyTextField()->text().trimmed();
    const QString name = nameTextField()->text().trimmed();
    if (const QString error = bindBySnError(sn, key, name); !error.isEmpty()) {
        platform::showError(this, error);
        return;
    }
    bindDevice(sn, key, name);
}

}  // namespace kx::app
