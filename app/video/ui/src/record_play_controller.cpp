/*
 * Plays one recording on an upright screen as if it were held sideways: the picture, both bars and
 * the seek label are all turned a quarter turn clockwise. The player sends pictures to the GL view
 * through a sink and reports length and position, which move the slider with its signals blocked
 * so that only the user's moves cause a seek. A slider move marks the player as sliding, and
 * stopSlide ends that and seeks. Leaving happens once, whether the back button or the device's end
 * asks for it.
 */
#include "video/ui/record_play_controller.h"

#include <QColor>
#include <QGraphicsProxyWidget>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPropertyAnimation>

#include "core/app_manager.h"
#include "core/date_formatter_manager.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "video/live_player.h"
#include "video/record_player.h"
#include "video/ui/gl_view.h"
#include "video/ui/quarter_turn_view.h"

namespace kx::app {

namespace {

// Hands the player's pictures to the GL view (which draws them on the GUI thread).
class GlViewSink : public KXVideoSink {
public:
    explicit GlViewSink(KXGLView* view) : view_(view) {}
    bool displayYUV420pData(const uint8_t* data, qint64 length, int width, int height) override {
        return view_->displayYUV420pData(data, length, width, height);
    }
    void clearFrame() override { view_->erase(); }

private:
    // Borrowed, not owned: the view has to outlive the player's use of this sink.
    KXGLView* view_;
};

// Grey at half opacity behind the bars; white 0.672 at 0.3 behind the seek label.
const QColor kBarColour(128, 128, 128, 128);
// 0.672 * 255 gives 171, and 0.3 * 255 rounds up to 77.
const QColor kSeekLabelColour(171, 171, 171, 77);

// Negative seconds are raised to 0 before the cast; otherwise -1 would turn into 4294967295.
QString timeText(int seconds) {
    return KXDateFormatterManager::SecondConvertTime(quint32(qMax(0, seconds)));
}

}  // namespace

KXRecordPlayController::KXRecordPlayController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXRecordPlayController"));
    setHidesBottomBarWhenPushed(true);
}

// player_ is made without a parent, so it is deleted by hand. Inside this body sink_ and showView_
// still exist, since members and child widgets are destroyed after it. If the view was never
// loaded, player_ is expected to be null and the delete does nothing.
KXRecordPlayController::~KXRecordPlayController() {
    // The player stops on its queue and lets go of the view before the view goes.
    delete player_;
    player_ = nullptr;
}

