#include "video/ui/record_play_controller.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/date_formatter_manager.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "video/live_player.h"
#include "video/record_player.h"
#include "video/ui/gl_view.h"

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
    KXGLView* view_;
};

QString timeText(int seconds) {
    return KXDateFormatterManager::SecondConvertTime(quint32(qMax(0, seconds)));
}

}  // namespace

KXRecordPlayController::KXRecordPlayController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXRecordPlayController"));
    setHidesBottomBarWhenPushed(true);
}

KXRecordPlayController::~KXRecordPlayController() {
    // The player stops on its queue and lets go of the view before the view goes.
    delete player_;
    player_ = nullptr;
}

void KXRecordPlayController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setStyleSheet(QStringLiteral("KXRecordPlayController { background: black; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    navView_ = new QWidget(this);
    navView_->setFixedHeight(44);
    navView_->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 128);"));
    auto* top = new QHBoxLayout(navView_);
    auto* back = new QPushButton(navView_);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFixedSize(25, 25);
    back->setIcon(QIcon(QStringLiteral(":/images/record_play_back.png")));
    connect(back, &QPushButton::clicked, this, [this] { backBtnPressed(); });
    titleLabel_ = new QLabel(object_.fileShowName, navView_);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    top->addWidget(back);
    top->addWidget(titleLabel_, 1);
    layout->addWidget(navView_);

    showView_ = new KXGLView(this);
    showView_->setObjectName(QStringLiteral("showView"));
    layout->addWidget(showView_, 1);

    bottomView_ = new QWidget(this);
    bottomView_->setFixedHeight(44);
    bottomView_->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 128);"));
    auto* bottom = new QHBoxLayout(bottomView_);
    currentProgressLabel_ = new QLabel(timeText(0), bottomView_);
    totalProgressLabel_ = new QLabel(timeText(0), bottomView_);
    for (auto* label : {currentProgressLabel_, totalProgressLabel_}) {
        label->setFixedSize(60, 21);
        label->setStyleSheet(QStringLiteral("color: darkgray; font-size: 12px;"));
    }
    progressSlider_ = new QSlider(Qt::Horizontal, bottomView_);
    progressSlider_->setObjectName(QStringLiteral("progressSlider"));
    progressSlider_->setRange(0, 0);
    const bool seekable = object_.recordType == 1 || object_.recordType == 2;
    progressSlider_->setEnabled(seekable);
    progressSlider_->setTracking(true);
    bottom->addWidget(currentProgressLabel_);
    bottom->addWidget(progressSlider_, 1);
    bottom->addWidget(totalProgressLabel_);
    layout->addWidget(bottomView_);

    progressView_ = new QLabel(this);
    progressView_->setObjectName(QStringLiteral("progressView"));
    progressView_->setFixedSize(100, 50);
    progressView_->setAlignment(Qt::AlignCenter);
    progressView_->setStyleSheet(
        QStringLiteral("border-radius: 2px; background: rgba(171, 171, 171, 77); color: white;"));
    progressView_->hide();

    player_ = new KXRecordPlayer(context_.session().localVideoPath());
    sink_ = std::make_unique<GlViewSink>(showView_);
    player_->setVideoSink(sink_.get());
    connect(player_, &KXRecordPlayer::lengthKnown, this, [this](int current, int total) {
        currentProgressLabel_->setText(timeText(current));
        totalProgressLabel_->setText(timeText(total));
        const QSignalBlocker block(progressSlider_);
        progressSlider_->setRange(0, total);
        progressSlider_->setValue(current);
    });
    connect(player_, &KXRecordPlayer::positionChanged, this, [this](int current) {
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
    player_->start(object_);
}

void KXRecordPlayController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
}

void KXRecordPlayController::videoSlide(int value) {
    player_->setSliding(true);
    progressView_->setText(timeText(value));
    progressView_->move((width() - progressView_->width()) / 2,
                        (height() - progressView_->height()) / 2);
    progressView_->show();
    progressView_->raise();
}

void KXRecordPlayController::stopSlide() {
    progressView_->hide();
    player_->setSliding(false);
    player_->seek(progressSlider_->value());
}

void KXRecordPlayController::backBtnPressed() {
    leave();
}

void KXRecordPlayController::leave() {
    if (left_) return;
    left_ = true;
    player_->stop();
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(false);
        if (nav->topScreen() == this) nav->popScreen(true);
    }
}

void KXRecordPlayController::viewTouch() {
    const bool hide = navView_->isVisible();
    navView_->setVisible(!hide);
    bottomView_->setVisible(!hide);
}

void KXRecordPlayController::mouseReleaseEvent(QMouseEvent* event) {
    KXAnalyticsScreen::mouseReleaseEvent(event);
    if (showView_ && showView_->geometry().contains(event->pos())) viewTouch();
}

}  // namespace kx::app
