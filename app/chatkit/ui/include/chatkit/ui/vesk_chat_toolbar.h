#pragma once
// The input bar at the foot of the chat screen: a text field that grows with its text (36 to 150
// high), a button that switches between typing and hold-to-talk, and buttons that open the
// emotion keyboard and the more panel below the bar's row. The bar's frame spans its row and the
// panel or keyboard below it, its bottom edge staying at the foot of the screen. It sends nothing
// itself: what the user produces comes out as signals (the message screen sends the messages).
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVariantMap>

#include "chatkit/ui/vesk_chat_bar_more_view.h"
#include "chatkit/ui/vesk_face_view.h"
#include "chatkit/ui/vesk_picture_view.h"
#include "chatkit/ui/vesk_record_view.h"

namespace kx::app {

// The text field: draws a placeholder while empty; the return key asks to send.
class VeskTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit VeskTextView(QWidget* parent = nullptr);
    QString placeHolder() const { return placeHolder_; }
    void setPlaceHolder(const QString& text);
    QColor placeHolderTextColor() const { return placeHolderColour_; }
    void setPlaceHolderTextColor(const QColor& colour);
    // 33 characters per line on a phone.
    static int maxCharactersPerLine() { return 33; }
    static int numberOfLinesForMessage(const QString& text);
    int numberOfLinesOfText() const { return numberOfLinesForMessage(toPlainText()); }

signals:
    void returnPressed();
    void willBeginEditing();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString placeHolder_;
    QColor placeHolderColour_ = Qt::lightGray;
};

// A button of the bar and the panel it opens (none for the style button).
struct VeskChatToolbarItem {
    QAbstractButton* button = nullptr;
    QWidget* button2View = nullptr;
};

// The hold-to-talk button: presses, lifts inside or outside, and the finger leaving and coming
// back while held.
class VeskRecordButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

signals:
    void touchDown();
    void touchUpInside();
    void touchUpOutside();
    void dragExit();
    void dragEnter();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool inside_ = false;
    bool held_ = false;
};

class VeskChatToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultHeight() { return 46; }

    VeskChatToolbar(const QRect& frame, double horizontalPadding, double verticalPadding,
                    double inputViewMinHeight, double inputViewMaxHeight, int type,
                    QWidget* parent = nullptr);
    // 8, 5, 36 and 150; without a type a group bar (1).
    VeskChatToolbar(const QRect& frame, int type = 1, QWidget* parent = nullptr);
    ~VeskChatToolbar() override;

    int chatBarType() const { return type_; }
    double inputViewMaxHeight() const { return maxHeight_; }
    double inputViewMinHeight() const { return minHeight_; }
    double horizontalPadding() const { return hPad_; }
    double verticalPadding() const { return vPad_; }
    bool isShowButtomView() const { return showBottom_; }

    // Made on first use and kept; a view set here replaces the panel its button opens.
    VeskFaceView* faceView();
    void setFaceView(VeskFaceView* view);
    VeskChatBarMoreView* moreView();
    void setMoreView(VeskChatBarMoreView* view);
    VeskRecordView* recordView();
    void setRecordView(VeskRecordView* view);
    // Stored and read back only.
    QImage backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(const QImage& image) { backgroundImage_ = image; }
    VeskTextView* inputTextView() const { return text_; }
    QWidget* toolbarView() const { return row_; }
    QWidget* activityButtomView() const { return bottom_; }
    QToolButton* styleButton() const { return styleButton_; }
    QToolButton* faceButton() const { return faceButton_; }
    QToolButton* moreButton() const { return moreButton_; }
    VeskRecordButton* recordButton() const { return recordButton_; }
    double previousTextViewContentHeight() const { return previousHeight_; }

    void setInputViewLeftItems(const QList<VeskChatToolbarItem>& items);
    void setInputViewRightItems(const QList<VeskChatToolbarItem>& items);
    const QList<VeskChatToolbarItem>& leftItems() const { return left_; }
    const QList<VeskChatToolbarItem>& rightItems() const { return right_; }

    // Deselects the right buttons, hides the panel and drops the keyboard.
    void endEditing();
    // Stops the overlay's timer and takes it off the screen.
    void cancelTouchRecord();

    // The system keyboard's frame change (begin and end frames in screen coordinates); the bar
    // makes room for the keyboard or gives the room back.
    void chatKeyboardWillChangeFrame(const QRect& begin, const QRect& end, double screenHeight);

    // The emotion keyboard's events.
    void selectedFacialView(const QString& text, bool isDelete);
    void sendFace();
    void sendFaceWithEmotion(const QString& name);

    void styleButtonAction();
    void faceButtonAction();
    void moreButtonAction();

signals:
    void chatToolbarDidChangeFrameToHeight(double height);
    void inputTextViewDidBeginEditing(kx::app::VeskTextView* view);
    void inputTextViewWillBeginEditing(kx::app::VeskTextView* view);
    void didSendText(const QString& text);
    void didSendTextWithExt(const QString& text, const QVariantMap& ext);
    void didStartRecordingVoiceAction(QWidget* recordView);
    void didCancelRecordingVoiceAction(QWidget* recordView);
    void didFinishRecoingVoiceAction(QWidget* recordView);
    void didDragOutsideAction(QWidget* recordView);
    void didDragInsideAction(QWidget* recordView);

protected:
    // The bar stretches with its screen: its row, its background and the panels below it follow
    // its width, and the row's items and field are placed again.
    void resizeEvent(QResizeEvent* event) override;

private:
    bool answers(void (VeskChatToolbar::*signal)(const QString&)) const;
    void textChanged();
    double contentHeight() const;
    void willShowInputTextViewToHeight(double height);
    void willShowBottomHeight(double height);
    void willShowBottomView(QWidget* view);
    void placeRowViews();
    void sendTypedText();
    void setTextAreaVisible(bool text);
    int rowHeight() const { return row_->height(); }

    int type_;
    double hPad_, vPad_, minHeight_, maxHeight_;
    bool showBottom_ = false;
    VeskPictureView* backgroundImageView_;
    QWidget* row_;
    VeskTextView* text_;
    QToolButton* styleButton_;
    QToolButton* faceButton_;
    QToolButton* moreButton_;
    VeskRecordButton* recordButton_;
    QPointer<VeskFaceView> faceView_;
    QPointer<VeskChatBarMoreView> moreView_;
    QPointer<VeskRecordView> recordView_;
    QPointer<QWidget> bottom_;
    QList<VeskChatToolbarItem> left_;
    QList<VeskChatToolbarItem> right_;
    QList<VeskChatToolbarItem> leftGiven_;
    QList<VeskChatToolbarItem> rightGiven_;
    double previousHeight_ = 0;
    QStringList defaultEmoji_;
    QImage backgroundImage_;
};

}  // namespace kx::app
