/*
 * Runs one live video screen: the player feeds its pictures to a GL view, and a cover lies over
 * that view from the start request until playing begins, or again after a failure. Swipes go out
 * as direction numbers, while a tap either selects this screen or asks for a camera move. The
 * player exists from construction but the views only from viewDidLoad, so code that can run
 * earlier checks the view pointers first.
 */
#include "video/ui/play_video_view_controller.h"

#include <QMetaMethod>
#include <QResizeEvent>
#include <algorithm>

#include "platform/application.h"
#include "platform/gestures.h"
#include "video/live_operations.h"
#include "video/ui/cover_view.h"
#include "video/ui/opengl_view20.h"

namespace kx::app {

KXPlayVideoViewController::KXPlayVideoViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent), player_(context.devices()) {
    connect(&player_, &KXLivePlayer::connectStateChanged, this,
            &KXPlayVideoViewController::connectStateChanged);
    connect(&player_, &KXLivePlayer::alarmState, this, &KXPlayVideoViewController::alarmState);
    connect(&player_, &KXLivePlayer::updateInfo, this, &KXPlayVideoViewController::updateInfo);
    // Connected before the view is loaded, hence the check on cover_.
    connect(&player_, &KXLivePlayer::startFinished, this, [this](bool playing, const QString&) {
        if (!cover_) return;
        if (playing) {
            cover_->hide();
        } else {
            cover_->show();
            cover_->raise();
            cover_->setFailed(true);
        }
    });
}

KXPlayVideoViewController::~KXPlayVideoViewController() {
    // The display thread lets go of the view before the view goes.
    player_.setVideoSink(nullptr);
}

void KXPlayVideoViewController::viewDidLoad() {
    // A live view keeps the screen on for the rest of the process.
    if (auto* application = platform::Application::shared())
        application->setIdleTimerDisabled(true);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    glView_ = new KXOpenGLView20(this);
    player_.setVideoSink(glView_);
    connect(glView_, &KXOpenGLView20::failed, this, [this] {
        cover_->show();
        cover_->raise();
        cover_->setFailed(true);
    });
    cover_ = new KXCoverView(this);
    cover_->hide();

    gestures_ = new platform::GestureRecognizer(this);
    connect(gestures_, &platform::GestureRecognizer::tapped, this,
            &KXPlayVideoViewController::tapped);
    connect(gestures_, &platform::GestureRecognizer::swiped, this,
            [this](platform::GestureRecognizer::Direction direction, QPoint) {
                // Swipes are dropped while a connection is being made.
                if (player_.isConnecting()) return;
                if (direction == platform::GestureRecognizer::Direction::right)
                    emit swipeDirection(1);
                else if (direction == platform::GestureRecognizer::Direction::left)
                    emit swipeDirection(2);
            });
    layOut();
}

void KXPlayVideoViewController::setTargetDevice(std::shared_ptr<const KXDeviceInfo> device) {
    // The player gets its copy of the pointer first, since the next line moves it away.
    player_.setTargetDevice(device);
    if (cover_) cover_->setDeviceInfo(std::move(device));
}

void KXPlayVideoViewController::startVideoPlay() {
    loadViewIfNeeded();
    cover_->show();
    cover_->raise();
    // Given again here because the device may have been set before the cover existed.
    cover_->setDeviceInfo(player_.targetDevice());
    player_.startVideoPlay();
}

void KXPlayVideoViewController::stopVideoPlay() {
    player_.stopVideoPlay();
}

void KXPlayVideoViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layOut();
}

void KXPlayVideoViewController::layOut() {
    const int w = width(), h = height();
    if (glView_) glView_->setGeometry(rect());
    if (cover_) {
        cover_->setGeometry(rect());
        cover_->setDeviceInfo(player_.targetDevice());
    }
    // The middle third in both directions. A 300 by 600 screen gives a 100 by 200 rectangle at
    // (100, 200).
    centralTouchRect_ = QRect((w - w / 3) / 2, (h - h / 3) / 2, w / 3, h / 3);
}

void KXPlayVideoViewController::tapped(QPoint at) {
    static const QMetaMethod selected =
        QMetaMethod::fromSignal(&KXPlayVideoViewController::didSelectedIndex);
    // A listener for didSelectedIndex takes over the tap completely, so no camera move is asked
    // for while one is connected.
    if (isSignalConnected(selected)) {
        emit didSelectedIndex(this);
        return;
    }
    // An unset allows_ counts as a refusal.
    if (!allows_ || !allows_() || !player_.isPTZSupport()) return;
    // A negative index means that the tap asks for no move.
    const int ninth = pointIndexInArea(at, size(), centralTouchRect_);
    if (ninth >= 0) emit cameraMoveRequested(ninth);
}

}  // namespace kx::app
