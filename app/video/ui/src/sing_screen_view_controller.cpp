/*
 * Plays one camera's live video above rows for its name, its operations and the shop's other
 * cameras. viewDidLoad reads its inputs from dynamic properties, builds the views and joins the
 * signals, so those properties must be set before it runs. A press travels from a cell through its
 * delegate to this page, which checks the user's rights where needed and calls the player; the
 * player's signals then correct the buttons and indicators. Choosing a camera by button or swipe
 * ends in playDevice, and setControllerPlaying restarts the video. The stream number, the target
 * device and the user's rights are the state these paths share.
 */
#include "video/ui/sing_screen_view_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/snapshot_files.h"
#include "platform/image_picker.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/openers.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "platform/user_defaults.h"
#include "video/device_texts.h"
#include "video/snapshot_writer.h"
#include "video/store_handoff.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/single_screen_cells.h"
#include "video/ui/store_cells.h"
#include "video/ui/store_tool_bar.h"
#include "video/video_log.h"

namespace kx::app {

namespace {

// Serves both as the settings key and as the value that turns the mode on: the setting counts only
// when its string equals its own key.
const QString kOnlyVideo = QStringLiteral("KOnlyVideo");
// Used both for the snapshot run and for the imageCount given to the pushed page, so the two agree
// on how many pictures to expect.
constexpr int kSnapCount = 4;
constexpr std::chrono::milliseconds kSnapInterval{500};
constexpr double kSingleScreenMaximumZoom = 3.0;

}  // namespace

KXSingScreenViewController::KXSingScreenViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXSingScreenViewController"));
}

KXSingScreenViewController::~KXSingScreenViewController() {
    // Both notification callbacks use playController_, so they have to be unregistered before it
    // is deleted below.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The player's screen sits inside the video area; it leaves this page while the page is
    // still whole. Its player's stop keeps running on the player's queue after it is gone.
    delete playController_;
}

// Tests one permission bit in the user's powerValue. Without user information every right is
// refused, so a page opened without devicesUserInfo can still show video but rejects the guarded
// buttons.
bool KXSingScreenViewController::hasRight(qint64 bit) const {
    return deviceUserInfo_ && (deviceUserInfo_->powerValue & bit) != 0;
}

void KXSingScreenViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    // A property that was not set, or holds another type, gives a null pointer here, which is why
    // groupInfo_, deviceInfo_ and deviceUserInfo_ are tested wherever this page dereferences them.
    groupInfo_ = property("groupInfo").value<std::shared_ptr<KXGroupNode>>();
    deviceInfo_ = property("deviceInfo").value<std::shared_ptr<KXDeviceInfo>>();
    deviceUserInfo_ = property("devicesUserInfo").value<std::shared_ptr<KXUserInfo>>();
    shopInfo_ = property("shopInfo").value<KXShopInfo>();
    setTitle(groupInfo_ ? groupInfo_->groupName : QString());

    // The application frame's width: the page's own once it was sized, else the phone's.
    const double screenWidth = testAttribute(Qt::WA_Resized) && width() > 0
                                   ? width()
                                   : platform::PhoneWindow::defaultSize.width();
    // Both frames are computed from the same width, so the video area and the camera grid start
    // out equally wide.
    sFrame_ = KXSingleScreenDisplayFrame(screenWidth);
    dFrame_ = KXStoreDevicesViewFrame(screenWidth);
    // The list has to be in the frame before the devices cell receives it, because the cell
    // creates one button per entry of that list.
    if (groupInfo_) dFrame_.setDevicesArray(groupInfo_->storeDevicesArray);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    playController_ = new KXPlayVideoViewController(context_);
    // The device and stream are only stored at this point; playing begins in viewWillAppear
    // through setControllerPlaying.
    playController_->setTargetDevice(deviceInfo_);
    codeStream_ = 1;
    playController_->setCodeStream(codeStream_);
    // The right is looked up each time the controller asks, not once at load. The lambda holds
    // this page's pointer, which stays valid because the destructor deletes the controller first.
    playController_->setAllowsCameraMovement([this] { return hasRight(kRightCameraMovement); });
    KXLivePlayer& player = playController_->player();

    // The zoom view holds the video area; the player's screen inside it is what zooms.
    scrollView_ = new KXVideoZoomView(this);
    scrollView_->setFixedHeight(int(sFrame_.rowHeight()));
    scrollView_->setMinimumZoomScale(1.0);
    scrollView_->setMaximumZoomScale(kSingleScreenMaximumZoom);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setDelegate(this);
    layout->addWidget(scrollView_);
    playView_ = new KXSingleScreenDisplayView(sFrame_, scrollView_);
    playView_->setFixedHeight(int(sFrame_.rowHeight()));
    playView_->setGeometry(0, 0, int(sFrame_.rowWidth()), int(sFrame_.rowHeight()));
    // The controller becomes a child screen of this page first and is then moved into the display
    // view. QWidget::setParent hides the widget it moves, so the show() below is needed for the
    // video to appear.
    addChildScreen(playController_);
    playController_->setParent(playView_->displayView());
    playController_->setGeometry(sFrame_.displayViewFrame().toRect());
    playController_->show();
    // The indicators are siblings of the display view inside playView_, so raising them keeps them
    // above the video.
    playView_->listenImageView()->raise();
    playView_->talkImageView()->raise();
    playView_->recordGifView()->raise();
    playView_->recordTimeLabel()->raise();
    scrollView_->resetZoom();

    nameCell_ = new KXSingleScreenNameCell(this);
    // The delegate's result tells the cell whether to flip the button: true flips it, false leaves
    // it as it is.
    nameCell_->setCellDelegate(
        [this](KXSingleScreenNameCell*, QPushButton* b) { return sdHDPressed(b); });
    operationCell_ = new KXSingleScreenOperationCell(this);
    operationCell_->setCellDelegate(
        [this](KXSingleScreenOperationCell*, QPushButton* b) { return operationPressed(b); });
    devicesCell_ = new KXStoreDevicesViewCell(this);
    devicesCell_->setDevicesFrame(dFrame_);
    devicesCell_->setFixedHeight(int(dFrame_.rowHeight()));
    connect(devicesCell_, &KXStoreDevicesViewCell::didSelectedButton, this,
            &KXSingScreenViewController::deviceSelected);
    layout->addWidget(nameCell_);
    layout->addWidget(operationCell_);
    layout->addWidget(devicesCell_);
    layout->addStretch(1);
    setupToolBar();
    if (toolBar_) layout->addWidget(toolBar_);

    connect(playController_, &KXPlayVideoViewController::updateInfo, this,
            [this](bool) { reloadRows(); });
    // The arm button and the label beside it show one state, so both are set from the controller's
    // report. This replaces whatever the click had already shown.
    connect(playController_, &KXPlayVideoViewController::alarmState, this, [this](bool armed) {
        operationCell_->alarmButton()->setChecked(armed);
        operationCell_->alarmLabel()->setChecked(armed);
    });
    // While zoomed in, a drag pans the video: it switches no camera.
    connect(playController_, &KXPlayVideoViewController::swipeDirection, this, [this](int d) {
        if (!scrollView_->isZoomed()) swipeDirection(d);
    });
    connect(playController_, &KXPlayVideoViewController::cameraMoveRequested, &player,
            &KXLivePlayer::moveCamera);
    // What the device answered, shown on the buttons and indicators.
    connect(&player, &KXLivePlayer::listenChanged, this, [this](bool on, int) {
        operationCell_->listenButton()->setChecked(on);
        playView_->listenImageView()->setVisible(on);
    });
    // An end with code 0 is an ordinary stop and stays silent; a non-zero code together with "off"
    // is reported as an error.
    connect(&player, &KXLivePlayer::talkChanged, this, [this](bool on, int code) {
        operationCell_->talkButton()->setChecked(on);
        playView_->talkImageView()->setVisible(on);
        if (!on && code != 0) platform::showError(this, QStringLiteral("对讲结束失败"));
    });
    // This is where the record button and its indicators turn on, since operationPressed leaves
    // them unchanged when recording starts. The time goes back to zero so that the length of an
    // earlier recording does not show until the first recordTime arrives.
    connect(&player, &KXLivePlayer::recordChanged, this, [this](bool on, const QString&, int code) {
        operationCell_->recordButton()->setChecked(on);
        playView_->recordGifView()->setVisible(on);
        playView_->recordTimeLabel()->setVisible(on);
        if (on) playView_->recordTimeLabel()->setText(QStringLiteral("00:00:00"));
        if (!on && code != 0) platform::showError(this, QStringLiteral("录像失败"));
    });
    // Splits the seconds into two-digit hours, minutes and seconds: 3725 gives 3725 / 3600 = 1, 62
    // % 60 = 2 and 3725 % 60 = 5, shown as 01:02:05.
    connect(&player, &KXLivePlayer::recordTime, this, [this](quint32 seconds) {
        playView_->recordTimeLabel()->setText(QStringLiteral("%1:%2:%3")
                                                  .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                                  .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                                  .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    });
    connect(&player, &KXLivePlayer::photoTaken, this, [this](const QImage& image) {
        // The result of saving comes through a callback that may run after the page has been
        // closed. The guarded pointer turns null then, and the message is dropped.
        QPointer<KXSingScreenViewController> self(this);
        platform::saveImageToAlbum(image, [self](const QString&, const QString& error) {
            if (!self) return;
            if (error.isEmpty())
                platform::showSuccess(self, QStringLiteral("保存图片到本地成功"));
            else
                platform::showError(self, error);
        });
    });
    connect(&player, &KXLivePlayer::snapFinished, this,
            &KXSingScreenViewController::writeSnapshots);

    auto& center = platform::NotificationCenter::defaultCenter();
    // Coming back to the foreground stops the old video, and the "active" notification below
    // starts a new one. The second callback tests isPlaying so that it does not start a video that
    // is already running.
    center.addObserver(
        QStringLiteral("KWillEnterForegroundNotification"),
        [this](const platform::Notification&) { playController_->stopVideoPlay(); }, this);
    center.addObserver(
        QStringLiteral("KDidBecomeActiveNotification"),
        [this](const platform::Notification&) {
            if (!playController_->isPlaying()) playController_->startVideoPlay();
        },
        this);
    reloadRows();
}

