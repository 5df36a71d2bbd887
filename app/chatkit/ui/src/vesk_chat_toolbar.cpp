/*
 * Provides the chat input bar: a text field that grows with its text, a hold-to-talk button that
 * can take its place, and buttons that open a face or "more" panel below the row. Height changes
 * go through two methods, one for the field and one for the panel space; both keep the bar's
 * bottom edge still, grow it upwards and emit the new height. bottom_ is the panel now open, or
 * null, and at rest a button's "selected" property should agree with it. Text and faces leave
 * through signals, and the field is cleared only after a send.
 */
#include "chatkit/ui/vesk_chat_toolbar.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <cmath>

#include "chatkit/vesk_emoticons.h"
#include "chatkit/vesk_pictures.h"
#include "chatkit/vesk_strings.h"

namespace kx::app {

namespace {
constexpr int kButtonSide = 36;
constexpr int kFacePanelHeight = 180;
const QColor kPanelBackground(240, 242, 247);
// Where an inline picture keeps the digits of its escape token.
constexpr int kAttachmentNameProperty = QTextFormat::UserProperty + 1;

QImage toolbarPicture(const char* name) {
    return veskPicture(QStringLiteral("VeskUIResource.bundle/") + QLatin1String(name));
}

// A bar button: its normal picture, and the keyboard picture while selected.
QToolButton* barButton(QWidget* parent, const char* normal, const char* highlighted) {
    auto* button = new QToolButton(parent);
    // Without this, a click could move the keyboard focus from the text field to the button, while
    // the button actions set or clear the field's focus themselves.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kButtonSide - 4, kButtonSide - 4));
    button->setProperty("normalPicture", QLatin1String(normal));
    button->setProperty("highlightedPicture", QLatin1String(highlighted));
    button->setIcon(QIcon(QPixmap::fromImage(toolbarPicture(normal))));
    button->resize(kButtonSide, kButtonSide);
    return button;
}

// A button whose property was not yet set reads as not selected, and so does a null button.
bool isSelected(const QAbstractButton* button) {
    return button && button->property("selected").toBool();
}

// A selected button shows the keyboard picture, as the next click on it goes back to typing; the
// normal picture is looked up from the name that barButton() stored.
void setSelected(QAbstractButton* button, bool selected) {
    if (!button) return;
    button->setProperty("selected", selected);
    const QString picture = selected ? QStringLiteral("chatBar_keyboard")
                                     : button->property("normalPicture").toString();
    button->setIcon(
        QIcon(QPixmap::fromImage(veskPicture(QStringLiteral("VeskUIResource.bundle/") + picture))));
}

void setPaletteBackground(QWidget* widget, const QColor& colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}
}  // namespace

// The text field.

VeskTextView::VeskTextView(QWidget* parent) : QTextEdit(parent) {
    // Pasted content comes in as plain text, so the inline pictures in the document are those the
    // bar inserts itself, with their token property.
    setAcceptRichText(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font;
    font.setPixelSize(16);
    setFont(font);
    document()->setDocumentMargin(6);
    // The placeholder is painted by hand across the viewport, so the whole viewport is repainted
    // when the text changes; otherwise remains of the placeholder could stay visible.
    connect(this, &QTextEdit::textChanged, this, [this] { viewport()->update(); });
}

void VeskTextView::setPlaceHolder(const QString& text) {
    if (text == placeHolder_) return;
    QString shown = text;
    // A longer text is shortened to eight below the limit before the dots are added: with a limit
    // of 30, say, 22 characters and "..." make at most 25.
    if (shown.size() > maxCharactersPerLine())
        shown = shown.left(maxCharactersPerLine() - 8).trimmed() + QStringLiteral("...");
    placeHolder_ = shown;
    viewport()->update();
}

void VeskTextView::setPlaceHolderTextColor(const QColor& colour) {
    if (colour == placeHolderColour_) return;
    placeHolderColour_ = colour;
    viewport()->update();
}

int VeskTextView::numberOfLinesForMessage(const QString& text) {
    // An estimate from the character count alone, without regard to line breaks or glyph widths.
    // With a limit of 30, an empty text gives 1 line and 45 characters give 2.
    return int(text.size() / maxCharactersPerLine()) + 1;
}

void VeskTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The send key: never a line break.
        emit returnPressed();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void VeskTextView::focusInEvent(QFocusEvent* event) {
    // Emitted before the base class handles the focus, so the bar has closed its panel by the time
    // the cursor appears.
    emit willBeginEditing();
    QTextEdit::focusInEvent(event);
}

void VeskTextView::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    // Drawn after the base class has painted, and only over an empty document. The box is inset by
    // hand to sit about where typed text begins.
    if (!document()->isEmpty() || placeHolder_.isEmpty()) return;
    QPainter p(viewport());
    p.setPen(placeHolderColour_);
    p.setFont(font());
    const QRect box(10, 7, viewport()->width() - 20, viewport()->height() - 7);
    p.drawText(box, int(alignment()) | Qt::AlignTop,
               fontMetrics().elidedText(placeHolder_, Qt::ElideRight, box.width()));
}

// The hold-to-talk button.

void VeskRecordButton::mousePressEvent(QMouseEvent* event) {
    // held_ marks a press in progress and inside_ the side of the edge the pointer was last on.
    // Both are set before touchDown, so that listeners and later moves find them ready.
    QPushButton::mousePressEvent(event);
    held_ = true;
    inside_ = true;
    emit touchDown();
}

void VeskRecordButton::mouseMoveEvent(QMouseEvent* event) {
    QPushButton::mouseMoveEvent(event);
    if (!held_) return;
    const bool inside = rect().contains(event->pos());
    // Qt keeps sending moves to the pressed widget after the pointer has left it. Comparing with
    // inside_ turns that stream into one signal per crossing of the edge.
    if (inside == inside_) return;
    inside_ = inside;
    if (inside)
        emit dragEnter();
    else
        emit dragExit();
}

void VeskRecordButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool inside = rect().contains(event->pos());
    QPushButton::mouseReleaseEvent(event);
    // Each press that was held ends in exactly one of the two signals below, so a recording begun
    // on touchDown is either finished or cancelled.
    if (!held_) return;
    held_ = false;
    if (inside)
        emit touchUpInside();
    else
        emit touchUpOutside();
}

