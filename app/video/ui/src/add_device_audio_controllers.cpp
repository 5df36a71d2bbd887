/*
 * Hands a camera its Wi-Fi settings by sound. The first screen takes the network name and
 * password, checks them, and passes them on as one text, together with the group, in dynamic
 * properties of the next screen. That screen plays the text through setup_ and meanwhile searches
 * the local network for cameras that answer, reporting new ones through deviceFound. The widgets
 * are made in viewDidLoad, so it has to run before a press or a segue is handled.
 */
#include "video/ui/add_device_audio_controllers.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/audio_file.h"
#include "platform/bundle.h"
#include "platform/device_identity.h"
#include "platform/label.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "video/bind_device.h"

namespace kx::app {

namespace {

// The parent owns the button. The grey disabled style is what shows the user that a button on the
// matching screen has been switched off after a press.
QPushButton* soundWaveRoundButton(const QString& title, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border-radius: 8px; background: rgb(53, "
                       "121, 194); color: white; min-height: 40px; } "
                       "QPushButton:disabled { background: rgb(170, 170, 170); }"));
    return button;
}

}  // namespace

// The network.

KXAddDeviceByAudioViewController::KXAddDeviceByAudioViewController(const KXAppContext& context,
                                                                   QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXAddDeviceByAudioViewController"));
}

QString KXAddDeviceByAudioViewController::currentWifiSSID() {
    return platform::currentWifiSsid();
}

void KXAddDeviceByAudioViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("声波配置"));
    // The property has to be set before the view loads. If it is missing, value() gives a null
    // pointer, which prepareForSegue passes on as it is.
    groupInfo_ = property("groupInfo").value<std::shared_ptr<KXGroupNode>>();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new platform::Label(QStringLiteral("请输入摄像机要连接的WiFi网络"), this));
    auto* form = new QFormLayout;
    wifiNameTextField_ = new QLineEdit(this);
    wifiNameTextField_->setObjectName(QStringLiteral("wifiNameTextField"));
    wifiPassTextField_ = new QLineEdit(this);
    wifiPassTextField_->setObjectName(QStringLiteral("wifiPassTextField"));
    wifiPassTextField_->setEchoMode(QLineEdit::Password);
    form->addRow(new platform::Label(QStringLiteral("WiFi名称"), this), wifiNameTextField_);
    form->addRow(new platform::Label(QStringLiteral("WiFi密码"), this), wifiPassTextField_);
    layout->addLayout(form);
    nextStepButton_ =
        soundWaveRoundButton(QStringLiteral("下一步"), QStringLiteral("nextStepButton"), this);
    layout->addWidget(nextStepButton_);
    layout->addStretch(1);
    connect(nextStepButton_, &QPushButton::clicked, this,
            &KXAddDeviceByAudioViewController::nextBtnPressed);
    // Where the machine knows no Wi-Fi network, the user types its name.
    wifiNameTextField_->setText(currentWifiSSID());
}

void KXAddDeviceByAudioViewController::nextBtnPressed() {
    // The texts are checked untrimmed, and prepareForSegue reads the same fields again untrimmed,
    // so what was checked is what is sent. Trimming in one place only would break that.
    const QString error = wifiEntryError(wifiNameTextField_->text(), wifiPassTextField_->text());
    if (!error.isEmpty()) {
        platform::showInfo(this, error, platform::ProgressOverlay::Backdrop::Clear);
        return;
    }
    playIntroduceSound();
    (void)performSegue(QStringLiteral("addDeviceMatchDevicePush"), this);
}

// The sound is optional: if the resource is not in the bundle, or create() gives no usable id,
// nothing is played and nextBtnPressed still goes on to the next screen.
void KXAddDeviceByAudioViewController::playIntroduceSound() {
    const QString path = platform::Bundle::mainBundle().pathForResource(
        QStringLiteral("wifiaddDev"), QStringLiteral("mp3"));
    if (path.isNull()) return;
    if (const auto id = platform::systemSounds::create(path)) platform::systemSounds::play(id);
}

void KXAddDeviceByAudioViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier != QLatin1String("addDeviceMatchDevicePush") || !segue.destination())
        return;
    segue.destination()->setProperty(
        "wifiInfo", wifiInfoText(wifiNameTextField_->text(), wifiPassTextField_->text()));
    segue.destination()->setProperty("groupInfo", QVariant::fromValue(groupInfo_));
}