// Rebuilds the video area for a new width. Nothing happens before viewDidLoad has made playView_,
// for an empty width, or when the width equals the one already laid out, so a change of height
// alone keeps the user's zoom.
void KXSingScreenViewController::resizeEvent(QResizeEvent* event) {
    KXAnalyticsScreen::resizeEvent(event);
    if (!playView_ || width() <= 0 || qFuzzyCompare(sFrame_.rowWidth(), double(width()))) return;
    sFrame_ = KXSingleScreenDisplayFrame(width());
    // A new layout of the video area starts again unzoomed.
    scrollView_->resetZoom();
    scrollView_->setFixedHeight(int(sFrame_.rowHeight()));
    playView_->setFrame(sFrame_);
    playView_->setGeometry(0, 0, width(), int(sFrame_.rowHeight()));
}

// Names the player's screen as the widget to scale. The container and its indicators are not
// scaled with it. The loop only logs the scroll view's direct children.
QWidget* KXSingScreenViewController::viewForZoomingInScrollView(KXVideoZoomView* scrollView) {
    for (QWidget* subview :
         scrollView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        qCDebug(kxVideoLog) << subview;
    return playController_;
}

// Recentres the picture after each zoom step from the sizes of the view and its content.
void KXSingScreenViewController::scrollViewDidZoom(KXVideoZoomView* scrollView) {
    scrollView->setZoomedViewCenter(
        KXVideoZoomView::centerForZoomedView(scrollView->size(), scrollView->contentSize()));
}

// In video-only mode no bar is created and toolBar_ stays null, so each use of it has to test the
// pointer. The mode is read again in viewWillAppear, which can hide or show a bar that exists but
// does not create one.
void KXSingScreenViewController::setupToolBar() {
    if (context_.settings().string(kOnlyVideo) == kOnlyVideo) return;
    auto* bar = new KXStoreToolBar(this);
    toolBar_ = bar;
    connect(bar, &KXStoreToolBar::homePressed, this,
            &KXSingScreenViewController::homePageBtnPressed);
    connect(bar, &KXStoreToolBar::callPressed, this, &KXSingScreenViewController::telBtnPressed);
    connect(bar, &KXStoreToolBar::snapPressed, this, &KXSingScreenViewController::snapBtnPressed);
}

// Copies the target device's name, the stream and the player's abilities into the rows. It runs at
// load, after a start and on each updateInfo, because the abilities can change once a device is
// connected. Enabling a button says what the device supports; the user's rights are checked at the
// press.
void KXSingScreenViewController::reloadRows() {
    if (!playController_) return;
    const KXLivePlayer& player = playController_->player();
    const auto device = playController_->targetDevice();
    nameCell_->deviceNameLabel()->setText(device ? device->name : QString());
    nameCell_->sdOrHDButton()->setEnabled(player.isSDHDSupport());
    // Checked stands for stream 1. sdHDPressed relies on this when it works out the next stream.
    nameCell_->sdOrHDButton()->setChecked(codeStream_ == 1);
    operationCell_->listenButton()->setEnabled(player.isListenSupport());
    operationCell_->talkButton()->setEnabled(player.isTalkSupport());
    operationCell_->alarmButton()->setEnabled(player.isAlarmSupport());
    operationCell_->recordButton()->setEnabled(player.isRecordSupport());
    operationCell_->takePhotoButton()->setEnabled(player.isPhotoSupport());
}

void KXSingScreenViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    if (toolBar_) toolBar_->setVisible(context_.settings().string(kOnlyVideo) != kOnlyVideo);
    // Appearing restarts the video, also on return from a pushed page, as viewWillDisappear
    // normally stopped it.
    setControllerPlaying();
}