// The bar.

VeskChatToolbar::VeskChatToolbar(const QRect& frame, int type, QWidget* parent)
    : VeskChatToolbar(frame, 8, 5, 36, 150, type, parent) {}

VeskChatToolbar::VeskChatToolbar(const QRect& frame, double horizontalPadding,
                                 double verticalPadding, double inputViewMinHeight,
                                 double inputViewMaxHeight, int type, QWidget* parent)
    : QWidget(parent),
      type_(type),
      hPad_(horizontalPadding),
      vPad_(verticalPadding),
      minHeight_(inputViewMinHeight),
      maxHeight_(inputViewMaxHeight) {
    QRect bar = frame;
    // The bar is at least one minimum field plus its padding high: 36 + 2 * 5 = 46 with the
    // default measures, even if the frame is lower.
    bar.setHeight(std::max(frame.height(), int(2 * vPad_ + minHeight_)));
    setGeometry(bar);
    defaultEmoji_ = VeskEmoji::allEmoji();

    backgroundImageView_ = new VeskPictureView(this);
    backgroundImageView_->setStretchableImage(toolbarPicture("messageToolbarBg"),
                                              QMargins(0, 10, 0, 0));
    backgroundImageView_->setGeometry(rect());
    row_ = new QWidget(this);
    row_->setGeometry(rect());

    text_ = new VeskTextView(row_);
    text_->setGeometry(int(hPad_), int(vPad_), int(bar.width() - 2 * vPad_),
                       int(bar.height() - 2 * vPad_));
    text_->setPlaceHolder(veskLocalizedString(QStringLiteral("message.toolBar.inputPlaceHolder")));
    text_->setStyleSheet(
        QStringLiteral("QTextEdit { background: white; border: 0.65px solid "
                       "rgba(200, 200, 200, 204); border-radius: 6px; }"));
    // The baseline from which willShowInputTextViewToHeight() works out how far the bar has to
    // grow.
    previousHeight_ = text_->height();
    connect(text_, &QTextEdit::textChanged, this, &VeskChatToolbar::textChanged);
    connect(text_, &VeskTextView::returnPressed, this, &VeskChatToolbar::sendTypedText);
    connect(text_, &VeskTextView::willBeginEditing, this, [this] {
        emit inputTextViewWillBeginEditing(text_);
        // Typing ends the other modes, so each button goes back to its normal picture before the
        // panel closes.
        for (const auto& item : left_ + right_) setSelected(item.button, false);
        // The desktop's keyboard takes no room: the rising keyboard's removal of the panel
        // happens as the field takes the focus.
        willShowBottomView(nullptr);
        emit inputTextViewDidBeginEditing(text_);
    });

    styleButton_ = barButton(row_, "chatBar_record", "chatBar_record");
    connect(styleButton_, &QToolButton::clicked, this, &VeskChatToolbar::styleButtonAction);

    recordButton_ = new VeskRecordButton(row_);
    recordButton_->setFocusPolicy(Qt::NoFocus);
    recordButton_->setText(veskLocalizedString(QStringLiteral("message.toolBar.record.touch")));
    recordButton_->setStyleSheet(
        QStringLiteral("QPushButton { font-size: 15px; color: #404040; background: #fafafa; "
                       "border: 1px solid #c8c8c8; border-radius: 6px; } QPushButton:pressed "
                       "{ background: #d2d2d7; }"));
    recordButton_->hide();
    connect(recordButton_, &VeskRecordButton::touchDown, this, [this] {
        recordButton_->setText(veskLocalizedString(QStringLiteral("message.toolBar.record.send")));
        emit didStartRecordingVoiceAction(recordView());
    });
    connect(recordButton_, &VeskRecordButton::touchUpOutside, this, [this] {
        recordButton_->setText(veskLocalizedString(QStringLiteral("message.toolBar.record.touch")));
        emit didCancelRecordingVoiceAction(recordView());
    });
    connect(recordButton_, &VeskRecordButton::touchUpInside, this, [this] {
        recordButton_->setText(veskLocalizedString(QStringLiteral("message.toolBar.record.touch")));
        // Blocks a new press while the connected slots handle the finished recording, which
        // matters if one of them runs an event loop.
        recordButton_->setEnabled(false);
        emit didFinishRecoingVoiceAction(recordView());
        recordButton_->setEnabled(true);
    });
    connect(recordButton_, &VeskRecordButton::dragExit, this,
            [this] { emit didDragOutsideAction(recordView()); });
    connect(recordButton_, &VeskRecordButton::dragEnter, this,
            [this] { emit didDragInsideAction(recordView()); });

    faceButton_ = barButton(row_, "chatBar_face", "chatBar_faceSelected");
    connect(faceButton_, &QToolButton::clicked, this, &VeskChatToolbar::faceButtonAction);
    moreButton_ = barButton(row_, "chatBar_more", "chatBar_moreSelected");
    connect(moreButton_, &QToolButton::clicked, this, &VeskChatToolbar::moreButtonAction);

    // Comes last in the constructor because placing the items also positions text_ and
    // recordButton_, which must exist. The face item starts without a panel, as faceView() makes
    // that on first use.
    setInputViewLeftItems({{styleButton_, nullptr}});
    setInputViewRightItems({{faceButton_, nullptr}, {moreButton_, moreView()}});
}

