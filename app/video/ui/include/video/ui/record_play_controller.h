#pragma once
// The recording playback screen `KXRecordPlayController`: plays the record the list handed over
// (a local file, or a camera or recorder recording on the list's session) in a `KXGLView` with
// its sound, the position and the length in a bar beside it; device recordings can be sought
// with the slider (the reopen runs off the GUI thread after its pause). The back button, the end
// of the recording and the device's end message stop playback; the last two leave the screen by
// itself only for the device's end message, which reaches this screen's own playback only.
// A tap on the picture hides or shows both bars.
//
// The screen stays in portrait and reads in landscape: the picture (with its own aspect), both
// bars and the seek label are turned a quarter turn clockwise, the top bar along the screen's
// right edge, the bottom bar along its left. The seek label fades in while the slider moves and
// out when the seek is asked for. Every move of the slider seeks once: a drag when the thumb is
// let go, any other move (wheel, key, a press on the groove) at once.
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <chrono>
#include <memory>

#include "core/app_context.h"
#include "core/record_object.h"
#include "core/ui/analytics_screen.h"
#include "video/record_player.h"

namespace kx::app {

class KXGLView;
class KXQuarterTurnView;
class KXVideoSink;

class KXRecordPlayController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 44;
    // The seek label as it reads (before it is turned).
    static constexpr QSize kSeekLabelSize{100, 50};
    static constexpr std::chrono::milliseconds kSeekLabelFade{500};

    explicit KXRecordPlayController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXRecordPlayController() override;

    // Set by the list before loading.
    void setObject(const KXRecordObject& record) { object_ = record; }
    // The player's pauses (before loading; the defaults otherwise).
    void setPlayerTiming(const KXRecordPlayerTiming& timing) { playerTiming_ = timing; }
    const KXRecordObject& object() const { return object_; }

    KXRecordPlayer* player() const { return player_; }
    KXGLView* showView() const { return showView_; }
    // The bars as placed on the screen (turned); their content is the bar itself.
    KXQuarterTurnView* navView() const { return navView_; }
    KXQuarterTurnView* bottomView() const { return bottomView_; }
    KXQuarterTurnView* seekLabelView() const { return seekLabelView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QSlider* progressSlider() const { return progressSlider_; }
    QLabel* currentProgressLabel() const { return currentProgressLabel_; }
    QLabel* totalProgressLabel() const { return totalProgressLabel_; }
    QLabel* progressView() const { return progressView_; }
    // 0 (hidden) to 1 (shown) as the seek label fades.
    double seekLabelOpacity() const;

    void videoSlide(int value);
    void stopSlide();
    void backBtnPressed();
    void viewTouch();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void leave();
    void layoutLandscape();
    void fadeSeekLabel(double to);

    KXAppContext context_;
    KXRecordObject object_;
    KXRecordPlayerTiming playerTiming_;
    KXRecordPlayer* player_ = nullptr;
    std::unique_ptr<KXVideoSink> sink_;
    KXGLView* showView_ = nullptr;
    KXQuarterTurnView* navView_ = nullptr;
    KXQuarterTurnView* bottomView_ = nullptr;
    KXQuarterTurnView* seekLabelView_ = nullptr;
    QPropertyAnimation* seekLabelFade_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QSlider* progressSlider_ = nullptr;
    QLabel* currentProgressLabel_ = nullptr;
    QLabel* totalProgressLabel_ = nullptr;
    QLabel* progressView_ = nullptr;
    bool left_ = false;
};

}  // namespace kx::app