void KXRecordPlayController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setStyleSheet(QStringLiteral("KXRecordPlayController { background: black; }"));

    // The picture fills the screen; the view turns it and keeps its aspect.
    showView_ = new KXGLView(this);
    showView_->setObjectName(QStringLiteral("showView"));

    auto* nav = new QWidget;
    nav->setObjectName(QStringLiteral("navView"));
    auto* top = new QHBoxLayout(nav);
    top->setContentsMargins(8, 0, 8, 0);
    auto* back = new QPushButton(nav);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFixedSize(25, 25);
    back->setIconSize(QSize(25, 25));
    back->setIcon(QIcon(QStringLiteral(":/images/record_play_back.png")));
    back->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    connect(back, &QPushButton::clicked, this, [this] { backBtnPressed(); });
    titleLabel_ = platform::elidingLabel(nav);
    titleLabel_->setText(object_.fileShowName);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    top->addWidget(back);
    top->addWidget(titleLabel_, 1);
    navView_ = new KXQuarterTurnView(nav, this);
    navView_->setContentBackground(kBarColour);

    auto* bottomBar = new QWidget;
    bottomBar->setObjectName(QStringLiteral("bottomView"));
    auto* bottom = new QHBoxLayout(bottomBar);
    bottom->setContentsMargins(8, 0, 8, 0);
    currentProgressLabel_ = new platform::Label(timeText(0), bottomBar);
    totalProgressLabel_ = new platform::Label(timeText(0), bottomBar);
    for (auto* label : {currentProgressLabel_, totalProgressLabel_}) {
        label->setFixedSize(60, 21);
        label->setStyleSheet(QStringLiteral("color: darkgray; font-size: 12px;"));
    }
    progressSlider_ = new QSlider(Qt::Horizontal, bottomBar);
    progressSlider_->setObjectName(QStringLiteral("progressSlider"));
    // The range stays empty until lengthKnown brings the total.
    progressSlider_->setRange(0, 0);
    // Only record types 1 and 2 can be sought in. For others the slider is disabled and its
    // signals are not connected below, but it still shows the position.
    const bool seekable = object_.recordType == 1 || object_.recordType == 2;
    progressSlider_->setEnabled(seekable);
    // With tracking on, valueChanged comes during a drag too, so the seek label follows the thumb.
    progressSlider_->setTracking(true);
    bottom->addWidget(currentProgressLabel_);
    bottom->addWidget(progressSlider_, 1);
    bottom->addWidget(totalProgressLabel_);
    bottomView_ = new KXQuarterTurnView(bottomBar, this);
    bottomView_->setContentBackground(kBarColour);

    progressView_ = new platform::Label;
    progressView_->setObjectName(QStringLiteral("progressView"));
    progressView_->setAlignment(Qt::AlignCenter);
    progressView_->setStyleSheet(QStringLiteral("color: white;"));
    seekLabelView_ = new KXQuarterTurnView(progressView_, this);
    seekLabelView_->setContentBackground(kSeekLabelColour);
    // Fully transparent until a seek, and never in the way of a tap on the picture.
    seekLabelView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    seekLabelView_->proxy()->setOpacity(0);
    seekLabelFade_ = new QPropertyAnimation(seekLabelView_->proxy(), "opacity", this);
    seekLabelFade_->setDuration(int(kSeekLabelFade.count()));
    // Needs the picture view, both bars and the seek label, as it uses them without checks.
    layoutLandscape();

    player_ = new KXRecordPlayer(context_.session().localVideoPath());
    player_->setTiming(playerTiming_);
    sink_ = std::make_unique<GlViewSink>(showView_);
    player_->setVideoSink(sink_.get());
    connect(player_, &KXRecordPlayer::lengthKnown, this, [this](int current, int total) {
        currentProgressLabel_->setText(timeText(current));
        totalProgressLabel_->setText(timeText(total));
        // Without the blocker, setting the range or value would emit valueChanged, and videoSlide
        // would take it for a user's move and seek.
        const QSignalBlocker block(progressSlider_);
        progressSlider_->setRange(0, total);
        progressSlider_->setValue(current);
    });
    connect(player_, &KXRecordPlayer::positionChanged, this, [this](int current) {
        // During a drag the thumb belongs to the user, so playback must not pull it back.
        if (progressSlider_->isSliderDown()) return;
        const QSignalBlocker block(progressSlider_);
        progressSlider_->setValue(current);
        currentProgressLabel_->setText(timeText(current));
    });
    connect(player_, &KXRecordPlayer::startFailed, this,
            [this] { platform::showError(this, QStringLiteral("打开录像失败")); });
    connect(player_, &KXRecordPlayer::deviceEnded, this, [this] { leave(); });
    if (seekable) {
        connect(progressSlider_, &QSlider::valueChanged, this, [this](int v) { videoSlide(v); });
        connect(progressSlider_, &QSlider::sliderReleased, this, [this] { stopSlide(); });
    }
    // Started last, so that the timing, the sink and the signal handlers are in place before the
    // first picture or report.
    player_->start(object_);
}

void KXRecordPlayController::resizeEvent(QResizeEvent* event) {
    KXAnalyticsScreen::resizeEvent(event);
    if (showView_) layoutLandscape();
}