VeskChatToolbar::~VeskChatToolbar() {
    // Child widgets are destroyed in the QWidget destructor, after this class's members are gone.
    // A signal from the dying text field would then run a handler on a toolbar that is already
    // torn down.
    disconnect(text_, nullptr, this, nullptr);
}

VeskFaceView* VeskChatToolbar::faceView() {
    // Made on first use and handed to setFaceView(), so that the built-in panel gets the same
    // connections as one supplied from outside.
    if (!faceView_) {
        auto* view = new VeskFaceView(
            QRect(0, row_->geometry().bottom() + 1, width(), kFacePanelHeight), this);
        setPaletteBackground(view, kPanelBackground);
        setFaceView(view);
    }
    return faceView_;
}

// Replaces the face panel. The old one loses its connections to the bar but is not deleted here,
// and stays a child of the bar. A null view leaves the face item without a panel until faceView()
// makes a new one.
void VeskChatToolbar::setFaceView(VeskFaceView* view) {
    if (faceView_) disconnect(faceView_, nullptr, this, nullptr);
    if (view) {
        if (view->parentWidget() != this) view->setParent(this);
        view->hide();
        connect(view, &VeskFaceView::selectedFacialViewIsDelete, this,
                &VeskChatToolbar::selectedFacialView);
        connect(view, &VeskFaceView::sendFace, this, &VeskChatToolbar::sendFace);
        connect(view, &VeskFaceView::sendFaceWithEmotion, this,
                &VeskChatToolbar::sendFaceWithEmotion);
    }
    faceView_ = view;
    // Both lists are updated: right_ is what is in use now, and rightGiven_ is what
    // placeRowViews() rebuilds it from. Changing right_ alone would last only until the next
    // layout.
    for (VeskChatToolbarItem& item : right_)
        if (item.button == faceButton_) item.button2View = view;
    for (VeskChatToolbarItem& item : rightGiven_)
        if (item.button == faceButton_) item.button2View = view;
}