void KXSingScreenViewController::viewWillDisappear(bool animated) {
    KXAnalyticsScreen::viewWillDisappear(animated);
    // A running patrol snapshot keeps the video until its pictures are taken.
    if (playController_->isPlaying() && !playController_->player().isSnaping())
        playController_->stopVideoPlay();
}

// Restarts playback for the current target. The stop comes first, so a changed device or stream
// takes effect on a new start, and a target that is null or offline leaves the video stopped.
void KXSingScreenViewController::setControllerPlaying() {
    if (playController_->isPlaying()) playController_->stopVideoPlay();
    const auto device = playController_->targetDevice();
    if (device && device->isOnline) {
        playController_->startVideoPlay();
        reloadRows();
    }
}

// Handles the five operation buttons and returns whether the cell should flip the button. Tags
// index the rights table directly, and entry 0 is only a filler because tags start at 1. The range
// test must therefore stay before the lookup.
bool KXSingScreenViewController::operationPressed(QPushButton* button) {
    static const qint64 rights[] = {0,          kRightPhoto,  kRightListen,
                                    kRightTalk, kRightRecord, kRightAlarm};
    const int tag = KXSingleScreenOperationCell::tagOf(button);
    if (tag < 1 || tag > 5) return false;
    if (!hasRight(rights[tag])) {
        platform::showError(this, QStringLiteral("没有权限"));
        return false;  // the button keeps its state
    }
    KXLivePlayer& player = playController_->player();
    // The cell has already undone Qt's toggle, so isChecked() is the state before the click: a
    // checked button means the operation is on and this press ends it.
    const bool turningOff = button->isChecked();
    switch (tag) {
        case 1:
            player.startTakePhoto();
            return true;
        case 2:
            if (turningOff) {
                player.stopAudioListen();
                playView_->listenImageView()->hide();
            } else {
                // Listening and talking are shown as alternatives: turning one on clears the
                // button and indicator of the other. The pressed button itself is flipped by the
                // cell after the return, and listenChanged later shows the device's answer.
                player.startAudioListen();
                playView_->listenImageView()->show();
                playView_->talkImageView()->hide();
                operationCell_->talkButton()->setChecked(false);
            }
            return true;
        case 3:
            if (turningOff) {
                player.stopAudioTalk();
                playView_->talkImageView()->hide();
            } else {
                player.startAudioTalk();
                playView_->talkImageView()->show();
                playView_->listenImageView()->hide();
                operationCell_->listenButton()->setChecked(false);
            }
            return true;
        case 4:
            if (turningOff) {
                player.stopRecord();
                playView_->recordGifView()->hide();
                playView_->recordTimeLabel()->hide();
            } else {
                // The button and the indicator show "recording" once the writer has started
                // (recordChanged), never for a writer that failed.
                player.startRecord(context_.session().localVideoPath(),
                                   QDateTime::currentDateTime());
                return false;
            }
            return true;
        case 5:
            // A checked button means armed, so pressing it asks to disarm. For either request the
            // cell flips the button at once and copies the state to its label; alarmState sets
            // both again when it arrives.
            if (turningOff)
                player.startDisAlarm();
            else
                player.startAlarm();
            return true;
        default:
            return false;
    }
}

// Clears the listen, talk and record buttons and hides the indicators. It changes only the display
// and calls nothing on the player. setChecked emits no clicked signal, so the delegates are not
// run again.
void KXSingScreenViewController::resetAudioButtons() {
    playView_->hideIndicators();
    for (QPushButton* b : {operationCell_->listenButton(), operationCell_->talkButton(),
                           operationCell_->recordButton()})
        b->setChecked(false);
}

// Switches between streams 1 and 2. Audio and recording are ended first because the video is
// restarted. For example, on stream 1 the button is checked, so the stream becomes 2; reloadRows
// unchecks the button, the last setChecked checks it, and the cell's flip after the return leaves
// it unchecked, which matches stream 2.
bool KXSingScreenViewController::sdHDPressed(QPushButton* button) {
    resetAudioButtons();
    KXLivePlayer& player = playController_->player();
    player.stopAudioListen();
    player.stopAudioTalk();
    player.stopRecord();
    codeStream_ = button->isChecked() ? 2 : 1;
    playController_->setCodeStream(codeStream_);
    reloadRows();
    setControllerPlaying();
    // The button shows the stream now asked for (reloadRows set it; the cell flips it back).
    button->setChecked(codeStream_ != 1);
    return true;
}