// Bars and label are given as upright screen rectangles, and setTurnedGeometry lays their content
// out with width and height swapped. A bar kBarHeight wide and h tall thus holds content h wide
// and kBarHeight tall.
void KXRecordPlayController::layoutLandscape() {
    const int w = width();
    const int h = height();
    showView_->setGeometry(0, 0, w, h);
    // Turned clockwise, the landscape top runs along the screen's right edge.
    navView_->setTurnedGeometry(QRect(w - kBarHeight, 0, kBarHeight, h));
    bottomView_->setTurnedGeometry(QRect(0, 0, kBarHeight, h));
    // Centred with the label's sides swapped: a 100 by 40 label on a 400 by 800 screen would get a
    // rectangle 40 wide and 100 tall at (180, 350).
    seekLabelView_->setTurnedGeometry(QRect((w - kSeekLabelSize.height()) / 2,
                                            (h - kSeekLabelSize.width()) / 2,
                                            kSeekLabelSize.height(), kSeekLabelSize.width()));
    navView_->raise();
    bottomView_->raise();
    seekLabelView_->raise();
}

double KXRecordPlayController::seekLabelOpacity() const {
    return seekLabelView_ ? seekLabelView_->proxy()->opacity() : 0.0;
}

void KXRecordPlayController::fadeSeekLabel(double to) {
    // A drag calls this on each change of value. Restarting a fade already on its way to the same
    // opacity would stretch it for as long as the thumb keeps moving.
    if (seekLabelFade_->state() == QAbstractAnimation::Running &&
        seekLabelFade_->endValue().toDouble() == to)
        return;
    seekLabelFade_->stop();
    // Starts from the opacity shown now, so turning back halfway through a fade makes no jump.
    seekLabelFade_->setStartValue(seekLabelView_->proxy()->opacity());
    seekLabelFade_->setEndValue(to);
    seekLabelFade_->start();
}

void KXRecordPlayController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
}

// Runs only for the user's moves, as the player's own updates block the slider's signals. A drag
// ends later through sliderReleased; other moves end here by calling stopSlide directly.
void KXRecordPlayController::videoSlide(int value) {
    player_->setSliding(true);
    progressView_->setText(timeText(value));
    if (progressSlider_->isSliderDown()) {
        fadeSeekLabel(1.0);  // a drag seeks when the thumb is let go
        return;
    }
    // Any other move (the wheel, a key, a press on the groove) is over at once: the label shows
    // the second and fades as the seek is asked for.
    seekLabelFade_->stop();
    seekLabelView_->proxy()->setOpacity(1.0);
    stopSlide();
}

// Reached from the slider's release or straight from videoSlide. The sliding mark is taken off
// before the seek, and the target is the slider's value at that moment, so pressing and releasing
// the thumb without moving it also seeks.
void KXRecordPlayController::stopSlide() {
    fadeSeekLabel(0.0);
    player_->setSliding(false);
    player_->seek(progressSlider_->value());
}

void KXRecordPlayController::backBtnPressed() {
    leave();
}

void KXRecordPlayController::leave() {
    // The back button and the end of the device's playback can both lead here; the second call
    // must not stop or pop again.
    if (left_) return;
    left_ = true;
    player_->stop();
    if (auto* nav = navigationController()) {
        // Undoes the hiding done in viewWillAppear, for the screen that comes next.
        nav->setNavigationBarHidden(false);
        // Pops only while this screen is on top, as it would otherwise remove a different one.
        if (nav->topScreen() == this) nav->popScreen(true);
    }
}

void KXRecordPlayController::viewTouch() {
    // The top bar's state decides for both bars, which keeps them in step.
    const bool hide = navView_->isVisible();
    navView_->setVisible(!hide);
    bottomView_->setVisible(!hide);
}

void KXRecordPlayController::mouseReleaseEvent(QMouseEvent* event) {
    KXAnalyticsScreen::mouseReleaseEvent(event);
    // The position and the view's geometry are both in this screen's coordinates, so they compare
    // directly.
    if (showView_ && showView_->geometry().contains(event->pos())) viewTouch();
}

}  // namespace kx::app