void VeskChatToolbar::setMoreView(VeskChatBarMoreView* view) {
    if (view && view->parentWidget() != this) view->setParent(this);
    moreView_ = view;
    for (VeskChatToolbarItem& item : right_)
        if (item.button == moreButton_) item.button2View = view;
    for (VeskChatToolbarItem& item : rightGiven_)
        if (item.button == moreButton_) item.button2View = view;
}

void VeskChatToolbar::setRecordView(VeskRecordView* view) {
    // A view from elsewhere is adopted, which makes the bar its owner.
    if (view && view->parentWidget() != this) view->setParent(this);
    recordView_ = view;
}

VeskChatBarMoreView* VeskChatToolbar::moreView() {
    if (!moreView_) {
        moreView_ = new VeskChatBarMoreView(
            QRect(0, row_->geometry().bottom() + 1, width(), VeskChatBarMoreView::groupHeight),
            type_, this);
        moreView_->setMoreViewBackgroundColor(kPanelBackground);
        moreView_->hide();
        for (VeskChatToolbarItem& item : right_)
            if (item.button == moreButton_) item.button2View = moreView_;
    }
    return moreView_;
}

// Made when a recording first needs it, and hidden at first; the recording signals hand it to
// their listeners, so this does not show it.
VeskRecordView* VeskChatToolbar::recordView() {
    if (!recordView_) {
        recordView_ = new VeskRecordView(QRect(90, 128, 140, 140));
        recordView_->setParent(this);
        recordView_->hide();
    }
    return recordView_;
}

void VeskChatToolbar::setInputViewLeftItems(const QList<VeskChatToolbarItem>& items) {
    // The outgoing buttons and panels are only hidden, since the same button may be in the new
    // list; placeRowViews() shows those that are.
    for (const VeskChatToolbarItem& old : left_) {
        if (old.button) old.button->hide();
        if (old.button2View) old.button2View->hide();
    }
    left_.clear();
    leftGiven_ = items;
    placeRowViews();
}

void VeskChatToolbar::setInputViewRightItems(const QList<VeskChatToolbarItem>& items) {
    for (const VeskChatToolbarItem& old : right_) {
        if (old.button) old.button->hide();
        // A panel that is open stays open while the items around it are exchanged.
        if (old.button2View && old.button2View != bottom_) old.button2View->hide();
    }
    right_.clear();
    rightGiven_ = items;
    placeRowViews();
}

