#pragma once
// The square overlay shown while the user holds the hold-to-talk button: a microphone level
// picture that follows the recording volume twenty times a second and a hint below it ("slide up
// to cancel" on clear while the finger is on the button, "release to cancel" on red outside). It
// records nothing itself; the level comes from a meter (the voice manager's).
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "chatkit/ui/vesk_picture_view.h"

namespace kx::app {

class VeskRecordView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList voiceMessageAnimationImages READ voiceMessageAnimationImages WRITE
                   setVoiceMessageAnimationImages)
    Q_PROPERTY(QString upCancelText READ upCancelText WRITE setUpCancelText)
    Q_PROPERTY(QString loosenCancelText READ loosenCancelText WRITE setLoosenCancelText)
public:
    // 0 with nothing recording, else the peak level from 0 to 1.
    using Meter = std::function<double()>;
    static constexpr int levelInterval_ms = 50;

    explicit VeskRecordView(const QRect& frame, QWidget* parent = nullptr);
    static void installAppearanceDefaults();

    void setMeter(Meter meter) { meter_ = std::move(meter); }

    QStringList voiceMessageAnimationImages() const { return levelNames_; }
    void setVoiceMessageAnimationImages(const QStringList& names) { levelNames_ = names; }
    QString upCancelText() const { return upCancelText_; }
    void setUpCancelText(const QString& text);
    QString loosenCancelText() const { return loosenCancelText_; }
    void setLoosenCancelText(const QString& text) { loosenCancelText_ = text; }

    void recordButtonTouchDown();
    void recordButtonTouchUpInside();
    void recordButtonTouchUpOutside();
    void recordButtonDragInside();
    void recordButtonDragOutside();
    // One tick of the level timer.
    void setVoiceImage();

    bool isTimerRunning() const { return timer_.isActive(); }
    QLabel* textLabel() const { return textLabel_; }
    VeskPictureView* recordAnimationView() const { return levelView_; }
    // The level picture shown now.
    QString shownLevelName() const { return shownLevel_; }

protected:
    // The background, the level picture and the hint follow the overlay's size.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews();

    VeskPictureView* background_ = nullptr;
    void showHint(const QString& text, const QColor& background);

    QTimer timer_;
    Meter meter_;
    VeskPictureView* levelView_;
    QLabel* textLabel_;
    QStringList levelNames_;
    QString upCancelText_;
    QString loosenCancelText_;
    QString shownLevel_;
};

}  // namespace kx::app