// Common path for a tapped and a swiped camera. Each new camera begins on stream 1, whatever the
// previous one used. Stream and target are set before setControllerPlaying, which reads the target
// to decide whether to start.
void KXSingScreenViewController::playDevice(const std::shared_ptr<KXDeviceInfo>& device) {
    resetAudioButtons();
    codeStream_ = 1;
    playController_->setCodeStream(1);
    playController_->setTargetDevice(device);
    setControllerPlaying();
}

// An offline device brings up a notice and leaves the current camera playing. The devices cell
// makes the same online test before it emits, so this one covers a caller that did not.
void KXSingScreenViewController::deviceSelected(KXDeviceButton* button) {
    const auto device = button ? button->deviceInfo() : nullptr;
    if (!device) return;
    if (!device->isOnline) {
        platform::showInfo(this, deviceOfflineText(device->name),
                           platform::ProgressOverlay::Backdrop::Clear);
        return;
    }
    playDevice(device);
}

void KXSingScreenViewController::swipeDirection(int direction) {
    // The target first: a swipe with no other online camera changes nothing (listening, talk
    // and recording go on with their buttons showing them).
    if (!groupInfo_) return;
    const auto& devices = groupInfo_->storeDevicesArray;
    const auto shown = playController_->targetDevice();
    int current = -1;
    // Finds the camera on screen in the group's list. The same object or an equal sn is not
    // enough, because entries may share an sn and differ in channelIndex. If nothing matches,
    // current stays -1 and is passed on as such.
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i] && shown &&
            (devices[i].get() == shown.get() || devices[i]->sn == shown->sn) &&
            devices[i]->channelIndex == shown->channelIndex) {
            current = i;
            break;
        }
    const int target = swipeTargetIndex(devices, current, direction);
    // A negative index means there is no camera to move to, and the current one goes on playing.
    if (target >= 0) playDevice(devices[target]);  // which resets the buttons
}

// Checks the right first, then refuses while a connection is being made. The snapshot run has to
// start before the segue: the segue makes this page disappear, and viewWillDisappear stops a
// playing video unless the player reports a running snapshot.
void KXSingScreenViewController::snapBtnPressed() {
    if (!hasRight(kRightPatrolSnapshot)) {
        platform::showError(this, QStringLiteral("没有权限"));
        return;
    }
    if (playController_->isConnecting()) {
        platform::showError(this, QStringLiteral("正在连接视频"));
        return;
    }
    if (playController_->isPlaying())
        (void)playController_->player().startSnap(kSnapCount, kSnapInterval);
    if (storyboard()) (void)performSegue(QStringLiteral("singleScreenSnapPush"), this);
}

// Hands the next page its inputs as dynamic properties, the way this page received its own. Other
// segues, and one without a destination, pass through untouched.
void KXSingScreenViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier != QLatin1String("singleScreenSnapPush") || !segue.destination()) return;
    segue.destination()->setProperty("groupInfo", QVariant::fromValue(groupInfo_));
    segue.destination()->setProperty("imageCount", qint64(kSnapCount));
}

// Writes the pictures of a finished run and emits the paths that were written. A failed write is
// left out while the others keep their numbers: if the second of four fails, the list holds the
// paths for indexes 0, 2 and 3. The signal is emitted even with an empty list, so a receiver
// learns that the run has ended.
void KXSingScreenViewController::writeSnapshots(const QList<QImage>& images) {
    const auto device = playController_->targetDevice();
    const QString guid = device ? device->guid : QString();
    const QString folder = context_.session().inspectionImagesPath();
    QStringList written;
    for (int i = 0; i < images.size(); ++i) {
        const QString path = snapshotFilePath(folder, guid, i);
        if (writeInspectionSnapshot(images[i], path, device)) written << path;
    }
    // viewWillDisappear left the video running for the snapshot, so it is stopped here once the
    // pictures are in hand.
    playController_->stopVideoPlay();
    emit snapshotsWritten(written);
}

void KXSingScreenViewController::telBtnPressed() {
    (void)platform::openTelephone(shopInfo_.phone);
}

void KXSingScreenViewController::homePageBtnPressed() {
    playController_->stopVideoPlay();
    // Index 1 is the second screen of the stack. With a single screen there is no such index, so
    // only the video stops.
    if (auto* nav = navigationController(); nav && nav->screens().size() > 1)
        nav->popToIndex(1, true);
}

void KXSingScreenViewController::popself() {
    // The stop runs on the player's queue; the player's shared state keeps it alive until it
    // has run, also once this page is gone.
    playController_->stopVideoPlay();
    if (auto* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