// Items keep their distance to the bottom of the row, the text field and the record button
// span what is left between them.
void VeskChatToolbar::placeRowViews() {
    // At width 320 with padding 8 and buttons of 36, the left button takes 8 to 44 and text starts
    // at 52. From the right, the last item starts at 276, the one before it at 232, and the field
    // ends at 224, so it is 172 wide.
    const int rowH = rowHeight();
    auto sizeOf = [&](QAbstractButton* b) {
        // A button that has no size yet gets a square as high as the field.
        const int h = b->height() > 0 ? b->height() : int(rowH - 2 * vPad_);
        const int w = b->width() > 0 ? b->width() : h;
        return QSize(w, h);
    };
    const int bottomGap = int(vPad_);
    double x = hPad_;
    left_.clear();
    for (const VeskChatToolbarItem& item : leftGiven_) {
        if (!item.button) continue;
        const QSize s = sizeOf(item.button);
        item.button->setGeometry(int(x), rowH - bottomGap - s.height(), s.width(), s.height());
        item.button->show();
        left_.append(item);
        x += s.width() + hPad_;
    }
    const double textLeft = x;
    x = row_->width() - hPad_;
    right_.clear();
    // Walks from the last item so that positions can be counted inwards from the right edge. As a
    // result right_ holds the items in reverse order of rightGiven_.
    for (auto it = rightGiven_.crbegin(); it != rightGiven_.crend(); ++it) {
        if (!it->button) continue;
        const QSize s = sizeOf(it->button);
        it->button->setGeometry(int(x) - s.width(), rowH - bottomGap - s.height(), s.width(),
                                s.height());
        it->button->show();
        right_.append(*it);
        x -= s.width() + hPad_;
    }
    const QRect field(int(textLeft), int(vPad_), int(x - textLeft), int(rowH - 2 * vPad_));
    text_->setGeometry(field);
    // The record button shares the field's rectangle, because the two take turns in the same
    // place.
    recordButton_->setGeometry(field);
}

void VeskChatToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    backgroundImageView_->setGeometry(rect());
    // Height alone changes through the methods below, which place the row's content themselves.
    // Only a new width needs the row, panels and buttons laid out again.
    if (row_->width() == width()) return;
    row_->resize(width(), row_->height());
    for (QWidget* panel : {static_cast<QWidget*>(faceView_), static_cast<QWidget*>(moreView_)})
        if (panel) panel->resize(width(), panel->height());
    placeRowViews();
    // A narrower field may need more lines for the text already typed.
    if (!text_->document()->isEmpty()) willShowInputTextViewToHeight(contentHeight());
}

double VeskChatToolbar::contentHeight() const {
    QTextDocument* doc = text_->document();
    const int frame = text_->frameWidth();
    // The document has to wrap at the field's inner width before its height means anything, and
    // after a change of width it may still hold the old one. The frame is then added back on both
    // sides.
    doc->setTextWidth(std::max(1, text_->width() - 2 * frame));
    return std::ceil(doc->size().height()) + 2 * frame;
}

void VeskChatToolbar::textChanged() {
    willShowInputTextViewToHeight(contentHeight());
}

void VeskChatToolbar::willShowInputTextViewToHeight(double wanted) {
    // std::clamp requires minHeight_ to be no greater than maxHeight_. Beyond the maximum the bar
    // stops growing and the field scrolls.
    const double height = std::clamp(wanted, minHeight_, maxHeight_);
    if (height == previousHeight_) return;
    const int d = int(std::lround(height - previousHeight_));
    // Moves up by as much as it grows, so the bottom edge stays: from 36 to 74, d is 38, y falls
    // by 38 and the height rises by 38. A shrinking text gives a negative d and the reverse.
    setGeometry(x(), y() - d, width(), this->height() + d);
    row_->resize(row_->width(), row_->height() + d);
    backgroundImageView_->setGeometry(rect());
    // The open panel hangs below the row and has to follow its new lower edge.
    if (bottom_) bottom_->move(0, row_->geometry().bottom() + 1);
    placeRowViews();
    previousHeight_ = height;
    emit chatToolbarDidChangeFrameToHeight(this->height());
}

void VeskChatToolbar::willShowBottomHeight(double bottomHeight) {
    // Nothing is below the row and nothing is wanted there, so no frame change is announced.
    if (bottomHeight == 0 && height() == rowHeight()) return;
    showBottom_ = bottomHeight != 0;
    const int newHeight = rowHeight() + int(bottomHeight);
    const int bottomEdge = geometry().bottom() + 1;
    // Sets the height outright instead of adding to it, so going from one panel to another needs
    // no closing in between. With the bottom edge at 600, a row of 46 and a panel of 180, the bar
    // becomes 226 high and starts at 374.
    setGeometry(x(), bottomEdge - newHeight, width(), newHeight);
    backgroundImageView_->setGeometry(rect());
    emit chatToolbarDidChangeFrameToHeight(height());
}

