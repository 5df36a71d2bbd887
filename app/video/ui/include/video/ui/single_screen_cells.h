#pragma once
// The single-camera page's rows and video area: the name row with the picture-quality button,
// the operation row (photo, listening, talk-back, recording, alarm), and the video area with
// its listening, talk and recording indicators. Each row reports a press to the page first and
// then flips the pressed button's selected state.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "video/single_screen_layout.h"

namespace kx::app {

// The operation row. Button tags: 1 photo, 2 listening, 3 talk-back, 4 recording, 5 alarm.
class KXSingleScreenOperationCell : public QWidget {
    Q_OBJECT
public:
    explicit KXSingleScreenOperationCell(QWidget* parent = nullptr);

    QPushButton* takePhotoButton() const { return takePhotoButton_; }
    QPushButton* listenButton() const { return listenButton_; }
    QPushButton* talkButton() const { return talkButton_; }
    QPushButton* recordButton() const { return recordButton_; }
    QPushButton* alarmButton() const { return alarmButton_; }
    QPushButton* alarmLabel() const { return alarmLabel_; }
    QPushButton* buttonWithTag(int tag) const;
    static int tagOf(const QPushButton* button);

    // Called with the button still in its old selected state; answers whether the press took
    // effect (a refused press leaves the button as it was).
    using Delegate = std::function<bool(KXSingleScreenOperationCell*, QPushButton*)>;
    void setCellDelegate(Delegate delegate) { cellDelegate_ = std::move(delegate); }
    void btnSelectedOperation(QPushButton* button);

private:
    Delegate cellDelegate_;
    QPushButton* makeButton(int tag, const QString& title);

    QPushButton* takePhotoButton_;
    QPushButton* listenButton_;
    QPushButton* talkButton_;
    QPushButton* recordButton_;
    QPushButton* alarmButton_;
    QPushButton* alarmLabel_;
};

// The name row: the camera's name and the SD/HD button (selected: the main stream plays).
class KXSingleScreenNameCell : public QWidget {
    Q_OBJECT
public:
    explicit KXSingleScreenNameCell(QWidget* parent = nullptr);
    QLabel* deviceNameLabel() const { return deviceNameLabel_; }
    QPushButton* sdOrHDButton() const { return sdOrHDButton_; }
    using Delegate = std::function<bool(KXSingleScreenNameCell*, QPushButton*)>;
    void setCellDelegate(Delegate delegate) { cellDelegate_ = std::move(delegate); }
    void sdHDbtnPressed(QPushButton* button);

private:
    Delegate cellDelegate_;
    QLabel* deviceNameLabel_;
    QPushButton* sdOrHDButton_;
};

// The video area: the player's view fills `displayView`; the indicators stand over it.
class KXSingleScreenDisplayView : public QWidget {
    Q_OBJECT
public:
    explicit KXSingleScreenDisplayView(const KXSingleScreenDisplayFrame& frame,
                                       QWidget* parent = nullptr);
    QWidget* displayView() const { return displayView_; }
    QLabel* listenImageView() const { return listen_; }
    QLabel* talkImageView() const { return talk_; }
    QLabel* recordGifView() const { return recordGif_; }
    QLabel* recordTimeLabel() const { return recordTime_; }
    // Hides the four indicators.
    void hideIndicators();
    // Places the video area and the indicators by `frame`.
    void setFrame(const KXSingleScreenDisplayFrame& frame);

private:
    QWidget* displayView_;
    QLabel* listen_;
    QLabel* talk_;
    QLabel* recordGif_;
    QLabel* recordTime_;
};

}  // namespace kx::app