// Matching.

KXAddDeviceMatchDeviceController::KXAddDeviceMatchDeviceController(
    const KXAppContext& context, std::shared_ptr<platform::AudioDevice> device,
    KXSoundWaveTiming timing, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context), setup_(std::move(device), timing) {
    setObjectName(QStringLiteral("KXAddDeviceMatchDeviceController"));
    // Installed in the constructor so that lanSearch_ is set before the first press and before the
    // screen can disappear.
    setLanSearch(std::make_unique<KXLanSearch>());
}

// Takes ownership. The assignment destroys the former search and its connection with it, so the
// new one has to be connected after the move. The pointer must not be null, because startAudioPlay
// and viewWillDisappear use it unchecked.
void KXAddDeviceMatchDeviceController::setLanSearch(std::unique_ptr<KXLanSearch> search) {
    lanSearch_ = std::move(search);
    connect(lanSearch_.get(), &KXLanSearch::deviceFound, this,
            &KXAddDeviceMatchDeviceController::addSearchWifiDevToArray);
}

void KXAddDeviceMatchDeviceController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("匹配设备"));
    auto* layout = new QVBoxLayout(this);
    auto* hint = new platform::Label(QStringLiteral("请将手机靠近摄像机,调高音量后点击开始"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    addDeviceButton_ =
        soundWaveRoundButton(QStringLiteral("开始"), QStringLiteral("addDeviceButton"), this);
    btnReset_ = soundWaveRoundButton(QStringLiteral("重新发送"), QStringLiteral("btnReset"), this);
    layout->addWidget(addDeviceButton_);
    layout->addWidget(btnReset_);
    layout->addStretch(1);
    connect(addDeviceButton_, &QPushButton::clicked, this,
            [this] { addBtnPressed(addDeviceButton_); });
    connect(btnReset_, &QPushButton::clicked, this, [this] { addBtnPressed(btnReset_); });
    // The end of the sound turns on only the resend button. The start button stays off after its
    // press, so later rounds go through btnReset_.
    connect(&setup_, &KXSoundWaveSetup::finished, this, [this] { btnReset_->setEnabled(true); });
}

void KXAddDeviceMatchDeviceController::addBtnPressed(QPushButton* sender) {
    startAudioPlay();
    if (sender) sender->setEnabled(false);
}

// An empty text ends the call before the network or the sound is touched. On the first press
// isRunning() is false, so start() is tried and a 0 leads to send(); on a later press with the
// search running, start() is skipped and only send() is repeated.
void KXAddDeviceMatchDeviceController::startAudioPlay() {
    const QString info = wifiInfo();
    if (info.isEmpty()) return;
    // The camera answers once it has joined the network. A search that cannot start (no local
    // network) is let be: the sound still plays. A press while it runs sends another round.
    if (lanSearch_->isRunning() || lanSearch_->start() == 0) (void)lanSearch_->send();
    // The button goes off only if setup_ accepted the text, and its finished signal turns it on
    // again.
    if (setup_.start(info.toUtf8())) btnReset_->setEnabled(false);
}

void KXAddDeviceMatchDeviceController::addSearchWifiDevToArray(const KXLanDevice& device) {
    const QStringList texts = device.texts();
    // The first text identifies a camera, so texts() must not be empty. A camera that answers two
    // rounds is listed and reported once.
    for (const QStringList& known : devSearchArray_)
        if (known.first() == texts.first()) return;
    devSearchArray_.append(texts);
    emit deviceFound(texts);
}

// Leaving the screen ends both the search and the sound, so neither goes on behind another screen.
void KXAddDeviceMatchDeviceController::viewWillDisappear(bool animated) {
    KXAnalyticsScreen::viewWillDisappear(animated);
    lanSearch_->stop();
    setup_.stop();
}

// The text holder.

KXAddDevicePlayAudioController::KXAddDevicePlayAudioController(QWidget* parent)
    : KXAnalyticsScreen(parent) {
    setObjectName(QStringLiteral("KXAddDevicePlayAudioController"));
}

}  // namespace kx::app