void VeskChatToolbar::willShowBottomView(QWidget* view) {
    // Asking for the panel already open, or for none when none is open, does nothing, which lets
    // the button actions and the focus handler both call this.
    if (view == bottom_) return;
    if (view) {
        willShowBottomHeight(view->height());
        // Placed and shown after the bar has made room for it. The previous panel is hidden only
        // then, and bottom_ changes last because the code above still needs the old value.
        view->move(0, row_->geometry().bottom() + 1);
        view->show();
        view->raise();
    } else {
        willShowBottomHeight(0);
    }
    if (bottom_) bottom_->hide();
    bottom_ = view;
}

void VeskChatToolbar::chatKeyboardWillChangeFrame(const QRect& begin, const QRect& end,
                                                  double screenHeight) {
    // A keyboard that starts at the screen's bottom edge is on its way up and takes the place of
    // an open panel. Otherwise it is changing size or leaving: ending at the screen's bottom edge
    // means it is gone, and the space below the row falls to 0.
    if (begin.top() == int(screenHeight)) {
        willShowBottomHeight(end.height());
        if (bottom_) bottom_->hide();
        bottom_ = nullptr;
    } else {
        willShowBottomHeight(end.top() != int(screenHeight) ? end.height() : 0);
    }
}

void VeskChatToolbar::setTextAreaVisible(bool text) {
    text_->setVisible(text);
    recordButton_->setVisible(!text);
}

void VeskChatToolbar::styleButtonAction() {
    const bool selected = !isSelected(styleButton_);
    setSelected(styleButton_, selected);
    // Selected means voice mode: the panel closes, the typed text is discarded and the field falls
    // back to its height without text before the record button replaces it.
    if (selected) {
        for (const auto& item : right_) setSelected(item.button, false);
        for (const auto& item : left_)
            if (item.button != styleButton_) setSelected(item.button, false);
        willShowBottomView(nullptr);
        text_->clear();
        willShowInputTextViewToHeight(contentHeight());
        text_->clearFocus();
        setTextAreaVisible(false);
    } else {
        // The field is shown before it is given the focus, since a hidden widget does not receive
        // it until it appears.
        setTextAreaVisible(true);
        text_->setFocus();
    }
}

// Toggles the face panel. Deselecting the others keeps at most one button selected, including the
// voice button, whose mode ends here because the text field is shown again.
void VeskChatToolbar::faceButtonAction() {
    const bool selected = !isSelected(faceButton_);
    setSelected(faceButton_, selected);
    for (const auto& item : right_)
        if (item.button != faceButton_) setSelected(item.button, false);
    for (const auto& item : left_) setSelected(item.button, false);
    if (selected) {
        text_->clearFocus();
        willShowBottomView(faceView());
        setTextAreaVisible(true);
    } else {
        // Taking the focus normally closes the panel through willBeginEditing. The call after it
        // covers a field that gets no focus event, for example because it already had the focus.
        text_->setFocus();
        willShowBottomView(nullptr);
    }
}

// Works as faceButtonAction() does, with the "more" panel. When the face panel is open,
// willShowBottomView() swaps the two directly.
void VeskChatToolbar::moreButtonAction() {
    const bool selected = !isSelected(moreButton_);
    setSelected(moreButton_, selected);
    for (const auto& item : right_)
        if (item.button != moreButton_) setSelected(item.button, false);
    for (const auto& item : left_) setSelected(item.button, false);
    if (selected) {
        text_->clearFocus();
        willShowBottomView(moreView());
        setTextAreaVisible(true);
    } else {
        text_->setFocus();
        willShowBottomView(nullptr);
    }
}

void VeskChatToolbar::endEditing() {
    text_->clearFocus();
    // Only the right-hand buttons are reset, so voice mode, which belongs to the style button on
    // the left, outlasts the end of editing.
    for (const auto& item : right_) setSelected(item.button, false);
    willShowBottomView(nullptr);
}

void VeskChatToolbar::cancelTouchRecord() {
    // Reads the member rather than calling recordView(), which would create a view just to hide
    // it.
    if (!recordView_) return;
    recordView_->recordButtonTouchUpInside();
    recordView_->hide();
}

