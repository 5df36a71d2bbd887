/*
 * Shows voice recording feedback: a level picture above a hint label on a rounded grey panel. The
 * recordButton methods follow the button: a press starts a timer that reads meter_ on each tick
 * and picks the picture, either kind of release stops it, and dragging only swaps the hint. Texts
 * and level picture names have defaults registered with VeskAppearance.
 */
#include "chatkit/ui/vesk_record_view.h"

#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/vesk_pictures.h"
#include "chatkit/vesk_strings.h"
#include "platform/label.h"

namespace kx::app {

namespace {
// Names run from VoiceSearchFeedback001 to VoiceSearchFeedback020; the order matters because
// setVoiceImage indexes the list by level.
QStringList levelPictureNames() {
    QStringList names;
    for (int i = 1; i <= 20; ++i)
        names.append(QStringLiteral("VeskUIResource.bundle/VoiceSearchFeedback%1")
                         .arg(i, 3, 10, QLatin1Char('0')));
    return names;
}
}  // namespace

void VeskRecordView::installAppearanceDefaults() {
    VeskAppearance::installDefaults(
        staticMetaObject,
        {
            {QStringLiteral("voiceMessageAnimationImages"), levelPictureNames()},
            {QStringLiteral("upCancelText"),
             veskLocalizedString(QStringLiteral("message.toolBar.record.upCancel"))},
            {QStringLiteral("loosenCancelText"),
             veskLocalizedString(QStringLiteral("message.toolBar.record.loosenCancel"))},
        });
}

VeskRecordView::VeskRecordView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    installAppearanceDefaults();
    setGeometry(frame);
    background_ = new VeskPictureView(this);
    QColor grey(Qt::gray);
    grey.setAlphaF(0.6);
    background_->setBackgroundColour(grey);
    background_->setCornerRadius(5);
    levelView_ = new VeskPictureView(this);
    levelView_->setMode(VeskPictureView::Mode::aspectFit);
    shownLevel_ = QStringLiteral("VeskUIResource.bundle/VoiceSearchFeedback001");
    levelView_->setImage(veskPicture(shownLevel_));
    textLabel_ = new platform::Label(this);
    textLabel_->setAlignment(Qt::AlignCenter);
    placeViews();
    QFont font;
    font.setPixelSize(13);
    textLabel_->setFont(font);
    textLabel_->setText(veskLocalizedString(QStringLiteral("message.toolBar.record.upCancel")));
    showHint(textLabel_->text(), Qt::transparent);
    timer_.setInterval(levelInterval_ms);
    connect(&timer_, &QTimer::timeout, this, &VeskRecordView::setVoiceImage);
    // Comes after the children are built, since a setter such as setUpCancelText writes straight
    // to textLabel_.
    VeskAppearance::applyTo(*this);
}

void VeskRecordView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // textLabel_ is the last child created, so once it is set placeViews can use all three.
    if (textLabel_) placeViews();
}

void VeskRecordView::placeViews() {
    const int w = width(), h = height();
    background_->setGeometry(0, 0, w, h);
    levelView_->setGeometry(10, 0, w - 20, h - 30);
    textLabel_->setGeometry(5, h - 30, w - 10, 25);
}

void VeskRecordView::showHint(const QString& text, const QColor& background) {
    textLabel_->setText(text);
    // HexArgb keeps the alpha, so Qt::transparent becomes #00000000 rather than opaque black.
    textLabel_->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; "
                                             "border-radius: 5px; }")
                                  .arg(background.name(QColor::HexArgb)));
    textLabel_->setProperty("hintBackground", background);
}

void VeskRecordView::setUpCancelText(const QString& text) {
    upCancelText_ = text;
    textLabel_->setText(text);
}

void VeskRecordView::recordButtonTouchDown() {
    showHint(upCancelText_, Qt::transparent);
    timer_.start();
}

void VeskRecordView::recordButtonTouchUpInside() {
    timer_.stop();
}

void VeskRecordView::recordButtonTouchUpOutside() {
    timer_.stop();
}

void VeskRecordView::recordButtonDragInside() {
    showHint(upCancelText_, Qt::transparent);
}

void VeskRecordView::recordButtonDragOutside() {
    showHint(loosenCancelText_, Qt::red);
}

void VeskRecordView::setVoiceImage() {
    if (levelNames_.isEmpty()) return;
    const double level = meter_ ? meter_() : 0;
    const int n = levelNames_.size();
    // With 20 names a level of 0.5 gives index 10, the eleventh picture. Negative levels use the
    // first, and 1.0 gives 20, past the end, so the last one is taken. No meter counts as level 0.
    const int index = std::max(0, int(level * n));
    shownLevel_ = index >= n ? levelNames_.last() : levelNames_.at(index);
    levelView_->setImage(veskPicture(shownLevel_));
}

}  // namespace kx::app
