#pragma once
// The recording playback screen `KXRecordPlayController`: plays the record the list handed over
// (a local file, or a camera or recorder recording on the list's session) in a `KXGLView` with
// its sound, the position and the length under it; device recordings can be sought with the
// slider (the reopen runs off the GUI thread after its pause). The back button, the end of the
// recording and the device's end message stop playback; the last two leave the screen by
// itself only for the device's end message, which reaches this screen's own playback only.
// A tap on the picture hides or shows both bars.
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <memory>

#include "core/app_context.h"
#include "core/record_object.h"
#include "core/ui/analytics_screen.h"

namespace kx::app {

class KXGLView;
class KXRecordPlayer;
class KXVideoSink;

class KXRecordPlayController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXRecordPlayController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXRecordPlayController() override;

    // Set by the list before loading.
    void setObject(const KXRecordObject& record) { object_ = record; }
    const KXRecordObject& object() const { return object_; }

    KXRecordPlayer* player() const { return player_; }
    KXGLView* showView() const { return showView_; }
    QWidget* navView() const { return navView_; }
    QWidget* bottomView() const { return bottomView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QSlider* progressSlider() const { return progressSlider_; }
    QLabel* currentProgressLabel() const { return currentProgressLabel_; }
    QLabel* totalProgressLabel() const { return totalProgressLabel_; }
    QLabel* progressView() const { return progressView_; }

    void videoSlide(int value);
    void stopSlide();
    void backBtnPressed();
    void viewTouch();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void leave();

    KXAppContext context_;
    KXRecordObject object_;
    KXRecordPlayer* player_ = nullptr;
    std::unique_ptr<KXVideoSink> sink_;
    KXGLView* showView_ = nullptr;
    QWidget* navView_ = nullptr;
    QWidget* bottomView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QSlider* progressSlider_ = nullptr;
    QLabel* currentProgressLabel_ = nullptr;
    QLabel* totalProgressLabel_ = nullptr;
    QLabel* progressView_ = nullptr;
    bool left_ = false;
};

}  // namespace kx::app