bool VeskChatToolbar::answers(void (VeskChatToolbar::*signal)(const QString&)) const {
    // Tells whether anyone is connected to the signal, so that a send without a listener leaves
    // the typed text in the field instead of losing it.
    return isSignalConnected(QMetaMethod::fromSignal(signal));
}

void VeskChatToolbar::sendTypedText() {
    if (text_->document()->isEmpty()) return;  // the send key is off without text
    if (answers(&VeskChatToolbar::didSendText)) {
        emit didSendText(text_->toPlainText());
        text_->clear();
        willShowInputTextViewToHeight(contentHeight());
    }
}

void VeskChatToolbar::selectedFacialView(const QString& text, bool isDelete) {
    QTextCursor cursor = text_->textCursor();
    if (!isDelete && !text.isEmpty()) {
        // Turns the escape tokens in the text into attachment characters, each of which stands for
        // the next entry in the attachments list.
        const VeskAttributedText attributed =
            VeskEmotionEscape::attStringFromTextForInputView(text);
        int attachment = 0;
        QString run;
        for (const QChar c : attributed.text) {
            // Ordinary characters gather in run and go in together just before the next picture,
            // which keeps the order. An attachment character with no entry left in the list is
            // inserted as it is.
            if (c.unicode() != VeskAttributedText::kAttachmentCharacter ||
                attachment >= attributed.attachments.size()) {
                run.append(c);
                continue;
            }
            cursor.insertText(run);
            run.clear();
            const VKTextAttachment& a = attributed.attachments.at(attachment++);
            QTextImageFormat picture;
            picture.setName(a.picturePath);
            picture.setHeight(16);
            picture.setWidth(16);
            // Keeps the picture's name in its format, as sendFace() needs it to write the token
            // again.
            picture.setProperty(kAttachmentNameProperty, a.imageName);
            cursor.insertImage(picture);
        }
        cursor.insertText(run);
        text_->setTextCursor(cursor);
    } else if (!text_->document()->isEmpty()) {
        const int position = cursor.position();
        if (position > 0) {
            const QString plain = text_->toPlainText();
            int n = 1;
            // Positions count UTF-16 units, and many emoji take two of them. Deleting one unit
            // would leave half a character: after "a" and such an emoji the position is 3, units 1
            // and 2 match the known list, and both go.
            if (position >= 2 && defaultEmoji_.contains(plain.mid(position - 2, 2))) n = 2;
            cursor.setPosition(position - n);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            text_->setTextCursor(cursor);
        }
    }
    willShowInputTextViewToHeight(contentHeight());
}

void VeskChatToolbar::sendFace() {
    if (text_->document()->isEmpty() || !answers(&VeskChatToolbar::didSendText)) return;
    QString out;
    for (QTextBlock block = text_->document()->begin(); block.isValid(); block = block.next()) {
        // Each text block is a paragraph of its own, so the line break between blocks has to be
        // put back by hand, before every block but the first.
        if (block != text_->document()->begin()) out.append(QLatin1Char('\n'));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                VKTextAttachment a;
                a.imageName = format.property(kAttachmentNameProperty).toString();
                // Neighbouring pictures with the same format form one fragment, with one character
                // per picture. The same face entered three times in a row is a fragment of length
                // 3 and yields three tokens.
                for (int i = 0; i < fragment.length(); ++i)
                    out.append(VeskEmotionEscape::tokenForAttachment(a));
            } else {
                out.append(fragment.text());
            }
        }
    }
    emit didSendText(out);
    text_->clear();
    willShowInputTextViewToHeight(contentHeight());
}

// Sends a face as a message of its own: a fixed text, with the face's name in the extra data under
// "vk_emotion". Whatever is typed in the field stays there, and an empty name sends nothing.
void VeskChatToolbar::sendFaceWithEmotion(const QString& name) {
    if (name.isEmpty()) return;
    if (isSignalConnected(QMetaMethod::fromSignal(&VeskChatToolbar::didSendTextWithExt)))
        emit didSendTextWithExt(QStringLiteral("[动画表情]"),
                                QVariantMap{{QStringLiteral("vk_emotion"), name}});
    willShowInputTextViewToHeight(contentHeight());
}

}  // namespace kx::app
